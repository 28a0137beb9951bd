/*
 * Counts the program's heap calls and samples its resident memory, and writes both to the event
 * log. Allocations and releases only bump relaxed atomics; figures become text when a line is due
 * or the run ends. meters_init takes the two periods and adds a turn hook, which compares the
 * elapsed time with a due time kept for each kind of line. Resident memory passes from the
 * kernel's status text through the parser into RssFigures. A flag guards the closing lines,
 * because several ways out ask for them.
 */
#include "emu/meters.h"

#include "emu/event_log.h"
#include "emu/scheduler.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace emu {
namespace {

// unsigned long: lock-free on both builds (64-bit host, 32-bit ARMv7) without libatomic.
using Counter = std::atomic<unsigned long>;
// The counters are bumped inside allocation calls, which a signal handler can interrupt; an atomic
// built on a lock could deadlock there.
static_assert(Counter::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);

Counter g_allocs{0};
Counter g_allocs_after{0};
Counter g_frees{0};
Counter g_frees_after{0};
std::atomic<bool> g_after_first_frame{false};
std::atomic<bool> g_live{false};
std::atomic<bool> g_ended{false};

int64_t g_rss_every = 0;
int64_t g_alloc_every = 0;
std::atomic<int64_t> g_next_rss{-1}; // elapsed µs of the next line; -1: none
std::atomic<int64_t> g_next_alloc{-1};

// In real-time mode the hook may run on two threads at once: the one that moves `next` on
// logs the line.
void log_when_due(std::atomic<int64_t> &next, int64_t every, void (*log)()) {
    int64_t due = next.load(std::memory_order_relaxed);
    if (due < 0) return;
    const int64_t now = sched_elapsed_us();
    if (now < due) return;
    // The next line falls on a multiple of the period, however late the hook runs: with a period
    // of 1000000 and now at 2300000 this gives 3000000, and lines missed in between aren't made
    // up. The period can't be zero here, since meters_init then leaves the due time at -1.
    const int64_t following = (now / every + 1) * every;
    if (next.compare_exchange_strong(due, following, std::memory_order_relaxed)) log();
}

void on_turn() {
    log_when_due(g_next_rss, g_rss_every, meters_log_rss);
    log_when_due(g_next_alloc, g_alloc_every, meters_log_alloc);
}

// The number after `key` at the start of a line ("VmRSS:\t  1234 kB"), or -1.
long field_kb(const char *text, long len, const char *key) {
    const long key_len = static_cast<long>(std::strlen(key));
    for (long i = 0; i + key_len <= len; ++i) {
        // The key counts only at the start of a line. Its colon is part of the match, so a longer
        // field name with the same beginning isn't taken.
        if ((i > 0 && text[i - 1] != '\n') || std::memcmp(text + i, key, key_len) != 0) continue;
        long j = i + key_len;
        while (j < len && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j == len || text[j] < '0' || text[j] > '9') return -1;
        long v = 0;
        while (j < len && text[j] >= '0' && text[j] <= '9') v = v * 10 + (text[j++] - '0');
        return v;
    }
    return -1;
}

} // namespace

void meters_count_alloc() {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (g_after_first_frame.load(std::memory_order_relaxed))
        g_allocs_after.fetch_add(1, std::memory_order_relaxed);
}

void meters_count_free() {
    g_frees.fetch_add(1, std::memory_order_relaxed);
    if (g_after_first_frame.load(std::memory_order_relaxed))
        g_frees_after.fetch_add(1, std::memory_order_relaxed);
}

void meters_set_alloc_live(bool live) {
    g_live.store(live, std::memory_order_relaxed);
}

void meters_first_frame() {
    g_after_first_frame.store(true, std::memory_order_relaxed);
}

AllocCounts meters_alloc_counts() {
    // Five separate loads, not one snapshot: the figures needn't agree exactly while other threads
    // allocate.
    return AllocCounts{
        g_live.load(std::memory_order_relaxed), g_allocs.load(std::memory_order_relaxed),
        g_allocs_after.load(std::memory_order_relaxed), g_frees.load(std::memory_order_relaxed),
        g_frees_after.load(std::memory_order_relaxed)};
}

int meters_parse_status(const char *text, long len, RssFigures &out) {
    // Filled aside first, so that out keeps its old figures when VmRSS or VmHWM is missing.
    RssFigures f;
    f.rss_kb = field_kb(text, len, "VmRSS:");
    f.hwm_kb = field_kb(text, len, "VmHWM:");
    if (f.rss_kb < 0 || f.hwm_kb < 0) return -1;
    f.anon_kb = field_kb(text, len, "RssAnon:");
    f.file_kb = field_kb(text, len, "RssFile:");
    f.shmem_kb = field_kb(text, len, "RssShmem:");
    out = f;
    return 0;
}

int meters_read_rss(RssFigures &out) {
    // Runs inside the program's sleeps: a failed call must not leave its errno behind.
    const int saved = errno;
    // On the stack: in real-time mode two threads may read at once.
    char text[4096];
    const int fd =
        static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        errno = saved;
        return -1;
    }
    long used = 0;
    for (;;) {
        const long n = syscall(SYS_read, fd, text + used, sizeof text - static_cast<size_t>(used));
        if (n <= 0) break;
        used += n;
        if (used == static_cast<long>(sizeof text)) break;
    }
    syscall(SYS_close, fd);
    errno = saved;
    return meters_parse_status(text, used, out);
}

void meters_log_alloc() {
    const AllocCounts c = meters_alloc_counts();
    if (!c.live) {
        log_event("alloc unavailable (the sanitizer's allocator is in use)");
        return;
    }
    log_event("alloc total %lu after_first_frame %lu frees %lu frees_after_first_frame %lu",
              c.total, c.after_first_frame, c.frees, c.frees_after_first_frame);
}

void meters_log_rss() {
    RssFigures f;
    if (meters_read_rss(f) != 0) {
        log_event("rss unreadable");
        return;
    }
    char parts[96] = "";
    size_t used = 0;
    const struct {
        const char *name;
        long kb;
    } part[] = {{"anon", f.anon_kb}, {"file", f.file_kb}, {"shmem", f.shmem_kb}};
    for (const auto &p : part) {
        if (p.kb < 0) continue;
        const int n = std::snprintf(parts + used, sizeof parts - used, " %s %ld kB", p.name, p.kb);
        // snprintf returns the length it wanted, not what it wrote. Advancing only when the piece
        // fitted keeps used below the buffer size, so the subtraction above can't wrap.
        if (n > 0 && used + static_cast<size_t>(n) < sizeof parts) used += static_cast<size_t>(n);
    }
    log_event("rss %ld kB hwm %ld kB%s", f.rss_kb, f.hwm_kb, parts);
}

void meters_init(const Scenario &scenario) {
    g_rss_every = scenario.meters.rss_every_us;
    g_alloc_every = scenario.meters.alloc_every_us;
    g_next_rss.store(g_rss_every > 0 ? g_rss_every : -1);
    g_next_alloc.store(g_alloc_every > 0 ? g_alloc_every : -1);
    if (g_rss_every > 0 || g_alloc_every > 0) sched_add_turn_hook(on_turn);
}

void meters_at_end() {
    // One run can get here twice, for instance when an exit handler calls _exit after exit has
    // already run this; the exchange lets just the first caller log.
    if (g_ended.exchange(true)) return;
    meters_log_alloc();
    // Resident memory differs from run to run: only where asked for, so that the same scenario
    // still gives the same event log.
    if (g_rss_every > 0) meters_log_rss();
}

} // namespace emu
