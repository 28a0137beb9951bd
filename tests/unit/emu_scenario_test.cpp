// The emulator's scenario format: what a test author writes is what the run does, and a
// mistake is refused with its line instead of silently running something else.
#include "emu/scenario.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>

namespace {

struct DurationCase {
    const char *text;
    int rc;
    int64_t us;
};

TEST(ScenarioDuration, ParsesUnitsExactly) {
    const DurationCase cases[] = {
        {"25.5s", 0, 25500000}, {"250ms", 0, 250000}, {"100us", 0, 100},
        {"42", 0, 42},          {"0.000001s", 0, 1},  {"1.5ms", 0, 1500},
        {"0.5us", -1, 0},       {"s", -1, 0},         {"", -1, 0},
        {"10min", -1, 0},       {"-1s", -1, 0},       {"1.0000001s", -1, 0},
    };
    for (const DurationCase &c : cases) {
        int64_t us = -7;
        EXPECT_EQ(emu::parse_duration_us(c.text, us), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(us, c.us) << c.text;
        }
    }
}

TEST(Scenario, ReadsEveryDirective) {
    const char *text = "# a comment line\n"
                       "clock realtime\n"
                       "clock_start 5s   # trailing comment\n"
                       "duration 60s\n"
                       "device baseband absent\n"
                       "fail pthread_create\n"
                       "at 30s signal SIGINT worker\n"
                       "at 25.5s signal SIGTERM\n"
                       "at 25.5s signal SIGUSR1 thread 3\n"
                       "\n";
    emu::Scenario s = emu::scenario_default();
    char err[128] = "";
    ASSERT_EQ(emu::scenario_parse(text, s, err, sizeof err), 0) << err;
    EXPECT_EQ(s.clock, emu::ClockMode::real_time);
    EXPECT_EQ(s.clock_start_us, 5000000);
    EXPECT_EQ(s.duration_us, 60000000);
    EXPECT_TRUE(s.fail_thread_create);
    EXPECT_FALSE(s.devices[static_cast<int>(emu::DeviceId::baseband)].present);
    EXPECT_TRUE(s.devices[static_cast<int>(emu::DeviceId::fb0)].present);
    // Sorted by time; equal times keep their order in the file.
    ASSERT_EQ(s.event_count, 3);
    EXPECT_EQ(s.events[0].at_us, 25500000);
    EXPECT_EQ(s.events[0].signo, SIGTERM);
    EXPECT_EQ(s.events[0].thread, 0);
    EXPECT_EQ(s.events[1].signo, SIGUSR1);
    EXPECT_EQ(s.events[1].thread, 3);
    EXPECT_EQ(s.events[2].at_us, 30000000);
    EXPECT_EQ(s.events[2].thread, 1);
}

TEST(Scenario, RefusesMistakesWithTheirLine) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"clock sometimes\n", "line 1: clock takes 'virtual' or 'realtime'"},
        {"\nduration soon\n", "line 2: expected one time value: duration"},
        {"device fb1 absent\n", "line 1: unknown device: fb1"},
        {"device fb0 broken\n", "line 1: unknown device setting: broken"},
        {"at 1s signal SIGNOPE\n", "line 1: unknown signal: SIGNOPE"},
        {"at 1s signal SIGTERM main extra\n", "line 1: bad thread name"},
        {"at 1s explode\n", "line 1: unknown action: explode"},
        {"at\n", "line 1: 'at' needs a time and an action"},
        {"frobnicate 3\n", "line 1: unknown directive: frobnicate"},
        {"fail everything\n", "line 1: unknown fault: everything"},
    };
    for (const auto &c : cases) {
        emu::Scenario s = emu::scenario_default();
        char err[128] = "";
        EXPECT_EQ(emu::scenario_parse(c.text, s, err, sizeof err), -1) << c.text;
        EXPECT_STREQ(err, c.error) << c.text;
    }
}

TEST(Scenario, TooManyEventsIsAnError) {
    std::string text;
    for (int i = 0; i <= emu::SCENARIO_MAX_EVENTS; ++i) text += "at 1s signal SIGTERM\n";
    emu::Scenario s = emu::scenario_default();
    char err[128] = "";
    EXPECT_EQ(emu::scenario_parse(text.c_str(), s, err, sizeof err), -1);
    EXPECT_STREQ(err, "line 65: too many events");
}

} // namespace
