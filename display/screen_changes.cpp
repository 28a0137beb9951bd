#include "display/screen_changes.h"

#include "display/screen_draw.h"
#include "display/waterfall.h"
#include "radio/scan_state.h"

#include <climits>
#include <cstring>

using namespace screen_style;

namespace {

int32_t min32(int32_t a, int32_t b) {
    return a < b ? a : b;
}
int32_t max32(int32_t a, int32_t b) {
    return a > b ? a : b;
}

constexpr int32_t MASK_WORDS = (MAX_COLUMNS + 63) / 64;

// Per device column of the graph, the device rows [lo, hi) that may differ, in layers kept
// apart so that far-apart changes in one column (the current trace, the max-hold trace high
// above it, a marker text) do not make one tall span. The two trace layers are composed down
// strips of STRIP columns (trace_strips); the marker layer row by row, over the hull of its
// columns' spans per tile of TILE columns (at scale 1.5 a trace column is one or two device
// columns). Runs of a row at most GAP tiles apart are composed as one: a few more stores,
// far fewer runs to set up.
enum DirtyLayer : int32_t { LAYER_CURRENT, LAYER_HOLD, LAYER_MARKERS, LAYERS };
constexpr int32_t TILE = 2;
constexpr int32_t GAP = 2;
constexpr int32_t STRIP = 4;
constexpr int32_t MAX_TILES = MAX_COLUMNS / TILE + 1;

// Per ring slot, the runs of columns of the waterfall's inside (from design column 93 on)
// where the row of sweep seq differs from the row of sweep seq - 1, both coloured at level
// generation gen. As the bands slide, every frame lays sweeps over their neighbours: the
// comparison is made once per pair rather than in every frame. A pair with more runs than
// are kept is compared afresh each time.
constexpr int32_t STEP_RUNS = 64;
struct StepRuns {
    bool valid;
    int32_t gen;
    uint32_t seq;
    int32_t count; // -1: more than STEP_RUNS
    PixelRun runs[STEP_RUNS];
};

// What one page holds: the scene of the frame last drawn into it. Pages are told apart by
// their first pixel; a page without a record (or drawn under another layout, plan or font)
// holds something unknown and is drawn whole.
struct PageRecord {
    uint32_t *pixels;
    int32_t width;
    int32_t height;
    int32_t pitch;
    double scale;
    uint32_t epoch;
    const Font *font;
    SweepPlan plan;
    uint64_t drawn; // frame number of the last frame drawn into it; 0 for an unused record
    int32_t heal;   // the page's next healing band
    Scene scene;
};

// Two back pages at most, and room for a stray page without pushing either out.
constexpr int32_t PAGE_RECORDS = 4;

// The change tracker's own state: the page records, the graph's damage per layer and the
// marker layer's tiles, the waterfall's per-pair change runs and the scratch runs.
struct ChangeState {
    PageRecord records[PAGE_RECORDS];
    PageRecord *current; // the record of the frame being drawn
    uint64_t frames_drawn;
    int32_t dirty_lo[LAYERS][MAX_COLUMNS];
    int32_t dirty_hi[LAYERS][MAX_COLUMNS];
    // The marker layer's tiles: their rows, those with rows to compose, and those again by
    // first and by end row.
    int32_t tile_lo[MAX_TILES];
    int32_t tile_hi[MAX_TILES];
    int32_t tile_used[MAX_TILES];
    int32_t tile_starts[MAX_TILES];
    int32_t tile_ends[MAX_TILES];
    int32_t sort_at[MAX_ROWS + 2];
    PixelRun tile_runs[MAX_TILES / 2 + 1];
    StepRuns step_runs[RING_SLOTS];
    PixelRun pair_runs[MAX_COLUMNS / 2 + 1];
    PixelRun row_runs[MAX_COLUMNS / 2 + 1];
};
ChangeState changes;

// The design rectangles where text a and text b can draw differently, at most two: where both
// stand at the same place in the same size and colour, the run of cells from the first to the
// last that holds another character; otherwise the whole of each.
int32_t text_changes(const Font *font, const TextItem &a, const TextItem &b, Rect *out) {
    if (a.x != b.x || a.y != b.y || a.size != b.size || a.colour != b.colour) {
        out[0] = text_area(font, a);
        out[1] = text_area(font, b);
        return 2;
    }
    const char *p = text_of(a);
    const char *q = text_of(b);
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t i = 0; p[i] != '\0' || q[i] != '\0'; ++i) {
        const bool same = p[i] == q[i];
        if (!same && first < 0) first = i;
        if (!same) last = i;
        if (p[i] == '\0' || q[i] == '\0') {
            last = i + static_cast<int32_t>(strlen(p[i] == '\0' ? q + i : p + i)) - 1;
            break;
        }
    }
    if (first < 0) return 0;
    const Rect whole = text_area(font, strlen(p) >= strlen(q) ? a : b);
    const int32_t w = text_width(font, "x", a.size);
    out[0] = {max32(whole.x0, a.x + first * w), whole.y0, min32(whole.x1, a.x + (last + 1) * w),
              whole.y1};
    return 1;
}

// True when the scene keeps to the regions: its texts on black out of the graph and the
// waterfall, its graph texts and markers inside the graph.
bool regions_hold(const Font *font, const Scene &in) {
    for (const TextItem &t : in.texts) {
        const Rect a = text_area(font, t);
        if (overlaps(a, GRAPH_REGION) || overlaps(a, WATERFALL_REGION)) return false;
    }
    for (const TextItem &t : in.graph_texts)
        if (!inside(text_area(font, t), GRAPH_REGION)) return false;
    return !in.data ||
           (in.peak_x >= GRAPH_REGION.x0 && in.peak_x + 2 <= GRAPH_REGION.x1 &&
            (in.max_x < 0 || (in.max_x >= GRAPH_REGION.x0 && in.max_x + 1 <= GRAPH_REGION.x1)));
}

// The texts on black: where a text changed (its old and new rectangles, or the run of cells
// that differ), the new state is composed, black with every text over it, and stored whole,
// a row at a time: a few stores more than only the differing pixels, half the composing and
// no comparing.
void texts_delta(const Surface &s, const Font *font, const Scene &was, const Scene &now) {
    for (int32_t k = 0; k < TEXT_SLOTS; ++k) {
        if (same_text(was.texts[k], now.texts[k])) continue;
        Rect changed[2];
        const int32_t count = text_changes(font, was.texts[k], now.texts[k], changed);
        for (int32_t m = 0; m < count; ++m)
            compose_on_black(s, font, now, to_device_rect(s, changed[m]));
    }
}

// Joins runs at most gap apart: what lies between is stored over with what it already holds,
// a few stores more, far fewer runs to set up. Returns the count left.
int32_t merge_gaps(PixelRun *runs, int32_t count, int32_t gap) {
    if (count == 0) return 0;
    int32_t merged = 0;
    for (int32_t k = 1; k < count; ++k) {
        if (runs[k].start - runs[merged].end <= gap)
            runs[merged].end = runs[k].end;
        else
            runs[++merged] = runs[k];
    }
    return merged + 1;
}

// Writes the items, each with its row row_of[item] in [top, bottom], into out in order of
// those rows (a counting sort: the rows are few).
void sort_by_row(const int32_t *items, int32_t count, const int32_t *row_of, int32_t top,
                 int32_t bottom, int32_t *out) {
    int32_t *at = changes.sort_at;
    const int32_t keys = bottom - top + 1;
    for (int32_t r = 0; r <= keys; ++r) at[r] = 0;
    for (int32_t k = 0; k < count; ++k) ++at[row_of[items[k]] - top + 1];
    for (int32_t r = 1; r <= keys; ++r) at[r] += at[r - 1];
    for (int32_t k = 0; k < count; ++k) out[at[row_of[items[k]] - top]++] = items[k];
}

void mark(int32_t layer, const Rect &device_rect) {
    const int32_t c0 = max32(device_rect.x0, layout.graph_x0);
    const int32_t c1 = min32(device_rect.x1, layout.graph_x1);
    for (int32_t c = c0; c < c1; ++c) {
        changes.dirty_lo[layer][c] = min32(changes.dirty_lo[layer][c], device_rect.y0);
        changes.dirty_hi[layer][c] = max32(changes.dirty_hi[layer][c], device_rect.y1);
    }
}

// Sets the marks of a trace layer for every graph column: a column whose trace moved, from
// the top of the higher to the bottom of the lower of its old and new places (for the current
// trace, the area's edge with it); none for the others, nor at all without was. True when
// any column moved.
bool trace_marks(const Surface &s, int32_t layer, const int16_t *was, const int16_t *now) {
    const int32_t depth = layer == LAYER_CURRENT ? CURRENT_ROWS : HOLD_ROWS;
    bool moved = false;
    for (int32_t c = layout.graph_x0; c < layout.graph_x1; ++c) {
        const int32_t i = layout.trace_of[c];
        changes.dirty_lo[layer][c] = INT32_MAX;
        changes.dirty_hi[layer][c] = INT32_MIN;
        if (i < 0 || was == nullptr || was[i] == now[i]) continue;
        const int32_t y = min32(was[i], now[i]);
        changes.dirty_lo[layer][c] = device(s, TRACE_TOP + y);
        changes.dirty_hi[layer][c] = device(s, TRACE_TOP + max32(was[i], now[i]) + depth);
        moved = true;
    }
    return moved;
}

// The trace layers' marked rows, a strip of four columns at a time: the strip's columns are
// loaded once, and each of its rows is then a load of the box's row, a few compares and one
// store, with no runs to find. Rows of a strip that a marker or a text of the new state
// reaches are left to the marker layer, which composes them whole: they are marked there.
// Needs graph_prepare of now, which shows data.
void trace_strips(const Surface &s, int32_t top, int32_t bottom) {
    const int32_t x0 = layout.graph_x0;
    const int32_t x1 = layout.graph_x1;
    const Rect *overlays = graph_overlays();
    for (int32_t c = x0; c < x1; c += STRIP) {
        const int32_t c1 = min32(c + STRIP, x1);
        int32_t lo[2] = {INT32_MAX, INT32_MAX};
        int32_t hi[2] = {INT32_MIN, INT32_MIN};
        for (int32_t layer = 0; layer < 2; ++layer)
            for (int32_t k = c; k < c1; ++k) {
                lo[layer] = min32(lo[layer], changes.dirty_lo[LAYER_CURRENT + layer][k]);
                hi[layer] = max32(hi[layer], changes.dirty_hi[LAYER_CURRENT + layer][k]);
            }
        // The two layers' spans as one where they meet.
        int32_t spans = 0;
        int32_t span_lo[2];
        int32_t span_hi[2];
        for (int32_t layer = 0; layer < 2; ++layer) {
            const int32_t a = max32(lo[layer], top);
            const int32_t b = min32(hi[layer], bottom);
            if (a >= b) continue;
            if (spans > 0 && a <= span_hi[0] && b >= span_lo[0]) {
                span_lo[0] = min32(span_lo[0], a);
                span_hi[0] = max32(span_hi[0], b);
                continue;
            }
            span_lo[spans] = a;
            span_hi[spans] = b;
            ++spans;
        }
        if (spans == 0) continue;
        // The rows where something is drawn over the strip's traces.
        Rect over[GRAPH_OVERLAYS];
        int32_t over_count = 0;
        for (int32_t m = 0; m < GRAPH_OVERLAYS; ++m) {
            const Rect &o = overlays[m];
            if (!empty(o) && o.x0 < c1 && o.x1 > c) over[over_count++] = o;
        }
        if (c1 - c < STRIP) { // a narrower last strip
            for (int32_t k = 0; k < spans; ++k)
                mark(LAYER_MARKERS, {c, span_lo[k], c1, span_hi[k]});
            continue;
        }
        for (int32_t k = 0; k < spans; ++k)
            for (int32_t m = 0; m < over_count; ++m) {
                const Rect both{c, max32(span_lo[k], over[m].y0), c1,
                                min32(span_hi[k], over[m].y1)};
                if (!empty(both)) mark(LAYER_MARKERS, both);
            }
        for (int32_t k = 0; k < spans; ++k)
            for (int32_t r = span_lo[k]; r < span_hi[k];) {
                // The rows up to the next overlay, then past it.
                int32_t end = span_hi[k];
                bool covered = false;
                for (int32_t m = 0; m < over_count; ++m) {
                    if (r >= over[m].y0 && r < over[m].y1) {
                        covered = true;
                        end = min32(end, over[m].y1);
                    } else if (over[m].y0 > r) {
                        end = min32(end, over[m].y0);
                    }
                }
                if (covered) {
                    r = end;
                    continue;
                }
                compose_traces(s, c, r, end);
                r = end;
            }
    }
}

void graph_delta(const Surface &s, const Font *font, const Scene &was, const Scene &now) {
    const int32_t x0 = layout.graph_x0;
    const int32_t x1 = layout.graph_x1;
    const int32_t top = device(s, GRAPH_REGION.y0);
    const int32_t bottom = device(s, GRAPH_REGION.y1);
    bool any = false;
    for (int32_t c = x0; c < x1; ++c) {
        changes.dirty_lo[LAYER_MARKERS][c] = INT32_MAX;
        changes.dirty_hi[LAYER_MARKERS][c] = INT32_MIN;
    }
    const bool traces = was.data && now.data;
    any = trace_marks(s, LAYER_CURRENT, traces ? was.cur_y : nullptr, now.cur_y) || any;
    any = trace_marks(s, LAYER_HOLD, traces ? was.hold_y : nullptr, now.hold_y) || any;
    if (was.data != now.data) {
        mark(LAYER_MARKERS, {x0, top, x1, bottom});
        any = true;
    } else if (now.data) {
        if (was.peak_x != now.peak_x) {
            mark(LAYER_MARKERS, peak_band(s, was.peak_x));
            mark(LAYER_MARKERS, peak_band(s, now.peak_x));
            any = true;
        }
        if (was.max_x != now.max_x) {
            if (was.max_x >= 0) mark(LAYER_MARKERS, max_line(s, was.max_x));
            if (now.max_x >= 0) mark(LAYER_MARKERS, max_line(s, now.max_x));
            any = true;
        }
        for (int32_t k = 0; k < GRAPH_TEXTS; ++k) {
            if (same_text(was.graph_texts[k], now.graph_texts[k])) continue;
            Rect changes[2];
            const int32_t count =
                text_changes(font, was.graph_texts[k], now.graph_texts[k], changes);
            for (int32_t m = 0; m < count; ++m) mark(LAYER_MARKERS, to_device_rect(s, changes[m]));
            any = true;
        }
    }
    if (!any) return;

    // Inside the marked spans the new state is composed straight into the page, once: a
    // marked pixel is stored whether or not it changed, which costs a few stores more than
    // composing the old state too and comparing, and far less work.
    graph_prepare(s, font, now);
    if (was.data && now.data) trace_strips(s, top, bottom);
    // Each tile of the marker layer is under way over its rows; sweeping down the rows, the
    // tiles start and stop in order of their first and end rows, and every row composes the
    // runs of tiles under way.
    const int32_t tiles = (x1 - x0 + TILE - 1) / TILE;
    int32_t used = 0;
    for (int32_t t = 0; t < tiles; ++t) {
        int32_t lo = INT32_MAX;
        int32_t hi = INT32_MIN;
        for (int32_t c = x0 + t * TILE; c < min32(x0 + (t + 1) * TILE, x1); ++c) {
            lo = min32(lo, changes.dirty_lo[LAYER_MARKERS][c]);
            hi = max32(hi, changes.dirty_hi[LAYER_MARKERS][c]);
        }
        changes.tile_lo[t] = max32(lo, top);
        changes.tile_hi[t] = min32(hi, bottom);
        if (changes.tile_lo[t] < changes.tile_hi[t]) changes.tile_used[used++] = t;
    }
    sort_by_row(changes.tile_used, used, changes.tile_lo, top, bottom, changes.tile_starts);
    sort_by_row(changes.tile_used, used, changes.tile_hi, top, bottom, changes.tile_ends);
    uint64_t active[MASK_WORDS] = {};
    PixelRun *runs = changes.tile_runs;
    int32_t next_start = 0;
    int32_t next_end = 0;
    for (int32_t r = used > 0 ? changes.tile_lo[changes.tile_starts[0]] : bottom; r < bottom;) {
        for (; next_end < used && changes.tile_hi[changes.tile_ends[next_end]] == r; ++next_end) {
            const int32_t t = changes.tile_ends[next_end];
            active[t >> 6] &= ~(uint64_t{1} << (t & 63));
        }
        for (; next_start < used && changes.tile_lo[changes.tile_starts[next_start]] == r;
             ++next_start) {
            const int32_t t = changes.tile_starts[next_start];
            active[t >> 6] |= uint64_t{1} << (t & 63);
        }
        const int32_t count = merge_gaps(runs, bit_runs(active, tiles, runs), GAP);
        if (count == 0) {
            if (next_start >= used) break;
            r = changes.tile_lo[changes.tile_starts[next_start]]; // nothing under way until the
                                                                  // next start
            continue;
        }
        uint32_t *const page_row = s.pixels + int64_t{r} * s.pitch;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t c0 = x0 + runs[k].start * TILE;
            const int32_t c1 = min32(x0 + runs[k].end * TILE, x1);
            compose_graph(s, font, now, r, c0, c1, page_row);
        }
        ++r;
    }
}

// The waterfall inside its frame: rows whose source changed are compared with the source
// they were drawn from while the cache still holds it, else copied whole.
// Waterfall change runs at most this many pixels apart are stored as one.
constexpr int32_t WF_GAP = 2;

// The runs for rows a and b when they are neighbouring sweeps of one generation that the
// cache holds and they are few enough to keep; null otherwise.
const StepRuns *step_runs_of(const WaterfallRow &a, const WaterfallRow &b, int32_t c0, int32_t n) {
    if (a.blank || b.blank || a.gen != b.gen) return nullptr;
    const uint32_t newer = b.seq == a.seq + 1u ? b.seq : a.seq == b.seq + 1u ? a.seq : 0;
    if (newer == 0) return nullptr;
    StepRuns &m = changes.step_runs[newer % RING_SLOTS];
    if (!(m.valid && m.gen == a.gen && m.seq == newer)) {
        PixelRun *runs = changes.pair_runs;
        const WaterfallRow older_row{false, a.gen, newer - 1u};
        const WaterfallRow newer_row{false, a.gen, newer};
        const uint32_t *older = waterfall_pixels(older_row);
        const uint32_t *newest = waterfall_pixels(newer_row);
        if (older == nullptr || newest == nullptr) return nullptr;
        const int32_t count =
            merge_gaps(runs, find_changes(older + c0, newest + c0, n, runs), WF_GAP);
        m.count = count <= STEP_RUNS ? count : -1;
        if (count <= STEP_RUNS) memcpy(m.runs, runs, static_cast<size_t>(count) * sizeof *runs);
        m.valid = true;
        m.gen = a.gen;
        m.seq = newer;
    }
    return m.count >= 0 ? &m : nullptr;
}

void waterfall_delta(const Surface &s, const Scene &was, const Scene &now) {
    PixelRun *runs = changes.row_runs;
    const int32_t v0 = device(s, WF_INSIDE.y0) - layout.wf_top;
    const int32_t v1 = min32(device(s, WF_INSIDE.y1) - layout.wf_top, now.wf_rows);
    const int32_t c0 = device(s, WF_INSIDE.x0);
    const int32_t n = device(s, WF_INSIDE.x1) - c0;
    // Bands are two rows high, so the next row often pairs the same two sources: the runs
    // found for the one serve the other.
    const uint32_t *pair_old = nullptr;
    const uint32_t *pair_new = nullptr;
    const PixelRun *pair_runs = runs;
    int32_t run_count = 0;
    for (int32_t v = v0; v < v1; ++v) {
        const WaterfallRow &a = was.wf[v];
        const WaterfallRow &b = now.wf[v];
        if (a.blank == b.blank && (a.blank || (a.gen == b.gen && a.seq == b.seq))) continue;
        uint32_t *dst = s.pixels + int64_t{layout.wf_top + v} * s.pitch + c0;
        const uint32_t *old = waterfall_pixels(a);
        // Colouring the new row may take the very slot the old one lies in.
        if (old != nullptr && !b.blank && !waterfall_cached(b) && old == waterfall_slot(b))
            old = nullptr;
        bool coloured = false;
        const uint32_t *src = waterfall_row(b, coloured) + c0;
        if (coloured) pair_old = nullptr; // the runs found so far may be of a row now gone
        if (old == nullptr) {
            memcpy(dst, src, static_cast<size_t>(n) * sizeof(uint32_t));
            continue;
        }
        if (old + c0 != pair_old || src != pair_new) {
            pair_old = old + c0;
            pair_new = src;
            const StepRuns *known = step_runs_of(a, b, c0, n);
            pair_runs = known != nullptr ? known->runs : runs;
            run_count = known != nullptr
                            ? known->count
                            : merge_gaps(runs, find_changes(pair_old, pair_new, n, runs), WF_GAP);
        }
        write_runs(dst, src, pair_runs, run_count);
    }
}

} // namespace

void changes_prepare() {
    for (StepRuns &m : changes.step_runs) m.valid = false;
}

Scene *page_scene(const Surface &s, const Font *font, const SweepPlan &plan, uint32_t epoch,
                  bool &known) {
    PageRecord *match = nullptr;
    for (PageRecord &r : changes.records)
        if (r.drawn != 0 && r.pixels == s.pixels) match = &r;
    known = match != nullptr && match->width == s.width && match->height == s.height &&
            match->pitch == s.pitch && match->scale == s.scale && match->epoch == epoch &&
            match->font == font && memcmp(&match->plan, &plan, sizeof plan) == 0;
    if (match == nullptr) {
        match = &changes.records[0];
        for (PageRecord &r : changes.records)
            if (r.drawn < match->drawn) match = &r;
    }
    match->pixels = s.pixels;
    match->width = s.width;
    match->height = s.height;
    match->pitch = s.pitch;
    match->scale = s.scale;
    match->epoch = epoch;
    match->font = font;
    match->plan = plan;
    match->drawn = ++changes.frames_drawn;
    if (!known) match->heal = 0;
    changes.current = match;
    return &match->scene;
}

bool draw_changes(const Surface &s, const Font *font, const Scene &was, const Scene &now) {
    if (!regions_hold(font, was) || !regions_hold(font, now)) return false;
    graph_delta(s, font, was, now);
    texts_delta(s, font, was, now);
    waterfall_delta(s, was, now);
    return true;
}

void next_heal_band(int32_t height, int32_t &y0, int32_t &y1) {
    PageRecord *page = changes.current;
    const int32_t k = page != nullptr ? page->heal : 0;
    y0 = static_cast<int32_t>(int64_t{height} * k / HEAL_BANDS);
    y1 = static_cast<int32_t>(int64_t{height} * (k + 1) / HEAL_BANDS);
    if (page != nullptr) page->heal = (k + 1) % HEAL_BANDS;
}

void whole_drawn() {
    if (changes.current != nullptr) changes.current->heal = 0;
}
