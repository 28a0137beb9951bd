// Cost of a spectrum-screen frame on a 1920 x 1080 page, as a ratio to one std::fill of the
// page (baseline/std_fill_page): a steady frame whose waterfall comes from the cache, and a
// frame right after a level change, when every visible waterfall row is coloured again.
#include "app/main_loop.h"
#include "app/sweep_plan.h"
#include "display/font.h"
#include "display/screen.h"
#include "radio/scan_state.h"

#include <benchmark/benchmark.h>
#include <cstdint>

namespace {

uint32_t page[1920 * 1080];

constexpr int32_t HISTORY = 200;

// A field like the goggles see on a race day: noise with a few carriers that come and go.
void fill_history() {
    sweep_plan_default(sweep_plan);
    for (int32_t s = 0; s < HISTORY; ++s)
        for (int32_t j = 0; j < PLAN_MAX_POINTS; ++j) {
            int32_t level = -950 + ((s * 7 + j * 13) % 5) * 10;
            if (j == 3 || j == 4) level = -420 - (s % 9) * 10;
            if (j == 10 && (s / 20) % 2 == 0) level = -560;
            if (j == 17) level = -650 + (s % 4) * 30;
            scan_state.ring.slot[s % RING_SLOTS][j] = level;
        }
    scan_state.sweep_count = HISTORY;
}

Surface prepared_surface() {
    Surface s{page, 1920, 1920, 1080, 1.5};
    render_prepare(s);
    fill_history();
    view_state = ViewState{};
    return s;
}

void steady_frame(benchmark::State &state) {
    Surface s = prepared_surface();
    draw_frame(&s, &builtin_font, HISTORY, 1, 1, 900000); // colours the cache once
    for (auto _ : state) {
        draw_frame(&s, &builtin_font, HISTORY, 1, 1, 900000);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(steady_frame)->Name("screen/steady_frame_1920x1080");

void level_change_frame(benchmark::State &state) {
    Surface s = prepared_surface();
    for (auto _ : state) {
        ++view_state.level_gen; // every cached row goes stale
        draw_frame(&s, &builtin_font, HISTORY, 1, 1, 900000);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(level_change_frame)->Name("screen/level_change_frame_1920x1080");

} // namespace
