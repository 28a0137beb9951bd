// The emulator's clock and thread scheduler.
//
// Virtual mode: exactly one registered thread runs at a time; it holds the baton. A thread
// that sleeps hands the baton to the waiting thread with the smallest (wake time, sequence
// number) and virtual time jumps to that wake time, so a run is deterministic and takes no
// wall-clock time to sleep. A thread that cannot go on (a busy mutex, a join, a condition
// wait) steps aside until every other thread has had a turn. Scenario signals are raised at
// their exact virtual time inside the named thread's sleep, which then ends early (EINTR).
//
// Real-time mode: virtual time follows the monotonic clock, sleeps are real, and scenario
// signals come from kernel timers aimed at the named thread (or the process): they land at
// their time whatever the thread is doing, and a real sleep they cut short ends with EINTR.
//
// The scheduler waits with raw futexes only, never with the calls the emulator interposes.
// All functions are called from the interposed wrappers of the program's threads.
#pragma once

#include "emu/scenario.h"

#include <cstdint>
#include <pthread.h>

namespace emu {

constexpr int SCHED_MAX_THREADS = 16;

// Starts the clock and registers the calling thread as thread 0 (main), holding the baton.
void sched_init(const Scenario &scenario);

// Real-time mode: sets the timers of the signals aimed at the main thread and at the process
// (a thread's own are set as it begins). Call on the main thread once the run's start is
// logged. Does nothing in virtual mode.
void sched_arm_signals();

// Called by the scheduler for a scenario's screenshot or scribble event at its time, and once
// when the scenario's duration ends the run (before the program is killed). Both run on a
// program thread inside the emulator (tls_in_emu is not set: the hook sets it if it needs to).
void sched_set_hooks(void (*fb_event)(const ScenarioEvent &ev), void (*run_end)());

// The scenario the run follows (healthy defaults before sched_init).
const Scenario &sched_scenario();

// True once sched_init ran and the clock is virtual.
bool sched_virtual();
// True when the calling thread is registered with the scheduler.
bool sched_registered();

// CLOCK_MONOTONIC in µs as the program sees it (virtual or real plus the scenario's start).
int64_t sched_now_us();
// µs since the start of the run: the event log's time stamp. 0 before sched_init.
int64_t sched_elapsed_us();

// Sleeps the calling registered thread until the monotonic time `wake_us`.
// Returns 0 when the time was reached, -1 when a scenario signal interrupted the sleep
// (the signal's handler has run by then). Ends the run when the scenario's duration is up.
int sched_sleep_until(int64_t wake_us);

// Steps aside until every other runnable thread has had a turn (virtual mode only).
// Returns -1 when a scenario signal was delivered meanwhile, else 0.
int sched_block_yield();

// Thread life cycle, virtual mode. sched_thread_new runs in the creating thread and returns
// the new thread's slot (-1 when full); sched_thread_begin is the new thread's first call and
// waits for its first turn; sched_thread_end hands the baton on for good.
int sched_thread_new();
void sched_thread_abandon(int slot); // the real thread could not be created
void sched_thread_set_handle(int slot, pthread_t handle);
void sched_thread_begin(int slot);
void sched_thread_end();
// The slot of a thread by its handle (the main thread's is 0), or -1; and whether it has ended.
int sched_thread_slot(pthread_t handle);
// Virtual mode: a signal the running thread sends to the waiting thread `slot` is raised in
// that thread's wait when it next has its turn, which comes at once (a sleep ends early), as
// for a scenario signal; logged as `pthread_kill SIG thread N from thread M`. Returns 0, or -1
// (nothing done) in real-time mode or when that thread is not waiting.
int sched_signal_thread(int slot, int signo);
bool sched_thread_done(int slot);
// The calling thread's slot, or -1.
int sched_self();

// Runs `hook` after every hand-over of the baton, once virtual time has moved to the next
// thread's turn (virtual mode), and at the end of every sleep (real-time mode, on the thread
// that slept, so possibly on two threads at once). It lets a model whose registers the program
// reads as plain memory bring them up to date whenever the program could next look. The hook
// must not allocate, sleep or call back into the scheduler. At most SCHED_MAX_HOOKS; adding one
// twice keeps one.
constexpr int SCHED_MAX_HOOKS = 4;
void sched_add_turn_hook(void (*hook)());

} // namespace emu
