// The exit gesture on the emulated goggles: PLAY held for 3 s ramps the PWM feedback from
// 400 Hz to 1500 Hz, plays the 1700 Hz burst for 100 ms, switches it off and ends the program
// with status 0; letting go or pressing another key before that switches it off and the
// program runs on. Read from the PWM writes in the event log.
#include "goggles_log.h"

#include <gtest/gtest.h>

namespace {

using goggles::pwm_texts;
using goggles::pwm_writes;
using goggles::PwmWrite;
using goggles::run;

const std::vector<std::string> INIT = {"export=7", "pwm7/enable=0", "pwm7/duty_cycle=0"};
const std::vector<std::string> START_400 = {"pwm7/period=2500000", "pwm7/duty_cycle=1250000",
                                            "pwm7/enable=1"};
const std::vector<std::string> OFF = {"pwm7/duty_cycle=0", "pwm7/enable=0"};
const std::vector<std::string> BURST_1700 = {"pwm7/period=588235", "pwm7/duty_cycle=294117",
                                             "pwm7/enable=1"};

std::vector<std::string> slice(const std::vector<std::string> &v, size_t from, size_t n) {
    if (from >= v.size()) return {};
    return std::vector<std::string>(v.begin() + static_cast<long>(from),
                                    v.begin() + static_cast<long>(std::min(v.size(), from + n)));
}

// The time of the first write of `file=text` at or after `from_us`, or -1.
int64_t first_write(const emu::RunResult &r, const std::string &file_text, int64_t from_us = 0) {
    for (const PwmWrite &w : pwm_writes(r))
        if (w.t_us >= from_us && w.file + "=" + w.text == file_text) return w.t_us;
    return -1;
}

int64_t exit_time(const emu::RunResult &r) {
    const std::vector<emu::Event> exits = r.of("exit");
    return exits.empty() ? -1 : exits.back().t_us;
}

TEST(ExitGesture, RampBurstOffAndStatusZero) {
    const emu::RunResult r = run("device baseband absent\nat 1s key press PLAY\nduration 10s\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0);
    const std::vector<std::string> texts = pwm_texts(r);
    ASSERT_GE(texts.size(), 20u) << r.describe();
    EXPECT_EQ(slice(texts, 0, 3), INIT);
    // The press starts the output at 400 Hz; the same pass already sets the ramp's 400 Hz.
    EXPECT_EQ(slice(texts, 3, 3), START_400);
    EXPECT_EQ(slice(texts, 6, 2),
              (std::vector<std::string>{"pwm7/period=2500000", "pwm7/duty_cycle=1250000"}));
    // The end: the ramp at 1500 Hz, off, the burst, off after 100 ms, off once more on the way
    // out.
    const size_t n = texts.size();
    EXPECT_EQ(slice(texts, n - 11, 11),
              (std::vector<std::string>{"pwm7/period=666666", "pwm7/duty_cycle=333333",
                                        "pwm7/duty_cycle=0", "pwm7/enable=0", BURST_1700[0],
                                        BURST_1700[1], BURST_1700[2], "pwm7/duty_cycle=0",
                                        "pwm7/enable=0", "pwm7/duty_cycle=0", "pwm7/enable=0"}))
        << r.describe();
    // Every text is plain decimal, without a newline.
    for (const PwmWrite &w : pwm_writes(r))
        EXPECT_EQ(w.text.find_first_not_of("0123456789"), std::string::npos) << w.text;

    // The ramp: 400 + e × 1100 / 3000 Hz at e ms since the press; enable only from off.
    const int64_t start = first_write(r, "pwm7/enable=1");
    const int64_t burst = first_write(r, BURST_1700[0]);
    ASSERT_GT(start, 1000000) << r.describe();
    int last_hz = 0;
    for (const PwmWrite &w : pwm_writes(r)) {
        if (w.file + "=" + w.text == BURST_1700[0]) break;
        if (w.file != "pwm7/period" || !w.on) continue;
        const int64_t e = std::min<int64_t>((w.t_us - start) / 1000, 3000);
        EXPECT_EQ(w.hz, 400 + e * 1100 / 3000) << "at " << e << " ms";
        EXPECT_GE(w.hz, last_hz);
        last_hz = w.hz;
    }
    EXPECT_EQ(last_hz, 1500);
    int enables = 0;
    for (const PwmWrite &w : pwm_writes(r)) enables += w.file == "pwm7/enable" && w.text == "1";
    EXPECT_EQ(enables, 2); // the gesture's start and the burst: only ever from off
    // The burst comes on the first pass at 3000 ms or more (a pass with PLAY down lasts 29 ms),
    // and lasts 100 ms; the program ends with it.
    EXPECT_GE(burst - start, 3000000);
    EXPECT_LT(burst - start, 3029000);
    EXPECT_EQ(first_write(r, "pwm7/enable=0", burst + 1), burst + 100000);
    EXPECT_EQ(exit_time(r), burst + 100000);
}

// The release that arrives before the ramp has reached 3000 ms switches the output off even
// after the ramp's 1499 Hz (its pass skips the progress); one pass later the gesture completes.
struct HoldCase {
    const char *name;
    const char *hold;
    bool completes;
    int last_ramp_hz;
};

void PrintTo(const HoldCase &c, std::ostream *os) {
    *os << c.name;
}

// The PWM writes made before the scene's duration ran out: the SIGTERM that ends the scene
// switches the output off once more, in rfscan's own orderly end.
std::vector<PwmWrite> writes_before_end(const emu::RunResult &r) {
    const std::vector<emu::Event> end = r.of("end");
    std::vector<PwmWrite> out;
    for (const PwmWrite &w : pwm_writes(r))
        if (end.empty() || w.t_us < end[0].t_us) out.push_back(w);
    return out;
}

class PlayHold : public testing::TestWithParam<HoldCase> {};

TEST_P(PlayHold, CancelsOrCompletes) {
    const HoldCase &c = GetParam();
    const emu::RunResult r = run(std::string("device baseband absent\nat 1s key hold PLAY ") +
                                 c.hold + "\nduration 8s\n");
    int last_ramp_hz = 0;
    for (const PwmWrite &w : pwm_writes(r))
        if (w.file == "pwm7/period" && w.text != BURST_1700[0].substr(12)) last_ramp_hz = w.hz;
    EXPECT_EQ(last_ramp_hz, c.last_ramp_hz) << r.describe();
    const std::vector<std::string> texts = pwm_texts(r);
    if (c.completes) {
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_GE(first_write(r, BURST_1700[0]), 0);
    } else {
        EXPECT_TRUE(r.scenario_ended) << r.describe();
        EXPECT_EQ(first_write(r, BURST_1700[0]), -1) << r.describe();
        // Switched off by the release, and left alone after that.
        EXPECT_EQ(slice(texts, texts.size() - 2, 2), OFF);
        ASSERT_FALSE(writes_before_end(r).empty()) << r.describe();
        EXPECT_LT(writes_before_end(r).back().t_us, 4200000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holds, PlayHold,
    testing::Values(HoldCase{"let_go_after_2_s", "2s", false, 1116},
                    HoldCase{"let_go_just_before_the_end", "3030ms", false, 1499},
                    HoldCase{"held_one_pass_longer", "3050ms", true, 1500}),
    [](const testing::TestParamInfo<HoldCase> &info) { return std::string(info.param.name); });

TEST(ExitGesture, AnotherKeyCancelsAndDoesNothingElse) {
    // The ladder goes straight from PLAY to UP, held for a second, then let go.
    const emu::RunResult r = run("device baseband absent\nat 1s key press PLAY\n"
                                 "at 2s key press UP\nat 3s key release\nduration 10500ms\n");
    ASSERT_TRUE(r.scenario_ended) << r.describe();
    const std::vector<PwmWrite> writes = writes_before_end(r);
    ASSERT_FALSE(writes.empty());
    const std::vector<std::string> texts = pwm_texts(r);
    EXPECT_EQ(slice(texts, texts.size() - 2, 2), OFF);
    // Off on the UP press's pass (the third conversion that sees it), and nothing after.
    EXPECT_GE(writes.back().t_us, 2000000);
    EXPECT_LT(writes.back().t_us, 2100000);
    EXPECT_EQ(first_write(r, BURST_1700[0]), -1);
    const std::vector<goggles::Stats> stats = goggles::stats_of(r);
    ASSERT_EQ(stats.size(), 1u) << r.describe();
    EXPECT_EQ(stats[0].level, -40);
}

// A PWM channel exported by an earlier run is prepared and used the same way; one that cannot
// be exported gives no feedback, but the gesture still ends the program (without the burst's
// 100 ms).
TEST(ExitGesture, WorksWhateverTheExport) {
    const std::string press = "device baseband absent\nat 1s key press PLAY\nduration 10s\n";
    const emu::RunResult fresh = run(press);
    const emu::RunResult busy = run("pwm export busy\n" + press);
    const emu::RunResult failed = run("pwm export fail ENODEV\n" + press);
    for (const emu::RunResult *r : {&fresh, &busy, &failed}) {
        ASSERT_TRUE(r->exited) << r->describe();
        EXPECT_EQ(r->exit_status, 0) << r->describe();
    }
    EXPECT_EQ(pwm_writes(busy)[0].result, "EBUSY");
    EXPECT_EQ(slice(pwm_texts(busy), 0, 3), INIT);
    EXPECT_EQ(pwm_texts(busy), pwm_texts(fresh));
    EXPECT_EQ(exit_time(busy), exit_time(fresh));

    EXPECT_EQ(pwm_texts(failed), std::vector<std::string>{"export=7"}) << failed.describe();
    EXPECT_EQ(exit_time(failed), exit_time(fresh) - 100000);
}

// Whatever keeps the channel from being exported, the output stays silent: neither a gesture
// let go nor one held to its end touches a PWM file. Only the way out switches it off all the
// same, duty_cycle then enable, which the missing channel refuses.
TEST(ExitGesture, ChannelThatCannotBeExportedStaysSilent) {
    const struct {
        const char *setup;
        std::vector<std::string> writes;
    } cases[] = {
        {"pwm export fail EPERM\n", {"export=7"}},
        {"pwm export fail EINVAL\n", {"export=7"}},
        {"pwm export fail EIO\n", {"export=7"}},
        {"device pwm absent\n", {}},
    };
    const std::string pwm = "/sys/class/pwm/pwmchip0/";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setup);
        const emu::RunResult r =
            run(std::string(c.setup) + "device baseband absent\nat 1s key hold PLAY 2s\n"
                                       "at 5s key press PLAY\nduration 10s\n");
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_GE(exit_time(r), 8000000);
        EXPECT_LT(exit_time(r), 8100000);
        EXPECT_EQ(pwm_texts(r), c.writes) << r.describe();
        std::vector<emu::Event> opens;
        for (const emu::Event &e : r.of("open"))
            if (e.text.rfind(pwm, 0) == 0) opens.push_back(e);
        ASSERT_EQ(opens.size(), 3u) << r.describe();
        EXPECT_EQ(opens[0].t_us, 0);
        EXPECT_EQ(opens[0].text.rfind(pwm + "export ", 0), 0u) << opens[0].text;
        const char *const off[] = {"pwm7/duty_cycle ", "pwm7/enable "};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(opens[1 + i].text.rfind(pwm + off[i], 0), 0u) << opens[1 + i].text;
            EXPECT_NE(opens[1 + i].text.find("-> ENOENT"), std::string::npos) << opens[1 + i].text;
            EXPECT_EQ(opens[1 + i].t_us, exit_time(r));
        }
    }
}

TEST(ExitGesture, KeyHeldFromTheStartEndsTheProgram) {
    const emu::RunResult r = run("device baseband absent\nat 0 key press PLAY\nduration 10s\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_GE(exit_time(r), 3100000);
    EXPECT_LT(exit_time(r), 3300000);
}

// A discarded conversion counts neither way: spoilt conversions in the middle of the hold
// neither end the press nor delay the end.
TEST(ExitGesture, DiscardedConversionsChangeNothing) {
    const std::string press = "device baseband absent\nat 1s key press PLAY\nduration 10s\n";
    const emu::RunResult plain = run(press);
    const emu::RunResult spoilt = run(press + "at 1500ms adc discard for 1s\n");
    ASSERT_TRUE(spoilt.exited) << spoilt.describe();
    EXPECT_EQ(spoilt.exit_status, 0);
    EXPECT_EQ(pwm_texts(spoilt), pwm_texts(plain));
    EXPECT_EQ(exit_time(spoilt), exit_time(plain));
}

TEST(ExitGesture, SignalDuringTheGestureSwitchesTheOutputOff) {
    const emu::RunResult r = run("device baseband absent\nat 1s key press PLAY\n"
                                 "at 2s signal SIGTERM main\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0);
    // ThreadSanitizer holds a signal's handler back until a later call into the C library: the
    // end may come up to one loop pass (29 ms with a key down) after the signal.
    EXPECT_GE(exit_time(r), 2000000);
    EXPECT_LE(exit_time(r), 2029000);
    const std::vector<std::string> texts = pwm_texts(r, 2000000);
    EXPECT_EQ(texts, OFF) << r.describe();
    EXPECT_EQ(first_write(r, BURST_1700[0]), -1);
}

// 24.86 days after boot now_ms wraps and reads negative for as long again: the gesture must
// still run, advance, complete or be cancelled. clock_start puts the run just past the wrap.
struct WrapCase {
    const char *name;
    const char *hold;
    bool completes;
};

void PrintTo(const WrapCase &c, std::ostream *os) {
    *os << c.name;
}

class AcrossTheWrap : public testing::TestWithParam<WrapCase> {};

TEST_P(AcrossTheWrap, GestureRunsAsEver) {
    const WrapCase &c = GetParam();
    const emu::RunResult r = run(std::string("clock_start 2147484s\ndevice baseband absent\n"
                                             "at 2s key hold PLAY ") +
                                 c.hold + "\nduration 8s\n");
    int last_hz = 0;
    for (const PwmWrite &w : pwm_writes(r))
        if (w.file == "pwm7/period" && w.text != BURST_1700[0].substr(12)) last_hz = w.hz;
    const std::vector<std::string> texts = pwm_texts(r);
    ASSERT_GE(texts.size(), 2u) << r.describe();
    EXPECT_EQ(slice(texts, texts.size() - 2, 2), OFF) << r.describe();
    if (c.completes) {
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(last_hz, 1500) << r.describe();
        const int64_t burst = first_write(r, BURST_1700[0]);
        EXPECT_GE(burst, 5000000) << r.describe();
        EXPECT_EQ(exit_time(r), burst + 100000);
    } else {
        EXPECT_TRUE(r.scenario_ended) << r.describe();
        EXPECT_EQ(first_write(r, BURST_1700[0]), -1) << r.describe();
        EXPECT_GT(last_hz, 700) << r.describe(); // the ramp advanced for a second
        ASSERT_FALSE(writes_before_end(r).empty()) << r.describe();
        EXPECT_LT(writes_before_end(r).back().t_us, 3100000); // off at the release, then left alone
    }
}

INSTANTIATE_TEST_SUITE_P(Holds, AcrossTheWrap,
                         testing::Values(WrapCase{"held_4_s_completes", "4s", true},
                                         WrapCase{"let_go_after_1_s", "1s", false}),
                         [](const testing::TestParamInfo<WrapCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
