#include "display/surface.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

int64_t to_device(const Surface &s, int64_t v) {
    return static_cast<int64_t>(static_cast<double>(v) * s.scale + 0.5);
}

void fill_run(uint32_t *p, int64_t n, uint32_t colour) {
    int64_t i = 0;
#if defined(__ARM_NEON)
    const uint32x4_t quad = vdupq_n_u32(colour);
    for (; i + 4 <= n; i += 4) vst1q_u32(p + i, quad);
#elif defined(__SSE2__)
    const __m128i quad = _mm_set1_epi32(static_cast<int>(colour));
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), quad);
#endif
    for (; i < n; ++i) p[i] = colour;
}

namespace {

// True when the four pixels from a equal the four from b.
bool same_quad(const uint32_t *a, const uint32_t *b) {
#if defined(__ARM_NEON)
    const uint32x4_t eq = vceqq_u32(vld1q_u32(a), vld1q_u32(b));
    const uint32x2_t half = vand_u32(vget_low_u32(eq), vget_high_u32(eq));
    return vget_lane_u32(vpmin_u32(half, half), 0) == 0xFFFFFFFFu;
#elif defined(__SSE2__)
    const __m128i eq = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)));
    return _mm_movemask_epi8(eq) == 0xFFFF;
#else
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
#endif
}

} // namespace

void write_changed(uint32_t *dst, const uint32_t *was, const uint32_t *now, int32_t n) {
    int32_t i = 0;
    while (i < n) {
        // Equal stretches are skipped four at a time, then to the pixel.
        while (i + 4 <= n && same_quad(was + i, now + i)) i += 4;
        while (i < n && was[i] == now[i]) ++i;
        const int32_t start = i;
        while (i < n && was[i] != now[i]) ++i;
        for (int32_t k = start; k < i; ++k) dst[k] = now[k];
    }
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
