// The SSE2 kernels: every x86-64 processor has SSE2, so this file is built as the rest.
#include "display/kernels.h"

#if !defined(__arm__) && defined(__SSE2__)

#include <emmintrin.h>

namespace {

__m128i load(const void *p) {
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

void fill_sse2(uint32_t *p, int64_t n, uint32_t colour) {
    int64_t i = 0;
    const __m128i quad = _mm_set1_epi32(static_cast<int>(colour));
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), quad);
    for (; i < n; ++i) p[i] = colour;
}

void differ_mask_sse2(const uint32_t *a, const uint32_t *b, int32_t n, uint64_t *bits) {
    for (int32_t base = 0; base < n; base += 64) {
        const int32_t m = n - base < 64 ? n - base : 64;
        uint64_t word = 0;
        int32_t i = 0;
        for (; i + 4 <= m; i += 4) {
            const __m128i eq = _mm_cmpeq_epi32(load(a + base + i), load(b + base + i));
            const uint32_t same = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(eq)));
            word |= uint64_t{~same & 0xFu} << i;
        }
        for (; i < m; ++i) word |= uint64_t{a[base + i] != b[base + i]} << i;
        bits[base / 64] = word;
    }
}

// The products and their truncation two by two, exactly as the scalar code computes them,
// then the limits; only the look-ups go one by one.
void colour_columns_sse2(uint32_t *row, const double *frac, int32_t k0, int32_t k1, int32_t base,
                         double step, bool limited, const uint32_t *colours, int32_t span) {
    const __m128d stepv = _mm_set1_pd(step);
    const __m128i basev = _mm_set1_epi32(base);
    const __m128i zero = _mm_setzero_si128();
    const __m128i spanv = _mm_set1_epi32(span);
    int32_t k = k0;
    for (; k + 4 <= k1; k += 4) {
        const __m128i lo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_loadu_pd(frac + k), stepv));
        const __m128i hi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_loadu_pd(frac + k + 2), stepv));
        __m128i d = _mm_add_epi32(_mm_unpacklo_epi64(lo, hi), basev);
        if (!limited) {
            d = _mm_andnot_si128(_mm_cmplt_epi32(d, zero), d);
            const __m128i over = _mm_cmpgt_epi32(d, spanv);
            d = _mm_or_si128(_mm_andnot_si128(over, d), _mm_and_si128(over, spanv));
        }
#if defined(__x86_64__)
        // The four indices leave the vector register two by two, not through memory.
        const uint64_t d01 = static_cast<uint64_t>(_mm_cvtsi128_si64(d));
        const uint64_t d23 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(d, d)));
        row[k] = colours[static_cast<uint32_t>(d01)];
        row[k + 1] = colours[d01 >> 32];
        row[k + 2] = colours[static_cast<uint32_t>(d23)];
        row[k + 3] = colours[d23 >> 32];
#else
        alignas(16) int32_t d4[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(d4), d);
        for (int32_t j = 0; j < 4; ++j) row[k + j] = colours[d4[j]];
#endif
    }
    scalar_kernels.colour_columns(row, frac, k, k1, base, step, limited, colours, span);
}

// Four columns at a time down all the rows, the maxima kept in a register (SSE2 has no 32-bit
// max: a compare and a select).
void column_max_sse2(const int32_t *rows, int32_t count, int32_t stride, int32_t n, int32_t *max) {
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        __m128i m = load(max + j);
        for (int32_t x = 0; x < count; ++x) {
            const __m128i v = load(rows + int64_t{x} * stride + j);
            const __m128i more = _mm_cmpgt_epi32(v, m);
            m = _mm_or_si128(_mm_and_si128(more, v), _mm_andnot_si128(more, m));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(max + j), m);
    }
    for (; j < n; ++j)
        for (int32_t x = 0; x < count; ++x) {
            const int32_t v = rows[int64_t{x} * stride + j];
            max[j] = v > max[j] ? v : max[j];
        }
}

// The four columns' layer rows and the layers' colours, loaded once: a quad serves every row
// of a strip.
struct Quad {
    __m128i area;
    __m128i hold0;
    __m128i hold1;
    __m128i cur0;
    __m128i cur1;
    __m128i area_colour;
    __m128i hold_colour;
    __m128i cur_colour;
};

Quad load_quad(const TraceLayers &l, int32_t c) {
    return {load(l.area + c),
            load(l.hold0 + c),
            load(l.hold1 + c),
            load(l.cur0 + c),
            load(l.cur1 + c),
            _mm_set1_epi32(static_cast<int>(l.area_colour)),
            _mm_set1_epi32(static_cast<int>(l.hold_colour)),
            _mm_set1_epi32(static_cast<int>(l.cur_colour))};
}

// Where mask is set, colour; elsewhere v.
__m128i select(__m128i mask, __m128i colour, __m128i v) {
    return _mm_or_si128(_mm_andnot_si128(mask, v), _mm_and_si128(mask, colour));
}

// The layers in their order over four columns; r >= lo is "not lo > r", r < hi is "hi > r".
void compose_quad(const uint32_t *base, const Quad &q, int32_t r, bool above_end, uint32_t *out) {
    const __m128i rv = _mm_set1_epi32(r);
    __m128i v = load(base);
    v = select(_mm_andnot_si128(_mm_cmpgt_epi32(q.area, rv), _mm_set1_epi32(above_end ? -1 : 0)),
               q.area_colour, v);
    v = select(_mm_andnot_si128(_mm_cmpgt_epi32(q.hold0, rv), _mm_cmpgt_epi32(q.hold1, rv)),
               q.hold_colour, v);
    v = select(_mm_andnot_si128(_mm_cmpgt_epi32(q.cur0, rv), _mm_cmpgt_epi32(q.cur1, rv)),
               q.cur_colour, v);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
}

void compose_row_sse2(const uint32_t *base, const TraceLayers &layers, int32_t r, bool above_end,
                      int32_t c0, int32_t c1, uint32_t *out) {
    int32_t c = c0;
    for (; c + 4 <= c1; c += 4) compose_quad(base + c, load_quad(layers, c), r, above_end, out + c);
    scalar_kernels.compose_row(base, layers, r, above_end, c, c1, out);
}

void compose_strip_sse2(const uint32_t *const *base_rows, const TraceLayers &layers, int32_t c,
                        int32_t r0, int32_t r1, int32_t area_end, uint32_t *page, int32_t pitch) {
    const Quad q = load_quad(layers, c);
    uint32_t *out = page + int64_t{r0} * pitch + c;
    for (int32_t r = r0; r < r1; ++r, out += pitch)
        compose_quad(base_rows[r] + c, q, r, r < area_end, out);
}

} // namespace

const Kernels sse2_kernels = {
    .name = "sse2",
    .fill = fill_sse2,
    .differ_mask = differ_mask_sse2,
    .colour_columns = colour_columns_sse2,
    .column_max = column_max_sse2,
    .compose_row = compose_row_sse2,
    .compose_strip = compose_strip_sse2,
};

#endif
