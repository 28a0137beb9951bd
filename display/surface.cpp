/*
 * Maps design coordinates to device pixels and fills solid rectangles. Both fills end in fill_run,
 * one row at a time; fill_rect rounds through to_device, whose results device_edges also keeps as
 * a table for one scale.
 */
#include "display/surface.h"

int64_t to_device(const Surface &s, int64_t v) {
    // At scale 1.5, design [1, 2) becomes device [2, 3) and design [2, 3) becomes [3, 5): widths
    // differ by a pixel, but the shared edge stays shared.
    return static_cast<int64_t>(static_cast<double>(v) * s.scale + 0.5);
}

namespace {

int32_t edges[DESIGN_WIDTH + 1];
double edges_scale = 0; // no scale yet

} // namespace

const int32_t *device_edges(const Surface &s) {
    // The table is refilled in place, so a pointer obtained earlier reads the new scale's values
    // afterwards.
    if (edges_scale != s.scale) {
        for (int32_t v = 0; v <= DESIGN_WIDTH; ++v)
            edges[v] = static_cast<int32_t>(to_device(s, v));
        edges_scale = s.scale;
    }
    return edges;
}

namespace {

int64_t max64(int64_t a, int64_t b) {
    return a > b ? a : b;
}
int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}

void fill_device(const Surface &s, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
                 uint32_t colour) {
    if (y0 >= y1 || x0 >= x1) return;
    for (int64_t row = y0; row < y1; ++row)
        fill_run(s.pixels + row * s.pitch + x0, x1 - x0, colour);
}

} // namespace

void fill_rect(Surface *s, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    if (s == nullptr || s->pixels == nullptr || w < 1 || h < 1) return;
    // Widened before the addition, so a sum past the 32-bit range cannot overflow.
    const int64_t x_end = int64_t{x} + w;
    const int64_t y_end = int64_t{y} + h;
    if (s->scale == 1.0) {
        // Design pixels are device pixels; the design size is the bound.
        fill_device(*s, max64(0, x), min64(DESIGN_WIDTH, x_end), max64(0, y),
                    min64(DESIGN_HEIGHT, y_end), colour);
        return;
    }
    fill_device(*s, max64(0, to_device(*s, x)), min64(s->width, to_device(*s, x_end)),
                max64(0, to_device(*s, y)), min64(s->height, to_device(*s, y_end)), colour);
}

void clear_surface(Surface *s, uint32_t colour) {
    if (s == nullptr || s->pixels == nullptr) return;
    for (int32_t row = 0; row < s->height; ++row)
        fill_run(s->pixels + int64_t{row} * s->pitch, s->width, colour);
}
