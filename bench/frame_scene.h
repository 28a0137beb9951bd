// The frames the counted benchmarks draw: a steady race-day scan on 1920 x 1080 pages, as the
// time benchmarks in screen_bench.cpp draw it, kept apart from them so that both programs that
// count (the written share with healing, the instructions per frame) share one description.
//
// Frames go into back pages in turn, as on the goggles: two for the frames a run draws, more
// when a frame must meet a page the screen has not drawn lately. The scan moves one frame at a
// time: a sweep arrives (waterfall phase 0), the clock's second turns (the same picture drawn
// again), half a period later the waterfall steps (phase 1); then the next sweep.
#pragma once

#include "app/main_loop.h"
#include "app/sweep_plan.h"
#include "display/font.h"
#include "display/screen.h"
#include "radio/scan_state.h"
#include "tests/scan_state_start.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace frame_scene {

constexpr int32_t WIDTH = 1920;
constexpr int32_t HEIGHT = 1080;
constexpr size_t PAGE_PX = size_t{WIDTH} * HEIGHT;

// Sweeps stored before the first frame: the waterfall is full.
constexpr int32_t HISTORY = 200;
constexpr int32_t PERIOD_US = 900000;

// Frames of one steady cycle on two pages in turn: three steps of the scan, twice, so that
// each page meets every step.
constexpr int STEADY_CYCLE = 6;

// A sweep like the goggles see on a race day, in whole dBm: noise with a few carriers that come
// and go.
inline void race_day_sweep(int32_t s, int32_t *levels) {
    for (int32_t j = 0; j < PLAN_MAX_POINTS; ++j) {
        int32_t level = -95 + (s * 7 + j * 13) % 5;
        if (j == 3 || j == 4) level = -42 - s % 9;
        if (j == 10 && (s / 20) % 2 == 0) level = -56;
        if (j == 17) level = -65 + (s % 4) * 3;
        levels[j] = level;
    }
}

struct Frame {
    int32_t n;
    int32_t phase;
    int32_t status;
    int32_t period_us;
};

// The scan record as a steady scan fills it, from a fresh start (view state included).
class Scan {
  public:
    Scan() {
        scan_state_restart();
        sweep_plan_default(sweep_plan);
        view_state = ViewState{};
        for (int32_t s = 0; s < HISTORY; ++s) add_sweep();
    }

    // The inputs of the next frame of a steady scan.
    Frame next_steady() {
        const int32_t step = step_++ % 3;
        if (step == 0) add_sweep();
        return now(step == 2 ? 1 : 0);
    }

    // The inputs of a frame with nothing new since the one before.
    static Frame now(int32_t phase) {
        return Frame{scan_state.sweep_count, phase, scan_state.status, scan_state.period_us};
    }

  private:
    void add_sweep() {
        int32_t levels[PLAN_MAX_POINTS];
        race_day_sweep(scan_state.sweep_count, levels);
        done_us_ += PERIOD_US;
        scan_state_store_sweep(levels, sweep_plan.count, done_us_);
        scan_state_count_sweep(1000);
    }

    int64_t done_us_ = 0;
    int32_t step_ = 0;
};

// The reference level steps through three values, so that every frame's level differs from
// the level of the frame before and of the one before that (which its page holds).
inline void set_recolour_level(int32_t frame) {
    static constexpr int32_t LEVELS[3] = {-300, -400, -500};
    view_state.ref_level = LEVELS[frame % 3];
    ++view_state.level_gen;
}

// `count` back pages drawn in turn from a fresh render_prepare on.
class Pages {
  public:
    explicit Pages(int count = 2)
        : pages_(static_cast<size_t>(count), std::vector<uint32_t>(PAGE_PX)) {
        render_prepare(surface_);
    }

    // Draws f into the next page and returns that page.
    uint32_t *draw(const Frame &f) {
        surface_.pixels = next_page();
        next_ = (next_ + 1) % pages_.size();
        draw_frame(&surface_, &builtin_font, f.n, f.phase, f.status, f.period_us);
        return surface_.pixels;
    }
    uint32_t *next_page() { return pages_[next_].data(); }
    uint32_t *page(size_t i) { return pages_[i].data(); }
    size_t count() const { return pages_.size(); }

    // The same frame drawn whole into `out`, from a fresh render_prepare: what a page must
    // hold after f whatever was drawn into it before. Forgets what every page holds.
    static void draw_whole(uint32_t *out, const Frame &f) {
        Surface fresh{out, WIDTH, WIDTH, HEIGHT, 1.5};
        render_prepare(fresh);
        draw_frame(&fresh, &builtin_font, f.n, f.phase, f.status, f.period_us);
    }

  private:
    std::vector<std::vector<uint32_t>> pages_;
    Surface surface_{nullptr, WIDTH, WIDTH, HEIGHT, 1.5};
    size_t next_ = 0;
};

} // namespace frame_scene
