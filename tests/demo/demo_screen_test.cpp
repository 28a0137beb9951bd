// The headless demo's pictures: after a minute of the shipped demo scene at 1920 x 1080 the
// final screen is a scanning screen with both traces, the PEAK and MAX markers and a waterfall
// of coloured rows, the frame sequence holds screens of the same size, and the animation holds
// one frame for each of them. After a run that rfscan ended itself by its exit gesture (which
// puts the goggles back on their own page 0) the final screen is rfscan's last frame and the
// animation holds the frames that were written.
//
// Regions are the screen's design coordinates (1280 x 720) times 1.5; colours are the screen's
// own. The demo's output folders come from the test's environment (DEMO_OUT, DEMO_GESTURE_OUT).
#include "emu/harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::string out_dir(const char *variable = "DEMO_OUT") {
    const char *dir = std::getenv(variable);
    return dir != nullptr ? dir : "out";
}

// An animated WebP as its container shows it: RIFF "WEBP", the VP8X header with the animation
// flag, the canvas size, and the frames (ANMF chunks) that follow the ANIM chunk.
struct Animation {
    bool valid = false;
    int width = 0;
    int height = 0;
    int frames = 0;
};

uint32_t le(const std::vector<unsigned char> &b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}

Animation read_animation(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), {}};
    Animation a;
    if (b.size() < 30 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 12) != "WEBP" || le(b, 4, 4) + 8 != b.size())
        return a;
    bool anim = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string tag(b.begin() + static_cast<long>(at),
                              b.begin() + static_cast<long>(at) + 4);
        const size_t size = le(b, at + 4, 4);
        if (at + 8 + size > b.size()) return a;
        if (tag == "VP8X" && size >= 10) {
            anim = (b[at + 8] & 0x02) != 0;
            a.width = static_cast<int>(le(b, at + 12, 3)) + 1;
            a.height = static_cast<int>(le(b, at + 15, 3)) + 1;
        }
        if (tag == "ANMF") ++a.frames;
        at += 8 + size + (size & 1);
    }
    a.valid = anim;
    return a;
}

int count_frames(const std::string &dir) {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        n += e.path().extension() == ".png" ? 1 : 0;
    return n;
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
// and MAX's at (104, 124), both size 2. MAX's text shares its colour with the max-hold trace,
// so it is looked for in its first word alone: under "MAX" (5640..5660 MHz) the scene's
// strongest transmitter sends -58 dBm, some 7 dB under the text, so no trace reaches it.
INSTANTIATE_TEST_SUITE_P(
    Screen, DemoElement,
    testing::Values(Element{"status SCANNING", {1500, 33, 1842, 70}, 0xFF2BD97Cu},
                    Element{"current trace", {140, 128, 1738, 574}, 0xFF46FF6Eu},
                    Element{"max-hold trace", {140, 128, 1738, 574}, 0xFF7FE8FFu},
                    Element{"area under the trace", {140, 128, 1738, 574}, 0xFF0A3214u},
                    Element{"PEAK band", {140, 128, 1738, 574}, 0xFF5A5018u},
                    Element{"PEAK text", {156, 141, 700, 180}, 0xFFFFE24Au},
                    Element{"MAX line", {140, 128, 1738, 574}, 0xFF2A6A78u},
                    Element{"MAX text", {156, 186, 216, 225}, 0xFF7FE8FFu}),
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

TEST(DemoAnimation, HoldsEveryFrame) {
    const Animation a = read_animation(out_dir() + "/run.webp");
    ASSERT_TRUE(a.valid) << "no animated WebP at " << out_dir() << "/run.webp";
    EXPECT_EQ(a.width, 1920);
    EXPECT_EQ(a.height, 1080);
    EXPECT_EQ(a.frames, 59);
}

// PLAY held from 2 s (tests/demo/gesture.keys): rfscan ends itself at about 5.2 s.
TEST(DemoGestureRun, FinalScreenIsRfscansLastFrame) {
    const std::string dir = out_dir("DEMO_GESTURE_OUT");
    const emu::Image screen = emu::read_png(dir + "/screen.png");
    ASSERT_EQ(screen.width, 1920);
    ASSERT_EQ(screen.height, 1080);
    EXPECT_GT(count_colour(screen, {1500, 33, 1842, 70}, 0xFF2BD97Cu), 0) << "no SCANNING";
    EXPECT_GT(count_colour(screen, {140, 128, 1738, 574}, 0xFF46FF6Eu), 0) << "no trace";
    // The goggles' own page 0 (the emulator's start picture) must not be it.
    EXPECT_EQ(count_colour(screen, {0, 0, 1920, 1080}, 0xFF1C2833u), 0);
}

TEST(DemoGestureRun, AnimationHoldsTheFramesWritten) {
    const std::string dir = out_dir("DEMO_GESTURE_OUT");
    const int written = count_frames(dir + "/frames");
    EXPECT_EQ(written, 5);
    const Animation a = read_animation(dir + "/run.webp");
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(a.frames, written);
}

} // namespace
