// The real rfscan under the emulated goggles: the list line for every kind of argument, the
// statistics line every 10 seconds, and the orderly end on SIGTERM and SIGINT.
#include "emu/harness.h"

#include <gtest/gtest.h>

namespace {

emu::RunResult run(std::vector<std::string> args, const std::string &scenario) {
    emu::RunOptions o;
    o.args = std::move(args);
    o.scenario = scenario;
    return emu::run_program(o);
}

struct ListCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
};

void PrintTo(const ListCase &c, std::ostream *os) {
    *os << c.name;
}

class ListLine : public testing::TestWithParam<ListCase> {};

TEST_P(ListLine, IsPrintedFirst) {
    const ListCase &c = GetParam();
    const emu::RunResult r = run(c.args, "device baseband absent\nduration 500ms\n");
    ASSERT_TRUE(r.scenario_ended) << r.describe();
    // Only the display-mode gate's one reading of the healthy goggles comes before it.
    ASSERT_GE(r.stderr_lines.size(), c.lines.size() + 1) << r.describe();
    EXPECT_EQ(r.stderr_lines[0], "mode: LT8668 B7=0x01 AD=0x00 AC=0x00");
    const auto list_end = r.stderr_lines.begin() + 1 + static_cast<long>(c.lines.size());
    const std::vector<std::string> head(r.stderr_lines.begin() + 1, list_end);
    EXPECT_EQ(head, c.lines) << r.describe();
    // The display is taken over next; no baseband in this scenario: the worker's one line
    // follows, and nothing else.
    const std::vector<std::string> tail(list_end, r.stderr_lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "fb0: 1920x1080 scale=1.50 mode=dual @1080/@2160 start_yoff=0",
                        "radio: open /dev/baseband failed (errno 2)"}))
        << r.describe();
}

const std::string DEFAULT_LIST = "list: 22 points 5640-6060 MHz";

INSTANTIATE_TEST_SUITE_P(
    Arguments, ListLine,
    testing::Values(
        ListCase{"missing", {}, {DEFAULT_LIST}}, ListCase{"empty", {""}, {DEFAULT_LIST}},
        ListCase{"good", {"5645:5945:20"}, {"list: 16 points 5645-5945 MHz"}},
        ListCase{"extra_args_ignored", {"5600:5700:20", "x"}, {"list: 6 points 5600-5700 MHz"}},
        ListCase{"bad",
                 {"5600:5700:30"},
                 {"args: bad list \"5600:5700:30\" - using the default", DEFAULT_LIST}},
        ListCase{"overflow",
                 {"400:4294967696:1"},
                 {"args: bad list \"400:4294967696:1\" - using the default", DEFAULT_LIST}}),
    [](const testing::TestParamInfo<ListCase> &info) { return std::string(info.param.name); });

class OrderlyEnd : public testing::TestWithParam<const char *> {};

TEST_P(OrderlyEnd, StatisticsEveryTenSecondsThenExitZero) {
    const std::string sig = GetParam();
    const emu::RunResult r = run({}, "device baseband absent\nat 25.5s signal " + sig + " main\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();

    std::vector<emu::Event> stats;
    for (const emu::Event &e : r.of("stderr"))
        if (e.text.rfind("stats: ", 0) == 0) stats.push_back(e);
    ASSERT_EQ(stats.size(), 2u) << r.describe();
    EXPECT_EQ(stats[0].t_us, 10000000);
    EXPECT_EQ(stats[1].t_us, 20000000);
    // No baseband, no sweeps and no keys: one frame per second of the clock, the first one at
    // once and one more when the worker publishes "no baseband device" (7).
    EXPECT_EQ(stats[0].text, "stats: sweeps 0 (timeouts 0 errors 0) status 7 state 1 max_rpc 0 ms"
                             " | frames 12 avg 0 max 0 ms | level -40 dBm");
    EXPECT_EQ(stats[1].text, "stats: sweeps 0 (timeouts 0 errors 0) status 7 state 1 max_rpc 0 ms"
                             " | frames 10 avg 0 max 0 ms | level -40 dBm");

    const std::vector<emu::Event> exits = r.of("exit");
    ASSERT_EQ(exits.size(), 1u) << r.describe();
    EXPECT_EQ(exits[0].t_us, 25500000);
    EXPECT_EQ(exits[0].text, "0");
}

INSTANTIATE_TEST_SUITE_P(Signals, OrderlyEnd, testing::Values("SIGTERM", "SIGINT"));

TEST(Startup, SameScenarioGivesTheSameEventLog) {
    const std::string scenario = "at 25.5s signal SIGTERM main\n";
    const emu::RunResult a = run({"5645:5945:20"}, scenario);
    const emu::RunResult b = run({"5645:5945:20"}, scenario);
    ASSERT_TRUE(a.exited) << a.describe();
    EXPECT_EQ(a.log_text, b.log_text);
}

} // namespace
