// The spectrum screen: header, graph of the newest sweep with its max-hold and PEAK and MAX
// markers, level and frequency scales, the waterfall of the sweep history with its colour
// scale, and the footer.
//
// A frame is built in rooms of its own:
//   display/scene.*           what the frame shows, as plain data (texts, traces, markers,
//                             waterfall sources), from the frame's inputs
//   display/screen_style.h    the screen's colours, fixed texts and design geometry, by name
//   display/screen_draw.*     the drawing rules: the device layout, the graph's one
//                             composition (its layer order), texts on black, the whole frame
//   display/waterfall.*       the waterfall's coloured-row cache and the colour scale
//   display/screen_changes.*  what each page holds and what changed: only that is drawn
//   display/kernels.*         the pixel loops, scalar and vector
// The page is never read; the result is always the frame a whole redraw would give.
//
// Main thread only. Everything lives in static storage (the layout, the per-slot waterfall
// cache of about 3.9 MB, the per-frame sweep snapshot, the page records, the waterfall's
// per-pair change runs and the scratch rows of the incremental path, about 0.6 MB together):
// nothing is allocated, nothing blocks except the two short holds of the scan-state lock
// that only copy, and nothing fails.
#pragma once

#include "app/sweep_plan.h"
#include "display/font.h"
#include "display/surface.h"

#include <cstddef>
#include <cstdint>

// Computes the scaled layout of the graph, waterfall and colour scale from the surface's scale,
// and forgets every cached waterfall row and what every page holds. Once, after the
// framebuffer has been taken over and before the first frame.
void render_prepare(const Surface &surface);

// Makes the page surface->pixels points at show the frame of n (the sweep_count),
// phase (the waterfall phase, 0..2), status (a ScanStatus) and period_us (the smoothed sweep
// period, 0 when unknown), all copied by the caller under the scan-state lock, and from
// view_state, sweep_plan and two lock holds of its own (the sweep history, the header
// figures). A page first seen since render_prepare (or not among the last four drawn, or last
// drawn with another size, plan or font) is drawn whole; otherwise only what differs from the
// page's last frame is stored, whether or not that frame was ever shown. Anything else that
// writes into a page must go through render_prepare. render_prepare must have run. Nothing
// for a null surface or pixels.
void draw_frame(Surface *surface, const Font *font, int32_t n, int32_t phase, int32_t status,
                int32_t period_us);

// ---- the screen's rules, each a plain function of its arguments -----------------------------

// Tenths of a dBm as whole dBm, halves rounded away from zero (-575 -> -58, +5 -> 1).
int32_t level_dbm(int32_t tenths);

// The frequency axis of a plan, in whole MHz: tick step, plan step and half of it, first and
// last point. The axis runs from first - half to last + half over the graph's 1068 columns.
struct FreqAxis {
    uint32_t tick;
    uint32_t step;
    uint32_t half;
    uint32_t first;
    uint32_t last;
};
FreqAxis freq_axis(const SweepPlan &plan);

// One tick of the frequency scale: its frequency and its design x offset from the graph's left
// edge (1..1067).
struct FreqTick {
    uint32_t mhz;
    int32_t x;
};

// Writes the ticks of the axis that fall inside the graph into out (at most max) and returns
// how many. An axis that would start below 0 MHz is ticked from 0.
int32_t freq_ticks(const FreqAxis &axis, FreqTick *out, int32_t max);

// Design x of the marker of point p of a count-point plan: the middle of the point's bin.
int32_t marker_x(int32_t p, int32_t count);

// Text and colour of a status; anything outside 1..7 is "STARTING".
const char *status_text(int32_t status);
uint32_t status_colour(int32_t status);

// The header's line of sweep figures, formatted as snprintf does into buf (cut to size).
int format_info_line(char *buf, size_t size, const SweepPlan &plan, int32_t period_us,
                     int32_t sweeps);
