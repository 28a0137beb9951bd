// The waterfall's rows and its colour scale. Each sweep's row is coloured once per level
// generation into a cache slot of its own (one per slot of the sweep ring, about 3.9 MB), on
// first use; a frame copies rows out of the cache.
//
// Main thread only; static storage (one record, waterfall_state), no allocation.
#pragma once

#include "display/scene.h"
#include "display/surface.h"

#include <cstdint>

// Forgets every coloured row; with render_prepare.
void waterfall_prepare();

// The frame about to be drawn: its sweeps (history as in SceneInputs, newest first), n and
// level, and the plan's point count.
void waterfall_begin(const int32_t (*history)[PLAN_MAX_POINTS], int32_t n, int32_t level,
                     int32_t count);

// True when the cache holds row w as it stands (its sweep at its level generation).
bool waterfall_cached(const WaterfallRow &w);

// The pixels of a waterfall row (indexed by device column) as they now stand in the cache,
// or null when the cache no longer holds them.
const uint32_t *waterfall_pixels(const WaterfallRow &w);

// The cache slot row w is coloured into.
const uint32_t *waterfall_slot(const WaterfallRow &w);

// A row of the frame being drawn, coloured on first use (just before it is copied, while it is
// still in the processor's cache). Sets coloured when it had to be.
const uint32_t *waterfall_row(const WaterfallRow &w, bool &coloured);

// The colour of row j (0 at the top) of the colour scale's bar of h rows (at least 2).
uint32_t colour_bar_colour(int32_t j, int32_t h);
