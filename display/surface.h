// The drawing surface: maps the 1280 x 720 design space onto the framebuffer page being drawn,
// and the two primitives every drawing is built from.
//
// Main thread only; nothing here locks, blocks, allocates or fails. Colours are 0xAARRGGBB
// words stored exactly as passed: nothing blends with what is already there.
#pragma once

#include "display/kernels.h"

#include <cstdint>

constexpr int32_t DESIGN_WIDTH = 1280;
constexpr int32_t DESIGN_HEIGHT = 720;

// The Surface does not own its pixels: they lie in the framebuffer mapping.
struct Surface {
    uint32_t *pixels; // first pixel of the page being drawn; null until the first frame
    int32_t pitch;    // pixels per framebuffer row: 1920 in every mode
    int32_t width;    // device width: 1280 or 1920
    int32_t height;   // device height: 720 or 1080
    double scale;     // device pixels per design pixel: width / 1280
};

// The one design-to-device rounding rule: v * scale + 0.5, truncated toward zero. A design
// interval [a, b) covers the device interval [to_device(a), to_device(b)), so rectangles that
// abut in design space abut on the device. 64-bit so that any 32-bit coordinate, and the sum
// of two, maps without overflow.
int64_t to_device(const Surface &s, int64_t v);

// to_device of every design coordinate 0..1280 (DESIGN_WIDTH + 1 entries) at s's scale: the
// one table that drawing looks these up in. Kept for the scale last asked for and filled again
// when another is asked for, so a caller asks again whenever it is called.
const int32_t *device_edges(const Surface &s);

// Fills the design rectangle at (x, y) of w x h design pixels. Nothing for a null surface or
// pixels, or w or h below 1. At scale 1.0 clipped to the design size (not to width/height);
// otherwise mapped to the device and clipped to the page.
void fill_rect(Surface *s, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);

// Sets every device pixel of the page (width x height); columns from width up to pitch are
// left alone. Nothing for a null surface or pixels.
void clear_surface(Surface *s, uint32_t colour);
