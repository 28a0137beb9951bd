// The headless demo's pictures: after a minute of the shipped demo scene at 1920 x 1080 the
// final screen is a scanning screen with both traces, the PEAK and MAX markers and a waterfall
// of coloured rows, and the frame sequence holds screens of the same size.
//
// Regions are the screen's design coordinates (1280 x 720) times 1.5; colours are the screen's
// own. The demo's output folder comes from the test's environment (DEMO_OUT).
#include "emu/harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

namespace {

std::string out_dir() {
    const char *dir = std::getenv("DEMO_OUT");
    return dir != nullptr ? dir : "out";
}

// A device-pixel rectangle [x0, x1) x [y0, y1).
struct Region {
    int x0, y0, x1, y1;
};

int count_colour(const emu::Image &img, Region r, uint32_t colour) {
    int n = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) n += img.at(x, y) == colour ? 1 : 0;
    return n;
}

class DemoScreen : public testing::Test {
  protected:
    static void SetUpTestSuite() { screen = emu::read_png(out_dir() + "/screen.png"); }
    static emu::Image screen;
};
emu::Image DemoScreen::screen;

TEST_F(DemoScreen, IsTheFullHdPage) {
    EXPECT_EQ(screen.width, 1920);
    EXPECT_EQ(screen.height, 1080);
}

struct Element {
    const char *name;
    Region where;
    uint32_t colour;
};

void PrintTo(const Element &e, std::ostream *os) {
    *os << e.name;
}

class DemoElement : public DemoScreen, public testing::WithParamInterface<Element> {};

TEST_P(DemoElement, IsDrawn) {
    const Element &e = GetParam();
    ASSERT_EQ(screen.width, 1920);
    EXPECT_GT(count_colour(screen, e.where, e.colour), 0) << e.name;
}

// The graph box's inside is design (93..1159, 85..383); the header's right half holds the
// status text (right-aligned at x 1228, top at y 22, size 2); PEAK's line starts at (104, 94)
// and MAX's at (104, 124), both size 2.
INSTANTIATE_TEST_SUITE_P(
    Screen, DemoElement,
    testing::Values(Element{"status SCANNING", {1500, 33, 1842, 70}, 0xFF2BD97Cu},
                    Element{"current trace", {140, 128, 1738, 574}, 0xFF46FF6Eu},
                    Element{"max-hold trace", {140, 128, 1738, 574}, 0xFF7FE8FFu},
                    Element{"area under the trace", {140, 128, 1738, 574}, 0xFF0A3214u},
                    Element{"PEAK band", {140, 128, 1738, 574}, 0xFF5A5018u},
                    Element{"PEAK text", {156, 141, 700, 180}, 0xFFFFE24Au},
                    Element{"MAX line", {140, 128, 1738, 574}, 0xFF2A6A78u},
                    Element{"MAX text", {156, 186, 700, 225}, 0xFF7FE8FFu}),
    [](const testing::TestParamInfo<Element> &info) {
        std::string name = info.param.name;
        for (char &c : name)
            if (c == ' ' || c == '-') c = '_';
        return name;
    });

// A minute of one-second sweeps fills the waterfall's top 120 device rows (two per sweep);
// even the noise floor, 55 dB under the reference level, has a colour that is not black. Below
// the history the waterfall stays black.
TEST_F(DemoScreen, WaterfallHoldsTheHistory) {
    ASSERT_EQ(screen.width, 1920);
    for (int y : {622, 660, 700, 730}) {
        int black = 0;
        for (int x = 140; x < 1738; ++x) black += screen.at(x, y) == 0xFF000000u ? 1 : 0;
        EXPECT_EQ(black, 0) << "waterfall row " << y;
    }
    for (int y : {800, 900, 985}) {
        int black = 0;
        for (int x = 140; x < 1738; ++x) black += screen.at(x, y) == 0xFF000000u ? 1 : 0;
        EXPECT_EQ(black, 1738 - 140) << "waterfall row " << y << " below the history";
    }
}

TEST(DemoFrames, AreScreensOfTheSameSize) {
    const std::string frames = out_dir() + "/frames";
    for (const char *name : {"0001.png", "0059.png"}) {
        const emu::Image img = emu::read_png(frames + "/" + name);
        EXPECT_EQ(img.width, 1920) << name;
        EXPECT_EQ(img.height, 1080) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(frames + "/0060.png"));
}

} // namespace
