// Puts the shared scan record back to the values the process starts with (the lock is left as
// it is): tests and fuzz inputs that share one process each start from there.
#pragma once

#include "radio/scan_state.h"

#include <cstring>

inline void scan_state_restart() {
    scan_state.sweep_count = 0;
    std::memset(&scan_state.ring, 0, sizeof scan_state.ring);
    scan_state.last_sweep_us = 0;
    scan_state.period_us = 0;
    scan_state.status = STATUS_STARTING;
    scan_state.bb_state = 1;
    scan_state.bb_rssi = 0;
    scan_state.sweeps = 0;
    scan_state.timeouts = 0;
    scan_state.errors = 0;
    scan_state.max_rpc_ms = 0;
    paused.store(0);
}
