// The sweep worker: the one thread that talks to the baseband. It watches the link, and while
// the link is idle and the user has not paused, sweeps the plan's frequencies, waits for the
// sweep to end, validates the levels and stores them into the scan state. Everything it learns
// goes out through the scan_state_* writers and one "radio: " line per event on stderr.
//
// Radio failures are never fatal: a line, a counter, a status and a pause before the next
// try. Two states are final: STATUS_NO_DEVICE (the device cannot be opened: the thread ends)
// and STATUS_STUCK (a sweep never ended: the thread stays but sends nothing more).
//
// The cycle is written against WorkerPorts so that its decisions can be driven with a scripted
// baseband and clock; the thread body plugs in the real ones. Nothing here allocates.
#pragma once

#include "app/sweep_plan.h"
#include "radio/baseband.h"

#include <cstdint>

// Thread body for pthread_create: the argument is ignored. Returns (null) only when the device
// cannot be opened, after printing the reason and publishing STATUS_NO_DEVICE; otherwise runs
// for the life of the process. Reads sweep_plan once at the start: the plan must be complete.
void *sweep_worker(void *arg);

// ---- the parts of the worker ----------------------------------------------------------------

// Everything outside the worker's own decisions: the exchange, the clock and sleeping.
struct WorkerPorts {
    int (*open_device)();
    int (*request)(int fd, uint8_t code, const uint32_t *values, int32_t count, int32_t body_length,
                   BasebandMessage &message, int64_t &duration_us);
    int64_t (*now_us)();
    void (*sleep_us)(uint32_t us);
};

// The worker's own state, owned by its thread.
struct SweepWorker {
    int fd;
    int32_t points;      // N: the plan's point count, read once
    int64_t deadline_us; // from the trigger, when the live table cannot tell the end
    int32_t link_run;    // consecutive status polls that found the link active (held at 2)
    bool stuck;          // a sweep never ended: no further exchanges, ever
    BasebandMessage query;
    BasebandMessage trigger;
    int32_t levels[PLAN_MAX_POINTS]; // whole dBm of the result being validated
};

// Opens the device and prepares w for plan.count points (held to 0..22). On success prints
// "radio: N points, expected sweep ~M ms" and returns 0; on failure prints the open failure
// with errno, publishes STATUS_NO_DEVICE and returns -1.
int sweep_worker_start(SweepWorker &w, const WorkerPorts &io, const SweepPlan &plan);

// One cycle: status poll, then (link idle, not paused) live table, trigger, wait for the end,
// result. Publishes its outcome and returns how long to sleep before the next cycle, in µs
// (the caller sleeps). Blocks for the exchanges and the sleeps inside the wait. Worker thread.
uint32_t sweep_cycle(SweepWorker &w, const WorkerPorts &io, const SweepPlan &plan);

// The baseband's link is idle exactly when its state is 1 and its rssi 0.
bool link_idle(uint8_t state, uint16_t rssi);

// Tracking of one triggered sweep from the live-table counts read after the trigger.
struct SweepWait {
    int32_t points;      // N
    int32_t n_before;    // live-table count just before the trigger
    int32_t started;     // 1 once a count of N has been seen (or n_before was N)
    int64_t deadline_us; // end of the sweep counted from the trigger, when counts cannot tell
};

// Sets w up right after a trigger.
SweepWait sweep_wait_begin(int32_t points, int32_t n_before, int64_t deadline_us);

// Feeds one successful poll: its count n and the time since the trigger, read after the
// reply. Returns true when the sweep has ended: a count other than N after one of N (when the
// table did not already hold N before the trigger), or, when it did, the deadline reached.
bool sweep_wait_poll(SweepWait &w, int32_t n, int64_t since_trigger_us);

// A result reply is good when its result byte is 0, its count is points and every level in
// -150..20 dBm. Copies the levels into levels (points entries) while checking, and stops at
// the first bad one.
bool sweep_result_good(const BasebandMessage &reply, int32_t points, int32_t *levels);
