// The NEON kernels: the one file of the program built for NEON (-mfpu=neon), and called only
// when the processor has it. Nothing else is defined here, and nothing is included that
// defines code of its own, so that no NEON instruction can end up anywhere else.
#include "display/kernels.h"

#if defined(__arm__)

#if !defined(__ARM_NEON)
#error "display/kernels_neon.cpp must be built with -mfpu=neon"
#endif

#include <arm_neon.h>

namespace {

void fill_neon(uint32_t *p, int64_t n, uint32_t colour) {
    int64_t i = 0;
    const uint32x4_t quad = vdupq_n_u32(colour);
    for (; i + 4 <= n; i += 4) vst1q_u32(p + i, quad);
    for (; i < n; ++i) p[i] = colour;
}

// Bit k set when pixel k of the four from a equals pixel k of the four from b.
uint32_t equal_mask(const uint32_t *a, const uint32_t *b) {
    static const uint32_t weights[4] = {1, 2, 4, 8};
    const uint32x4_t bits = vandq_u32(vceqq_u32(vld1q_u32(a), vld1q_u32(b)), vld1q_u32(weights));
    const uint32x2_t sum = vadd_u32(vget_low_u32(bits), vget_high_u32(bits));
    return vget_lane_u32(vpadd_u32(sum, sum), 0);
}

void differ_mask_neon(const uint32_t *a, const uint32_t *b, int32_t n, uint64_t *bits) {
    for (int32_t base = 0; base < n; base += 64) {
        const int32_t m = n - base < 64 ? n - base : 64;
        uint64_t word = 0;
        int32_t i = 0;
        for (; i + 4 <= m; i += 4)
            word |= uint64_t{~equal_mask(a + base + i, b + base + i) & 0xFu} << i;
        for (; i < m; ++i) word |= uint64_t{a[base + i] != b[base + i]} << i;
        bits[base / 64] = word;
    }
}

// ARMv7's NEON has no doubles: the products stay with the scalar kernel.
void colour_columns_neon(uint32_t *row, const double *frac, int32_t k0, int32_t k1, int32_t base,
                         double step, bool limited, const uint32_t *colours, int32_t span) {
    scalar_kernels.colour_columns(row, frac, k0, k1, base, step, limited, colours, span);
}

// Four columns at a time down all the rows, the maxima kept in a register.
void column_max_neon(const int32_t *rows, int32_t count, int32_t stride, int32_t n, int32_t *max) {
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        int32x4_t m = vld1q_s32(max + j);
        for (int32_t x = 0; x < count; ++x) m = vmaxq_s32(m, vld1q_s32(rows + x * stride + j));
        vst1q_s32(max + j, m);
    }
    for (; j < n; ++j)
        for (int32_t x = 0; x < count; ++x) {
            const int32_t v = rows[x * stride + j];
            max[j] = v > max[j] ? v : max[j];
        }
}

// The four columns' layer rows and the layers' colours, loaded once: a quad serves every row
// of a strip.
struct Quad {
    int32x4_t area;
    int32x4_t hold0;
    int32x4_t hold1;
    int32x4_t cur0;
    int32x4_t cur1;
    uint32x4_t area_colour;
    uint32x4_t hold_colour;
    uint32x4_t cur_colour;
};

Quad load_quad(const TraceLayers &l, int32_t c) {
    return {vld1q_s32(l.area + c),      vld1q_s32(l.hold0 + c),   vld1q_s32(l.hold1 + c),
            vld1q_s32(l.cur0 + c),      vld1q_s32(l.cur1 + c),    vdupq_n_u32(l.area_colour),
            vdupq_n_u32(l.hold_colour), vdupq_n_u32(l.cur_colour)};
}

// The layers in their order over four columns.
void compose_quad(const uint32_t *base, const Quad &q, int32_t r, bool above_end, uint32_t *out) {
    const int32x4_t rv = vdupq_n_s32(r);
    uint32x4_t v = vld1q_u32(base);
    const uint32x4_t in_area = vandq_u32(vcgeq_s32(rv, q.area), vdupq_n_u32(above_end ? ~0u : 0u));
    v = vbslq_u32(in_area, q.area_colour, v);
    const uint32x4_t in_hold = vandq_u32(vcgeq_s32(rv, q.hold0), vcltq_s32(rv, q.hold1));
    v = vbslq_u32(in_hold, q.hold_colour, v);
    const uint32x4_t in_cur = vandq_u32(vcgeq_s32(rv, q.cur0), vcltq_s32(rv, q.cur1));
    vst1q_u32(out, vbslq_u32(in_cur, q.cur_colour, v));
}

void compose_row_neon(const uint32_t *base, const TraceLayers &layers, int32_t r, bool above_end,
                      int32_t c0, int32_t c1, uint32_t *out) {
    int32_t c = c0;
    for (; c + 4 <= c1; c += 4) compose_quad(base + c, load_quad(layers, c), r, above_end, out + c);
    scalar_kernels.compose_row(base, layers, r, above_end, c, c1, out);
}

void compose_strip_neon(const uint32_t *const *base_rows, const TraceLayers &layers, int32_t c,
                        int32_t r0, int32_t r1, int32_t area_end, uint32_t *page, int32_t pitch) {
    const Quad q = load_quad(layers, c);
    uint32_t *out = page + r0 * pitch + c;
    for (int32_t r = r0; r < r1; ++r, out += pitch)
        compose_quad(base_rows[r] + c, q, r, r < area_end, out);
}

} // namespace

const Kernels neon_kernels = {
    .name = "neon",
    .fill = fill_neon,
    .differ_mask = differ_mask_neon,
    .colour_columns = colour_columns_neon,
    .column_max = column_max_neon,
    .compose_row = compose_row_neon,
    .compose_strip = compose_strip_neon,
};

#endif
