// The emulator's clock and scheduler, seen through a small threaded probe program: who runs
// when, at which virtual time, and that the same scenario always gives the same run.
#include "emu/harness.h"

#include <gtest/gtest.h>

namespace {

emu::RunResult probe(const std::string &mode, const std::string &scenario = "") {
    emu::RunOptions o;
    o.program = emu::Program::probe;
    o.args = {mode};
    o.scenario = scenario;
    return emu::run_program(o);
}

struct ProbeCase {
    const char *mode;
    const char *scenario;
    std::vector<std::string> lines;
};

void PrintTo(const ProbeCase &c, std::ostream *os) {
    *os << c.mode;
}

class ProbeRun : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeRun, ThreadsTakeTurnsInVirtualTime) {
    const ProbeCase &c = GetParam();
    const emu::RunResult r = probe(c.mode, c.scenario);
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    std::vector<std::string> lines = r.stderr_lines;
    EXPECT_EQ(lines, c.lines) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ProbeRun,
    testing::Values(
        // Sleepers wake in (wake time, order of falling asleep); join waits for the worker.
        ProbeCase{"sleep",
                  "",
                  {"main tick t=20000", "worker tick t=30000", "main tick t=40000",
                   "worker tick t=60000", "main tick t=60000", "main tick t=80000",
                   "worker tick t=90000", "joined t=90000"}},
        // A mutex held across a sleep keeps the worker waiting until it is released.
        ProbeCase{"mutex", "", {"main unlocks t=50000", "worker locked t=50000", "joined t=50000"}},
        ProbeCase{"cond", "", {"main signalled t=70000", "worker woke t=70000", "joined t=70000"}},
        // Scenario signals arrive at their exact time inside the sleep and cut it short.
        ProbeCase{"signal",
                  "at 1.5s signal SIGUSR1 main\nat 2250ms signal SIGUSR1 main\n",
                  {"handler", "sleep interrupted t=1500000", "handler",
                   "nanosleep left ms 1250 t=2250000"}}),
    [](const testing::TestParamInfo<ProbeCase> &info) { return std::string(info.param.mode); });

// Until a device has a model, its paths behave as absent (the framebuffer here); a modelled one
// opens unless the scenario declares it absent; every other path is the real one.
TEST(Emulator, EmulatedPathsWithoutAModelAreAbsent) {
    const emu::RunResult r = probe("paths", "device mem absent\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.stderr_lines, (std::vector<std::string>{"/dev/fb0 opened", "/dev/baseband opened",
                                                        "/dev/remote_i2c opened", "/dev/mem ENOENT",
                                                        "/sys/class/pwm/pwmchip0/export opened",
                                                        "/dev/null opened"}));
    std::vector<std::string> opens;
    for (const emu::Event &e : r.of("open")) {
        // The descriptor's number depends on what the runner holds open.
        const size_t fd = e.text.find("-> fd ");
        opens.push_back(fd == std::string::npos ? e.text : e.text.substr(0, fd + 5));
    }
    EXPECT_EQ(opens,
              (std::vector<std::string>{"/dev/fb0 flags 0x2 -> fd", "/dev/baseband flags 0x1 -> fd",
                                        "/dev/remote_i2c flags 0x42 -> fd",
                                        "/dev/mem flags 0x2 -> ENOENT (absent)",
                                        "/sys/class/pwm/pwmchip0/export flags 0x1 -> fd"}));
}

TEST(Emulator, SameScenarioGivesTheSameEventLog) {
    const std::string scenario = "at 70ms signal SIGUSR1 main\n";
    const emu::RunResult a = probe("sleep", scenario);
    const emu::RunResult b = probe("sleep", scenario);
    ASSERT_FALSE(a.log_text.empty());
    EXPECT_EQ(a.log_text, b.log_text);
}

TEST(Emulator, StandardErrorLinesAreLoggedWithTheirTime) {
    const emu::RunResult r = probe("sleep");
    const std::vector<emu::Event> lines = r.of("stderr");
    ASSERT_EQ(lines.size(), 8u) << r.describe();
    EXPECT_EQ(lines[1].t_us, 30000);
    EXPECT_EQ(lines[1].text, "worker tick t=30000");
    const std::vector<emu::Event> exits = r.of("exit");
    ASSERT_EQ(exits.size(), 1u) << r.describe();
    EXPECT_EQ(exits[0].text, "0 (main returned)");
    EXPECT_EQ(exits[0].t_us, 90000);
}

TEST(Emulator, ScenarioDurationEndsTheRun) {
    const emu::RunResult r = probe("sleep", "duration 45ms\n");
    EXPECT_TRUE(r.scenario_ended) << r.describe();
    EXPECT_EQ(r.term_signal, SIGKILL);
    EXPECT_EQ(r.stderr_lines, (std::vector<std::string>{"main tick t=20000", "worker tick t=30000",
                                                        "main tick t=40000"}));
    EXPECT_EQ(r.of("end").at(0).t_us, 45000);
}

TEST(Emulator, BadScenarioIsRefusedWithItsLine) {
    const emu::RunResult r = probe("sleep", "clock virtual\nat 1s signal SIGNOPE main\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 125);
    ASSERT_FALSE(r.stderr_lines.empty());
    EXPECT_NE(r.stderr_lines[0].find("line 2: unknown signal: SIGNOPE"), std::string::npos)
        << r.stderr_text;
}

} // namespace

namespace {

long long time_of(const std::string &line) {
    const size_t at = line.rfind("t=");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + 2));
}

// Real-time mode (the desktop simulator's): sleeps are real, and scenario signals still arrive
// inside the named thread's sleep, at (about) their time.
TEST(Emulator, RealTimeModeDeliversSignalsInsideSleeps) {
    const emu::RunResult r = probe("signal", "clock realtime\n"
                                             "at 200ms signal SIGUSR1 main\n"
                                             "at 400ms signal SIGUSR1 main\n");
    ASSERT_TRUE(r.exited) << r.describe();
    ASSERT_EQ(r.stderr_lines.size(), 4u) << r.describe();
    EXPECT_EQ(r.stderr_lines[0], "handler");
    EXPECT_EQ(r.stderr_lines[1].rfind("sleep interrupted t=", 0), 0u) << r.stderr_lines[1];
    // The probe counts from its own start, a little after the emulator's.
    EXPECT_GT(time_of(r.stderr_lines[1]), 150000);
    EXPECT_LT(time_of(r.stderr_lines[1]), 2000000);
    const std::vector<emu::Event> signals = r.of("signal");
    ASSERT_EQ(signals.size(), 2u) << r.describe();
    EXPECT_GE(signals[0].t_us, 200000);
    EXPECT_GE(signals[1].t_us, 400000);
}

} // namespace
