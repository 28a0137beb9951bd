#include "display/waterfall.h"

#include "display/kernels.h"
#include "display/palette.h"
#include "display/screen_draw.h"
#include "radio/scan_state.h"

#include <array>
#include <cstring>

using namespace screen_style;

namespace {

int32_t limit(int32_t d) {
    return d < 0 ? 0 : d > LEVEL_SPAN ? LEVEL_SPAN : d;
}

// The colour of d = v - L + 600 limited to 0..600: palette[255 * d / 600]. Limiting d first
// gives the same entry as limiting the index, since the index only grows with d.
const std::array<uint32_t, LEVEL_SPAN + 1> level_colour = [] {
    std::array<uint32_t, LEVEL_SPAN + 1> out{};
    for (int32_t d = 0; d <= LEVEL_SPAN; ++d)
        out[static_cast<size_t>(d)] = palette[static_cast<size_t>(255 * d / LEVEL_SPAN)];
    return out;
}();

struct CacheTag {
    int32_t gen; // level generation; 0 (never taken by the level generation) is invalid
    uint32_t seq;
};

// A run of device columns [k0, k1) that sample between points i and i + 1.
struct SampleRun {
    int32_t i;
    int32_t k0;
    int32_t k1;
};

struct WaterfallState {
    uint32_t rows[RING_SLOTS][MAX_COLUMNS]; // the coloured rows, one per ring slot
    CacheTag tags[RING_SLOTS];
    // Where each column samples its sweep (the fraction of the way to the next point), kept
    // as runs of columns that share a point pair; they depend only on the column and the
    // plan's point count, which never changes once running.
    double frac[MAX_COLUMNS];
    SampleRun runs[MAX_COLUMNS];
    int32_t run_count;
    int32_t samples_count;
    // The frame being drawn.
    const int32_t (*history)[PLAN_MAX_POINTS];
    int32_t n;
    int32_t level;
};
WaterfallState wf;

void prepare_samples(int32_t count) {
    if (wf.samples_count == count) return;
    wf.run_count = 0;
    for (int32_t k = layout.graph_x0; k < layout.graph_x1; ++k) {
        const double x = layout.column_x[k];
        const double u = (x - GRAPH_X + 0.5) * count / GRAPH_W - 0.5;
        int32_t i;
        double frac;
        if (u <= 0) {
            i = 0;
            frac = 0.0;
        } else if (u >= count - 1) {
            i = count - 2;
            frac = 1.0;
        } else {
            i = static_cast<int32_t>(u);
            frac = u - i;
        }
        wf.frac[k] = frac;
        if (wf.run_count > 0 && wf.runs[wf.run_count - 1].i == i)
            wf.runs[wf.run_count - 1].k1 = k + 1;
        else
            wf.runs[wf.run_count++] = {i, k, k + 1};
    }
    wf.samples_count = count;
}

// Colours a sweep's waterfall row at level L, a run of columns between two points at a time;
// a flat run is one colour.
void colour_row(uint32_t *row, const int32_t *levels, int32_t level) {
    for (int32_t r = 0; r < wf.run_count; ++r) {
        const SampleRun &run = wf.runs[r];
        const int32_t base = levels[run.i] - level + LEVEL_SPAN;
        const int32_t diff = levels[run.i + 1] - levels[run.i];
        if (diff == 0) {
            fill_run(row + run.k0, run.k1 - run.k0, level_colour[static_cast<size_t>(limit(base))]);
            continue;
        }
        const int64_t end = int64_t{base} + diff;
        // The sampled value lies between the two points' values: where both lie beyond the
        // same limit (the noise floor below the level's range, most of a row), the whole run
        // takes that limit's colour; where both lie in 0..600 the limits are left out.
        if ((base < 0 && end < 0) || (base > LEVEL_SPAN && end > LEVEL_SPAN)) {
            fill_run(row + run.k0, run.k1 - run.k0, level_colour[base < 0 ? 0 : LEVEL_SPAN]);
            continue;
        }
        const bool limited = base >= 0 && base <= LEVEL_SPAN && end >= 0 && end <= LEVEL_SPAN;
        kernels.colour_columns(row, wf.frac, run.k0, run.k1, base, diff, limited,
                               level_colour.data(), LEVEL_SPAN);
    }
}

} // namespace

void waterfall_prepare() {
    for (CacheTag &t : wf.tags) t = {0, 0};
    wf.samples_count = 0;
}

void waterfall_begin(const int32_t (*history)[PLAN_MAX_POINTS], int32_t n, int32_t level,
                     int32_t count) {
    prepare_samples(count);
    wf.history = history;
    wf.n = n;
    wf.level = level;
}

bool waterfall_cached(const WaterfallRow &w) {
    const uint32_t slot = w.seq % RING_SLOTS;
    return wf.tags[slot].gen == w.gen && wf.tags[slot].seq == w.seq;
}

const uint32_t *waterfall_pixels(const WaterfallRow &w) {
    if (w.blank) return layout.blank_row;
    return waterfall_cached(w) ? wf.rows[w.seq % RING_SLOTS] : nullptr;
}

const uint32_t *waterfall_slot(const WaterfallRow &w) {
    return wf.rows[w.seq % RING_SLOTS];
}

const uint32_t *waterfall_row(const WaterfallRow &w, bool &coloured) {
    if (w.blank) return layout.blank_row;
    const uint32_t slot = w.seq % RING_SLOTS;
    if (!waterfall_cached(w)) {
        const uint32_t x = static_cast<uint32_t>(wf.n) - 1u - w.seq;
        colour_row(wf.rows[slot], wf.history[x], wf.level);
        wf.tags[slot] = {w.gen, w.seq};
        coloured = true;
    }
    return wf.rows[slot];
}

uint32_t colour_bar_colour(int32_t j, int32_t h) {
    return palette[((h - 1 - j) * 255) / (h - 1)];
}
