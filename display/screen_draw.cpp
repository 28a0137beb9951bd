#include "display/screen_draw.h"

#include "display/screen.h"
#include "display/waterfall.h"

#include <climits>
#include <cstring>

using namespace screen_style;

ScreenLayout layout;

namespace {

int32_t min32(int32_t a, int32_t b) {
    return a < b ? a : b;
}
int32_t max32(int32_t a, int32_t b) {
    return a > b ? a : b;
}

// A layer over the traces: a fill of colour, or one of the graph's texts, over box.
struct Overlay {
    Rect box;
    uint32_t colour;
    int32_t text; // a GraphText, or -1 for a fill
};

// The drawing rules' own state: the box's three kinds of row, and the scene last prepared for
// composing (its layers' rows per device column and its overlays' and texts' rectangles).
struct DrawState {
    uint32_t row_frame[MAX_COLUMNS];
    uint32_t row_level[MAX_COLUMNS];
    uint32_t row_plain[MAX_COLUMNS];
    uint32_t rows_epoch; // the layout and plan the rows were built for
    SweepPlan rows_plan;
    // The prepared scene's trace layers: per device column the first row of the area
    // (INT32_MAX for none) and the rows of the two traces.
    int32_t area[MAX_COLUMNS];
    int32_t hold0[MAX_COLUMNS];
    int32_t hold1[MAX_COLUMNS];
    int32_t cur0[MAX_COLUMNS];
    int32_t cur1[MAX_COLUMNS];
    Overlay overlays[GRAPH_OVERLAYS];
    Rect overlay_boxes[GRAPH_OVERLAYS];
    int32_t area_end;   // device row where the area ends
    int32_t marker_top; // device rows of the markers
    // The texts on black of the scene last composed on black, by device rectangle.
    const Scene *boxes_of;
    Rect text_boxes[TEXT_SLOTS];
    // A stretch of a row as it is to be.
    uint32_t row_now[MAX_COLUMNS];
};
DrawState draw_state;

// Device columns [to_device(x), to_device(x + w)) of a row, as fill_rect maps them.
void set_columns(const Surface &s, uint32_t *row, int32_t x, int32_t w, uint32_t colour) {
    for (int32_t c = device(s, x); c < device(s, x + w); ++c) row[c] = colour;
}

void build_graph_rows(const Surface &s, const SweepPlan &plan) {
    FreqTick ticks[SCENE_MAX_TICKS];
    const int32_t tick_count = freq_ticks(freq_axis(plan), ticks, SCENE_MAX_TICKS);
    DrawState &d = draw_state;
    for (int32_t c = layout.graph_x0; c < layout.graph_x1; ++c) {
        d.row_frame[c] = FRAME;
        d.row_plain[c] = GRAPH_BG;
    }
    const int32_t right = GRAPH_X + GRAPH_W - 1;
    set_columns(s, d.row_plain, GRAPH_X, 1, FRAME);
    set_columns(s, d.row_plain, right, 1, FRAME);
    set_columns(s, d.row_level, GRAPH_X, 1, FRAME);
    set_columns(s, d.row_level, TRACE_X, TRACE_COLUMNS, GRID);
    set_columns(s, d.row_level, right, 1, FRAME);
    for (int32_t i = 0; i < tick_count; ++i) {
        set_columns(s, d.row_plain, GRAPH_X + ticks[i].x, 1, GRID);
        set_columns(s, d.row_level, GRAPH_X + ticks[i].x, 1, GRID);
    }
}

// The row of the graph region (the box and the trace rows just outside it) that device row r
// shows below everything drawn over the box: a frame row, a level grid row, a plain row, or
// the page's black outside the box.
const uint32_t *graph_row_kind(const Surface &s, int32_t r) {
    if (r < device(s, GRAPH_Y) || r >= device(s, GRAPH_Y + GRAPH_H)) return layout.blank_row;
    if (r < device(s, GRAPH_Y + 1) || r >= device(s, GRAPH_Y + GRAPH_H - 1))
        return draw_state.row_frame;
    for (int32_t g = 1; g <= GRID_LINES; ++g)
        if (r >= device(s, GRAPH_Y + GRID_STEP * g) && r < device(s, GRAPH_Y + 1 + GRID_STEP * g))
            return draw_state.row_level;
    return draw_state.row_plain;
}

// text_row for a text whose device rectangle is box, skipped at once where it cannot draw.
void text_item_row(const Surface &s, const Font *font, const TextItem &t, const Rect &box,
                   int32_t r, uint32_t *row, int32_t c0, int32_t c1) {
    if (r < box.y0 || r >= box.y1 || box.x1 <= c0 || box.x0 >= c1) return;
    text_row(s, font, text_of(t), t.x, t.y, t.size, t.colour, r, row, c0, c1);
}

// The device rectangles of the scene's texts on black, worked out once per frame.
void text_boxes(const Surface &s, const Font *font, const Scene &scene) {
    DrawState &d = draw_state;
    if (d.boxes_of == &scene) return;
    for (int32_t k = 0; k < TEXT_SLOTS; ++k)
        d.text_boxes[k] = to_device_rect(s, text_area(font, scene.texts[k]));
    d.boxes_of = &scene;
}

TraceLayers trace_layers() {
    const DrawState &d = draw_state;
    return {d.area, d.hold0, d.hold1, d.cur0, d.cur1, AREA, HOLD, CURRENT};
}

} // namespace

int32_t device(const Surface &s, int32_t v) {
    if (v >= 0 && v <= DESIGN_WIDTH) return layout.device_of[v];
    return static_cast<int32_t>(to_device(s, v));
}

Rect to_device_rect(const Surface &s, const Rect &r) {
    if (empty(r)) return {0, 0, 0, 0};
    return {device(s, r.x0), device(s, r.y0), device(s, r.x1), device(s, r.y1)};
}

bool empty(const Rect &r) {
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

bool overlaps(const Rect &a, const Rect &b) {
    return !empty(a) && !empty(b) && a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

bool inside(const Rect &a, const Rect &b) {
    return empty(a) || (a.x0 >= b.x0 && a.x1 <= b.x1 && a.y0 >= b.y0 && a.y1 <= b.y1);
}

Rect text_area(const Font *font, const TextItem &t) {
    if (font == nullptr || font->heights == nullptr || font->widths == nullptr) return {0, 0, 0, 0};
    const int32_t k = (t.size < 1 ? 1 : t.size > FONT_SIZES ? FONT_SIZES : t.size) - 1;
    const int64_t x1 = int64_t{t.x} + text_width(font, text_of(t), t.size);
    const int64_t y1 = int64_t{t.y} + font->heights[k];
    return {max32(t.x, 0), max32(t.y, 0),
            static_cast<int32_t>(x1 < DESIGN_WIDTH ? x1 : DESIGN_WIDTH),
            static_cast<int32_t>(y1 < DESIGN_HEIGHT ? y1 : DESIGN_HEIGHT)};
}

void layout_prepare(const Surface &surface) {
    layout.device_of = device_edges(surface);
    layout.graph_x0 = device(surface, GRAPH_X);
    layout.graph_x1 = device(surface, GRAPH_X + GRAPH_W);
    layout.wf_top = device(surface, WF_TOP);
    layout.wf_bottom = device(surface, WF_BOTTOM);
    for (uint32_t &p : layout.blank_row) p = BLACK;
    for (int32_t k = layout.graph_x0; k < layout.graph_x1 && k < MAX_COLUMNS; ++k)
        layout.column_x[k] = static_cast<float>((k + 0.5) / surface.scale);
    for (int16_t &t : layout.trace_of) t = -1;
    for (int32_t i = 0; i < TRACE_COLUMNS; ++i)
        for (int32_t c = device(surface, TRACE_X + i); c < device(surface, TRACE_X + 1 + i); ++c)
            if (c < MAX_COLUMNS) layout.trace_of[c] = static_cast<int16_t>(i);
    for (int32_t r = 0; r < MAX_ROWS; ++r) layout.graph_rows[r] = graph_row_kind(surface, r);
}

void draw_begin(const Surface &s, const SweepPlan &plan, uint32_t epoch) {
    layout.device_of = device_edges(s); // text drawn since may have asked for another scale
    DrawState &d = draw_state;
    if (d.rows_epoch != epoch || memcmp(&d.rows_plan, &plan, sizeof plan) != 0) {
        build_graph_rows(s, plan);
        d.rows_epoch = epoch;
        d.rows_plan = plan;
    }
    d.boxes_of = nullptr;
}

Rect peak_band(const Surface &s, int32_t x) {
    return to_device_rect(s, {x, MARKER_TOP, x + PEAK_W, MARKER_BOTTOM});
}

Rect max_line(const Surface &s, int32_t x) {
    return to_device_rect(s, {x, MARKER_TOP, x + MAX_W, MARKER_BOTTOM});
}

void graph_prepare(const Surface &s, const Font *font, const Scene &scene) {
    DrawState &d = draw_state;
    d.area_end = device(s, AREA_END);
    d.marker_top = device(s, MARKER_TOP);
    for (int32_t c = layout.graph_x0; c < layout.graph_x1; ++c) {
        const int32_t i = layout.trace_of[c];
        if (i < 0 || !scene.data) {
            d.area[c] = INT32_MAX;
            d.hold0[c] = d.hold1[c] = d.cur0[c] = d.cur1[c] = 0;
            continue;
        }
        const int32_t y = scene.cur_y[i];
        const int32_t area_top = TRACE_TOP + CURRENT_ROWS + y;
        d.area[c] = area_top < AREA_END ? device(s, area_top) : INT32_MAX;
        d.cur0[c] = device(s, TRACE_TOP + y);
        d.cur1[c] = device(s, area_top);
        d.hold0[c] = device(s, TRACE_TOP + scene.hold_y[i]);
        d.hold1[c] = device(s, TRACE_TOP + HOLD_ROWS + scene.hold_y[i]);
    }
    // The overlays, bottom to top.
    const Rect none{0, 0, 0, 0};
    const TextItem *texts = scene.graph_texts;
    d.overlays[OVER_PEAK_BAND] = {scene.data ? peak_band(s, scene.peak_x) : none, PEAK_BAND, -1};
    d.overlays[OVER_PEAK_TEXT] = {to_device_rect(s, text_area(font, texts[TEXT_PEAK])), 0,
                                  TEXT_PEAK};
    d.overlays[OVER_MAX_LINE] = {scene.data && scene.max_x >= 0 ? max_line(s, scene.max_x) : none,
                                 MAX_LINE, -1};
    d.overlays[OVER_MAX_TEXT] = {to_device_rect(s, text_area(font, texts[TEXT_MAX])), 0, TEXT_MAX};
    d.overlays[OVER_WAITING] = {to_device_rect(s, text_area(font, texts[TEXT_WAITING])), 0,
                                TEXT_WAITING};
    for (int32_t k = 0; k < GRAPH_OVERLAYS; ++k) d.overlay_boxes[k] = d.overlays[k].box;
}

const Rect *graph_overlays() {
    return draw_state.overlay_boxes;
}

void compose_graph(const Surface &s, const Font *font, const Scene &scene, int32_t r, int32_t c0,
                   int32_t c1, uint32_t *out) {
    const DrawState &d = draw_state;
    kernels.compose_row(layout.graph_rows[r], trace_layers(), r, r < d.area_end, c0, c1, out);
    // The overlays in their order, each over what is below.
    for (const Overlay &o : d.overlays) {
        if (r < o.box.y0 || r >= o.box.y1) continue;
        if (o.text >= 0) {
            text_item_row(s, font, scene.graph_texts[o.text], o.box, r, out, c0, c1);
            continue;
        }
        for (int32_t c = max32(c0, o.box.x0); c < min32(c1, o.box.x1); ++c) out[c] = o.colour;
    }
}

void compose_traces(const Surface &s, int32_t c, int32_t r0, int32_t r1) {
    kernels.compose_strip(layout.graph_rows, trace_layers(), c, r0, r1, draw_state.area_end,
                          s.pixels, s.pitch);
}

void compose_on_black(const Surface &s, const Font *font, const Scene &scene, const Rect &dirty) {
    DrawState &d = draw_state;
    if (empty(dirty)) return;
    text_boxes(s, font, scene);
    const int32_t c0 = dirty.x0;
    const int32_t c1 = dirty.x1;
    // The few texts that reach into the rectangle.
    int32_t near[TEXT_SLOTS];
    int32_t near_count = 0;
    for (int32_t j = 0; j < TEXT_SLOTS; ++j)
        if (overlaps(d.text_boxes[j], dirty)) near[near_count++] = j;
    for (int32_t r = dirty.y0; r < dirty.y1; ++r) {
        fill_run(d.row_now + c0, c1 - c0, BLACK);
        for (int32_t q = 0; q < near_count; ++q)
            text_item_row(s, font, scene.texts[near[q]], d.text_boxes[near[q]], r, d.row_now, c0,
                          c1);
        memcpy(s.pixels + int64_t{r} * s.pitch + c0, d.row_now + c0,
               static_cast<size_t>(c1 - c0) * sizeof(uint32_t));
    }
}

// The whole frame's device rows [y0, y1), row by row, each part over the last: the page's
// black where nothing else lies, the graph region composed, the waterfall's row and the
// colour bar, the frames, then the texts on black.
void draw_rows(Surface *s, const Font *font, const Scene &scene, int32_t y0, int32_t y1) {
    DrawState &d = draw_state;
    if (y0 < 0) y0 = 0;
    if (y1 > s->height) y1 = s->height;
    if (y0 >= y1) return;
    graph_prepare(*s, font, scene);
    text_boxes(*s, font, scene);
    const int32_t graph_top = device(*s, GRAPH_REGION.y0);
    const int32_t graph_bottom = device(*s, GRAPH_REGION.y1);
    const int32_t bar0 = device(*s, BAR.x0);
    const int32_t bar1 = device(*s, BAR.x1);
    const int32_t wf_h = layout.wf_bottom - layout.wf_top;
    const Rect frames[2] = {to_device_rect(*s, WF_FRAME), to_device_rect(*s, BAR_FRAME)};
    const int32_t text_right = device(*s, DESIGN_WIDTH);
    bool coloured = false;
    for (int32_t r = y0; r < y1; ++r) {
        uint32_t *row = s->pixels + int64_t{r} * s->pitch;
        const bool graph = r >= graph_top && r < graph_bottom;
        const bool wf = r >= layout.wf_top && r < layout.wf_top + scene.wf_rows;
        const bool bar = r >= layout.wf_top && r < layout.wf_bottom && wf_h >= 2;
        // Black around what is drawn over.
        int32_t c = 0;
        if (graph || wf) {
            fill_run(row, layout.graph_x0, BLACK);
            c = layout.graph_x1;
        }
        if (bar) {
            fill_run(row + c, bar0 - c, BLACK);
            c = bar1;
        }
        fill_run(row + c, s->width - c, BLACK);
        if (graph) compose_graph(*s, font, scene, r, layout.graph_x0, layout.graph_x1, row);
        if (wf)
            memcpy(row + layout.graph_x0,
                   waterfall_row(scene.wf[r - layout.wf_top], coloured) + layout.graph_x0,
                   static_cast<size_t>(layout.graph_x1 - layout.graph_x0) * sizeof(uint32_t));
        if (bar) {
            const int32_t j = r - layout.wf_top;
            fill_run(row + bar0, bar1 - bar0, colour_bar_colour(j, wf_h));
        }
        // The frames: one design pixel wide on each side.
        for (const Rect &f : frames) {
            if (r < f.y0 || r >= f.y1) continue;
            const Rect design = &f == &frames[0] ? WF_FRAME : BAR_FRAME;
            const bool edge_row = r < device(*s, design.y0 + 1) || r >= device(*s, design.y1 - 1);
            if (edge_row) {
                fill_run(row + f.x0, f.x1 - f.x0, FRAME);
                continue;
            }
            const int32_t left1 = device(*s, design.x0 + 1);
            const int32_t right0 = device(*s, design.x1 - 1);
            fill_run(row + f.x0, left1 - f.x0, FRAME);
            fill_run(row + right0, f.x1 - right0, FRAME);
        }
        for (int32_t k = 0; k < TEXT_SLOTS; ++k)
            text_item_row(*s, font, scene.texts[k], d.text_boxes[k], r, row, 0, text_right);
    }
}

// The whole frame, every pixel of the page.
void draw_page(Surface *s, const Font *font, const Scene &scene) {
    draw_rows(s, font, scene, 0, s->height);
}
