// Drawing primitives on a full 1920 x 1080 page against the plainest way to set one:
// std::fill over its 1920 * 1080 words, the baseline of the whole run.
#include "display/surface.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>

namespace {

// The baseline and the primitives store into this one array, so their times are for the same
// memory.
uint32_t page[1920 * 1080];

Surface wide_surface() {
    return Surface{page, 1920, 1920, 1080, 1.5};
}

void std_fill_page(benchmark::State &state) {
    // Raised before each fill, so a pass does not store the value the page already holds.
    uint32_t colour = 0xFF000000;
    for (auto _ : state) {
        std::fill(page, page + 1920 * 1080, ++colour);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(std_fill_page)->Name("baseline/std_fill_page");

void clear_page(benchmark::State &state) {
    Surface s = wide_surface();
    uint32_t colour = 0xFF000000;
    for (auto _ : state) {
        clear_surface(&s, ++colour);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(clear_page)->Name("surface/clear_surface_1920x1080");

void fill_page(benchmark::State &state) {
    Surface s = wide_surface();
    uint32_t colour = 0xFF000000;
    for (auto _ : state) {
        // The rectangle is in design units: at scale 1.5, 1280 x 720 covers 1920 x 1080 device
        // pixels.
        fill_rect(&s, 0, 0, 1280, 720, ++colour);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(fill_page)->Name("surface/fill_rect_full_page_1.5");

void fill_page_unscaled(benchmark::State &state) {
    // At scale 1.0 the same rectangle covers 921,600 of the page's 2,073,600 pixels, and the pitch
    // of 1920 skips 640 words after each row.
    Surface s{page, 1920, 1280, 720, 1.0};
    uint32_t colour = 0xFF000000;
    for (auto _ : state) {
        fill_rect(&s, 0, 0, 1280, 720, ++colour);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(fill_page_unscaled)->Name("surface/fill_rect_full_page_1.0");

} // namespace
