#include "display/font.h"
#include "display/surface.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace {

constexpr int32_t PITCH = 1920;
constexpr int32_t ROWS = 1080;
constexpr uint32_t BG = 0xDEADBEEF;

uint32_t page[PITCH * (ROWS + 1)]; // one page plus a guard row

void reset_page() {
    for (uint32_t &p : page) p = BG;
}

uint32_t &at(int32_t col, int32_t row) {
    return page[row * PITCH + col];
}

// A fixture font of the real cell sizes whose glyphs are easy to predict:
//   '#' every pixel full ink (255);
//   'a' coverage row * width + column + 1 (each pixel of it different), except pixel (0, 0)
//       which is 0 (transparent);
//   every other glyph empty.
// The tail of every slot is filled with 0x77, which no correct drawing ever reads.
constexpr uint8_t WIDTHS[4] = {7, 13, 19, 26};
constexpr uint8_t HEIGHTS[4] = {12, 22, 31, 42};
uint8_t glyph_data[4 * 95 * 1092];

const Font &fixture_font() {
    static const Font font = [] {
        memset(glyph_data, 0, sizeof glyph_data);
        for (int k = 0; k < 4; ++k) {
            const int w = WIDTHS[k], h = HEIGHTS[k];
            for (int c = 32; c < 127; ++c) {
                uint8_t *slot = glyph_data + (k * 95 + (c - 32)) * 1092;
                memset(slot + w * h, 0x77, static_cast<size_t>(1092 - w * h));
                for (int i = 0; i < h; ++i)
                    for (int j = 0; j < w; ++j) {
                        if (c == '#') slot[i * w + j] = 255;
                        if (c == 'a') slot[i * w + j] = static_cast<uint8_t>(i * w + j + 1);
                    }
                if (c == 'a') slot[0] = 0;
            }
        }
        return Font{glyph_data, WIDTHS, HEIGHTS, 95, 1092};
    }();
    return font;
}

Surface narrow() { // 1280 x 720, scale 1.0
    return Surface{page, PITCH, 1280, 720, 1.0};
}
Surface wide() { // 1920 x 1080, scale 1.5
    return Surface{page, PITCH, 1920, 1080, 1.5};
}

// Device pixels holding value inside [x0, x1) x [y0, y1) and the background everywhere else.
::testing::AssertionResult only_block(int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                      uint32_t value) {
    for (int32_t r = 0; r <= ROWS; ++r)
        for (int32_t c = 0; c < PITCH; ++c) {
            const bool inside = c >= x0 && c < x1 && r >= y0 && r < y1;
            const uint32_t want = inside ? value : BG;
            if (at(c, r) != want)
                return ::testing::AssertionFailure() << "pixel (" << c << ", " << r << ") is "
                                                     << std::hex << at(c, r) << ", want " << want;
        }
    return ::testing::AssertionSuccess();
}

TEST(Text, WidthTable) {
    struct Case {
        const char *text;
        int32_t size;
        int32_t width;
    };
    const Case cases[] = {
        {"dBm", 1, 21},
        {"0123456789abcdef", 2, 208},
        {"", 3, 0},
        {"x", 3, 19},
        {"xy", 4, 52},
        {"abc", 0, 21},        // below 1: size 1
        {"abc", -7, 21},       // negative: size 1
        {"abc", 5, 78},        // above 4: size 4
        {"\t\xb0\x7f", 1, 21}, // bytes, not glyphs
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_width(&builtin_font, c.text, c.size), c.width) << c.text << " " << c.size;
        EXPECT_EQ(text_width(&fixture_font(), c.text, c.size), c.width) << c.text << " " << c.size;
    }
    Font no_widths = fixture_font();
    no_widths.widths = nullptr;
    EXPECT_EQ(text_width(&no_widths, "abc", 1), 0);
    EXPECT_EQ(text_width(nullptr, "abc", 1), 0);
}

TEST(Text, GlyphPixelsCarryCoverageAsAlpha) {
    // At scale 1.0 every design pixel of 'a' is one device pixel: coverage in the alpha byte,
    // red, green and blue from the colour, whose own alpha byte is ignored.
    Surface s = narrow();
    reset_page();
    draw_text(&s, &fixture_font(), "a", 100, 50, 1, 0x80123456);
    for (int32_t i = 0; i < 12; ++i)
        for (int32_t j = 0; j < 7; ++j) {
            const uint32_t coverage = static_cast<uint32_t>(i * 7 + j + 1);
            const uint32_t want = i == 0 && j == 0 ? BG : coverage << 24 | 0x123456;
            EXPECT_EQ(at(100 + j, 50 + i), want) << "glyph pixel " << j << ", " << i;
        }
    // Around the cell nothing changed: the row above, below, and the columns either side.
    for (int32_t j = 99; j < 108; ++j) {
        EXPECT_EQ(at(j, 49), BG);
        EXPECT_EQ(at(j, 62), BG);
    }
    for (int32_t i = 50; i < 62; ++i) {
        EXPECT_EQ(at(99, i), BG);
        EXPECT_EQ(at(107, i), BG);
    }
}

TEST(Text, ReplacesWithoutBlendingAndKeepsTransparentPixels) {
    Surface s = narrow();
    reset_page();
    at(10, 10) = 0x11111111; // under the transparent pixel (0, 0) of 'a'
    at(11, 10) = 0x22222222; // under coverage 2
    draw_text(&s, &fixture_font(), "a", 10, 10, 1, 0xFFABCDEF);
    draw_text(&s, &fixture_font(), "a", 10, 10, 1, 0xFFABCDEF); // twice: no accumulation
    EXPECT_EQ(at(10, 10), 0x11111111u);
    EXPECT_EQ(at(11, 10), 0x02ABCDEFu);
    EXPECT_EQ(at(16, 21), 0x54ABCDEFu); // last pixel: coverage 84
}

TEST(Text, BytesOutsideThePrintableRangeLeaveBlankCells) {
    // Each text is one byte without a glyph, then '#': the block sits in the second cell.
    const char *texts[] = {"\t#", "\x1f#", "\x7f#", "\x80#", "\xb0#", "\xff#", " #"};
    Surface s = narrow();
    for (const char *t : texts) {
        reset_page();
        draw_text(&s, &fixture_font(), t, 0, 0, 1, 0x00FFFFFF);
        EXPECT_TRUE(only_block(7, 14, 0, 12, 0xFFFFFFFF)) << static_cast<int>(t[0] & 0xff);
    }
}

TEST(Text, SizeIsClamped) {
    struct Case {
        int32_t size;
        int32_t w, h;
    };
    const Case cases[] = {{-3, 7, 12}, {0, 7, 12},  {1, 7, 12},  {2, 13, 22},
                          {3, 19, 31}, {4, 26, 42}, {5, 26, 42}, {1000, 26, 42}};
    Surface s = narrow();
    for (const Case &c : cases) {
        reset_page();
        draw_text(&s, &fixture_font(), "#", 40, 30, c.size, 0x00000001);
        EXPECT_TRUE(only_block(40, 40 + c.w, 30, 30 + c.h, 0xFF000001)) << "size " << c.size;
    }
}

TEST(Text, ClippedPixelByPixelToTheDesign) {
    struct Case {
        const char *what;
        const char *text;
        int32_t x, y;
        int32_t x0, x1, y0, y1;     // device block at scale 1.0
        int32_t wx0, wx1, wy0, wy1; // and at scale 1.5
    };
    const Case cases[] = {
        {"runs past column 1279", "##", 1270, 0, 1270, 1280, 0, 12, 1905, 1920, 0, 18},
        {"runs past row 719", "#", 0, 715, 0, 7, 715, 720, 0, 11, 1073, 1080},
        {"starts left of 0", "##", -10, 0, 0, 4, 0, 12, 0, 6, 0, 18},
        {"starts above 0", "#", 0, -5, 0, 7, 0, 7, 0, 11, 0, 11},
        {"wholly off the right", "#", 1280, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"wholly below", "#", 0, 720, 0, 0, 0, 0, 0, 0, 0, 0},
        {"far left, long text", "################", -2147483647, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Surface n = narrow();
        reset_page();
        draw_text(&n, &fixture_font(), c.text, c.x, c.y, 1, 0x00FFFFFF);
        EXPECT_TRUE(only_block(c.x0, c.x1, c.y0, c.y1, 0xFFFFFFFF)) << c.what << " at 1.0";
        Surface w = wide();
        reset_page();
        draw_text(&w, &fixture_font(), c.text, c.x, c.y, 1, 0x00FFFFFF);
        EXPECT_TRUE(only_block(c.wx0, c.wx1, c.wy0, c.wy1, 0xFFFFFFFF)) << c.what << " at 1.5";
    }
}

TEST(Text, ScaledGlyphPixelsBecomeDeviceBlocks) {
    // 'a' at design (1, 84): glyph column j lands on design column 1 + j, row i on 84 + i.
    // Device columns: design 1 -> [2, 3), 2 -> [3, 5), 3 -> [5, 6); rows: 84 -> [126, 128),
    // 85 -> [128, 129).
    Surface s = wide();
    reset_page();
    draw_text(&s, &fixture_font(), "a", 1, 84, 1, 0x00000000);
    struct Block {
        int32_t j, i;
        int32_t x0, x1, y0, y1;
    };
    const Block blocks[] = {
        {1, 0, 3, 5, 126, 128}, {2, 0, 5, 6, 126, 128},    {0, 1, 2, 3, 128, 129},
        {1, 1, 3, 5, 128, 129}, {6, 11, 11, 12, 143, 144},
    };
    for (const Block &b : blocks) {
        const uint32_t want = static_cast<uint32_t>(b.i * 7 + b.j + 1) << 24;
        for (int32_t r = b.y0; r < b.y1; ++r)
            for (int32_t c = b.x0; c < b.x1; ++c)
                EXPECT_EQ(at(c, r), want) << "glyph pixel " << b.j << ", " << b.i;
    }
    EXPECT_EQ(at(2, 126), BG); // glyph pixel (0, 0) is transparent
    EXPECT_EQ(at(2, 127), BG);
    EXPECT_EQ(at(1, 128), BG);  // left of the cell
    EXPECT_EQ(at(12, 143), BG); // right of the cell: design column 8 begins at 12
    EXPECT_EQ(at(11, 144), BG); // below the cell: design row 96 begins at 144
}

TEST(Text, CentredOnTheColumn) {
    struct Case {
        const char *text;
        int32_t x, size;
        int32_t first; // first column of the cell run
        int32_t end;
    };
    const Case cases[] = {
        {"###", 626, 1, 616, 637}, // 21 / 2 truncates to 10
        {"##", 626, 1, 619, 633},
        {"#", 0, 2, 0, 7},     // 13 / 2 = 6 left of 0: cut there
        {"###", 10, 3, 0, 39}, // -18: cut at 0
    };
    Surface s = narrow();
    for (const Case &c : cases) {
        reset_page();
        draw_text_centered(&s, &fixture_font(), c.text, c.x, 0, c.size, 0x00FFFFFF);
        EXPECT_TRUE(only_block(c.first, c.end, 0, HEIGHTS[c.size - 1], 0xFFFFFFFF))
            << c.text << " on " << c.x;
    }
}

TEST(Text, NothingDrawnWithoutItsParts) {
    Surface s = narrow();
    reset_page();
    Font parts = fixture_font();
    parts.glyphs = nullptr;
    draw_text(&s, &parts, "#", 0, 0, 1, 0);
    parts = fixture_font();
    parts.widths = nullptr;
    draw_text(&s, &parts, "#", 0, 0, 1, 0);
    draw_text_centered(&s, &parts, "#", 10, 0, 1, 0);
    parts = fixture_font();
    parts.heights = nullptr;
    draw_text(&s, &parts, "#", 0, 0, 1, 0);
    draw_text(&s, nullptr, "#", 0, 0, 1, 0);
    draw_text(nullptr, &fixture_font(), "#", 0, 0, 1, 0);
    draw_text(&s, &fixture_font(), "", 0, 0, 1, 0);
    draw_text(&s, &fixture_font(), nullptr, 0, 0, 1, 0);
    Surface blank = s;
    blank.pixels = nullptr;
    draw_text(&blank, &fixture_font(), "#", 0, 0, 1, 0);
    EXPECT_TRUE(only_block(0, 0, 0, 0, 0));
}

// The built-in glyph table against the cell layout and ink placement.
TEST(BuiltinFont, CellsAndInkPlacement) {
    struct Size {
        int32_t w, h;
        int32_t baseline;  // last row of capitals (their top is row 1)
        int32_t descender; // lowest row of descenders
    };
    const Size sizes[] = {{7, 12, 8, 10}, {13, 22, 15, 20}, {19, 31, 22, 29}, {26, 42, 30, 40}};
    ASSERT_EQ(builtin_font.glyph_count, 95);
    ASSERT_EQ(builtin_font.glyph_stride, 1092);
    for (int32_t k = 0; k < 4; ++k) {
        const Size &z = sizes[k];
        EXPECT_EQ(builtin_font.widths[k], z.w);
        EXPECT_EQ(builtin_font.heights[k], z.h);
        auto glyph = [&](char c) { return builtin_font.glyphs + (k * 95 + (c - 32)) * 1092; };
        // Rows and columns of solid ink (coverage of at least half).
        auto solid_row = [&](char c, int32_t i) {
            for (int32_t j = 0; j < z.w; ++j)
                if (glyph(c)[i * z.w + j] >= 128) return true;
            return false;
        };
        for (int32_t c = 32; c < 127; ++c)
            for (int32_t b = z.w * z.h; b < 1092; ++b)
                ASSERT_EQ(glyph(static_cast<char>(c))[b], 0)
                    << "size " << k + 1 << " '" << static_cast<char>(c) << "' byte " << b;
        for (int32_t b = 0; b < z.w * z.h; ++b)
            EXPECT_EQ(glyph(' ')[b], 0) << "space, size " << k + 1;
        for (char c : {'H', 'E', 'T'}) {
            EXPECT_FALSE(solid_row(c, 0)) << c << " size " << k + 1;
            EXPECT_TRUE(solid_row(c, 1)) << c << " size " << k + 1;
            EXPECT_TRUE(solid_row(c, z.baseline)) << c << " size " << k + 1;
            EXPECT_FALSE(solid_row(c, z.baseline + 1)) << c << " size " << k + 1;
        }
        bool ink_first = false, ink_last = false;
        for (int32_t i = 0; i < z.h; ++i) {
            ink_first |= glyph('A')[i * z.w] > 0;
            ink_last |= glyph('A')[i * z.w + z.w - 1] > 0;
        }
        EXPECT_TRUE(ink_first && ink_last) << "A spans the cell, size " << k + 1;
        // The face's descenders are a little shorter than the cell allows: they end on the
        // descender row or the one above it, never below.
        for (char c : {'g', 'p', 'q', 'y'}) {
            int32_t lowest = -1;
            for (int32_t i = 0; i < z.h; ++i)
                if (solid_row(c, i)) lowest = i;
            EXPECT_GE(lowest, z.descender - 1) << c << " size " << k + 1;
            EXPECT_LE(lowest, z.descender) << c << " size " << k + 1;
        }
    }
}

} // namespace
