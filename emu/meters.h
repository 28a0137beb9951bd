// The emulator's meters for long runs: how often the program called the heap allocator, and
// how much of the process is resident.
//
// Allocation counts come from the preload library's wrappers of malloc and its family and of
// the replaceable operator new and delete (interpose_alloc.cpp); calls the emulator makes for
// itself are not counted. Counts taken from the first successful pan on (the first frame the
// display showed) are also kept apart. Under a sanitizer that owns malloc the wrappers are never
// called: the counts are then "unavailable". Resident memory is read from /proc/self/status.
//
// Counting is lock-free (relaxed atomics) and async-signal-safe: any thread, any time, even in
// a signal handler. The log functions write one event line each with raw system calls and
// allocate nothing.
#pragma once

#include "emu/scenario.h"

namespace emu {

// One allocation call (malloc, calloc, realloc, the aligned forms, operator new in any form)
// or one release call (free, operator delete in any form) made by the program.
void meters_count_alloc();
void meters_count_free();

// Preload library only (interpose_alloc.cpp): finds out whether the program reaches the
// allocation wrappers and tells meters_set_alloc_live. Once, at start, before main.
void alloc_interpose_init();

// Whether the wrappers are the allocator the program reaches (false under ASan or TSan).
void meters_set_alloc_live(bool live);

// The framebuffer's first successful pan; later calls do nothing.
void meters_first_frame();

struct AllocCounts {
    bool live;
    unsigned long total; // allocation calls since the start
    unsigned long after_first_frame;
    unsigned long frees;
    unsigned long frees_after_first_frame;
};
AllocCounts meters_alloc_counts();

// Resident memory in kB: the whole (VmRSS), its peak (VmHWM) and the parts of it: anonymous
// (the heap, static data and stacks), mapped files and shared memory (the video memory). A part
// the kernel does not report is -1.
struct RssFigures {
    long rss_kb = -1;
    long hwm_kb = -1;
    long anon_kb = -1;
    long file_kb = -1;
    long shmem_kb = -1;
};

// Reads the figures of the process from /proc/self/status. Returns 0, or -1 when the file,
// VmRSS or VmHWM cannot be read.
int meters_read_rss(RssFigures &out);

// Parses the text of a /proc/<pid>/status file. Returns 0, or -1 without VmRSS or VmHWM.
int meters_parse_status(const char *text, long len, RssFigures &out);

// One event line each:
//   alloc total N after_first_frame N frees N frees_after_first_frame N
//   alloc unavailable (the sanitizer's allocator is in use)
//   rss KB kB hwm KB kB anon KB kB file KB kB shmem KB kB   (or "rss unreadable"; a part
//                                                             the kernel does not report is
//                                                             left out)
void meters_log_alloc();
void meters_log_rss();

// Takes the scenario's `rss_every` and `alloc_every` and, when either is set, adds the
// scheduler's turn hook that logs them when due. Once, at start, after sched_init.
void meters_init(const Scenario &scenario);

// The end of the run (exit, return from main, the scenario's end, a fatal signal): logs the
// alloc line, and the rss line when `rss_every` is set, once; later calls do nothing.
void meters_at_end();

} // namespace emu
