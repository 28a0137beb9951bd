#include "display/surface.h"

#include <bit>
#include <cstring>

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

// Bit k set when pixel k of the four from a equals pixel k of the four from b.
uint32_t equal_mask(const uint32_t *a, const uint32_t *b) {
#if defined(__ARM_NEON)
    static const uint32_t weights[4] = {1, 2, 4, 8};
    const uint32x4_t bits = vandq_u32(vceqq_u32(vld1q_u32(a), vld1q_u32(b)), vld1q_u32(weights));
    const uint32x2_t sum = vadd_u32(vget_low_u32(bits), vget_high_u32(bits));
    return vget_lane_u32(vpadd_u32(sum, sum), 0);
#elif defined(__SSE2__)
    const __m128i eq = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)));
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(eq)));
#else
    return uint32_t{a[0] == b[0]} | uint32_t{a[1] == b[1]} << 1 | uint32_t{a[2] == b[2]} << 2 |
           uint32_t{a[3] == b[3]} << 3;
#endif
}

// Bit k set when pixel k of the first n (at most 64) of a differs from pixel k of b.
uint64_t differ_bits(const uint32_t *a, const uint32_t *b, int32_t n) {
    uint64_t bits = 0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) bits |= uint64_t{~equal_mask(a + i, b + i) & 0xFu} << i;
    for (; i < n; ++i) bits |= uint64_t{a[i] != b[i]} << i;
    return bits;
}

} // namespace

// 64 pixels at a time: their differences as bits, then the runs read off the bits, so that
// the cost goes with the number of runs rather than of pixels.
int32_t find_changes(const uint32_t *was, const uint32_t *now, int32_t n, PixelRun *runs) {
    int32_t count = 0;
    int32_t open = -1; // first pixel of the run under way, -1 for none
    for (int32_t base = 0; base < n; base += 64) {
        // Past the end of the last word the bits are clear: a run under way ends at n there.
        const uint64_t bits = differ_bits(was + base, now + base, n - base < 64 ? n - base : 64);
        int32_t pos = 0;
        while (pos < 64) {
            const uint64_t look = (open < 0 ? bits : ~bits) & (~uint64_t{0} << pos);
            if (look == 0) break;
            pos = std::countr_zero(look);
            if (open < 0) {
                open = base + pos;
            } else {
                runs[count++] = {open, base + pos};
                open = -1;
            }
        }
    }
    if (open >= 0) runs[count++] = {open, n};
    return count;
}

void write_runs(uint32_t *dst, const uint32_t *now, const PixelRun *runs, int32_t count) {
    for (int32_t k = 0; k < count; ++k)
        memcpy(dst + runs[k].start, now + runs[k].start,
               static_cast<size_t>(runs[k].end - runs[k].start) * sizeof(uint32_t));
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
