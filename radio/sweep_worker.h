// The sweep worker: the one thread that talks to the baseband. It watches the link, and while
// the link is idle and the user has not paused, sweeps the plan's frequencies, waits for the
// sweep to end, validates the levels and stores them into the scan state. Everything it learns
// goes out through the scan_state_* writers and one "radio: " line per event on stderr.
//
// Radio failures are never fatal: a line, a counter, a status and a pause before the next
// try. Two states are final: STATUS_NO_DEVICE (the device cannot be opened: the thread ends)
// and STATUS_STUCK (a sweep never ended: the thread stays but sends nothing more).
//
// The thread's state lives in static storage and is touched by that thread only. The pure
// decisions below are what the cycle consults; none of them blocks. Nothing here allocates.
#pragma once

#include "radio/baseband.h"

#include <cstdint>

// Thread body for pthread_create: the argument is ignored. Returns (null) only when the device
// cannot be opened, after printing the reason and publishing STATUS_NO_DEVICE; otherwise runs
// for the life of the process. Reads sweep_plan once at the start: the plan must be complete.
void *sweep_worker(void *arg);

// ---- the worker's decisions ------------------------------------------------------------------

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
