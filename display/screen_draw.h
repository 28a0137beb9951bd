// The spectrum screen's drawing rules: the device layout worked out from the surface, and
// every part of a frame as pixels of a scene. The graph is one composition, used both for a
// whole frame and for the stretches that changed (compose_graph):
//
//   the box's row (frame, grid or plain), the area, the max-hold trace, the current trace
//   (these four by the kernels, display/kernels.h), then the overlays in graph_overlays'
//   order: the PEAK band, the PEAK text, the MAX line, the MAX text, the waiting text.
//
// Texts on black lie over the page's black and never meet the graph or the waterfall (a scene
// where they would is drawn whole); the waterfall and its colour scale are in waterfall.h.
//
// Main thread only; static storage (one record, draw_state), no allocation.
#pragma once

#include "display/font.h"
#include "display/kernels.h"
#include "display/scene.h"
#include "display/screen_style.h"
#include "display/surface.h"

#include <cstdint>

constexpr int32_t MAX_COLUMNS = 1920;
constexpr int32_t MAX_ROWS = 1080;

using screen_style::Rect;

// Where the screen's parts lie on the device, from the surface of render_prepare.
struct ScreenLayout {
    int32_t graph_x0; // device columns of the graph box
    int32_t graph_x1;
    int32_t wf_top; // device rows of the waterfall
    int32_t wf_bottom;
    const int32_t *device_of;             // device_edges of the surface being drawn
    uint32_t blank_row[MAX_COLUMNS];      // black
    float column_x[MAX_COLUMNS];          // design x of the middle of each device column
    int16_t trace_of[MAX_COLUMNS];        // trace column of each device column, -1 on the frame
    const uint32_t *graph_rows[MAX_ROWS]; // the box's row (frame, grid, plain or black) per row
};
extern ScreenLayout layout;

// to_device, looked up in the layout's table.
int32_t device(const Surface &s, int32_t v);
Rect to_device_rect(const Surface &s, const Rect &design);

bool empty(const Rect &r);
bool overlaps(const Rect &a, const Rect &b);
bool inside(const Rect &a, const Rect &b);

// The design rectangle a text can draw into: its cells, clipped to the design size as
// draw_text clips.
Rect text_area(const Font *font, const TextItem &t);

// Works the layout out for the surface; once before the first frame.
void layout_prepare(const Surface &s);
// Before every frame: the device table asked for again, the box's rows built again when the
// plan changed since (or the layout did: epoch).
void draw_begin(const Surface &s, const SweepPlan &plan, uint32_t epoch);

// The whole frame of a scene, every pixel of the page.
void draw_page(Surface *s, const Font *font, const Scene &scene);
// The whole frame's device rows [y0, y1) (clipped to the page), every pixel of them.
void draw_rows(Surface *s, const Font *font, const Scene &scene, int32_t y0, int32_t y1);

// ---- the graph, for drawing what changed ----------------------------------------------------

// The device rectangles of the PEAK band and the MAX line at design column x.
Rect peak_band(const Surface &s, int32_t x);
Rect max_line(const Surface &s, int32_t x);

// Makes the scene the one compose_graph and compose_traces draw: its layers' rows per column
// and its overlays' device rectangles.
void graph_prepare(const Surface &s, const Font *font, const Scene &scene);

// The overlays of the prepared scene, in the order drawn: the PEAK band, the PEAK text, the
// MAX line, the MAX text, the waiting text (empty where absent).
enum GraphOverlay : int32_t {
    OVER_PEAK_BAND,
    OVER_PEAK_TEXT,
    OVER_MAX_LINE,
    OVER_MAX_TEXT,
    OVER_WAITING,
    GRAPH_OVERLAYS
};
const Rect *graph_overlays();

// Device row r of the graph region, columns [c0, c1), as the prepared scene has it, into
// out[c0..c1).
void compose_graph(const Surface &s, const Font *font, const Scene &scene, int32_t r, int32_t c0,
                   int32_t c1, uint32_t *out);
// The trace layers alone of the prepared scene (no overlay reaches there) over the four
// columns from c, down rows [r0, r1), into the page.
void compose_traces(const Surface &s, int32_t c, int32_t r0, int32_t r1);

// ---- texts on black -------------------------------------------------------------------------

// The device rectangle dirty as the scene has it, black with every text on black over it,
// stored whole.
void compose_on_black(const Surface &s, const Font *font, const Scene &scene, const Rect &dirty);
