#include "display/screen.h"

#include "app/main_loop.h"
#include "display/palette.h"
#include "radio/scan_state.h"

#include <climits>
#include <cstdio>
#include <cstring>

#ifndef RFSCAN_WEB_ADDRESS
#define RFSCAN_WEB_ADDRESS "rfscan.example.org"
#endif

namespace {

constexpr int32_t MAX_COLUMNS = 1920;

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
    int32_t device_of[DESIGN_WIDTH + 1]; // to_device of every design coordinate 0..1280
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
uint32_t cache_rows[RING_SLOTS][MAX_COLUMNS];
CacheTag cache_tags[RING_SLOTS];
int32_t snapshot[SNAPSHOT_ROWS][PLAN_MAX_POINTS];

// The graph box's rows, built afresh every frame: one per kind of row, the device row where
// the area starts in every column, and per tile of columns the first and last such row.
constexpr int32_t TILE = 16;
uint32_t row_frame[MAX_COLUMNS];
uint32_t row_level[MAX_COLUMNS];
uint32_t row_plain[MAX_COLUMNS];
int32_t area_top[MAX_COLUMNS];
int32_t tile_first[MAX_COLUMNS / TILE + 1];
int32_t tile_full[MAX_COLUMNS / TILE + 1];

// Sample positions depend only on the column and the plan's point count, which never changes
// once running: worked out on the first frame (and again should the count differ).
Sample wf_samples[MAX_COLUMNS];
int32_t wf_samples_count;
Sample trace_samples[TRACE_COLUMNS];
int32_t trace_samples_count;

// to_device, looked up for the design range where the frame needs it over and over.
int32_t device(const Surface &s, int32_t v) {
    if (v >= 0 && v <= DESIGN_WIDTH) return layout.device_of[v];
    return static_cast<int32_t>(to_device(s, v));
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
        for (int32_t k = layout.graph_x0; k < layout.graph_x1; ++k) {
            const double x = layout.column_x[k];
            wf_samples[k] = sample_at((x - GRAPH_X + 0.5) * count / GRAPH_W - 0.5, count);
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

void render_cache_row(uint32_t *row, const int32_t *levels, int32_t level) {
    for (int32_t k = layout.graph_x0; k < layout.graph_x1; ++k) {
        const int32_t d = sampled(levels, wf_samples[k]) - level + 600;
        int32_t index = 255 * d / 600;
        if (index < 0) index = 0;
        if (index > 255) index = 255;
        row[k] = palette[index];
    }
}

// The waterfall, newest sweep at the top: it takes rows [0, phase + 2), every older sweep X the
// two rows from phase + 2X. Rows come from the cache, coloured on first use for their sweep
// and level generation.
void draw_waterfall(const Surface &s, int32_t n, int32_t rows, int32_t phase, int32_t level,
                    int32_t gen) {
    const int32_t h = layout.wf_bottom - layout.wf_top;
    const int32_t w = layout.graph_x1 - layout.graph_x0;
    if (h < 1) return;
    const size_t bytes = static_cast<size_t>(w) * sizeof(uint32_t);
    int32_t v = 0;
    for (;;) {
        int32_t x;
        int32_t e;
        if (v < phase) {
            x = 0;
            e = phase;
        } else {
            x = (v - phase) / 2;
            e = phase + 2 + ((v - phase) & ~1);
        }
        const int32_t end = e < h ? e : h;
        const uint32_t *src = layout.blank_row;
        if (x < rows) {
            const uint32_t seq = static_cast<uint32_t>(n) - 1u - static_cast<uint32_t>(x);
            const uint32_t slot = seq % RING_SLOTS;
            if (cache_tags[slot].gen != gen || cache_tags[slot].seq != seq) {
                render_cache_row(cache_rows[slot], snapshot[x], level);
                cache_tags[slot] = {gen, seq};
            }
            src = cache_rows[slot];
        }
        for (int32_t r = v; r < end; ++r)
            memcpy(s.pixels + int64_t{layout.wf_top + r} * s.pitch + layout.graph_x0,
                   src + layout.graph_x0, bytes);
        if (e >= h) return;
        v = end;
    }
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

// The max-hold trace, then the current one over it; the area under the current trace is part
// of the graph box.
// fill_rect(x, y, 1, h) for a trace column, which always lies inside the page.
void trace_column(const Surface &s, int32_t x, int32_t y, int32_t h, uint32_t colour) {
    const int32_t c0 = device(s, x);
    const int32_t c1 = device(s, x + 1);
    for (int32_t r = device(s, y); r < device(s, y + h); ++r)
        for (int32_t c = c0; c < c1; ++c) s.pixels[int64_t{r} * s.pitch + c] = colour;
}

void draw_traces(Surface *s, const int32_t *cur, const int32_t *hold, int32_t level) {
    for (int32_t i = 0; i < TRACE_COLUMNS; ++i)
        trace_column(*s, GRAPH_X + 1 + i, 83 + trace_y(level, sampled(hold, trace_samples[i])), 2,
                     HOLD);
    for (int32_t i = 0; i < TRACE_COLUMNS; ++i)
        trace_column(*s, GRAPH_X + 1 + i, 83 + trace_y(level, sampled(cur, trace_samples[i])), 3,
                     CURRENT);
}

// Index of the largest value, the lowest index among equals.
int32_t argmax(const int32_t *a, int32_t count) {
    int32_t best = 0;
    for (int32_t j = 1; j < count; ++j)
        if (a[j] > a[best]) best = j;
    return best;
}

void draw_right(Surface *s, const Font *font, const char *text, int32_t right, int32_t y,
                int32_t size, uint32_t colour) {
    draw_text(s, font, text, right - text_width(font, text, size), y, size, colour);
}

enum RunKind : int32_t { RUN_COPY = 0, RUN_AREA = 1, RUN_MIXED = 2 };

struct Run {
    int32_t c0;
    int32_t c1;
    RunKind kind;
};

Run runs[MAX_COLUMNS / TILE + 1];
int32_t run_count;

// Splits graph row r into runs of tiles wholly above their area (copied from the row's kind),
// wholly inside it (area), or partly (pixel by pixel). Returns the next row at which a tile
// changes sort, until which the runs hold.
int32_t plan_runs(int32_t r, int32_t tiles) {
    int32_t next = INT32_MAX;
    run_count = 0;
    for (int32_t t = 0; t < tiles; ++t) {
        const RunKind kind = r < tile_first[t]   ? RUN_COPY
                             : r >= tile_full[t] ? RUN_AREA
                                                 : RUN_MIXED;
        const int32_t change = r < tile_first[t] ? tile_first[t] : tile_full[t];
        if (change > r && change < next) next = change;
        const int32_t c0 = layout.graph_x0 + t * TILE;
        const int32_t c1 = c0 + TILE < layout.graph_x1 ? c0 + TILE : layout.graph_x1;
        if (run_count > 0 && runs[run_count - 1].kind == kind)
            runs[run_count - 1].c1 = c1;
        else
            runs[run_count++] = {c0, c1, kind};
    }
    return next;
}

// Pixels c0..c1 - 1 of graph row r: area where the column's area has begun, the row's kind
// elsewhere. Branch-free, so that it vectorises.
void mix_area(uint32_t *__restrict out, const uint32_t *__restrict tmpl, int32_t r, int32_t c0,
              int32_t c1) {
    const int32_t *__restrict top = area_top;
    for (int32_t c = c0; c < c1; ++c) {
        const uint32_t inside = 0u - static_cast<uint32_t>(r >= top[c]);
        out[c] = (AREA & inside) | (tmpl[c] & ~inside);
    }
}

// Device columns [to_device(x), to_device(x + w)) of a row, as fill_rect maps them.
void set_columns(const Surface &s, uint32_t *row, int32_t x, int32_t w, uint32_t colour) {
    for (int32_t c = device(s, x); c < device(s, x + w); ++c) row[c] = colour;
}

// The graph box with everything that lies in it below the traces: background, frame, level
// and frequency grid lines, and the area under the current trace. Drawn row by row, each
// device pixel once, with the same pixels as filling the box, drawing the frame and grid lines
// over it and then the area column by column: the column-by-column fill touched a new cache
// line for every pixel of the area, and wrote most of the box twice.
void draw_graph_box(const Surface &s, const FreqTick *ticks, int32_t tick_count, const int32_t *cur,
                    bool area, int32_t level) {
    const int32_t x0 = layout.graph_x0;
    const int32_t x1 = layout.graph_x1;

    // The three kinds of row: frame rows, level grid rows and the rest.
    for (int32_t c = x0; c < x1; ++c) {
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

    // Where the area starts in every device column; it always ends on the box's bottom line.
    const int32_t area_end = device(s, 383);
    for (int32_t c = x0; c < x1; ++c) area_top[c] = INT32_MAX;
    if (area) {
        for (int32_t i = 0; i < TRACE_COLUMNS; ++i) {
            const int32_t y = trace_y(level, sampled(cur, trace_samples[i]));
            if (y >= 297) continue;
            const int32_t top = device(s, 86 + y);
            for (int32_t c = device(s, GRAPH_X + 1 + i); c < device(s, GRAPH_X + 2 + i); ++c)
                area_top[c] = top;
        }
    }
    const int32_t tiles = (x1 - x0 + TILE - 1) / TILE;
    for (int32_t t = 0; t < tiles; ++t) {
        int32_t lo = INT32_MAX;
        int32_t hi = INT32_MIN;
        for (int32_t c = x0 + t * TILE; c < x0 + (t + 1) * TILE && c < x1; ++c) {
            lo = area_top[c] < lo ? area_top[c] : lo;
            hi = area_top[c] > hi ? area_top[c] : hi;
        }
        tile_first[t] = lo;
        tile_full[t] = hi;
    }

    const int32_t frame_top_end = device(s, 85);
    const int32_t frame_bottom = device(s, 383);
    int32_t grid = 1; // the next level grid line, 1..5
    int32_t next_change = INT32_MIN;
    for (int32_t r = device(s, 84); r < device(s, 384); ++r) {
        const uint32_t *tmpl = row_plain;
        if (r < frame_top_end || r >= frame_bottom) {
            tmpl = row_frame;
        } else {
            while (grid <= 5 && r >= device(s, 85 + 50 * grid)) ++grid;
            if (grid <= 5 && r >= device(s, 84 + 50 * grid)) tmpl = row_level;
        }
        uint32_t *out = s.pixels + int64_t{r} * s.pitch;
        if (r >= area_end) {
            memcpy(out + x0, tmpl + x0, static_cast<size_t>(x1 - x0) * sizeof(uint32_t));
            continue;
        }
        if (r >= next_change) next_change = plan_runs(r, tiles);
        for (int32_t i = 0; i < run_count; ++i) {
            const Run &run = runs[i];
            if (run.kind == RUN_COPY)
                memcpy(out + run.c0, tmpl + run.c0,
                       static_cast<size_t>(run.c1 - run.c0) * sizeof(uint32_t));
            else if (run.kind == RUN_AREA)
                fill_run(out + run.c0, run.c1 - run.c0, AREA);
            else
                mix_area(out, tmpl, r, run.c0, run.c1);
        }
    }
}

void draw_level_labels(Surface *s, const Font *font, int32_t level) {
    char label[32];
    for (int32_t i = 0; i <= 6; ++i) {
        snprintf(label, sizeof label, "%d", (level - 100 * i) / 10);
        draw_right(s, font, label, 82, 78 + 50 * i, 1, SCALE_TEXT);
    }
    draw_right(s, font, "dBm", 82, 66, 1, SCALE_TEXT);
}

void draw_freq_labels(Surface *s, const Font *font, const FreqTick *ticks, int32_t count) {
    char label[32];
    for (int32_t i = 0; i < count; ++i) {
        snprintf(label, sizeof label, "%u", ticks[i].mhz);
        draw_text_centered(s, font, label, GRAPH_X + ticks[i].x, 392, 1, SCALE_TEXT);
    }
    draw_text(s, font, "MHz", 1168, 392, 1, SCALE_TEXT);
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

void draw_colour_labels(Surface *s, const Font *font, int32_t level) {
    char label[16];
    for (int32_t i = 0; i <= 6; ++i) {
        snprintf(label, sizeof label, "%d", (level - 100 * i) / 10);
        draw_text(s, font, label, 1202, 406 + (100 * i * 248) / 600, 1, SCALE_TEXT);
    }
}

void draw_markers(Surface *s, const Font *font, const int32_t *cur, const int32_t *hold,
                  int32_t count) {
    char line[64];
    const int32_t p = argmax(cur, count);
    fill_rect(s, marker_x(p, count) - 1, 85, 2, 298, PEAK_BAND);
    snprintf(line, sizeof line, "PEAK %u MHz  %d dBm", sweep_plan.freq_khz[p] / 1000,
             level_dbm(cur[p]));
    draw_text(s, font, line, 104, 94, 2, PEAK_TEXT);

    const int32_t q = argmax(hold, count);
    if (hold[q] - cur[q] < 30) return; // the maximum must stand 3 dB above the newest sweep
    fill_rect(s, marker_x(q, count), 85, 1, 298, MAX_LINE);
    snprintf(line, sizeof line, "MAX %u MHz  %d dBm", sweep_plan.freq_khz[q] / 1000,
             level_dbm(hold[q]));
    draw_text(s, font, line, 104, 124, 2, MAX_TEXT);
}

void draw_header_footer(Surface *s, const Font *font, int32_t status, int32_t period_us) {
    char line[128];
    draw_text(s, font, TITLE_TEXT, 44, 22, 2, TITLE);
    snprintf(line, sizeof line, "v%s", VERSION);
    draw_text(s, font, line, text_width(font, TITLE_TEXT, 2) + 60, 32, 1, DIM_TEXT);
    draw_right(s, font, status_text(status), 1228, 22, 2, status_colour(status));

    const ScanHeader header = scan_state_header();
    format_info_line(line, sizeof line, sweep_plan, period_us, header.sweeps);
    draw_right(s, font, line, 1228, 54, 1, DIM_TEXT);
    if (status == STATUS_LINK_ACTIVE) {
        snprintf(line, sizeof line, "baseband state %d   rssi %d", header.bb_state, header.bb_rssi);
        draw_text(s, font, line, 44, 54, 1, DIM_TEXT);
    }
    draw_text(s, font, RFSCAN_WEB_ADDRESS, 44, 676, 1, DIM_TEXT);
    draw_right(s, font, KEY_HELP_TEXT, 1228, 676, 1, KEY_HELP);
}

} // namespace

void render_prepare(const Surface &surface) {
    for (int32_t v = 0; v <= DESIGN_WIDTH; ++v)
        layout.device_of[v] = static_cast<int32_t>(to_device(surface, v));
    layout.graph_x0 = device(surface, 92);
    layout.graph_x1 = device(surface, 1160);
    layout.wf_top = device(surface, 412);
    layout.wf_bottom = device(surface, 660);
    for (uint32_t &p : layout.blank_row) p = BLACK;
    for (int32_t k = layout.graph_x0; k < layout.graph_x1 && k < MAX_COLUMNS; ++k)
        layout.column_x[k] = static_cast<float>((k + 0.5) / surface.scale);
    for (CacheTag &t : cache_tags) t = {0, 0};
    wf_samples_count = 0;
    trace_samples_count = 0;
}

void draw_frame(Surface *surface, const Font *font, int32_t n, int32_t phase, int32_t status,
                int32_t period_us) {
    if (surface == nullptr || surface->pixels == nullptr) return;
    const int32_t level = view_state.ref_level;
    const int32_t gen = view_state.level_gen;
    const int32_t count = sweep_plan.count;
    prepare_samples(count);

    // 1-2: the newest sweeps, then the current and max-hold series.
    const int32_t rows = n < 1 ? 0 : n < SNAPSHOT_ROWS ? n : SNAPSHOT_ROWS;
    scan_state_ring_snapshot(n, rows, count, snapshot);
    int32_t cur[PLAN_MAX_POINTS];
    int32_t hold[PLAN_MAX_POINTS];
    for (int32_t j = 0; j < count; ++j) {
        cur[j] = rows > 0 ? snapshot[0][j] : 0;
        hold[j] = -10000;
        for (int32_t x = 0; x < rows; ++x)
            if (snapshot[x][j] > hold[j]) hold[j] = snapshot[x][j];
    }

    clear_page(*surface);
    const FreqAxis axis = freq_axis(sweep_plan);
    FreqTick ticks[MAX_TICKS];
    const int32_t tick_count = freq_ticks(axis, ticks, MAX_TICKS);
    draw_graph_box(*surface, ticks, tick_count, cur, rows > 0, level);
    draw_level_labels(surface, font, level);
    draw_freq_labels(surface, font, ticks, tick_count);
    draw_waterfall(*surface, n, rows, phase, level, gen);
    draw_waterfall_frames(surface);
    draw_colour_bar(*surface);
    draw_colour_labels(surface, font, level);

    if (rows < 1) {
        draw_text_centered(surface, font, "waiting for the first sweep", 626, 223, 2, DIM_TEXT);
    } else {
        draw_traces(surface, cur, hold, level);
        draw_markers(surface, font, cur, hold, count);
    }
    draw_header_footer(surface, font, status, period_us);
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
