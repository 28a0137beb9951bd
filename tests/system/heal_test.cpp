// Damage heals: whatever something else writes into rfscan's pages (a console, another
// program, a stray write) is gone from every page within a bound, 10 s while scanning and 30 s
// while paused, even where the screen does not change. Each case scribbles every page rfscan
// draws into (both, or the one of single-page mode) whole at a moment that matters, looks at
// each page at once (the scribble is there) and again when the bound is up: no pixel of it may
// be left on any of them, nor on the page on show. Virtual time, except one run with the
// real-time clock, where the scribble lands while the main thread may be drawing.
#include "emu/harness.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t SCRIBBLE = 0xffff00ffu; // what the emulator's scribbles write
constexpr int64_t SECOND = 1000000;

// The scribbled pixels left in a screenshot, and where the first one is.
std::string scribble_left(const emu::Image &img) {
    size_t left = 0;
    size_t first = 0;
    for (size_t i = 0; i < img.pixels.size(); ++i)
        if (img.pixels[i] == SCRIBBLE && left++ == 0) first = i;
    if (left == 0) return "";
    return std::to_string(left) + " px, the first at " + std::to_string(first % img.width) + "," +
           std::to_string(first / img.width);
}

// "25.5s" for a time in µs, as the scenario reads it.
std::string at(int64_t us) {
    return std::to_string(us) + "us";
}

// Alternating UP and DOWN short presses, one a second from `from` on, `count` of them: the
// level changes with each, a recolour frame each time.
std::string level_changes(int64_t from, int count) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += "at " + at(from + i * SECOND) + " key hold " + (i % 2 == 0 ? "UP" : "DOWN") +
             " 100ms\n";
    return s;
}

struct Case {
    const char *name;
    std::string scene;   // what happens besides the scribbles and the screenshots
    int64_t scribble_us; // both pages scribbled whole
    int64_t bound_us;    // by then no scribbled pixel may be left
    bool paused;         // no sweep may start after the scribble
    const char *level;   // a statistics line shows this level, or nullptr
    int pages = 2;       // rfscan's pages, from page 1 on: 1 when it draws into one page
};

const Case CASES[] = {
    {"scanning", "", 5 * SECOND, 10 * SECOND, false, nullptr},
    // MIDDLE pauses; paused frames come once a second and change nothing.
    {"paused", "at 3s key hold MIDDLE 100ms\n", 6 * SECOND, 30 * SECOND, true, nullptr},
    // The scribble lands between the press of UP and its release, which changes the
    // level; the level keeps changing every second until the bound is up.
    {"level_changes", level_changes(5 * SECOND, 10), 5 * SECOND + 50000, 10 * SECOND, false,
     "level -30 dBm"},
    {"scanning_real_time", "clock realtime\n", 3 * SECOND, 10 * SECOND, false, nullptr},
    // Too little video memory for three pages: every frame goes into the one page on show.
    {"single_page", "fb0 smem 16588800\n", 5 * SECOND, 10 * SECOND, false, nullptr, 1},
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class Healing : public testing::TestWithParam<Case> {};

TEST_P(Healing, ScribbledPagesAreWholeAgainWithinTheBound) {
    const Case &c = GetParam();
    const int64_t due = c.scribble_us + c.bound_us;
    // The page meter reads a whole page at every pan: not needed here, and slow under qemu-arm.
    std::string scene = c.scene + "fb0 page_meter off\n";
    std::vector<std::string> scribbled;
    std::vector<std::string> healed{"healed-shown"};
    for (int page = 1; page <= c.pages; ++page) {
        const std::string p = std::to_string(page);
        scene += "at " + at(c.scribble_us) + " fb0 scribble " + p + " 0 0 1920 1080\n";
        scene += "at " + at(c.scribble_us) + " screenshot scribbled-" + p + " page " + p + "\n";
        scene += "at " + at(due) + " screenshot healed-" + p + " page " + p + "\n";
        scribbled.push_back("scribbled-" + p);
        healed.push_back("healed-" + p);
    }
    scene += "at " + at(due) + " screenshot healed-shown\n";
    // Time to write the last pictures before the end, also in real time under qemu-arm.
    scene += "duration " + at(due + 5 * SECOND) + "\n";
    emu::RunOptions o;
    o.scenario = scene;
    o.real_timeout_s = 120;
    const emu::RunResult r = emu::run_program(o);
    ASSERT_TRUE(r.scenario_ended) << r.describe();
    ASSERT_EQ(r.of("scribble").size(), static_cast<size_t>(c.pages)) << r.describe();
    for (const emu::Event &e : r.of("scribble"))
        EXPECT_EQ(e.text.find("not written"), std::string::npos) << e.text;
    // The scribble is on every page, so that the healed shots below say something.
    for (const std::string &shot : scribbled)
        EXPECT_NE(scribble_left(r.screenshot(shot)), "") << shot;
    for (const std::string &shot : healed)
        EXPECT_EQ(scribble_left(r.screenshot(shot)), "")
            << shot << ": scribbled pixels left " << c.bound_us / SECOND << " s after";
    if (c.paused) {
        for (const emu::Event &e : r.of("ioctl")) {
            if (e.t_us >= c.scribble_us && e.t_us <= due) {
                EXPECT_EQ(e.text.find("TRIGGER"), std::string::npos)
                    << "still scanning at " << e.t_us;
            }
        }
    }
    if (c.level) {
        bool seen = false;
        for (const std::string &line : r.lines_starting("stats: "))
            seen = seen || line.find(c.level) != std::string::npos;
        EXPECT_TRUE(seen) << r.describe();
    }
    // Frames kept coming until the bound (they are what heals).
    int frames = 0;
    for (const emu::Event &e : r.of("ioctl"))
        if (e.t_us > c.scribble_us && e.t_us <= due &&
            e.text.find("FBIOPAN_DISPLAY") != std::string::npos)
            ++frames;
    EXPECT_GE(frames, 10) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(Moments, Healing, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
