#include "display/surface.h"

#include <climits>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr int32_t PITCH = 1920;
constexpr int32_t ROWS = 1080;
constexpr uint32_t BG = 0xDEADBEEF;
constexpr uint32_t INK = 0xFF112233;

// One page plus a guard row, so that a store one row too far shows.
uint32_t page[PITCH * (ROWS + 1)];

void reset_page() {
    for (uint32_t &p : page) p = BG;
}

Surface wide_surface() { // 1920 x 1080, scale 1.5
    return Surface{page, PITCH, 1920, 1080, 1.5};
}
Surface narrow_surface() { // 1280 x 720, scale 1.0, same 1920-pixel rows
    return Surface{page, PITCH, 1280, 720, 1.0};
}

// Every word of the page and its guard row: colour inside the device rectangle
// [x0, x1) x [y0, y1), the background everywhere else.
::testing::AssertionResult only_rect(int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                     uint32_t colour = INK) {
    for (int32_t r = 0; r <= ROWS; ++r)
        for (int32_t c = 0; c < PITCH; ++c) {
            const bool inside = c >= x0 && c < x1 && r >= y0 && r < y1;
            const uint32_t want = inside ? colour : BG;
            if (page[r * PITCH + c] != want)
                return ::testing::AssertionFailure()
                       << "pixel (" << c << ", " << r << ") is " << std::hex << page[r * PITCH + c]
                       << ", want " << want;
        }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult untouched() {
    return only_rect(0, 0, 0, 0);
}

TEST(Surface, ToDeviceRounding) {
    struct Case {
        int64_t design;
        int64_t at_1_5;
        int64_t at_1_0;
    };
    const Case cases[] = {
        {0, 0, 0},          {1, 2, 1},
        {2, 3, 2},          {84, 126, 84},
        {85, 128, 85},      {86, 129, 86},
        {92, 138, 92},      {1160, 1740, 1160},
        {1280, 1920, 1280}, {720, 1080, 720},
        {-1, -1, 0},        {-2, -2, -1},
        {-3, -4, -2},       {INT32_MAX, 3221225471, INT32_MAX},
    };
    const Surface wide = wide_surface();
    const Surface narrow = narrow_surface();
    for (const Case &c : cases) {
        EXPECT_EQ(to_device(wide, c.design), c.at_1_5) << c.design;
        EXPECT_EQ(to_device(narrow, c.design), c.at_1_0) << c.design;
    }
}

TEST(Surface, NothingDrawnWithoutSizeOrPixels) {
    struct Case {
        const char *what;
        int32_t x, y, w, h;
    };
    const Case cases[] = {
        {"zero width", 10, 10, 0, 5},
        {"zero height", 10, 10, 5, 0},
        {"negative width", 10, 10, -5, 5},
        {"negative height", 10, 10, 5, -5},
        {"most negative", 0, 0, INT32_MIN, INT32_MIN},
    };
    for (Surface s : {wide_surface(), narrow_surface()}) {
        for (const Case &c : cases) {
            reset_page();
            fill_rect(&s, c.x, c.y, c.w, c.h, INK);
            EXPECT_TRUE(untouched()) << c.what << " at scale " << s.scale;
        }
        reset_page();
        s.pixels = nullptr;
        fill_rect(&s, 0, 0, 1280, 720, INK);
        clear_surface(&s, INK);
        fill_rect(nullptr, 0, 0, 1280, 720, INK);
        clear_surface(nullptr, INK);
        EXPECT_TRUE(untouched()) << "without pixels at scale " << s.scale;
    }
}

// Each design rectangle and the one device rectangle [x0, x1) x [y0, y1) it must set.
struct RectCase {
    const char *what;
    int32_t x, y, w, h;
    int32_t x0, x1, y0, y1;
};

void check_rects(Surface s, const RectCase *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const RectCase &c = cases[i];
        reset_page();
        fill_rect(&s, c.x, c.y, c.w, c.h, INK);
        EXPECT_TRUE(only_rect(c.x0, c.x1, c.y0, c.y1)) << c.what;
    }
}

TEST(Surface, FillAtScaleOneClipsToDesignSize) {
    const RectCase cases[] = {
        {"inside", 10, 20, 30, 4, 10, 40, 20, 24},
        {"one pixel", 1279, 719, 1, 1, 1279, 1280, 719, 720},
        {"starts left of 0", -5, 3, 10, 2, 0, 5, 3, 5},
        {"starts above 0", 3, -5, 2, 10, 3, 5, 0, 5},
        {"past column 1279", 1270, 0, 20, 1, 1270, 1280, 0, 1},
        {"past row 719", 0, 715, 1, 20, 0, 1, 715, 720},
        {"whole design", 0, 0, 1280, 720, 0, 1280, 0, 720},
        {"larger than the design", -100, -100, 2000, 2000, 0, 1280, 0, 720},
        {"wholly outside", 1280, 0, 10, 10, 0, 0, 0, 0},
        {"ends at 0", -10, 0, 10, 10, 0, 0, 0, 0},
        {"huge, from far left", -2000000000, 0, INT32_MAX, 1, 0, 1280, 0, 1},
        {"huge, from far right", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0, 0, 0, 0},
    };
    check_rects(narrow_surface(), cases, std::size(cases));
}

TEST(Surface, ScaleOneBoundIsTheDesignSizeNotTheFields) {
    // A surface whose fields claim a wider page still stops at design column 1279 and row 719.
    Surface s{page, PITCH, 1920, 1080, 1.0};
    reset_page();
    fill_rect(&s, 1270, 710, 100, 100, INK);
    EXPECT_TRUE(only_rect(1270, 1280, 710, 720));
}

TEST(Surface, FillAtScaleOneAndAHalf) {
    const RectCase cases[] = {
        {"whole design is the whole page", 0, 0, 1280, 720, 0, 1920, 0, 1080},
        {"grid line at even row 84", 92, 84, 1068, 1, 138, 1740, 126, 128},
        {"odd row 85 is one device row", 92, 85, 1068, 1, 138, 1740, 128, 129},
        {"odd column 1 is one device column", 1, 0, 1, 4, 2, 3, 0, 6},
        {"even column 0 is two device columns", 0, 0, 1, 1, 0, 2, 0, 2},
        {"starts left of 0", -10, 0, 20, 1, 0, 15, 0, 2},
        {"past the right and bottom edge", 1270, 715, 100, 100, 1905, 1920, 1073, 1080},
        {"last design pixel", 1279, 719, 1, 1, 1919, 1920, 1079, 1080},
        {"wholly outside", 1280, 720, 5, 5, 0, 0, 0, 0},
        {"huge, from far left", -2000000000, 5, INT32_MAX, 1, 0, 1920, 8, 9},
        {"huge, from far right", INT32_MAX, 0, INT32_MAX, 1, 0, 0, 0, 0},
    };
    check_rects(wide_surface(), cases, std::size(cases));
}

TEST(Surface, AbuttingRectanglesAbutOnTheDevice) {
    // Design rows 83, 84, 85, 86 in four colours: device rows 125, 126-127, 128, 129-130.
    Surface s = wide_surface();
    reset_page();
    const uint32_t colours[] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
    for (int32_t i = 0; i < 4; ++i) fill_rect(&s, 0, 83 + i, 1, 1, colours[i]);
    const uint32_t want[] = {BG,         colours[0], colours[1], colours[1],
                             colours[2], colours[3], colours[3], BG};
    for (int32_t r = 0; r < 8; ++r)
        EXPECT_EQ(page[(124 + r) * PITCH], want[r]) << "row " << 124 + r;

    // Side by side: design columns [0, 7) and [7, 13) meet at device column 11.
    reset_page();
    fill_rect(&s, 0, 0, 7, 1, colours[0]);
    fill_rect(&s, 7, 0, 6, 1, colours[1]);
    for (int32_t c = 0; c < 21; ++c)
        EXPECT_EQ(page[c], c < 11 ? colours[0] : c < 20 ? colours[1] : BG) << "column " << c;
}

TEST(Surface, RunsOfEveryLengthAndAlignment) {
    // Four pixels per store plus a remainder: every run length from 1 to 9 at every start
    // column 0..4 sets exactly its pixels.
    Surface s = narrow_surface();
    for (int32_t x = 0; x < 5; ++x)
        for (int32_t w = 1; w < 10; ++w) {
            reset_page();
            fill_rect(&s, x, 1, w, 1, INK);
            EXPECT_TRUE(only_rect(x, x + w, 1, 2)) << "x " << x << " w " << w;
        }
}

TEST(Surface, ClearSetsThePageOnly) {
    Surface wide = wide_surface();
    reset_page();
    clear_surface(&wide, INK);
    EXPECT_TRUE(only_rect(0, 1920, 0, 1080));

    // In the 1280-wide mode the 640 words behind each row and the rows below 720 stay.
    Surface narrow = narrow_surface();
    reset_page();
    clear_surface(&narrow, INK);
    EXPECT_TRUE(only_rect(0, 1280, 0, 720));
}

TEST(Surface, ColourStoredAsPassed) {
    // No blending: a translucent colour replaces what is there, alpha byte included.
    Surface s = wide_surface();
    reset_page();
    fill_rect(&s, 0, 0, 2, 2, 0x00FFFFFF);
    fill_rect(&s, 0, 0, 2, 2, 0x40102030);
    EXPECT_TRUE(only_rect(0, 3, 0, 3, 0x40102030));
}

} // namespace

namespace {

// The runs of differing pixels, one pixel at a time.
std::vector<PixelRun> plain_changes(const uint32_t *was, const uint32_t *now, int32_t n) {
    std::vector<PixelRun> out;
    for (int32_t i = 0; i < n; ++i) {
        if (was[i] == now[i]) continue;
        if (!out.empty() && out.back().end == i)
            out.back().end = i + 1;
        else
            out.push_back({i, i + 1});
    }
    return out;
}

} // namespace

// Rows of every length around the word and quad sizes, with differences at the ends, across
// word edges, alone, in long stretches and everywhere; then the runs written into a row that
// holds the old pixels must leave exactly the new ones, and nothing past the end.
TEST(Surface, ChangedRunsFoundAndWrittenExactly) {
    constexpr int32_t LONGEST = 4200;
    uint32_t was[LONGEST];
    uint32_t now[LONGEST];
    uint32_t dst[LONGEST + 1];
    PixelRun runs[LONGEST / 2 + 1];
    uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 33);
    };
    // Longer rows go by blocks of 2048 pixels: runs across a block edge are one run.
    for (int32_t n :
         {0, 1, 3, 4, 5, 63, 64, 65, 127, 128, 129, 200, 300, 2047, 2048, 2049, LONGEST})
        for (int32_t pattern = 0; pattern < 6; ++pattern)
            for (int32_t trial = 0; trial < 20; ++trial) {
                for (int32_t i = 0; i < n; ++i) {
                    was[i] = next() % 4;
                    bool differs = false;
                    switch (pattern) {
                    case 0:
                        differs = false;
                        break;
                    case 1:
                        differs = true;
                        break;
                    case 2:
                        differs = i == 0 || i == n - 1 || i % 64 == 63 || i % 64 == 0 ||
                                  i % 2048 == 2047 || i % 2048 == 0;
                        break;
                    case 3:
                        differs = next() % 2 == 0;
                        break;
                    case 4:
                        differs = next() % 17 == 0;
                        break;
                    default:
                        differs = (i / (1 + trial)) % 3 == 1;
                        break;
                    }
                    now[i] = differs ? was[i] + 1 + next() % 3 : was[i];
                }
                const std::vector<PixelRun> want = plain_changes(was, now, n);
                const int32_t count = find_changes(was, now, n, runs);
                ASSERT_EQ(count, static_cast<int32_t>(want.size()))
                    << "n " << n << " pattern " << pattern << " trial " << trial;
                for (int32_t k = 0; k < count; ++k) {
                    EXPECT_EQ(runs[k].start, want[static_cast<size_t>(k)].start) << "run " << k;
                    EXPECT_EQ(runs[k].end, want[static_cast<size_t>(k)].end) << "run " << k;
                }
                for (int32_t i = 0; i < n; ++i) dst[i] = was[i];
                dst[n] = BG;
                write_runs(dst, now, runs, count);
                for (int32_t i = 0; i < n; ++i) ASSERT_EQ(dst[i], now[i]) << "pixel " << i;
                EXPECT_EQ(dst[n], BG) << "n " << n;
            }
}
