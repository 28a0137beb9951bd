#include "display/screen.h"

#include "app/main_loop.h"
#include "display/kernels.h"
#include "display/palette.h"
#include "radio/scan_state.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>

#ifndef RFSCAN_WEB_ADDRESS
#define RFSCAN_WEB_ADDRESS "rfscan.example.org"
#endif

namespace {

constexpr int32_t MAX_COLUMNS = 1920;
constexpr int32_t MAX_ROWS = 1080;

constexpr uint32_t BLACK = 0xFF000000;
constexpr uint32_t GRAPH_BG = 0xFF030A0C;
constexpr uint32_t FRAME = 0xFF1E6E78;
constexpr uint32_t GRID = 0xFF1A5E66;
constexpr uint32_t SCALE_TEXT = 0xFF9AC8F8;
constexpr uint32_t AREA = 0xFF0A3214;
constexpr uint32_t HOLD = 0xFF7FE8FF;
constexpr uint32_t CURRENT = 0xFF46FF6E;
constexpr uint32_t PEAK_BAND = 0xFF5A5018;
constexpr uint32_t PEAK_TEXT = 0xFFFFE24A;
constexpr uint32_t MAX_LINE = 0xFF2A6A78;
constexpr uint32_t MAX_TEXT = 0xFF7FE8FF;
constexpr uint32_t TITLE = 0xFFFFFFFF;
constexpr uint32_t DIM_TEXT = 0xFF8898A8;
constexpr uint32_t KEY_HELP = 0xFFFFB347;

constexpr const char *TITLE_TEXT = "MIRVA X  RF SCAN";
constexpr const char *VERSION = "1.0.0";
constexpr const char *KEY_HELP_TEXT = "hold PLAY 3 s = exit   MIDDLE = pause   UP/DOWN = level";
constexpr const char *WAITING_TEXT = "waiting for the first sweep";

// The graph spans design columns 92..1159 and rows 84..383: 5 design rows per dB below L.
constexpr int32_t GRAPH_X = 92;
constexpr int32_t GRAPH_W = 1068;
constexpr int32_t GRAPH_Y = 84;
constexpr int32_t GRAPH_H = 300;
constexpr int32_t TRACE_COLUMNS = GRAPH_W - 2;

constexpr uint32_t TICK_STEPS[] = {5, 10, 20, 25, 50, 100, 200, 250};
constexpr uint32_t TICK_FALLBACK = 500;
constexpr int32_t MAX_TICKS = 64;

struct RenderLayout {
    int32_t graph_x0;
    int32_t graph_x1;
    int32_t wf_top;
    int32_t wf_bottom;
    uint32_t blank_row[MAX_COLUMNS];
    float column_x[MAX_COLUMNS];
    const int32_t *device_of;             // device_edges of the surface being drawn
    int16_t trace_of[MAX_COLUMNS];        // trace column of each device column, -1 on the frame
    const uint32_t *graph_rows[MAX_ROWS]; // graph_row_kind of every device row
};

// Where a column samples its sweep: the value is a[i] + frac * (a[i + 1] - a[i]), truncated.
// Both ends are folded in (frac 0 at point 0, frac 1 towards the last point), so that the
// sampled value is exactly the series' end value there.
struct Sample {
    int32_t i;
    double frac;
};

struct CacheTag {
    int32_t gen; // level generation; 0 (never taken by the level generation) is invalid
    uint32_t seq;
};

RenderLayout layout;
uint32_t layout_epoch; // raised by render_prepare: what any page holds is unknown again
uint32_t cache_rows[RING_SLOTS][MAX_COLUMNS];
CacheTag cache_tags[RING_SLOTS];
int32_t snapshot[SNAPSHOT_ROWS][PLAN_MAX_POINTS];

// The colour of d = v - L + 600 limited to 0..600: palette[255 * d / 600]. Limiting d first
// gives the same entry as limiting the index, since the index only grows with d.
constexpr int32_t LEVEL_SPAN = 600;
const std::array<uint32_t, LEVEL_SPAN + 1> level_colour = [] {
    std::array<uint32_t, LEVEL_SPAN + 1> out{};
    for (int32_t d = 0; d <= LEVEL_SPAN; ++d)
        out[static_cast<size_t>(d)] = palette[static_cast<size_t>(255 * d / LEVEL_SPAN)];
    return out;
}();

// The graph box's three kinds of row: frame rows, level grid rows and the rest.
uint32_t row_frame[MAX_COLUMNS];
uint32_t row_level[MAX_COLUMNS];
uint32_t row_plain[MAX_COLUMNS];

// Sample positions depend only on the column and the plan's point count, which never changes
// once running: worked out on the first frame (and again should the count differ). The
// waterfall's are kept as runs of columns that share a point pair.
struct SampleRun {
    int32_t i;
    int32_t k0;
    int32_t k1;
};
double wf_frac[MAX_COLUMNS];
SampleRun wf_runs[MAX_COLUMNS];
int32_t wf_run_count;
int32_t wf_samples_count;
Sample trace_samples[TRACE_COLUMNS];
int32_t trace_samples_count;

// ---- what a page was drawn from ----------------------------------------------------------

constexpr int32_t TEXT_BYTES = 128;

struct TextItem {
    int32_t x;
    int32_t y;
    int32_t size;
    uint32_t colour;
    const char *fixed; // a text of the program's own, or null: then buf holds it
    char buf[TEXT_BYTES];
};

const char *text_of(const TextItem &t) {
    return t.fixed != nullptr ? t.fixed : t.buf;
}

bool same_text(const TextItem &a, const TextItem &b) {
    return a.x == b.x && a.y == b.y && a.size == b.size && a.colour == b.colour &&
           strcmp(text_of(a), text_of(b)) == 0;
}

// The texts that stand on the page's black, in the order they are drawn.
enum TextSlot : int32_t {
    SLOT_LEVEL = 0, // 7 level labels
    SLOT_DBM = 7,
    SLOT_FREQ = 8, // MAX_TICKS frequency labels
    SLOT_MHZ = SLOT_FREQ + MAX_TICKS,
    SLOT_COLOUR, // 7 colour-scale labels
    SLOT_TITLE = SLOT_COLOUR + 7,
    SLOT_VERSION,
    SLOT_STATUS,
    SLOT_INFO,
    SLOT_BASEBAND,
    SLOT_WEB,
    SLOT_KEYS,
    TEXT_SLOTS,
};

// The texts inside the graph box.
enum GraphText : int32_t { TEXT_PEAK, TEXT_MAX, TEXT_WAITING, GRAPH_TEXTS };

struct WaterfallRow {
    bool blank; // blank_row; otherwise the cache row of (gen, seq)
    int32_t gen;
    uint32_t seq;
};

// Everything a frame's pixels follow from, besides the layout, the plan and the font: two
// frames with equal inputs are equal pixel for pixel.
struct FrameInputs {
    bool data;                     // a sweep to show: traces and markers, else the waiting text
    int16_t cur_y[TRACE_COLUMNS];  // y of the current trace in every column, 0..300
    int16_t hold_y[TRACE_COLUMNS]; // y of the max-hold trace
    int32_t peak_x;                // left design column of the PEAK band
    int32_t max_x;                 // design column of the MAX line, -1 without one
    int32_t level;                 // reference level the traces stand at; only tells how they moved
    TextItem graph_texts[GRAPH_TEXTS];
    TextItem texts[TEXT_SLOTS];
    int32_t wf_rows;
    WaterfallRow wf[MAX_ROWS]; // source of each device row of the waterfall
};

// What one page holds: the inputs of the frame last drawn into it. Pages are told apart by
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
    FrameInputs in;
};

// Two back pages at most, and room for a stray page without pushing either out.
constexpr int32_t PAGE_RECORDS = 4;
PageRecord records[PAGE_RECORDS];
uint64_t frames_drawn;
FrameInputs next_in;

// Scratch row of the incremental path: a stretch of a row as it is to be.
uint32_t row_now[MAX_COLUMNS];

// ---- helpers --------------------------------------------------------------------------------

// to_device, looked up for the design range where the frame needs it over and over.
int32_t device(const Surface &s, int32_t v) {
    if (v >= 0 && v <= DESIGN_WIDTH) return layout.device_of[v];
    return static_cast<int32_t>(to_device(s, v));
}

int32_t min32(int32_t a, int32_t b) {
    return a < b ? a : b;
}
int32_t max32(int32_t a, int32_t b) {
    return a > b ? a : b;
}

Sample sample_at(double u, int32_t count) {
    if (u <= 0) return {0, 0.0};
    if (u >= count - 1) return {count - 2, 1.0};
    const int32_t i = static_cast<int32_t>(u);
    return {i, u - i};
}

int32_t sampled(const int32_t *a, Sample s) {
    return a[s.i] + static_cast<int32_t>(s.frac * (a[s.i + 1] - a[s.i]));
}

void prepare_samples(int32_t count) {
    if (wf_samples_count != count) {
        wf_run_count = 0;
        for (int32_t k = layout.graph_x0; k < layout.graph_x1; ++k) {
            const double x = layout.column_x[k];
            const Sample s = sample_at((x - GRAPH_X + 0.5) * count / GRAPH_W - 0.5, count);
            wf_frac[k] = s.frac;
            if (wf_run_count > 0 && wf_runs[wf_run_count - 1].i == s.i)
                wf_runs[wf_run_count - 1].k1 = k + 1;
            else
                wf_runs[wf_run_count++] = {s.i, k, k + 1};
        }
        wf_samples_count = count;
    }
    if (trace_samples_count != count) {
        for (int32_t i = 0; i < TRACE_COLUMNS; ++i)
            trace_samples[i] =
                sample_at((static_cast<double>(i + 1) + 0.5) * count / GRAPH_W - 0.5, count);
        trace_samples_count = count;
    }
}

// Colours a sweep's waterfall row at level L, a run of columns between two points at a time;
// a flat run is one colour.
void render_cache_row(uint32_t *row, const int32_t *levels, int32_t level) {
    for (int32_t r = 0; r < wf_run_count; ++r) {
        const SampleRun &run = wf_runs[r];
        const int32_t base = levels[run.i] - level + LEVEL_SPAN;
        const int32_t diff = levels[run.i + 1] - levels[run.i];
        if (diff == 0) {
            fill_run(row + run.k0, run.k1 - run.k0,
                     level_colour[static_cast<size_t>(min32(max32(base, 0), LEVEL_SPAN))]);
            continue;
        }
        const int64_t end = int64_t{base} + diff;
        // The sampled value lies between the two points' values: where both lie beyond the
        // same limit (the noise floor below the level's range, most of a row), the whole run
        // takes that limit's colour.
        if ((base < 0 && end < 0) || (base > LEVEL_SPAN && end > LEVEL_SPAN)) {
            fill_run(row + run.k0, run.k1 - run.k0, level_colour[base < 0 ? 0 : LEVEL_SPAN]);
            continue;
        }
        // Along a run the sampled value lies between the two points' values: where both lie
        // in 0..600 the limits are left out.
        const bool limited = base >= 0 && base <= LEVEL_SPAN && end >= 0 && end <= LEVEL_SPAN;
        kernels.colour_columns(row, wf_frac, run.k0, run.k1, base, diff, limited,
                               level_colour.data(), LEVEL_SPAN);
    }
}

void black_rows(const Surface &s, int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
    if (x0 >= x1) return;
    for (int32_t r = y0; r < y1; ++r)
        fill_run(s.pixels + int64_t{r} * s.pitch + x0, x1 - x0, BLACK);
}

// clear_surface, less the graph box, the waterfall and the colour-scale bar: all three are
// wholly drawn over later in every frame, so their pixels end up the same.
void clear_page(const Surface &s) {
    const int32_t w = s.width;
    const int32_t gy0 = device(s, GRAPH_Y);
    const int32_t gy1 = device(s, GRAPH_Y + GRAPH_H);
    const int32_t bar0 = device(s, 1176);
    const int32_t bar1 = device(s, 1192);
    black_rows(s, 0, gy0, 0, w);
    black_rows(s, gy0, gy1, 0, layout.graph_x0);
    black_rows(s, gy0, gy1, layout.graph_x1, w);
    black_rows(s, gy1, layout.wf_top, 0, w);
    black_rows(s, layout.wf_top, layout.wf_bottom, 0, layout.graph_x0);
    black_rows(s, layout.wf_top, layout.wf_bottom, layout.graph_x1, bar0);
    black_rows(s, layout.wf_top, layout.wf_bottom, bar1, w);
    black_rows(s, layout.wf_bottom, s.height, 0, w);
}

// The waterfall, newest sweep at the top: it takes rows [0, phase + 2), every older sweep X the
// two rows from phase + 2X. Works out the source of every device row.
void waterfall_sources(FrameInputs &in, int32_t n, int32_t rows, int32_t phase, int32_t gen) {
    const int32_t h = min32(layout.wf_bottom - layout.wf_top, MAX_ROWS);
    in.wf_rows = h < 0 ? 0 : h;
    int32_t v = 0;
    while (v < h) {
        int32_t x;
        int32_t e;
        if (v < phase) {
            x = 0;
            e = phase;
        } else {
            x = (v - phase) / 2;
            e = phase + 2 + ((v - phase) & ~1);
        }
        const int32_t end = min32(e, h);
        WaterfallRow src{true, 0, 0};
        if (x < rows) src = {false, gen, static_cast<uint32_t>(n) - 1u - static_cast<uint32_t>(x)};
        for (int32_t r = v; r < end; ++r) in.wf[r] = src;
        v = end;
    }
}

// The frame being drawn, for colouring its waterfall rows.
struct WaterfallFrame {
    int32_t n;
    int32_t level;
};
WaterfallFrame wf_frame;

bool cached(const WaterfallRow &w) {
    const uint32_t slot = w.seq % RING_SLOTS;
    return cache_tags[slot].gen == w.gen && cache_tags[slot].seq == w.seq;
}

// The pixels of a waterfall row as they now stand in the cache, or null when the cache no
// longer holds them (the slot went to a newer sweep or to another level generation).
const uint32_t *waterfall_pixels(const WaterfallRow &w) {
    if (w.blank) return layout.blank_row;
    return cached(w) ? cache_rows[w.seq % RING_SLOTS] : nullptr;
}

// A row of the frame being drawn, coloured on first use for its sweep and level generation
// (just before it is copied, while it is still in the processor's cache). Sets coloured when
// it had to be.
const uint32_t *frame_row(const WaterfallRow &w, bool &coloured) {
    if (w.blank) return layout.blank_row;
    const uint32_t slot = w.seq % RING_SLOTS;
    if (!cached(w)) {
        const uint32_t x = static_cast<uint32_t>(wf_frame.n) - 1u - w.seq;
        render_cache_row(cache_rows[slot], snapshot[x], wf_frame.level);
        cache_tags[slot] = {w.gen, w.seq};
        coloured = true;
    }
    return cache_rows[slot];
}

void draw_waterfall(const Surface &s, const FrameInputs &in) {
    const size_t bytes = static_cast<size_t>(layout.graph_x1 - layout.graph_x0) * sizeof(uint32_t);
    bool coloured = false;
    for (int32_t r = 0; r < in.wf_rows; ++r)
        memcpy(s.pixels + int64_t{layout.wf_top + r} * s.pitch + layout.graph_x0,
               frame_row(in.wf[r], coloured) + layout.graph_x0, bytes);
}

void draw_colour_bar(const Surface &s) {
    const int32_t h = layout.wf_bottom - layout.wf_top;
    const int32_t x0 = device(s, 1176);
    const int32_t x1 = device(s, 1192);
    if (h < 2) return;
    for (int32_t j = 0; j < h; ++j)
        fill_run(s.pixels + int64_t{layout.wf_top + j} * s.pitch + x0, x1 - x0,
                 palette[((h - 1 - j) * 255) / (h - 1)]);
}

int32_t trace_y(int32_t level, int32_t v) {
    const int32_t y = (level - v) / 2;
    return y < 0 ? 0 : y > GRAPH_H ? GRAPH_H : y;
}

// fill_rect(x, y, 1, h) for a trace column, which always lies inside the page.
void trace_column(const Surface &s, int32_t x, int32_t y, int32_t h, uint32_t colour) {
    const int32_t c0 = device(s, x);
    const int32_t c1 = device(s, x + 1);
    for (int32_t r = device(s, y); r < device(s, y + h); ++r)
        for (int32_t c = c0; c < c1; ++c) s.pixels[int64_t{r} * s.pitch + c] = colour;
}

// The max-hold trace, then the current one over it; the area under the current trace is part
// of the graph box.
void draw_traces(const Surface &s, const FrameInputs &in) {
    for (int32_t i = 0; i < TRACE_COLUMNS; ++i)
        trace_column(s, GRAPH_X + 1 + i, 83 + in.hold_y[i], 2, HOLD);
    for (int32_t i = 0; i < TRACE_COLUMNS; ++i)
        trace_column(s, GRAPH_X + 1 + i, 83 + in.cur_y[i], 3, CURRENT);
}

// Index of the largest value, the lowest index among equals.
int32_t argmax(const int32_t *a, int32_t count) {
    int32_t best = 0;
    for (int32_t j = 1; j < count; ++j)
        if (a[j] > a[best]) best = j;
    return best;
}

// Device columns [to_device(x), to_device(x + w)) of a row, as fill_rect maps them.
void set_columns(const Surface &s, uint32_t *row, int32_t x, int32_t w, uint32_t colour) {
    for (int32_t c = device(s, x); c < device(s, x + w); ++c) row[c] = colour;
}

void build_graph_rows(const Surface &s, const FreqTick *ticks, int32_t tick_count) {
    for (int32_t c = layout.graph_x0; c < layout.graph_x1; ++c) {
        row_frame[c] = FRAME;
        row_plain[c] = GRAPH_BG;
    }
    set_columns(s, row_plain, 92, 1, FRAME);
    set_columns(s, row_plain, 1159, 1, FRAME);
    set_columns(s, row_level, 92, 1, FRAME);
    set_columns(s, row_level, 93, 1066, GRID);
    set_columns(s, row_level, 1159, 1, FRAME);
    for (int32_t i = 0; i < tick_count; ++i) {
        set_columns(s, row_plain, GRAPH_X + ticks[i].x, 1, GRID);
        set_columns(s, row_level, GRAPH_X + ticks[i].x, 1, GRID);
    }
}

// The row of the graph region (design rows 83..385, the box and the trace rows just outside
// it) that device row r shows below everything drawn over the box: a frame row, a level grid
// row, a plain row, or the page's black outside the box.
const uint32_t *graph_row_kind(const Surface &s, int32_t r) {
    if (r < device(s, 84) || r >= device(s, 384)) return layout.blank_row;
    if (r < device(s, 85) || r >= device(s, 383)) return row_frame;
    for (int32_t g = 1; g <= 5; ++g)
        if (r >= device(s, 84 + 50 * g) && r < device(s, 85 + 50 * g)) return row_level;
    return row_plain;
}

// graph_row_kind, looked up: it is asked for every row the graph composes.
const uint32_t *graph_row(const Surface &s, int32_t r) {
    return r >= 0 && r < MAX_ROWS ? layout.graph_rows[r] : graph_row_kind(s, r);
}

void draw_waterfall_frames(Surface *s) {
    fill_rect(s, 92, 412, 1068, 1, FRAME);
    fill_rect(s, 92, 659, 1068, 1, FRAME);
    fill_rect(s, 92, 412, 1, 248, FRAME);
    fill_rect(s, 1159, 412, 1, 248, FRAME);
    fill_rect(s, 1173, 409, 22, 1, FRAME);
    fill_rect(s, 1173, 662, 22, 1, FRAME);
    fill_rect(s, 1173, 409, 1, 254, FRAME);
    fill_rect(s, 1194, 409, 1, 254, FRAME);
}

void draw_item(Surface *s, const Font *font, const TextItem &t) {
    draw_text(s, font, text_of(t), t.x, t.y, t.size, t.colour);
}

void draw_slots(Surface *s, const Font *font, const FrameInputs &in, int32_t from, int32_t to) {
    for (int32_t k = from; k < to; ++k) draw_item(s, font, in.texts[k]);
}

void draw_graph_box(const Surface &s, const FrameInputs &in);

// The whole frame, every pixel of the page.
void draw_page(Surface *s, const Font *font, const FrameInputs &in) {
    clear_page(*s);
    draw_graph_box(*s, in);
    draw_slots(s, font, in, SLOT_LEVEL, SLOT_COLOUR); // level and frequency scales
    if (layout.wf_bottom > layout.wf_top) draw_waterfall(*s, in);
    draw_waterfall_frames(s);
    draw_colour_bar(*s);
    draw_slots(s, font, in, SLOT_COLOUR, SLOT_TITLE);
    if (in.data) {
        draw_traces(*s, in);
        fill_rect(s, in.peak_x, 85, 2, 298, PEAK_BAND);
        draw_item(s, font, in.graph_texts[TEXT_PEAK]);
        if (in.max_x >= 0) fill_rect(s, in.max_x, 85, 1, 298, MAX_LINE);
        draw_item(s, font, in.graph_texts[TEXT_MAX]);
    }
    draw_item(s, font, in.graph_texts[TEXT_WAITING]);
    draw_slots(s, font, in, SLOT_TITLE, TEXT_SLOTS);
}

// ---- the inputs of a frame ------------------------------------------------------------------

void set_text(TextItem &t, int32_t x, int32_t y, int32_t size, uint32_t colour, const char *fixed) {
    t.x = x;
    t.y = y;
    t.size = size;
    t.colour = colour;
    t.fixed = fixed;
    t.buf[0] = '\0';
}

// The text right-aligned at design column right.
void align_right(TextItem &t, const Font *font, int32_t right) {
    t.x = right - text_width(font, text_of(t), t.size);
}

void gather_texts(FrameInputs &in, const Font *font, int32_t level, const FreqTick *ticks,
                  int32_t tick_count, int32_t status, int32_t period_us) {
    for (int32_t i = 0; i <= 6; ++i) {
        TextItem &t = in.texts[SLOT_LEVEL + i];
        set_text(t, 0, 78 + 50 * i, 1, SCALE_TEXT, nullptr);
        snprintf(t.buf, 32, "%d", (level - 100 * i) / 10);
        align_right(t, font, 82);
    }
    set_text(in.texts[SLOT_DBM], 0, 66, 1, SCALE_TEXT, "dBm");
    align_right(in.texts[SLOT_DBM], font, 82);
    for (int32_t i = 0; i < MAX_TICKS; ++i) {
        TextItem &t = in.texts[SLOT_FREQ + i];
        set_text(t, 0, 392, 1, SCALE_TEXT, nullptr);
        if (i >= tick_count) continue;
        snprintf(t.buf, 32, "%u", ticks[i].mhz);
        t.x = GRAPH_X + ticks[i].x - text_width(font, t.buf, 1) / 2;
    }
    set_text(in.texts[SLOT_MHZ], 1168, 392, 1, SCALE_TEXT, "MHz");
    for (int32_t i = 0; i <= 6; ++i) {
        TextItem &t = in.texts[SLOT_COLOUR + i];
        set_text(t, 1202, 406 + (100 * i * 248) / 600, 1, SCALE_TEXT, nullptr);
        snprintf(t.buf, 16, "%d", (level - 100 * i) / 10);
    }

    set_text(in.texts[SLOT_TITLE], 44, 22, 2, TITLE, TITLE_TEXT);
    TextItem &version = in.texts[SLOT_VERSION];
    set_text(version, text_width(font, TITLE_TEXT, 2) + 60, 32, 1, DIM_TEXT, nullptr);
    snprintf(version.buf, TEXT_BYTES, "v%s", VERSION);
    set_text(in.texts[SLOT_STATUS], 0, 22, 2, status_colour(status), status_text(status));
    align_right(in.texts[SLOT_STATUS], font, 1228);

    const ScanHeader header = scan_state_header();
    TextItem &info = in.texts[SLOT_INFO];
    set_text(info, 0, 54, 1, DIM_TEXT, nullptr);
    format_info_line(info.buf, TEXT_BYTES, sweep_plan, period_us, header.sweeps);
    align_right(info, font, 1228);
    TextItem &baseband = in.texts[SLOT_BASEBAND];
    set_text(baseband, 44, 54, 1, DIM_TEXT, nullptr);
    if (status == STATUS_LINK_ACTIVE)
        snprintf(baseband.buf, TEXT_BYTES, "baseband state %d   rssi %d", header.bb_state,
                 header.bb_rssi);
    set_text(in.texts[SLOT_WEB], 44, 676, 1, DIM_TEXT, RFSCAN_WEB_ADDRESS);
    set_text(in.texts[SLOT_KEYS], 0, 676, 1, KEY_HELP, KEY_HELP_TEXT);
    align_right(in.texts[SLOT_KEYS], font, 1228);
}

void gather_graph(FrameInputs &in, const int32_t *cur, const int32_t *hold, int32_t count,
                  int32_t level) {
    set_text(in.graph_texts[TEXT_PEAK], 104, 94, 2, PEAK_TEXT, nullptr);
    set_text(in.graph_texts[TEXT_MAX], 104, 124, 2, MAX_TEXT, nullptr);
    set_text(in.graph_texts[TEXT_WAITING], 0, 223, 2, DIM_TEXT, nullptr);
    in.peak_x = 0;
    in.max_x = -1;
    if (!in.data) {
        for (int32_t i = 0; i < TRACE_COLUMNS; ++i) in.cur_y[i] = in.hold_y[i] = 0;
        return;
    }
    for (int32_t i = 0; i < TRACE_COLUMNS; ++i) {
        in.cur_y[i] = static_cast<int16_t>(trace_y(level, sampled(cur, trace_samples[i])));
        in.hold_y[i] = static_cast<int16_t>(trace_y(level, sampled(hold, trace_samples[i])));
    }
    const int32_t p = argmax(cur, count);
    in.peak_x = marker_x(p, count) - 1;
    snprintf(in.graph_texts[TEXT_PEAK].buf, 64, "PEAK %u MHz  %d dBm",
             sweep_plan.freq_khz[p] / 1000, level_dbm(cur[p]));
    const int32_t q = argmax(hold, count);
    if (hold[q] - cur[q] < 30) return; // the maximum must stand 3 dB above the newest sweep
    in.max_x = marker_x(q, count);
    snprintf(in.graph_texts[TEXT_MAX].buf, 64, "MAX %u MHz  %d dBm", sweep_plan.freq_khz[q] / 1000,
             level_dbm(hold[q]));
}

// ---- drawing only what changed --------------------------------------------------------------

// A rectangle, in design or device coordinates as said; empty when x0 >= x1 or y0 >= y1.
struct Rect {
    int32_t x0;
    int32_t y0;
    int32_t x1;
    int32_t y1;
};

bool empty(const Rect &r) {
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

bool overlaps(const Rect &a, const Rect &b) {
    return !empty(a) && !empty(b) && a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

bool inside(const Rect &a, const Rect &b) {
    return empty(a) || (a.x0 >= b.x0 && a.x1 <= b.x1 && a.y0 >= b.y0 && a.y1 <= b.y1);
}

// The design rectangle a text can draw into: its cells, clipped to the design size as
// draw_text clips.
Rect text_area(const Font *font, const TextItem &t) {
    if (font == nullptr || font->heights == nullptr || font->widths == nullptr) return {0, 0, 0, 0};
    const int32_t k = (t.size < 1 ? 1 : t.size > FONT_SIZES ? FONT_SIZES : t.size) - 1;
    const int64_t x1 = int64_t{t.x} + text_width(font, text_of(t), t.size);
    const int64_t y1 = int64_t{t.y} + font->heights[k];
    return {max32(t.x, 0), max32(t.y, 0),
            static_cast<int32_t>(x1 < DESIGN_WIDTH ? x1 : DESIGN_WIDTH),
            static_cast<int32_t>(y1 < DESIGN_HEIGHT ? y1 : DESIGN_HEIGHT)};
}

Rect to_device_rect(const Surface &s, const Rect &r) {
    if (empty(r)) return {0, 0, 0, 0};
    return {device(s, r.x0), device(s, r.y0), device(s, r.x1), device(s, r.y1)};
}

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

// Design regions: the graph with the trace rows just outside its box, and the waterfall with
// the colour scale and their frames. Texts on black stay out of both; the graph's own texts
// stay inside the first. Frames where they do not are drawn whole.
constexpr Rect GRAPH_REGION = {92, 83, 1160, 386};
constexpr Rect WATERFALL_REGION = {92, 409, 1195, 663};

bool regions_hold(const Font *font, const FrameInputs &in) {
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
void texts_delta(const Surface &s, const Font *font, const FrameInputs &was,
                 const FrameInputs &now) {
    static Rect now_box[TEXT_SLOTS];
    bool any = false;
    for (int32_t k = 0; k < TEXT_SLOTS; ++k) {
        if (same_text(was.texts[k], now.texts[k])) continue;
        any = true;
        break;
    }
    if (!any) return;
    for (int32_t k = 0; k < TEXT_SLOTS; ++k)
        now_box[k] = to_device_rect(s, text_area(font, now.texts[k]));
    for (int32_t k = 0; k < TEXT_SLOTS; ++k) {
        if (same_text(was.texts[k], now.texts[k])) continue;
        Rect changes[2];
        const int32_t count = text_changes(font, was.texts[k], now.texts[k], changes);
        for (int32_t m = 0; m < count; ++m) {
            const Rect dirty = to_device_rect(s, changes[m]);
            if (empty(dirty)) continue;
            const int32_t c0 = dirty.x0;
            const int32_t c1 = dirty.x1;
            // The few texts that reach into the rectangle.
            int32_t near[TEXT_SLOTS];
            int32_t near_count = 0;
            for (int32_t j = 0; j < TEXT_SLOTS; ++j)
                if (overlaps(now_box[j], dirty)) near[near_count++] = j;
            for (int32_t r = dirty.y0; r < dirty.y1; ++r) {
                fill_run(row_now + c0, c1 - c0, BLACK);
                for (int32_t q = 0; q < near_count; ++q) {
                    const Rect &b = now_box[near[q]];
                    if (r < b.y0 || r >= b.y1) continue;
                    const TextItem &t = now.texts[near[q]];
                    text_row(s, font, text_of(t), t.x, t.y, t.size, t.colour, r, row_now, c0, c1);
                }
                memcpy(s.pixels + int64_t{r} * s.pitch + c0, row_now + c0,
                       static_cast<size_t>(c1 - c0) * sizeof(uint32_t));
            }
        }
    }
}

// The device rows every graph column covers with the area and the two traces.
struct ColumnRows {
    int32_t area[MAX_COLUMNS]; // first row of the area; INT32_MAX for none
    int32_t hold0[MAX_COLUMNS];
    int32_t hold1[MAX_COLUMNS];
    int32_t cur0[MAX_COLUMNS];
    int32_t cur1[MAX_COLUMNS];
    int32_t peak0; // device columns of the PEAK band
    int32_t peak1;
    int32_t max0; // device columns of the MAX line; empty without one
    int32_t max1;
};
ColumnRows cols_now;

void column_rows(const Surface &s, const FrameInputs &in, ColumnRows &out) {
    out.peak0 = device(s, in.peak_x);
    out.peak1 = device(s, in.peak_x + 2);
    out.max0 = in.max_x >= 0 ? device(s, in.max_x) : 0;
    out.max1 = in.max_x >= 0 ? device(s, in.max_x + 1) : 0;
    for (int32_t c = layout.graph_x0; c < layout.graph_x1; ++c) {
        const int32_t i = layout.trace_of[c];
        if (i < 0 || !in.data) {
            out.area[c] = INT32_MAX;
            out.hold0[c] = out.hold1[c] = out.cur0[c] = out.cur1[c] = 0;
            continue;
        }
        const int32_t y = in.cur_y[i];
        out.area[c] = y < 297 ? device(s, 86 + y) : INT32_MAX;
        out.cur0[c] = device(s, 83 + y);
        out.cur1[c] = device(s, 86 + y);
        out.hold0[c] = device(s, 83 + in.hold_y[i]);
        out.hold1[c] = device(s, 85 + in.hold_y[i]);
    }
}

// text_row for a text whose device rectangle is box, skipped at once where it cannot draw.
void text_item_row(const Surface &s, const Font *font, const TextItem &t, const Rect &box,
                   int32_t r, uint32_t *row, int32_t c0, int32_t c1) {
    if (r < box.y0 || r >= box.y1 || box.x1 <= c0 || box.x0 >= c1) return;
    text_row(s, font, text_of(t), t.x, t.y, t.size, t.colour, r, row, c0, c1);
}

// Device row r of the graph region, columns c0..c1 - 1, as a whole frame draws it.
// What a device row of the graph region takes from its row alone, worked out once per row.
struct GraphRow {
    int32_t r;
    const uint32_t *base; // graph_row(r)
    bool above_end;       // the area reaches this row
    bool marker_rows;     // the markers reach this row
};

GraphRow graph_row_of(const Surface &s, int32_t r) {
    return {r, graph_row(s, r), r < device(s, 383), r >= device(s, 85) && r < device(s, 383)};
}

// The trace layers of the columns worked out by column_rows, for the kernels.
TraceLayers trace_layers(const ColumnRows &cols) {
    return {cols.area, cols.hold0, cols.hold1, cols.cur0, cols.cur1, AREA, HOLD, CURRENT};
}

// Device row g.r of the graph region, columns c0..c1 - 1, as a whole frame draws it.
void compose_graph(const Surface &s, const Font *font, const FrameInputs &in,
                   const ColumnRows &cols, const Rect *boxes, const GraphRow &g, int32_t c0,
                   int32_t c1, uint32_t *out) {
    const int32_t r = g.r;
    const uint32_t *base = g.base;
    if (!in.data) {
        memcpy(out + c0, base + c0, static_cast<size_t>(c1 - c0) * sizeof(uint32_t));
        text_item_row(s, font, in.graph_texts[TEXT_WAITING], boxes[TEXT_WAITING], r, out, c0, c1);
        return;
    }
    // One pass over the columns from the box's row: area, then the max-hold trace, then the
    // current trace over both.
    kernels.compose_row(base, trace_layers(cols), r, g.above_end, c0, c1, out);
    const bool marker_rows = g.marker_rows;
    if (marker_rows)
        for (int32_t c = max32(c0, cols.peak0); c < min32(c1, cols.peak1); ++c) out[c] = PEAK_BAND;
    text_item_row(s, font, in.graph_texts[TEXT_PEAK], boxes[TEXT_PEAK], r, out, c0, c1);
    if (marker_rows)
        for (int32_t c = max32(c0, cols.max0); c < min32(c1, cols.max1); ++c) out[c] = MAX_LINE;
    text_item_row(s, font, in.graph_texts[TEXT_MAX], boxes[TEXT_MAX], r, out, c0, c1);
}

// The graph box with the area under the current trace, each device pixel once, row by row:
// the box's row, then the area where its column's area has begun.
void draw_graph_box(const Surface &s, const FrameInputs &in) {
    const int32_t x0 = layout.graph_x0;
    const int32_t x1 = layout.graph_x1;
    column_rows(s, in, cols_now);
    const int32_t area_end = device(s, 383);
    for (int32_t r = device(s, 84); r < device(s, 384); ++r) {
        uint32_t *out = s.pixels + int64_t{r} * s.pitch;
        memcpy(out + x0, graph_row(s, r) + x0, static_cast<size_t>(x1 - x0) * sizeof(uint32_t));
        if (!in.data || r >= area_end) continue;
        const int32_t *__restrict area = cols_now.area;
        for (int32_t c = x0; c < x1; ++c)
            if (r >= area[c]) out[c] = AREA;
    }
}

constexpr int32_t MASK_WORDS = (MAX_COLUMNS + 63) / 64;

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
int32_t dirty_lo[LAYERS][MAX_COLUMNS];
int32_t dirty_hi[LAYERS][MAX_COLUMNS];
// The marker layer's tiles: their rows, those with rows to compose, and those again by first
// and by end row.
int32_t tile_lo[MAX_TILES];
int32_t tile_hi[MAX_TILES];
int32_t tile_used[MAX_TILES];
int32_t tile_starts[MAX_TILES];
int32_t tile_ends[MAX_TILES];

// Writes the items, each with its row row_of[item] in [top, bottom], into out in order of
// those rows (a counting sort: the rows are few).
void sort_by_row(const int32_t *items, int32_t count, const int32_t *row_of, int32_t top,
                 int32_t bottom, int32_t *out) {
    static int32_t at[MAX_ROWS + 2];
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
        dirty_lo[layer][c] = min32(dirty_lo[layer][c], device_rect.y0);
        dirty_hi[layer][c] = max32(dirty_hi[layer][c], device_rect.y1);
    }
}

void mark_design(const Surface &s, int32_t layer, int32_t x, int32_t w, int32_t y, int32_t h) {
    mark(layer, {device(s, x), device(s, y), device(s, x + w), device(s, y + h)});
}

// Sets the marks of a trace layer for every graph column: a column whose trace moved, from
// the higher to the lower of its old and new rows, reach rows deep; none for the others, nor
// at all without was. True when any column moved.
bool trace_marks(const Surface &s, int32_t layer, const int16_t *was, const int16_t *now,
                 int32_t reach) {
    bool moved = false;
    for (int32_t c = layout.graph_x0; c < layout.graph_x1; ++c) {
        const int32_t i = layout.trace_of[c];
        dirty_lo[layer][c] = INT32_MAX;
        dirty_hi[layer][c] = INT32_MIN;
        if (i < 0 || was == nullptr || was[i] == now[i]) continue;
        const int32_t y = min32(was[i], now[i]);
        dirty_lo[layer][c] = device(s, 83 + y);
        dirty_hi[layer][c] = device(s, 83 + max32(was[i], now[i]) + reach);
        moved = true;
    }
    return moved;
}

// The trace layers' marked rows, a strip of four columns at a time: the strip's columns are
// loaded once, and each of its rows is then a load of the box's row, a few compares and one
// store, with no runs to find. Rows of a strip that a marker or a text of the new state
// reaches are left to the marker layer, which composes them whole: they are marked there.
// Needs cols_now of now, which shows data.
void trace_strips(const Surface &s, const Rect *boxes, int32_t top, int32_t bottom) {
    const int32_t x0 = layout.graph_x0;
    const int32_t x1 = layout.graph_x1;
    const int32_t area_end = device(s, 383);
    const int32_t marker_top = device(s, 85);
    Rect overlays[2 + GRAPH_TEXTS] = {
        {cols_now.peak0, marker_top, cols_now.peak1, area_end},
        {cols_now.max0, marker_top, cols_now.max1, area_end},
        boxes[TEXT_PEAK],
        boxes[TEXT_MAX],
    };
    for (int32_t c = x0; c < x1; c += STRIP) {
        const int32_t c1 = min32(c + STRIP, x1);
        int32_t lo[2] = {INT32_MAX, INT32_MAX};
        int32_t hi[2] = {INT32_MIN, INT32_MIN};
        for (int32_t layer = 0; layer < 2; ++layer)
            for (int32_t k = c; k < c1; ++k) {
                lo[layer] = min32(lo[layer], dirty_lo[LAYER_CURRENT + layer][k]);
                hi[layer] = max32(hi[layer], dirty_hi[LAYER_CURRENT + layer][k]);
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
        Rect over[2 + GRAPH_TEXTS];
        int32_t over_count = 0;
        for (const Rect &o : overlays)
            if (!empty(o) && o.x0 < c1 && o.x1 > c) over[over_count++] = o;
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
        const TraceLayers layers = trace_layers(cols_now);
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
                kernels.compose_strip(layout.graph_rows, layers, c, r, end, area_end, s.pixels,
                                      s.pitch);
                r = end;
            }
    }
}

void graph_delta(const Surface &s, const Font *font, const FrameInputs &was,
                 const FrameInputs &now) {
    const int32_t x0 = layout.graph_x0;
    const int32_t x1 = layout.graph_x1;
    const int32_t top = device(s, GRAPH_REGION.y0);
    const int32_t bottom = device(s, GRAPH_REGION.y1);
    bool any = false;
    for (int32_t c = x0; c < x1; ++c) {
        dirty_lo[LAYER_MARKERS][c] = INT32_MAX;
        dirty_hi[LAYER_MARKERS][c] = INT32_MIN;
    }
    // The current trace with the area below it (3 rows deep), and the max-hold trace (2).
    const bool traces = was.data && now.data;
    any = trace_marks(s, LAYER_CURRENT, traces ? was.cur_y : nullptr, now.cur_y, 3) || any;
    any = trace_marks(s, LAYER_HOLD, traces ? was.hold_y : nullptr, now.hold_y, 2) || any;
    if (was.data != now.data) {
        mark(LAYER_MARKERS, {x0, top, x1, bottom});
        any = true;
    } else if (now.data) {
        if (was.peak_x != now.peak_x) {
            mark_design(s, LAYER_MARKERS, was.peak_x, 2, 85, 298);
            mark_design(s, LAYER_MARKERS, now.peak_x, 2, 85, 298);
            any = true;
        }
        if (was.max_x != now.max_x) {
            if (was.max_x >= 0) mark_design(s, LAYER_MARKERS, was.max_x, 1, 85, 298);
            if (now.max_x >= 0) mark_design(s, LAYER_MARKERS, now.max_x, 1, 85, 298);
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
    column_rows(s, now, cols_now);
    Rect boxes[GRAPH_TEXTS];
    for (int32_t k = 0; k < GRAPH_TEXTS; ++k)
        boxes[k] = to_device_rect(s, text_area(font, now.graph_texts[k]));
    if (was.data && now.data) trace_strips(s, boxes, top, bottom);
    // Each tile of the marker layer is under way over its rows; sweeping down the rows, the
    // tiles start and stop in order of their first and end rows, and every row composes the
    // runs of tiles under way.
    const int32_t tiles = (x1 - x0 + TILE - 1) / TILE;
    int32_t used = 0;
    for (int32_t t = 0; t < tiles; ++t) {
        int32_t lo = INT32_MAX;
        int32_t hi = INT32_MIN;
        for (int32_t c = x0 + t * TILE; c < min32(x0 + (t + 1) * TILE, x1); ++c) {
            lo = min32(lo, dirty_lo[LAYER_MARKERS][c]);
            hi = max32(hi, dirty_hi[LAYER_MARKERS][c]);
        }
        tile_lo[t] = max32(lo, top);
        tile_hi[t] = min32(hi, bottom);
        if (tile_lo[t] < tile_hi[t]) tile_used[used++] = t;
    }
    sort_by_row(tile_used, used, tile_lo, top, bottom, tile_starts);
    sort_by_row(tile_used, used, tile_hi, top, bottom, tile_ends);
    uint64_t active[MASK_WORDS] = {};
    static PixelRun runs[MAX_TILES / 2 + 1];
    int32_t next_start = 0;
    int32_t next_end = 0;
    for (int32_t r = used > 0 ? tile_lo[tile_starts[0]] : bottom; r < bottom;) {
        for (; next_end < used && tile_hi[tile_ends[next_end]] == r; ++next_end) {
            const int32_t t = tile_ends[next_end];
            active[t >> 6] &= ~(uint64_t{1} << (t & 63));
        }
        for (; next_start < used && tile_lo[tile_starts[next_start]] == r; ++next_start) {
            const int32_t t = tile_starts[next_start];
            active[t >> 6] |= uint64_t{1} << (t & 63);
        }
        const int32_t count = merge_gaps(runs, bit_runs(active, tiles, runs), GAP);
        if (count == 0) {
            if (next_start >= used) break;
            r = tile_lo[tile_starts[next_start]]; // nothing under way until the next start
            continue;
        }
        const GraphRow g = graph_row_of(s, r);
        uint32_t *const page_row = s.pixels + int64_t{r} * s.pitch;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t c0 = x0 + runs[k].start * TILE;
            const int32_t c1 = min32(x0 + runs[k].end * TILE, x1);
            compose_graph(s, font, now, cols_now, boxes, g, c0, c1, page_row);
        }
        ++r;
    }
}

// The waterfall inside its frame: rows whose source changed are compared with the source
// they were drawn from while the cache still holds it, else copied whole.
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
StepRuns step_runs[RING_SLOTS];

// Waterfall change runs at most this many pixels apart are stored as one.
constexpr int32_t WF_GAP = 2;

// The runs for rows a and b when they are neighbouring sweeps of one generation that the
// cache holds and they are few enough to keep; null otherwise.
const StepRuns *step_runs_of(const WaterfallRow &a, const WaterfallRow &b, int32_t c0, int32_t n) {
    if (a.blank || b.blank || a.gen != b.gen) return nullptr;
    const uint32_t newer = b.seq == a.seq + 1u ? b.seq : a.seq == b.seq + 1u ? a.seq : 0;
    if (newer == 0) return nullptr;
    StepRuns &m = step_runs[newer % RING_SLOTS];
    if (!(m.valid && m.gen == a.gen && m.seq == newer)) {
        static PixelRun runs[MAX_COLUMNS / 2 + 1];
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

void waterfall_delta(const Surface &s, const FrameInputs &was, const FrameInputs &now) {
    static PixelRun runs[MAX_COLUMNS / 2 + 1];
    const int32_t v0 = device(s, 413) - layout.wf_top;
    const int32_t v1 = min32(device(s, 659) - layout.wf_top, now.wf_rows);
    const int32_t c0 = device(s, 93);
    const int32_t n = device(s, 1159) - c0;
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
        if (old != nullptr && !b.blank && !cached(b) && old == cache_rows[b.seq % RING_SLOTS])
            old = nullptr;
        bool coloured = false;
        const uint32_t *src = frame_row(b, coloured) + c0;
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

PageRecord *record_for(const Surface &s, const Font *font, bool &known) {
    PageRecord *match = nullptr;
    for (PageRecord &r : records)
        if (r.drawn != 0 && r.pixels == s.pixels) match = &r;
    known = match != nullptr && match->width == s.width && match->height == s.height &&
            match->pitch == s.pitch && match->scale == s.scale && match->epoch == layout_epoch &&
            match->font == font && memcmp(&match->plan, &sweep_plan, sizeof sweep_plan) == 0;
    if (match == nullptr) {
        match = &records[0];
        for (PageRecord &r : records)
            if (r.drawn < match->drawn) match = &r;
    }
    match->pixels = s.pixels;
    match->width = s.width;
    match->height = s.height;
    match->pitch = s.pitch;
    match->scale = s.scale;
    match->epoch = layout_epoch;
    match->font = font;
    match->plan = sweep_plan;
    match->drawn = ++frames_drawn;
    return match;
}

} // namespace

void render_prepare(const Surface &surface) {
    layout.device_of = device_edges(surface);
    layout.graph_x0 = device(surface, 92);
    layout.graph_x1 = device(surface, 1160);
    layout.wf_top = device(surface, 412);
    layout.wf_bottom = device(surface, 660);
    for (uint32_t &p : layout.blank_row) p = BLACK;
    for (int32_t k = layout.graph_x0; k < layout.graph_x1 && k < MAX_COLUMNS; ++k)
        layout.column_x[k] = static_cast<float>((k + 0.5) / surface.scale);
    for (int16_t &t : layout.trace_of) t = -1;
    for (int32_t i = 0; i < TRACE_COLUMNS; ++i)
        for (int32_t c = device(surface, GRAPH_X + 1 + i); c < device(surface, GRAPH_X + 2 + i);
             ++c)
            if (c < MAX_COLUMNS) layout.trace_of[c] = static_cast<int16_t>(i);
    for (int32_t r = 0; r < MAX_ROWS; ++r) layout.graph_rows[r] = graph_row_kind(surface, r);
    for (CacheTag &t : cache_tags) t = {0, 0};
    for (StepRuns &m : step_runs) m.valid = false;
    wf_samples_count = 0;
    trace_samples_count = 0;
    ++layout_epoch;
}

void draw_frame(Surface *surface, const Font *font, int32_t n, int32_t phase, int32_t status,
                int32_t period_us) {
    if (surface == nullptr || surface->pixels == nullptr) return;
    layout.device_of = device_edges(*surface); // text drawn since may have asked for another scale
    const int32_t level = view_state.ref_level;
    const int32_t gen = view_state.level_gen;
    const int32_t count = sweep_plan.count;
    prepare_samples(count);

    // The newest sweeps, then the current and max-hold series.
    const int32_t rows = n < 1 ? 0 : n < SNAPSHOT_ROWS ? n : SNAPSHOT_ROWS;
    scan_state_ring_snapshot(n, rows, count, snapshot);
    int32_t cur[PLAN_MAX_POINTS];
    int32_t hold[PLAN_MAX_POINTS];
    for (int32_t j = 0; j < count; ++j) {
        cur[j] = rows > 0 ? snapshot[0][j] : 0;
        hold[j] = -10000;
    }
    // Over every slot of a row, so that the points go side by side, many at a time; the
    // slots past the plan's count are never read.
    for (int32_t j = count; j < PLAN_MAX_POINTS; ++j) hold[j] = -10000;
    kernels.column_max(snapshot[0], rows, PLAN_MAX_POINTS, PLAN_MAX_POINTS, hold);

    const FreqAxis axis = freq_axis(sweep_plan);
    FreqTick ticks[MAX_TICKS];
    const int32_t tick_count = freq_ticks(axis, ticks, MAX_TICKS);
    // The box's rows follow from the layout and the plan alone.
    static uint32_t rows_epoch;
    static SweepPlan rows_plan;
    if (rows_epoch != layout_epoch || memcmp(&rows_plan, &sweep_plan, sizeof sweep_plan) != 0) {
        build_graph_rows(*surface, ticks, tick_count);
        rows_epoch = layout_epoch;
        rows_plan = sweep_plan;
    }

    FrameInputs &in = next_in;
    in.data = rows > 0;
    in.level = level;
    gather_graph(in, cur, hold, count, level);
    if (!in.data) {
        TextItem &t = in.graph_texts[TEXT_WAITING];
        t.fixed = WAITING_TEXT;
        t.x = 626 - text_width(font, WAITING_TEXT, 2) / 2;
    }
    gather_texts(in, font, level, ticks, tick_count, status, period_us);
    waterfall_sources(in, n, rows, phase, gen);
    wf_frame = {n, level};

    bool known = false;
    PageRecord *page = record_for(*surface, font, known);
    if (known && regions_hold(font, page->in) && regions_hold(font, in)) {
        graph_delta(*surface, font, page->in, in);
        texts_delta(*surface, font, page->in, in);
        waterfall_delta(*surface, page->in, in);
    } else {
        draw_page(surface, font, in);
    }
    page->in = in;
}

int32_t level_dbm(int32_t tenths) {
    return tenths >= 0 ? (tenths + 5) / 10 : (tenths - 5) / 10;
}

FreqAxis freq_axis(const SweepPlan &plan) {
    const uint32_t f0 = plan.freq_khz[0];
    const uint32_t f1 = plan.freq_khz[plan.count - 1];
    const uint32_t span = f1 - f0;
    uint32_t tick = TICK_FALLBACK;
    for (const uint32_t t : TICK_STEPS) {
        if (static_cast<double>(t) * 1068000.0 / span >= 90) {
            tick = t;
            break;
        }
    }
    const uint32_t step = span / static_cast<uint32_t>(plan.count - 1) / 1000;
    return {tick, step, step / 2, f0 / 1000, f1 / 1000};
}

int32_t freq_ticks(const FreqAxis &axis, FreqTick *out, int32_t max) {
    // A very wide step on a low first point would put the axis start below 0 MHz, where the
    // unsigned arithmetic would wrap and lose every tick: tick from 0 instead.
    const uint32_t start = axis.first >= axis.half ? axis.first - axis.half : 0;
    const uint32_t g = start + axis.tick - 1;
    const uint32_t width = axis.last - axis.first + 2 * axis.half;
    int32_t count = 0;
    for (uint32_t t = g - g % axis.tick; t < axis.last + axis.half && count < max; t += axis.tick) {
        const int32_t x =
            static_cast<int32_t>(static_cast<double>(t + axis.half - axis.first) * 1068.0 / width);
        if (x >= 1 && x <= GRAPH_W - 1) out[count++] = {t, x};
    }
    return count;
}

int32_t marker_x(int32_t p, int32_t count) {
    return static_cast<int32_t>((p + 0.5) * GRAPH_W / count + GRAPH_X);
}

const char *status_text(int32_t status) {
    static const char *const texts[] = {
        "SCANNING",
        "PAUSED",
        "LINK ACTIVE - SCAN OFF",
        "RADIO NOT RESPONDING",
        "SCAN TIMEOUT",
        "RADIO STUCK - EXIT APP",
        "NO BASEBAND DEVICE",
    };
    return status >= 1 && status <= 7 ? texts[status - 1] : "STARTING";
}

uint32_t status_colour(int32_t status) {
    static const uint32_t colours[] = {
        0xFF2BD97C, 0xFFFFB347, 0xFFFFB347, 0xFFFF5A5A, 0xFFFF5A5A, 0xFFFF5A5A, 0xFFFF5A5A,
    };
    return status >= 1 && status <= 7 ? colours[status - 1] : DIM_TEXT;
}

int format_info_line(char *buf, size_t size, const SweepPlan &plan, int32_t period_us,
                     int32_t sweeps) {
    const FreqAxis axis = freq_axis(plan);
    const double seconds = period_us >= 1 ? period_us / 1000000.0 : 0;
    return snprintf(buf, size, "%u-%u MHz   %d pts   step %d MHz   sweep %.2f s   %u sweeps",
                    axis.first, axis.last, plan.count, static_cast<int32_t>(axis.step), seconds,
                    static_cast<uint32_t>(sweeps));
}
