// The pixel kernels: the few loops that go over every pixel a frame stores. Each has a plain
// scalar version, which says what it does; the vector versions (SSE2 on x86-64, NEON on ARM)
// give the very same pixels, bits and runs.
//
// The table in use, kernels, is chosen once before main from what the processor has: SSE2 on
// x86-64 always, NEON on ARM only when the kernel reports it (AT_HWCAP), so that the program
// runs on every ARMv7 hard-float processor and takes the faster kernels where they exist. The
// NEON versions live in a file of their own, the one part of the program built for NEON.
//
// Nothing here allocates, locks or fails; any thread may call them on its own memory.
#pragma once

#include <cstdint>

// A stretch of pixels [start, end) of a row.
struct PixelRun {
    int32_t start;
    int32_t end;
};

// The graph's three trace layers over a row of device columns: per column the device rows
// that each covers, and their colours. Drawn in this order, each over the last: the box's own
// row, the area under the current trace (rows from area[c] on, while above_end), the max-hold
// trace (rows [hold0[c], hold1[c])), the current trace (rows [cur0[c], cur1[c])).
struct TraceLayers {
    const int32_t *area; // INT32_MAX for a column without an area
    const int32_t *hold0;
    const int32_t *hold1;
    const int32_t *cur0;
    const int32_t *cur1;
    uint32_t area_colour;
    uint32_t hold_colour;
    uint32_t cur_colour;
};

struct Kernels {
    const char *name;
    // Sets n pixels from p on.
    void (*fill)(uint32_t *p, int64_t n, uint32_t colour);
    // Bit k of bits (word k / 64) set where a[k] != b[k], for k < n; the bits from n to the
    // end of the last word clear.
    void (*differ_mask)(const uint32_t *a, const uint32_t *b, int32_t n, uint64_t *bits);
    // row[k] = colours[base + (int32_t)(frac[k] * step)] for k in [k0, k1), the index limited
    // to 0..span unless the caller knows it lies there already (limited).
    void (*colour_columns)(uint32_t *row, const double *frac, int32_t k0, int32_t k1, int32_t base,
                           double step, bool limited, const uint32_t *colours, int32_t span);
    // max[j] = the largest of max[j] and rows[x * stride + j] over x in [0, count), for j in
    // [0, n).
    void (*column_max)(const int32_t *rows, int32_t count, int32_t stride, int32_t n, int32_t *max);
    // Device row r of the trace layers over columns [c0, c1): out[c] from base[c].
    void (*compose_row)(const uint32_t *base, const TraceLayers &layers, int32_t r, bool above_end,
                        int32_t c0, int32_t c1, uint32_t *out);
    // The four columns [c, c + 4) of the trace layers down rows [r0, r1), into the page
    // (row r at page + r * pitch) from the box's rows base_rows[r]; the area ends at row
    // area_end.
    void (*compose_strip)(const uint32_t *const *base_rows, const TraceLayers &layers, int32_t c,
                          int32_t r0, int32_t r1, int32_t area_end, uint32_t *page, int32_t pitch);
};

extern const Kernels scalar_kernels;

// The vector kernels of this build, when this processor runs them; null otherwise.
const Kernels *vector_kernels();

// The table the program uses: vector_kernels() where there are any, else scalar_kernels.
extern const Kernels kernels;

#if defined(__arm__)
extern const Kernels neon_kernels;
#elif defined(__SSE2__)
extern const Kernels sse2_kernels;
#endif

// ---- built on the kernels -------------------------------------------------------------------

// Sets n pixels from p on.
void fill_run(uint32_t *p, int64_t n, uint32_t colour);

// The runs of set bits among the first n bits of a mask (bit k in word k / 64), in order;
// at most (n + 1) / 2.
int32_t bit_runs(const uint64_t *bits, int32_t n, PixelRun *runs);

// Writes into runs the stretches where now[0..n) differs from was[0..n) and returns how many
// there are: at most (n + 1) / 2. Both rows lie in ordinary memory.
int32_t find_changes(const uint32_t *was, const uint32_t *now, int32_t n, PixelRun *runs);

// Copies the runs of now into dst, each as one straight run of stores.
void write_runs(uint32_t *dst, const uint32_t *now, const PixelRun *runs, int32_t count);
