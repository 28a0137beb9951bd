// The goggles' buttons under the real program: short presses of UP and DOWN move the reference
// level in 10 dB steps between 0 and -80 dBm, a press held longer does nothing, MIDDLE pauses
// and resumes the scan, the ladder's band edges, and a program without its ADC that runs on.
#include "goggles_log.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace {

using goggles::run;
using goggles::Stats;
using goggles::stats_of;

// Short presses, 200 ms each and 600 ms apart from 1 s on.
std::string presses(const std::vector<const char *> &keys, const char *hold = "200ms") {
    std::string s;
    int64_t at_ms = 1000;
    for (const char *k : keys) {
        s += "at " + std::to_string(at_ms) + "ms key hold " + k + " " + hold + "\n";
        at_ms += 600;
    }
    return s;
}

struct LevelCase {
    const char *name;
    std::string script;
    int level; // dBm in the statistics line at 10 s
};

void PrintTo(const LevelCase &c, std::ostream *os) {
    *os << c.name;
}

class ReferenceLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(ReferenceLevel, InTheStatisticsLine) {
    const LevelCase &c = GetParam();
    const emu::RunResult r = run("device baseband absent\nduration 10500ms\n" + c.script);
    const std::vector<Stats> stats = stats_of(r);
    ASSERT_EQ(stats.size(), 1u) << r.describe();
    EXPECT_EQ(stats[0].level, c.level) << r.describe();
    EXPECT_EQ(stats[0].status, 7); // no baseband in these runs; keys never pause it
}

INSTANTIATE_TEST_SUITE_P(
    Presses, ReferenceLevel,
    testing::Values(
        LevelCase{"no_key", "", -40}, LevelCase{"one_up", presses({"UP"}), -30},
        LevelCase{"four_ups_reach_0", presses({"UP", "UP", "UP", "UP"}), 0},
        LevelCase{"a_fifth_up_stays_at_0", presses({"UP", "UP", "UP", "UP", "UP"}), 0},
        LevelCase{"four_downs_reach_minus_80", presses({"DOWN", "DOWN", "DOWN", "DOWN"}), -80},
        LevelCase{"more_downs_stay_at_minus_80",
                  presses({"DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "DOWN"}), -80},
        LevelCase{"up_then_two_downs", presses({"UP", "DOWN", "DOWN"}), -50},
        LevelCase{"back_up_from_the_bottom",
                  presses({"DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "UP"}), -70},
        LevelCase{"keys_without_a_reaction", presses({"2", "3", "5", "7"}), -40},
        // A pass with a key down lasts 29 ms, so the held times the program can measure around
        // its 450 ms limit are 446 ms (still a short press) and 475 ms (too long).
        LevelCase{"released_within_450_ms", presses({"UP"}, "470ms"), -30},
        LevelCase{"released_after_450_ms", presses({"UP"}, "480ms"), -40},
        LevelCase{"held_for_seconds", presses({"DOWN"}, "3s"), -40}),
    [](const testing::TestParamInfo<LevelCase> &info) { return std::string(info.param.name); });

// Frames drawn up to the first statistics line (10 s, or the first pass after it).
int frames_at_10s(const emu::RunResult &r) {
    for (const emu::Event &e : r.of("stderr")) {
        const size_t at = e.text.find("| frames ");
        if (at != std::string::npos) return std::stoi(e.text.substr(at + 9));
    }
    return -1;
}

// A level change forces a frame; a press at the bound changes nothing and forces none.
TEST(Keys, PressAtTheBoundForcesNoFrame) {
    const std::string base = "device baseband absent\nduration 10500ms\n";
    const emu::RunResult none = run(base);
    const emu::RunResult four = run(base + presses({"UP", "UP", "UP", "UP"}));
    const emu::RunResult five = run(base + presses({"UP", "UP", "UP", "UP", "UP"}));
    ASSERT_GT(frames_at_10s(none), 0) << none.describe();
    EXPECT_EQ(frames_at_10s(four), frames_at_10s(none) + 4) << four.describe();
    EXPECT_EQ(frames_at_10s(five), frames_at_10s(four)) << five.describe();
}

TEST(Keys, MiddlePausesAndResumesTheScan) {
    const emu::RunResult r = run("duration 20500ms\nat 1s key hold MIDDLE 200ms\n"
                                 "at 11s key hold MIDDLE 200ms\n");
    const std::vector<Stats> stats = stats_of(r);
    ASSERT_EQ(stats.size(), 2u) << r.describe();
    EXPECT_EQ(stats[0].status, 2) << r.describe();
    EXPECT_EQ(stats[1].status, 1) << r.describe();
    EXPECT_EQ(stats[0].level, -40);
    // No sweep is started while paused (the one under way at the press may finish).
    std::vector<int64_t> triggers;
    for (const emu::Event &e : r.of("ioctl"))
        if (e.text.find(" TRIGGER ") != std::string::npos) triggers.push_back(e.t_us);
    int during = 0, after = 0;
    for (int64_t t : triggers) {
        during += t > 2300000 && t < 11000000;
        after += t > 11300000;
    }
    EXPECT_EQ(during, 0) << r.describe();
    EXPECT_GE(after, 8) << r.describe();
    // Once that sweep is stored, the paused worker only asks for the status, every 100 ms (plus
    // the device's 1 ms), until the second press.
    std::vector<emu::Event> paused;
    for (const emu::Event &e : r.of("ioctl"))
        if (e.text.rfind("baseband ", 0) == 0 && e.t_us > 2300000 && e.t_us < 11000000)
            paused.push_back(e);
    ASSERT_GE(paused.size(), 80u) << r.describe();
    for (size_t i = 0; i < paused.size(); ++i) {
        EXPECT_NE(paused[i].text.find(" STATUS -> 0 state 1 rssi 0"), std::string::npos)
            << paused[i].text;
        if (i > 0) {
            EXPECT_EQ(paused[i].t_us - paused[i - 1].t_us, 101000) << paused[i].t_us;
        }
    }
}

// Ladder voltages around the edges of PLAY's band (300..499 mV), without noise: a press of
// PLAY shows as the gesture's first 400 Hz.
TEST(Keys, LadderBandEdges) {
    const struct {
        int mv;
        bool play;
    } cases[] = {{299, false}, {300, true}, {499, true}, {502, false}, {0, false}};
    for (const auto &c : cases) {
        const emu::RunResult r =
            run("device baseband absent\nadc noise 0\nduration 2s\nat 1s adc level " +
                std::to_string(c.mv) + "\n");
        ASSERT_TRUE(r.scenario_ended) << r.describe();
        bool started = false;
        for (const goggles::PwmWrite &w : goggles::pwm_writes(r))
            started = started || (w.file == "pwm7/period" && w.text == "2500000");
        EXPECT_EQ(started, c.play) << c.mv << " mV\n" << r.describe();
    }
}

TEST(Keys, WithoutTheAdcTheProgramRunsOnUntilASignal) {
    const emu::RunResult r = run("device mem absent\ndevice baseband absent\n"
                                 "at 1s key hold PLAY 4s\nat 15s signal SIGTERM main\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.of("exit").back().t_us, 15000000);
    EXPECT_EQ(r.lines_starting("keys: "),
              std::vector<std::string>{"keys: ADC open fail (exit gesture dead)"});
    // The output is prepared at the start and switched off by the signal, nothing between.
    EXPECT_EQ(goggles::pwm_texts(r, 1, 15000000), std::vector<std::string>{}) << r.describe();
    EXPECT_EQ(goggles::pwm_texts(r, 15000000),
              (std::vector<std::string>{"pwm7/duty_cycle=0", "pwm7/enable=0"}));
    EXPECT_EQ(stats_of(r).at(0).level, -40);
}

} // namespace

namespace {

// In real time the register page follows the wall clock: the converter sees the key script at
// the end of every sleep, UP moves the level, and holding PLAY still ends the program after
// its burst. UP goes down once the start's frames are drawn (under qemu-arm a frame takes a
// few hundred ms, and a press that comes and goes within one is never seen) and between the
// frames of the clock's seconds, for long enough to be seen and short enough for a short
// press.
TEST(Keys, ButtonsWorkOnTheRealTimeClock) {
    const emu::RunResult r = run("clock realtime\ndevice baseband absent\n"
                                 "at 1300ms key hold UP 350ms\nat 1800ms key press PLAY\n"
                                 "at 3s screenshot after_up\nduration 10s\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0);
    // The level scale's labels (left of the graph, and nothing else there) read as in the
    // reference picture of the level at -30 dBm.
    const emu::Image shown = r.screenshot("after_up");
    const emu::Image up =
        emu::read_png(std::string(RFSCAN_SOURCE_DIR) + "/tests/golden/level_up.png");
    ASSERT_EQ(shown.width, up.width);
    ASSERT_EQ(shown.height, up.height);
    int differing = 0;
    for (int y = 110; y < 590; ++y)
        for (int x = 0; x < 139; ++x) differing += shown.at(x, y) != up.at(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0) << "the level scale does not read -30 dBm at the top";
    const int64_t end = r.of("exit").back().t_us;
    EXPECT_GT(end, 4800000);
    EXPECT_LT(end, 7000000);
    const std::vector<std::string> texts = goggles::pwm_texts(r);
    const std::vector<std::string> burst = {"pwm7/period=588235", "pwm7/duty_cycle=294117",
                                            "pwm7/enable=1", "pwm7/duty_cycle=0", "pwm7/enable=0"};
    EXPECT_NE(std::search(texts.begin(), texts.end(), burst.begin(), burst.end()), texts.end())
        << r.describe();
}

} // namespace
