/*
 * Drives one frame from the shared scan state to the page. draw_frame copies the newest sweeps,
 * builds the scene from them and compares it with the scene recorded for this page, then draws
 * either the differences or everything. render_prepare resets the layout and caches this relies on
 * and must come first.
 */
#include "display/screen.h"

#include "app/main_loop.h"
#include "display/scene.h"
#include "display/screen_changes.h"
#include "display/screen_draw.h"
#include "display/waterfall.h"
#include "radio/scan_state.h"

#include <cstring>

namespace {

// The screen's own state: the layout's epoch, the newest sweeps of the frame being drawn, and
// its scene.
struct ScreenState {
    uint32_t epoch; // raised by render_prepare: what any page holds is unknown again
    int32_t history[SNAPSHOT_ROWS][PLAN_MAX_POINTS];
    Scene scene;
};
ScreenState screen;

} // namespace

void render_prepare(const Surface &surface) {
    layout_prepare(surface);
    waterfall_prepare();
    changes_prepare();
    // Page records keep the epoch they were drawn under, so raising it makes each of them fail the
    // match in page_scene.
    ++screen.epoch;
}

void draw_frame(Surface *surface, const Font *font, int32_t n, int32_t phase, int32_t status,
                int32_t period_us) {
    if (surface == nullptr || surface->pixels == nullptr) return;
    const int32_t level = view_state.ref_level;
    const int32_t count = sweep_plan.count;
    const int32_t rows = n < 1 ? 0 : n < SNAPSHOT_ROWS ? n : SNAPSHOT_ROWS;
    scan_state_ring_snapshot(n, rows, count, screen.history);
    const ScanHeader header = scan_state_header();

    draw_begin(*surface, sweep_plan, screen.epoch);
    waterfall_begin(screen.history, n, level, count);
    SceneInputs in{};
    in.font = font;
    in.plan = &sweep_plan;
    in.level = level;
    in.gen = view_state.level_gen;
    in.n = n;
    in.phase = phase;
    in.status = status;
    in.period_us = period_us;
    in.sweeps = header.sweeps;
    in.bb_state = header.bb_state;
    in.bb_rssi = header.bb_rssi;
    in.history = screen.history;
    in.wf_height = layout.wf_bottom - layout.wf_top;
    build_scene(screen.scene, in);

    bool known = false;
    Scene *page = page_scene(*surface, font, sweep_plan, screen.epoch, known);
    // draw_changes refuses, before drawing, when a text or marker leaves its region; the page is
    // then drawn whole.
    if (known && draw_changes(*surface, font, *page, screen.scene)) {
        int32_t y0 = 0;
        int32_t y1 = 0;
        // Each incremental frame also redraws one horizontal band in full, moving on by one band
        // per frame of this page.
        next_heal_band(surface->height, y0, y1);
        draw_rows(surface, font, screen.scene, y0, y1);
    } else {
        draw_page(surface, font, screen.scene);
        whole_drawn();
    }
    // Only now may the record be overwritten: until here it served as the old state to compare
    // with.
    memcpy(page, &screen.scene, sizeof screen.scene);
}
