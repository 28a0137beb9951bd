// Every vector kernel (SSE2 on x86-64, NEON on ARM where the processor has it) against its
// scalar twin, over random inputs, widths and starting columns: the pixels, bits and rows
// must be the same, and nothing outside the asked range may be touched.
#include "display/kernels.h"

#include <climits>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Fills the outputs before each call, so a pixel written by just one of the twins shows up when
// whole buffers are compared.
constexpr uint32_t GUARD = 0xDEADBEEF;

// A linear congruential generator with a fixed seed. gtest builds a new fixture for each test, so
// every fixture test replays the same sequence and a failing trial comes back on the next run.
struct Random {
    uint64_t state = 0x9E3779B97F4A7C15u;
    uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Keeps the top 31 bits, because the low bits of such a generator repeat after short
        // periods.
        return static_cast<uint32_t>(state >> 33);
    }
    // A value in [lo, hi].
    int32_t in(int32_t lo, int32_t hi) {
        // Needs lo <= hi. For in(-3, 3) the remainder by 7 is 0 to 6, which gives -3 to 3.
        return lo + static_cast<int32_t>(next() % static_cast<uint32_t>(hi - lo + 1));
    }
};

class VectorKernels : public ::testing::Test {
  protected:
    void SetUp() override {
        vec = vector_kernels();
        // Skipping in SetUp keeps the test body from running, so the bodies may use vec without a
        // null check.
        if (vec == nullptr) GTEST_SKIP() << "this processor has no vector kernels";
    }
    const Kernels *vec = nullptr;
    const Kernels &ref = scalar_kernels;
    Random rnd;
};

// Uses plain TEST, not the fixture, so that it also runs where vector_kernels() returns null;
// there the entries compared must be the scalar functions.
TEST(Kernels, TheTableInUseIsTheVectorOneWhereThereIsOne) {
    const Kernels *vec = vector_kernels();
    EXPECT_EQ(kernels.compose_strip,
              vec != nullptr ? vec->compose_strip : scalar_kernels.compose_strip);
    EXPECT_EQ(kernels.fill, vec != nullptr ? vec->fill : scalar_kernels.fill);
}

TEST_F(VectorKernels, FillSetsExactlyItsRun) {
    std::vector<uint32_t> a(300);
    std::vector<uint32_t> b(300);
    for (int32_t trial = 0; trial < 2000; ++trial) {
        // Starts 0 to 7 vary the alignment against a 16-byte vector, and 7 + 280 leaves at least
        // 13 of the 300 pixels as guards after the run.
        const int32_t start = rnd.in(0, 7);
        const int32_t n = rnd.in(0, 280);
        const uint32_t colour = rnd.next();
        a.assign(a.size(), GUARD);
        b.assign(b.size(), GUARD);
        ref.fill(a.data() + start, n, colour);
        vec->fill(b.data() + start, n, colour);
        ASSERT_EQ(a, b) << "start " << start << " n " << n;
    }
}

TEST_F(VectorKernels, DifferMaskGivesTheSameBits) {
    constexpr int32_t LONGEST = 700;
    std::vector<uint32_t> x(LONGEST + 8);
    std::vector<uint32_t> y(LONGEST + 8);
    for (int32_t trial = 0; trial < 3000; ++trial) {
        const int32_t start = rnd.in(0, 7);
        const int32_t n = rnd.in(0, LONGEST);
        const uint32_t density = static_cast<uint32_t>(rnd.in(1, 64)); // one in density differs
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = rnd.next() % 4;
            y[i] = rnd.next() % density == 0 ? x[i] + 1 : x[i];
        }
        // 700 bits need 11 words; 700 / 64 + 2 is 12, so a spare word follows even the longest
        // run.
        uint64_t want[LONGEST / 64 + 2];
        uint64_t got[LONGEST / 64 + 2];
        // Starting from ones shows whether the zero bits are written too, and whether the twins
        // treat words past the run alike.
        for (int32_t w = 0; w < LONGEST / 64 + 2; ++w) want[w] = got[w] = ~uint64_t{0};
        ref.differ_mask(x.data() + start, y.data() + start, n, want);
        vec->differ_mask(x.data() + start, y.data() + start, n, got);
        for (int32_t w = 0; w < LONGEST / 64 + 2; ++w)
            ASSERT_EQ(got[w], want[w]) << "word " << w << " start " << start << " n " << n;
    }
}

TEST_F(VectorKernels, ColourColumnsGivesTheSameColours) {
    constexpr int32_t SPAN = 600;
    constexpr int32_t COLUMNS = 400;
    // SPAN is the last valid index, not the count, hence one more entry.
    std::vector<uint32_t> colours(SPAN + 1);
    for (uint32_t &c : colours) c = rnd.next();
    std::vector<double> frac(COLUMNS);
    std::vector<uint32_t> a(COLUMNS);
    std::vector<uint32_t> b(COLUMNS);
    for (int32_t trial = 0; trial < 3000; ++trial) {
        // Along a run the fractions grow from 0 towards 1, as the screen's sample positions do.
        double f = 0;
        for (double &v : frac) {
            v = f;
            f += (rnd.next() % 1000) / 20000.0;
            // Wrapping before the next store keeps the fractions within 0 to 1 and puts several
            // runs in the array.
            if (f > 1) f = 0;
        }
        const bool limited = rnd.next() % 2 == 0;
        int32_t base;
        int32_t step;
        if (limited) { // both ends inside the colours: the caller leaves the limits out
            // base + step is itself drawn from 0 to SPAN, so with fractions up to 1 no position
            // leaves the colours: base 500 and an end of 120 give step -380.
            base = rnd.in(0, SPAN);
            step = rnd.in(0, SPAN) - base;
        } else {
            // Positions here can reach from -3000 to 3600, so the index must be limited to stay
            // within the 601 colours.
            base = rnd.in(-2 * SPAN, 3 * SPAN);
            step = rnd.in(-3 * SPAN, 3 * SPAN);
        }
        const int32_t k0 = rnd.in(0, COLUMNS);
        const int32_t k1 = rnd.in(k0, COLUMNS);
        a.assign(a.size(), GUARD);
        b.assign(b.size(), GUARD);
        ref.colour_columns(a.data(), frac.data(), k0, k1, base, step, limited, colours.data(),
                           SPAN);
        vec->colour_columns(b.data(), frac.data(), k0, k1, base, step, limited, colours.data(),
                            SPAN);
        ASSERT_EQ(a, b) << "k0 " << k0 << " k1 " << k1 << " base " << base << " step " << step
                        << " limited " << limited;
    }
}

TEST_F(VectorKernels, ColumnMaxGivesTheSameMaxima) {
    constexpr int32_t STRIDE = 22;
    constexpr int32_t ROWS = 200;
    std::vector<int32_t> rows(size_t{ROWS} * STRIDE);
    for (int32_t trial = 0; trial < 2000; ++trial) {
        for (int32_t &v : rows) v = rnd.in(-20000, 20000);
        const int32_t count = rnd.in(0, ROWS);
        const int32_t n = rnd.in(0, STRIDE);
        int32_t want[STRIDE + 1];
        int32_t got[STRIDE + 1];
        // Equal random starting values, the spare entry at STRIDE included, make a write past n by
        // one twin visible.
        for (int32_t j = 0; j <= STRIDE; ++j) want[j] = got[j] = rnd.in(-20000, 20000);
        ref.column_max(rows.data(), count, STRIDE, n, want);
        vec->column_max(rows.data(), count, STRIDE, n, got);
        for (int32_t j = 0; j <= STRIDE; ++j)
            ASSERT_EQ(got[j], want[j]) << "point " << j << " rows " << count << " n " << n;
    }
}

// Random trace layers over the columns: rows the layers cover, overlapping each other, some
// columns without an area.
struct Layers {
    static constexpr int32_t COLUMNS = 64;
    int32_t area[COLUMNS + 4];
    int32_t hold0[COLUMNS + 4];
    int32_t hold1[COLUMNS + 4];
    int32_t cur0[COLUMNS + 4];
    int32_t cur1[COLUMNS + 4];

    // The result points into this object's arrays, so it is valid only while the object lives, and
    // the next call changes the rows it shows.
    TraceLayers randomise(Random &rnd, int32_t rows) {
        for (int32_t c = 0; c < COLUMNS + 4; ++c) {
            cur0[c] = rnd.in(0, rows);
            cur1[c] = cur0[c] + rnd.in(0, 5);
            // About a third of the columns put hold0 within 3 rows of cur0, so that the two spans
            // often overlap; hold0 can then be as low as -3.
            hold0[c] = rnd.next() % 3 == 0 ? cur0[c] + rnd.in(-3, 3) : rnd.in(0, rows);
            hold1[c] = hold0[c] + rnd.in(0, 4);
            // INT32_MAX is past any row, so that column's area never begins; otherwise it begins
            // at cur1 or up to 2 rows before it.
            area[c] = rnd.next() % 5 == 0 ? INT32_MAX : cur1[c] + rnd.in(-2, 0);
        }
        return {area, hold0, hold1, cur0, cur1, 0xFF0A3214, 0xFF7FE8FF, 0xFF46FF6E};
    }
};

TEST_F(VectorKernels, ComposeRowGivesTheSamePixels) {
    constexpr int32_t ROWS = 40;
    Layers layers;
    std::vector<uint32_t> base(Layers::COLUMNS + 4);
    std::vector<uint32_t> a(Layers::COLUMNS + 4);
    std::vector<uint32_t> b(Layers::COLUMNS + 4);
    for (int32_t trial = 0; trial < 3000; ++trial) {
        const TraceLayers l = layers.randomise(rnd, ROWS);
        for (uint32_t &p : base) p = rnd.next();
        const int32_t r = rnd.in(-1, ROWS + 6);
        const bool above_end = rnd.next() % 4 != 0;
        const int32_t c0 = rnd.in(0, Layers::COLUMNS);
        const int32_t c1 = rnd.in(c0, Layers::COLUMNS);
        a.assign(a.size(), GUARD);
        b.assign(b.size(), GUARD);
        ref.compose_row(base.data(), l, r, above_end, c0, c1, a.data());
        vec->compose_row(base.data(), l, r, above_end, c0, c1, b.data());
        ASSERT_EQ(a, b) << "row " << r << " columns " << c0 << ".." << c1 << " above_end "
                        << above_end;
    }
}

TEST_F(VectorKernels, ComposeStripGivesTheSamePixels) {
    constexpr int32_t ROWS = 48;
    constexpr int32_t PITCH = Layers::COLUMNS + 4;
    Layers layers;
    constexpr size_t PAGE = size_t{ROWS} * PITCH;
    std::vector<uint32_t> rows(size_t{3} * PITCH); // the box's three kinds of row
    const uint32_t *base_rows[ROWS];
    std::vector<uint32_t> a(PAGE);
    std::vector<uint32_t> b(PAGE);
    for (int32_t trial = 0; trial < 3000; ++trial) {
        const TraceLayers l = layers.randomise(rnd, ROWS);
        for (uint32_t &p : rows) p = rnd.next();
        // Many rows share one of three sources, so the kernel must follow each row's own pointer
        // rather than step by a fixed pitch.
        for (const uint32_t *&row : base_rows) row = rows.data() + int64_t{rnd.in(0, 2)} * PITCH;
        const int32_t c = rnd.in(0, Layers::COLUMNS);
        const int32_t r0 = rnd.in(0, ROWS);
        const int32_t r1 = rnd.in(r0, ROWS);
        // Drawn apart from r0 and r1, so it can lie above, inside or below the strip's rows.
        const int32_t area_end = rnd.in(0, ROWS);
        a.assign(a.size(), GUARD);
        b.assign(b.size(), GUARD);
        ref.compose_strip(base_rows, l, c, r0, r1, area_end, a.data(), PITCH);
        vec->compose_strip(base_rows, l, c, r0, r1, area_end, b.data(), PITCH);
        ASSERT_EQ(a, b) << "column " << c << " rows " << r0 << ".." << r1 << " area end "
                        << area_end;
    }
}

} // namespace
