// The record the sweep worker and the main thread share, and the pause word beside it.
//
// One static instance guarded by its one mutex. Every operation below takes `lock`, copies or
// updates a few fields and releases it; none blocks on anything else or calls out while
// holding it, so there is no lock order. None can fail. Writers are called by the worker
// (the main thread only sets status 7 when the worker cannot be started); readers by the
// main thread.
#pragma once

#include "app/sweep_plan.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

constexpr int32_t RING_SLOTS = 512;

// Scan status codes; once 6 or 7 is published nothing changes the status again.
enum ScanStatus : int32_t {
    STATUS_STARTING = 0,
    STATUS_SCANNING = 1,
    STATUS_PAUSED = 2,
    STATUS_LINK_ACTIVE = 3,
    STATUS_NOT_RESPONDING = 4,
    STATUS_TIMEOUT = 5,
    STATUS_STUCK = 6,
    STATUS_NO_DEVICE = 7,
};

// The last 512 sweeps in tenths of a dBm. Sweep number s (0 = first stored) lives in slot
// s mod 512; only the first SweepPlan.count entries of a slot are used.
struct SweepRing {
    int32_t slot[RING_SLOTS][PLAN_MAX_POINTS];
};

struct ScanState {
    pthread_mutex_t lock;
    int32_t sweep_count; // sweeps stored since start; see scan_state_store_sweep on wrap
    SweepRing ring;
    int64_t last_sweep_us; // now_us at completion of the newest sweep; 0: none yet
    int32_t period_us;     // smoothed interval between sweeps; 0: not known yet
    int32_t status;        // a ScanStatus
    int32_t bb_state;      // state byte of the newest baseband status reply
    int32_t bb_rssi;       // rssi of the newest baseband status reply
    int32_t sweeps;        // completed sweeps
    int32_t timeouts;      // sweeps that did not finish
    int32_t errors;        // failed commands and rejected results
    int32_t max_rpc_ms;    // longest recorded command time; only ever raised
};

// The one shared record: everything 0 except bb_state 1.
extern ScanState scan_state;

// The user's pause request (0 or 1): written by the main thread, read by the worker, outside
// the lock. Relaxed loads and stores suffice: nothing else is published through it.
extern std::atomic<int32_t> paused;

// Which event counter scan_state_count raises.
enum ScanCounter : int32_t {
    COUNT_ERRORS = 0,
    COUNT_TIMEOUTS = 1,
};

// ---- writers --------------------------------------------------------------------------------

void scan_state_set_status(int32_t code);

// bb_state and bb_rssi together.
void scan_state_set_link(int32_t state, int32_t rssi);

// Adds 1 to the chosen counter and raises max_rpc_ms with the command's duration.
void scan_state_count(ScanCounter which, int64_t duration_us);

// Stores one completed sweep of n whole-dBm levels (validated -150..20; n is held to 0..22) into
// the next slot as tenths of a dBm, counts it, folds the interval since the previous sweep into
// period_us when it lies strictly between 0.3 s and 5 s, and publishes STATUS_SCANNING and done_us.
// sweep_count advances modulo 2^32 (it reads negative after 2^31 sweeps, some years away);
// as 2^32 is a multiple of 512 the slot sequence continues unbroken through that wrap.
void scan_state_store_sweep(const int32_t *levels, int32_t n, int64_t done_us);

// Adds 1 to sweeps and raises max_rpc_ms with the result query's duration.
void scan_state_count_sweep(int64_t duration_us);

// ---- readers --------------------------------------------------------------------------------

// What the main loop needs on every pass, copied in one lock hold.
struct ScanSnapshot {
    int32_t sweep_count;
    int64_t last_sweep_us;
    int32_t period_us;
    int32_t status;
};
ScanSnapshot scan_state_snapshot();

// The figures of the statistics line, copied in one lock hold.
struct ScanCounters {
    int32_t sweeps;
    int32_t timeouts;
    int32_t errors;
    int32_t status;
    int32_t bb_state;
    int32_t max_rpc_ms;
};
ScanCounters scan_state_counters();

// Copies the k newest sweeps counted back from n (a sweep_count read in an earlier hold) into
// rows, newest first: row X gets the first count entries of slot (n - 1 - X) mod 512. One lock
// hold. k is held to 0..512 and count to 0..22; rows must have room for k rows. A slot stays
// intact until 512 newer sweeps have been stored, so an n a little behind the worker is safe.
void scan_state_ring_snapshot(int32_t n, int32_t k, int32_t count,
                              int32_t (*rows)[PLAN_MAX_POINTS]);

// The figures of the screen's header, copied in one lock hold.
struct ScanHeader {
    int32_t bb_state;
    int32_t bb_rssi;
    int32_t sweeps;
};
ScanHeader scan_state_header();
