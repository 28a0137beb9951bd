// What changed between two frames of a page, and only that drawn. For each of the last few
// pages drawn the tracker keeps the scene the page was drawn from; the next frame into that
// page redraws, through the drawing rules (screen_draw.h), the stretches where the two scenes
// can differ: per graph column the rows each trace layer and the markers touched, the texts'
// changed cells, and the waterfall rows whose sources differ (compared once per pair of
// neighbouring sweeps). The page itself is never read; the result is always the frame a whole
// redraw would give.
//
// Main thread only; static storage (one record, changes), no allocation.
#pragma once

#include "display/font.h"
#include "display/scene.h"
#include "display/surface.h"

#include <cstdint>

// Forgets the waterfall's pair runs; with render_prepare.
void changes_prepare();

// The record of the page s->pixels points at, made the page's record of this frame. known is
// true when it holds the scene the page shows (drawn with this size, plan, font and layout
// epoch); otherwise what the page holds is unknown. The caller stores the frame's scene there
// once drawn.
Scene *page_scene(const Surface &s, const Font *font, const SweepPlan &plan, uint32_t epoch,
                  bool &known);

// Damage heals: whatever else writes into a page (a console message, another program, a stray
// write) stays only until the page's healing band next passes over it. Every frame drawn into
// a page by its changes also redraws one band of the page whole, the bands in turn. Frames
// come at least once a second paused and about three times a second scanning, into two back
// pages in turn: a page is healed whole within about 28 s paused and 9 s scanning.
constexpr int32_t HEAL_BANDS = 14;

// The device rows [y0, y1) of the next healing band of the page of the last page_scene (of
// height rows), and the band after it made the next. A page drawn whole starts again at the
// top (whole_drawn).
void next_heal_band(int32_t height, int32_t &y0, int32_t &y1);
void whole_drawn();

// Draws now over a page that holds was, only where they differ. False, having drawn nothing,
// where a scene's texts or markers stray out of their regions: the frame must be drawn whole.
bool draw_changes(const Surface &s, const Font *font, const Scene &was, const Scene &now);
