// Cost of the main loop's idle pass (status snapshot, waterfall phase, redraw test) and of
// storing one sweep, and one uncontended lock and unlock of the scan-state mutex for scale.
#include "app/clock.h"
#include "app/main_loop.h"
#include "radio/scan_state.h"

#include <benchmark/benchmark.h>

namespace {

void lock_unlock(benchmark::State &state) {
    for (auto _ : state) {
        pthread_mutex_lock(&scan_state.lock);
        pthread_mutex_unlock(&scan_state.lock);
    }
}
BENCHMARK(lock_unlock)->Name("scan_state/mutex_lock_unlock");

void idle_pass(benchmark::State &state) {
    ViewState view;
    view.frame_drawn = true;
    RedrawKey key;
    const ScanSnapshot first = scan_state_snapshot();
    redraw_key_remember(key, view, first, waterfall_phase(first, now_us), now_ms());
    for (auto _ : state) {
        const ScanSnapshot snap = scan_state_snapshot();
        const int32_t phase = waterfall_phase(snap, now_us);
        benchmark::DoNotOptimize(redraw_needed(view, key, snap, phase, now_ms));
    }
}
BENCHMARK(idle_pass)->Name("main_loop/idle_pass");

void store_sweep(benchmark::State &state) {
    int32_t levels[PLAN_MAX_POINTS];
    for (int i = 0; i < PLAN_MAX_POINTS; ++i) levels[i] = -90 + i;
    int64_t t = 1000000;
    for (auto _ : state) {
        t += 1000000;
        scan_state_store_sweep(levels, PLAN_MAX_POINTS, t);
        scan_state_count_sweep(1500);
    }
}
BENCHMARK(store_sweep)->Name("scan_state/store_and_count_sweep");

} // namespace
