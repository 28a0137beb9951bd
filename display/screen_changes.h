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

// Draws now over a page that holds was, only where they differ. False, having drawn nothing,
// where a scene's texts or markers stray out of their regions: the frame must be drawn whole.
bool draw_changes(const Surface &s, const Font *font, const Scene &was, const Scene &now);
