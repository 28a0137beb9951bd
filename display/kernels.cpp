/*
 * Provides the plain loops for filling, comparing, colouring and layering pixels, picks the table
 * of loops the program runs, and builds run finding and copying on top of it. Fills and row
 * comparisons go through the chosen table, so they take the vector code where there is some. A
 * changed row passes through three stages: differ_mask turns it into bits, bit_runs turns the bits
 * into stretches, and write_runs copies those stretches out. The row finder works on fixed blocks
 * with a mask on the stack and joins runs that meet at a block edge.
 */
#include "display/kernels.h"

#include <bit>
#include <cstring>

#if defined(__arm__)
#include <sys/auxv.h>
#endif

namespace {

void fill_scalar(uint32_t *p, int64_t n, uint32_t colour) {
    for (int64_t i = 0; i < n; ++i) p[i] = colour;
}

void differ_mask_scalar(const uint32_t *a, const uint32_t *b, int32_t n, uint64_t *bits) {
    for (int32_t base = 0; base < n; base += 64) {
        const int32_t m = n - base < 64 ? n - base : 64;
        uint64_t word = 0;
        // The comparison is widened to 64 bits before the shift, as i goes up to 63.
        for (int32_t i = 0; i < m; ++i) word |= uint64_t{a[base + i] != b[base + i]} << i;
        bits[base / 64] = word;
    }
}

void colour_columns_scalar(uint32_t *row, const double *frac, int32_t k0, int32_t k1, int32_t base,
                           double step, bool limited, const uint32_t *colours, int32_t span) {
    for (int32_t k = k0; k < k1; ++k) {
        // The cast truncates toward zero before base is added: base 10, frac 0.75 and step 5 give
        // 3.75, then 3, then index 13.
        int32_t d = base + static_cast<int32_t>(frac[k] * step);
        if (!limited) d = d < 0 ? 0 : d > span ? span : d;
        row[k] = colours[d];
    }
}

// max is read as well as written, so the caller must seed it; with count 0 it stays as it was.
void column_max_scalar(const int32_t *rows, int32_t count, int32_t stride, int32_t n,
                       int32_t *max) {
    for (int32_t x = 0; x < count; ++x)
        for (int32_t j = 0; j < n; ++j) {
            const int32_t v = rows[int64_t{x} * stride + j];
            max[j] = v > max[j] ? v : max[j];
        }
}

// The layer order, pixel by pixel: the box's row, the area, the max-hold trace, the current
// trace.
uint32_t compose_pixel(uint32_t base, const TraceLayers &l, int32_t c, int32_t r, bool above_end) {
    uint32_t v = base;
    if (above_end && r >= l.area[c]) v = l.area_colour;
    // An empty range, hold0 equal to hold1, draws nothing in that column.
    if (r >= l.hold0[c] && r < l.hold1[c]) v = l.hold_colour;
    if (r >= l.cur0[c] && r < l.cur1[c]) v = l.cur_colour;
    return v;
}

void compose_row_scalar(const uint32_t *base, const TraceLayers &layers, int32_t r, bool above_end,
                        int32_t c0, int32_t c1, uint32_t *out) {
    for (int32_t c = c0; c < c1; ++c) out[c] = compose_pixel(base[c], layers, c, r, above_end);
}

void compose_strip_scalar(const uint32_t *const *base_rows, const TraceLayers &layers, int32_t c,
                          int32_t r0, int32_t r1, int32_t area_end, uint32_t *page, int32_t pitch) {
    for (int32_t r = r0; r < r1; ++r)
        compose_row_scalar(base_rows[r], layers, r, r < area_end, c, c + 4,
                           page + int64_t{r} * pitch);
}

const Kernels &choose() {
    const Kernels *v = vector_kernels();
    return v != nullptr ? *v : scalar_kernels;
}

} // namespace

// Built from constants, so it is ready before choose() runs during start-up. The vector kernels
// also call its entries for the columns left over after their groups of four.
const Kernels scalar_kernels = {
    .name = "scalar",
    .fill = fill_scalar,
    .differ_mask = differ_mask_scalar,
    .colour_columns = colour_columns_scalar,
    .column_max = column_max_scalar,
    .compose_row = compose_row_scalar,
    .compose_strip = compose_strip_scalar,
};

const Kernels *vector_kernels() {
#if defined(__arm__)
    return (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0 ? &neon_kernels : nullptr;
#elif defined(__SSE2__)
    return &sse2_kernels;
#else
    return nullptr;
#endif
}

// Copied during dynamic initialisation, so initialisers in other source files must not rely on it
// being filled yet.
const Kernels kernels = choose();

void fill_run(uint32_t *p, int64_t n, uint32_t colour) {
    kernels.fill(p, n, colour);
}

int32_t bit_runs(const uint64_t *bits, int32_t n, PixelRun *runs) {
    const int32_t words = (n + 63) / 64;
    int32_t count = 0;
    int32_t i = 0;
    while (i < n) {
        // The next set bit from i, then the next clear bit after it.
        int32_t w = i >> 6;
        // Clears the bits below i: for i = 70 that is word 1 with bits 0 to 5 masked off.
        uint64_t word = bits[w] & (~uint64_t{0} << (i & 63));
        while (word == 0) {
            if (++w >= words) return count;
            word = bits[w];
        }
        const int32_t start = w * 64 + std::countr_zero(word);
        if (start >= n) break;
        w = start >> 6;
        // Inverting turns the search for a clear bit into one for a set bit. With n = 70 and all
        // bits set, word 0 inverts to zero, word 1 gives bit 6, and the run is [0, 70).
        word = ~bits[w] & (~uint64_t{0} << (start & 63));
        while (word == 0 && ++w < words) word = ~bits[w];
        const int32_t clear = word == 0 ? n : w * 64 + std::countr_zero(word);
        const int32_t end = clear < n ? clear : n;
        runs[count++] = {start, end};
        i = end;
    }
    return count;
}

// A row's differences as bits, a block of pixels at a time, then the runs read off the bits,
// so that the cost goes with the number of runs rather than of pixels.
int32_t find_changes(const uint32_t *was, const uint32_t *now, int32_t n, PixelRun *runs) {
    constexpr int32_t BLOCK = 2048;
    uint64_t bits[BLOCK / 64];
    int32_t count = 0;
    for (int32_t base = 0; base < n; base += BLOCK) {
        const int32_t m = n - base < BLOCK ? n - base : BLOCK;
        kernels.differ_mask(was + base, now + base, m, bits);
        const int32_t first = count;
        // BLOCK is even, so full blocks yield at most BLOCK / 2 runs each and the total stays
        // within (n + 1) / 2 even before joining.
        count += bit_runs(bits, m, runs + count);
        for (int32_t k = first; k < count; ++k) {
            runs[k].start += base;
            runs[k].end += base;
        }
        // A run across the blocks' edge is one run.
        if (first > 0 && first < count && runs[first - 1].end == runs[first].start) {
            // For example {2000, 2048} and {2048, 2050} become {2000, 2050}, and the later runs
            // move down one place. Only the block's first run can touch an earlier one, since a
            // clear bit separates runs within a block.
            runs[first - 1].end = runs[first].end;
            memmove(runs + first, runs + first + 1,
                    static_cast<size_t>(count - first - 1) * sizeof *runs);
            --count;
        }
    }
    return count;
}

void write_runs(uint32_t *dst, const uint32_t *now, const PixelRun *runs, int32_t count) {
    for (int32_t k = 0; k < count; ++k)
        memcpy(dst + runs[k].start, now + runs[k].start,
               static_cast<size_t>(runs[k].end - runs[k].start) * sizeof(uint32_t));
}
