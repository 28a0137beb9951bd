/*
 * Keeps one mutex-guarded record of link state, status, counters and a ring of the newest sweeps.
 * Writers change related fields in one lock hold, and readers return copies, so the caller works
 * on a consistent set after the lock is released. sweep_count joins the two sides: a store fills
 * the slot it selects and then advances it, and a reader hands a count it read earlier to
 * scan_state_ring_snapshot to find the newest rows.
 */
#include "radio/scan_state.h"

#include <cstring>

ScanState scan_state = {
    .lock = PTHREAD_MUTEX_INITIALIZER,
    .sweep_count = 0,
    .ring = {},
    .last_sweep_us = 0,
    .period_us = 0,
    .status = STATUS_STARTING,
    .bb_state = 1,
    .bb_rssi = 0,
    .sweeps = 0,
    .timeouts = 0,
    .errors = 0,
    .max_rpc_ms = 0,
};

std::atomic<int32_t> paused{0};

namespace {

// Whole milliseconds, truncated; the field only ever grows. Saturates rather than wrapping
// should a command ever take longer than 24 days.
void raise_max_rpc(int64_t duration_us) {
    // The caller must hold the lock, as for bump. 12999 µs counts as 12 ms.
    const int64_t ms = duration_us / 1000;
    if (ms > scan_state.max_rpc_ms)
        scan_state.max_rpc_ms = ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

// Event counters run for the life of the process: wrap instead of overflowing.
void bump(int32_t &counter) {
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
}

} // namespace

// Replaces whatever status is there, unchecked: that STATUS_STUCK and STATUS_NO_DEVICE stay final
// rests on the worker publishing nothing after them.
void scan_state_set_status(int32_t code) {
    pthread_mutex_lock(&scan_state.lock);
    scan_state.status = code;
    pthread_mutex_unlock(&scan_state.lock);
}

void scan_state_set_link(int32_t state, int32_t rssi) {
    pthread_mutex_lock(&scan_state.lock);
    scan_state.bb_state = state;
    scan_state.bb_rssi = rssi;
    pthread_mutex_unlock(&scan_state.lock);
}

void scan_state_count(ScanCounter which, int64_t duration_us) {
    pthread_mutex_lock(&scan_state.lock);
    // Any value other than COUNT_TIMEOUTS raises errors.
    bump(which == COUNT_TIMEOUTS ? scan_state.timeouts : scan_state.errors);
    raise_max_rpc(duration_us);
    pthread_mutex_unlock(&scan_state.lock);
}

void scan_state_store_sweep(const int32_t *levels, int32_t n, int64_t done_us) {
    if (n < 0) n = 0;
    if (n > PLAN_MAX_POINTS) n = PLAN_MAX_POINTS;

    pthread_mutex_lock(&scan_state.lock);
    const uint32_t seq = static_cast<uint32_t>(scan_state.sweep_count);
    // The unsigned remainder keeps the index in 0..511 even when sweep_count reads negative; seq
    // 513 selects slot 1.
    int32_t *slot = scan_state.ring.slot[seq % RING_SLOTS];
    for (int32_t i = 0; i < n; ++i) slot[i] = levels[i] * 10;
    scan_state.sweep_count = static_cast<int32_t>(seq + 1);

    // The first sweep has no predecessor, so it only leaves its time for the next one.
    if (scan_state.last_sweep_us > 0) {
        const int64_t diff = done_us - scan_state.last_sweep_us;
        if (diff > 300000 && diff < 5000000) {
            // Both terms are below 5 s, so the sum stays far inside 32 bits.
            const int32_t d = static_cast<int32_t>(diff);
            // The first accepted interval is taken whole, later ones weigh a quarter: 1000000
            // followed by 1400000 gives 1100000.
            scan_state.period_us =
                scan_state.period_us == 0 ? d : (d + 3 * scan_state.period_us) / 4;
        }
    }
    scan_state.status = STATUS_SCANNING;
    // Moves on even when the interval was rejected, so a long pause spoils one interval and not
    // the next.
    scan_state.last_sweep_us = done_us;
    pthread_mutex_unlock(&scan_state.lock);
}

// Takes its own lock hold, so a reader running between the store and this call sees sweep_count
// already advanced but sweeps not yet.
void scan_state_count_sweep(int64_t duration_us) {
    pthread_mutex_lock(&scan_state.lock);
    bump(scan_state.sweeps);
    raise_max_rpc(duration_us);
    pthread_mutex_unlock(&scan_state.lock);
}

ScanSnapshot scan_state_snapshot() {
    pthread_mutex_lock(&scan_state.lock);
    const ScanSnapshot s = {
        .sweep_count = scan_state.sweep_count,
        .last_sweep_us = scan_state.last_sweep_us,
        .period_us = scan_state.period_us,
        .status = scan_state.status,
    };
    pthread_mutex_unlock(&scan_state.lock);
    return s;
}

ScanCounters scan_state_counters() {
    pthread_mutex_lock(&scan_state.lock);
    const ScanCounters c = {
        .sweeps = scan_state.sweeps,
        .timeouts = scan_state.timeouts,
        .errors = scan_state.errors,
        .status = scan_state.status,
        .bb_state = scan_state.bb_state,
        .max_rpc_ms = scan_state.max_rpc_ms,
    };
    pthread_mutex_unlock(&scan_state.lock);
    return c;
}

// With n = 513, row 0 comes from slot 0 and row 1 from slot 511. Slots not yet stored to give
// zeros.
void scan_state_ring_snapshot(int32_t n, int32_t k, int32_t count,
                              int32_t (*rows)[PLAN_MAX_POINTS]) {
    if (k < 0) k = 0;
    if (k > RING_SLOTS) k = RING_SLOTS;
    if (count < 0) count = 0;
    if (count > PLAN_MAX_POINTS) count = PLAN_MAX_POINTS;
    const size_t bytes = static_cast<size_t>(count) * sizeof(int32_t);
    // Unsigned, like the store: the slot sequence runs on unbroken past 2^31 sweeps.
    const uint32_t newest = static_cast<uint32_t>(n) - 1u;

    // Held across all rows, so the worker cannot overwrite a slot halfway through its copy.
    pthread_mutex_lock(&scan_state.lock);
    for (int32_t x = 0; x < k; ++x)
        memcpy(rows[x], scan_state.ring.slot[(newest - static_cast<uint32_t>(x)) % RING_SLOTS],
               bytes);
    pthread_mutex_unlock(&scan_state.lock);
}

ScanHeader scan_state_header() {
    pthread_mutex_lock(&scan_state.lock);
    const ScanHeader h = {
        .bb_state = scan_state.bb_state,
        .bb_rssi = scan_state.bb_rssi,
        .sweeps = scan_state.sweeps,
    };
    pthread_mutex_unlock(&scan_state.lock);
    return h;
}
