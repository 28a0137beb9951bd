// The real rfscan against the emulated baseband: a healthy scan, then every outcome of a sweep
// cycle as the pilot and the event log see it — the "radio:" lines, the exchanges, the pauses
// between them and the counters and status of the statistics line.
#include "emu/harness.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

emu::RunResult run(const std::string &scenario, std::vector<std::string> args = {}) {
    emu::RunOptions o;
    o.args = std::move(args);
    o.scenario = scenario;
    return emu::run_program(o);
}

struct Stats {
    int64_t t_us = 0;
    int sweeps = -1;
    int timeouts = -1;
    int errors = -1;
    int status = -1;
    int state = -1;
    int max_rpc = -1;
};

std::vector<Stats> stats_of(const emu::RunResult &r) {
    std::vector<Stats> out;
    for (const emu::Event &e : r.of("stderr")) {
        Stats s;
        s.t_us = e.t_us;
        if (std::sscanf(e.text.c_str(),
                        "stats: sweeps %d (timeouts %d errors %d) status %d state %d max_rpc %d ms",
                        &s.sweeps, &s.timeouts, &s.errors, &s.status, &s.state, &s.max_rpc) == 6)
            out.push_back(s);
    }
    return out;
}

// The stats line printed at `t_us`, or an empty record.
Stats stats_at(const emu::RunResult &r, int64_t t_us) {
    for (const Stats &s : stats_of(r))
        if (s.t_us == t_us) return s;
    return Stats{};
}

// The first stats line at or after `t_us` (a key pressed in the run can delay the line by a few
// ms), or an empty record.
Stats stats_from(const emu::RunResult &r, int64_t t_us) {
    for (const Stats &s : stats_of(r))
        if (s.t_us >= t_us) return s;
    return Stats{};
}

// Baseband exchanges whose decoded text (after "baseband fd N ") contains `what`.
std::vector<emu::Event> exchanges(const emu::RunResult &r, const std::string &what = "") {
    std::vector<emu::Event> out;
    for (const emu::Event &e : r.of("ioctl"))
        if (e.text.rfind("baseband ", 0) == 0 && e.text.find(what) != std::string::npos)
            out.push_back(e);
    return out;
}

// The radio lines after the worker's start line.
std::vector<std::string> radio_lines(const emu::RunResult &r) {
    std::vector<std::string> out = r.lines_starting("radio: ");
    if (!out.empty() && out[0].find(" points, expected sweep ~") != std::string::npos)
        out.erase(out.begin());
    return out;
}

// The first event at or after `t_us` (after `skip` such events) of a kind containing `what`.
const emu::Event *first_after(const emu::RunResult &r, int64_t t_us, const std::string &kind,
                              const std::string &what) {
    for (const emu::Event &e : r.events)
        if (e.t_us >= t_us && e.kind == kind && e.text.find(what) != std::string::npos) return &e;
    return nullptr;
}

const emu::Event *stderr_line(const emu::RunResult &r, const std::string &prefix) {
    for (const emu::Event &e : r.events)
        if (e.kind == "stderr" && e.text.rfind(prefix, 0) == 0) return &e;
    return nullptr;
}

// ---- a healthy scan ----------------------------------------------------------------------------

TEST(Radio, DefaultScanSweepsAboutOncePerSecond) {
    const emu::RunResult r = run("duration 30500ms\n");
    ASSERT_TRUE(r.scenario_ended) << r.describe();
    EXPECT_EQ(r.lines_starting("radio: "),
              std::vector<std::string>{"radio: 22 points, expected sweep ~888 ms"});
    const std::vector<Stats> stats = stats_of(r);
    ASSERT_EQ(stats.size(), 3u) << r.describe();
    int before = 0;
    for (const Stats &s : stats) {
        // A sweep of 22 points takes about 0.9 s, then the worker rests 100 ms.
        EXPECT_GE(s.sweeps - before, 9) << "at " << s.t_us;
        EXPECT_LE(s.sweeps - before, 11) << "at " << s.t_us;
        before = s.sweeps;
        EXPECT_EQ(s.timeouts, 0);
        EXPECT_EQ(s.errors, 0);
        EXPECT_EQ(s.status, 1);
        EXPECT_EQ(s.state, 1);
    }
    // Every exchange was well formed: the device refused none.
    for (const char *refusal : {"EINVAL", "EFAULT"})
        EXPECT_TRUE(exchanges(r, refusal).empty()) << r.describe();
    int results = 0;
    for (const emu::Event &e : exchanges(r, "RESULT -> 0 result 0 n 22 levels "))
        results += e.t_us < stats.back().t_us;
    EXPECT_EQ(results, stats.back().sweeps);
}

TEST(Radio, TriggerCarriesThePlanInKilohertz) {
    const emu::RunResult r = run("duration 2s\n", {"5645:5945:20"});
    const std::vector<emu::Event> triggers = exchanges(r, "TRIGGER ");
    ASSERT_FALSE(triggers.empty()) << r.describe();
    EXPECT_NE(triggers[0].text.find("TRIGGER n 16 freq 5645000 5665000 5685000 5705000 5725000 "
                                    "5745000 5765000 5785000 5805000 5825000 5845000 5865000 "
                                    "5885000 5905000 5925000 5945000 -> 0 result 0 sweep 1"),
              std::string::npos)
        << triggers[0].text;
    EXPECT_FALSE(exchanges(r, "RESULT -> 0 result 0 n 16 levels ").empty()) << r.describe();
}

// Status, live table, trigger, polls every 15 ms until the count drops, result, 100 ms rest.
TEST(Radio, OneCycleFollowsTheCommandOrder) {
    const emu::RunResult r = run("duration 1200ms\nbaseband jitter 0\n");
    std::vector<std::string> subs;
    std::vector<int64_t> times;
    for (const emu::Event &e : exchanges(r)) {
        std::istringstream words(e.text);
        std::string baseband, fd, n, sub;
        words >> baseband >> fd >> n >> sub;
        subs.push_back(sub);
        times.push_back(e.t_us);
    }
    ASSERT_GE(subs.size(), 6u) << r.describe();
    EXPECT_EQ(subs[0], "STATUS");
    EXPECT_EQ(subs[1], "LIVE_TABLE");
    EXPECT_EQ(subs[2], "TRIGGER");
    size_t result = 3;
    while (result < subs.size() && subs[result] == "LIVE_TABLE") ++result;
    ASSERT_LT(result, subs.size()) << r.describe();
    EXPECT_EQ(subs[result], "RESULT");
    // The first poll follows the trigger at once; later ones 15 ms after the previous reply
    // (each exchange takes the device's 1 ms).
    EXPECT_EQ(times[3] - times[2], 1000);
    for (size_t i = 4; i < result; ++i) EXPECT_EQ(times[i] - times[i - 1], 16000) << i;
    // Sweep of 22 points: 5 ms to start, 39 ms a point, 30 ms more; the trigger's reply came
    // at 3 ms, so the table drops at 896 ms and the first poll to see it is the next one.
    EXPECT_GE(times[result - 1], 896000);
    EXPECT_LT(times[result - 1], 896000 + 16000);
    EXPECT_EQ(times[result] - times[result - 1], 1000);
    ASSERT_GT(subs.size(), result + 1);
    EXPECT_EQ(subs[result + 1], "STATUS");
    EXPECT_EQ(times[result + 1] - times[result], 101000);
}

// The plan's size sets the worker's start line (39 ms a point plus 30 ms) and, with the table
// holding N before the trigger so that the count cannot tell the end, how long the worker waits
// from the trigger: 41 ms a point plus 180 ms.
struct PlanSize {
    const char *name;
    std::vector<std::string> args;
    int points;
    const char *start_line;
    int64_t deadline_us;
    int min_sweeps_at_10s;
    int max_sweeps_at_10s;
};

void PrintTo(const PlanSize &c, std::ostream *os) {
    *os << c.name;
}

class TableAlreadyAtN : public testing::TestWithParam<PlanSize> {};

TEST_P(TableAlreadyAtN, IsWaitedOutByTheDeadline) {
    const PlanSize &c = GetParam();
    const emu::RunResult r =
        run("duration 10500ms\nbaseband idle_count " + std::to_string(c.points) + "\n", c.args);
    EXPECT_EQ(r.lines_starting("radio: "), std::vector<std::string>{c.start_line}) << r.describe();
    const std::vector<emu::Event> triggers = exchanges(r, "TRIGGER n " + std::to_string(c.points));
    const std::vector<emu::Event> results = exchanges(r, "RESULT ");
    ASSERT_GE(triggers.size(), 2u) << r.describe();
    ASSERT_GE(results.size(), 2u) << r.describe();
    for (size_t i = 0; i < 2; ++i) {
        // t_trig is taken before the trigger's 1 ms; the deciding poll's reply comes at or after
        // the deadline from it, the result 1 ms later.
        const int64_t wait = results[i].t_us - (triggers[i].t_us - 1000);
        EXPECT_GE(wait, c.deadline_us + 1000) << i;
        EXPECT_LT(wait, c.deadline_us + 1000 + 16000) << i;
    }
    const Stats s = stats_at(r, 10000000);
    EXPECT_EQ(s.timeouts, 0) << r.describe();
    EXPECT_EQ(s.errors, 0);
    EXPECT_EQ(s.status, 1);
    EXPECT_GE(s.sweeps, c.min_sweeps_at_10s);
    EXPECT_LE(s.sweeps, c.max_sweeps_at_10s);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, TableAlreadyAtN,
    testing::Values(
        PlanSize{
            "default_22_points", {}, 22, "radio: 22 points, expected sweep ~888 ms", 1082000, 7, 9},
        PlanSize{"16_points",
                 {"5645:5945:20"},
                 16,
                 "radio: 16 points, expected sweep ~654 ms",
                 836000,
                 9,
                 11},
        PlanSize{"2_points",
                 {"5640:5660:20"},
                 2,
                 "radio: 2 points, expected sweep ~108 ms",
                 262000,
                 24,
                 28}),
    [](const testing::TestParamInfo<PlanSize> &info) { return std::string(info.param.name); });

// A trigger whose sweep never shows in the table is polled every 15 ms (plus the device's
// 1 ms) and given up at the first look 4 s or more after it.
TEST(Radio, UnstartedSweepIsGivenUpAfterFourSeconds) {
    const emu::RunResult r = run("duration 6s\nat 500ms baseband no_start times 1\n");
    const emu::Event *late = stderr_line(r, "radio: sweep not finished (started 0, ret 0)");
    ASSERT_NE(late, nullptr) << r.describe();
    int64_t trigger_us = -1;
    for (const emu::Event &e : exchanges(r, "TRIGGER "))
        if (e.t_us < late->t_us) trigger_us = e.t_us;
    ASSERT_GT(trigger_us, 0) << r.describe();
    const int64_t t_trig = trigger_us - 1000;
    EXPECT_GE(late->t_us - t_trig, 4000000);
    EXPECT_LT(late->t_us - t_trig, 4000000 + 16000);
    std::vector<int64_t> polls;
    for (const emu::Event &e : exchanges(r, "LIVE_TABLE"))
        if (e.t_us > trigger_us && e.t_us < late->t_us) polls.push_back(e.t_us);
    ASSERT_GE(polls.size(), 200u) << r.describe();
    EXPECT_EQ(polls.front() - trigger_us, 1000);
    for (size_t i = 1; i < polls.size(); ++i) EXPECT_EQ(polls[i] - polls[i - 1], 16000) << i;
    EXPECT_LT(polls.back() - t_trig, 4000000);
    // Nothing but the wait's polls between the trigger and the verdict, no result query.
    for (const emu::Event &e : exchanges(r)) {
        if (e.t_us > trigger_us && e.t_us <= late->t_us) {
            EXPECT_NE(e.text.find(" LIVE_TABLE -> 0 count 0"), std::string::npos) << e.text;
        }
    }
}

// ---- one cycle's outcome each ------------------------------------------------------------------

struct Outcome {
    const char *name;
    const char *scenario;
    std::vector<std::string> lines; // "radio:" lines after the start line
    const char *rest_from;          // the log event (stderr line or exchange) the rest starts at
    int64_t rest_us;                // from it to the next status reply: the rest and 1 ms
    int timeouts;                   // counters and status at 20 s
    int errors;
    int status;
};

void PrintTo(const Outcome &c, std::ostream *os) {
    *os << c.name;
}

class CycleOutcome : public testing::TestWithParam<Outcome> {};

TEST_P(CycleOutcome, LineCounterStatusAndRest) {
    const Outcome &c = GetParam();
    const emu::RunResult r = run(std::string("duration 20500ms\n") + c.scenario);
    ASSERT_TRUE(r.scenario_ended) << r.describe();
    EXPECT_EQ(radio_lines(r), c.lines) << r.describe();

    const Stats s = stats_at(r, 20000000);
    EXPECT_EQ(s.timeouts, c.timeouts) << r.describe();
    EXPECT_EQ(s.errors, c.errors);
    EXPECT_EQ(s.status, c.status);

    if (c.rest_us > 0) {
        const emu::Event *from = nullptr;
        if (c.lines.empty()) {
            from = first_after(r, 0, "ioctl", c.rest_from);
        } else {
            const emu::Event *line = stderr_line(r, c.lines.back());
            ASSERT_NE(line, nullptr);
            from = first_after(r, line->t_us, line->text == c.rest_from ? "stderr" : "ioctl",
                               c.rest_from);
        }
        ASSERT_NE(from, nullptr) << r.describe();
        const emu::Event *next = first_after(r, from->t_us + 1, "ioctl", " STATUS ");
        ASSERT_NE(next, nullptr) << r.describe();
        EXPECT_EQ(next->t_us - from->t_us, c.rest_us) << "from " << from->text;
        // Nothing else is sent during the rest.
        const std::vector<emu::Event> between = exchanges(r);
        for (const emu::Event &e : between)
            EXPECT_FALSE(e.t_us > from->t_us && e.t_us < next->t_us) << e.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CycleOutcome,
    testing::Values(
        Outcome{"status_query_failed",
                "at 500ms baseband fail status EIO times 1\n",
                {"radio: status ioctl failed (errno 5)"},
                "radio: status ioctl failed (errno 5)",
                501000,
                0,
                1,
                1},
        Outcome{"live_table_failed",
                "at 500ms baseband fail live ENODEV times 1\n",
                {"radio: live table ioctl failed (errno 19)"},
                "radio: live table ioctl failed (errno 19)",
                501000,
                0,
                1,
                1},
        Outcome{"trigger_ioctl_failed",
                "at 500ms baseband fail trigger EBUSY times 1\n",
                {"radio: trigger failed (ret -1, result 5)"},
                "radio: trigger failed (ret -1, result 5)",
                501000,
                0,
                1,
                1},
        Outcome{"trigger_refused",
                "at 500ms baseband refuse trigger times 1\n",
                {"radio: trigger failed (ret 0, result 5)"},
                "radio: trigger failed (ret 0, result 5)",
                501000,
                0,
                1,
                1},
        Outcome{"sweep_never_started",
                "at 500ms baseband no_start times 1\n",
                {"radio: sweep not finished (started 0, ret 0)"},
                "radio: sweep not finished (started 0, ret 0)",
                301000,
                1,
                0,
                1},
        Outcome{"poll_failed_during_sweep",
                "at 500ms baseband fail poll EIO times 1\n",
                {"radio: sweep not finished (started 1, ret -1)"},
                "radio: sweep not finished (started 1, ret -1)",
                301000,
                1,
                0,
                1},
        // Back after 7 s: the watch sees the count change, then the worker rests 300 ms.
        Outcome{"table_stuck_for_a_while",
                "at 500ms baseband stuck for 7s\n",
                {"radio: sweep not finished (started 1, ret 0)"},
                "LIVE_TABLE -> 0 count 0",
                301000,
                1,
                0,
                1},
        Outcome{"table_stuck_for_ever",
                "at 500ms baseband stuck\n",
                {"radio: sweep not finished (started 1, ret 0)",
                 "radio: table never came back - STUCK, no further sweeps"},
                "",
                0,
                1,
                0,
                6},
        Outcome{"result_short_of_points",
                "at 0 baseband result count 21 times 1\n",
                {"radio: bad result (ret 0, result 0, n 21)"},
                "radio: bad result (ret 0, result 0, n 21)",
                301000,
                0,
                1,
                1},
        Outcome{"result_byte_not_zero",
                "at 0 baseband result code 1 times 1\n",
                {"radio: bad result (ret 0, result 1, n 22)"},
                "radio: bad result (ret 0, result 1, n 22)",
                301000,
                0,
                1,
                1},
        Outcome{"level_above_20",
                "at 0 baseband result level 3 21 times 1\n",
                {"radio: bad result (ret 0, result 0, n 22)"},
                "radio: bad result (ret 0, result 0, n 22)",
                301000,
                0,
                1,
                1},
        Outcome{"level_below_minus_150",
                "at 0 baseband result level 21 -151 times 1\n",
                {"radio: bad result (ret 0, result 0, n 22)"},
                "radio: bad result (ret 0, result 0, n 22)",
                301000,
                0,
                1,
                1},
        // The query's own sub-command stays in byte 8 when the ioctl fails.
        Outcome{"result_query_failed",
                "at 0 baseband fail result EIO times 1\n",
                {"radio: bad result (ret -1, result 6, n -1)"},
                "radio: bad result (ret -1, result 6, n -1)",
                301000,
                0,
                1,
                1},
        Outcome{"levels_at_both_limits_stored",
                "at 0 baseband result level 3 20 times 1\nat 0 baseband result level 4 -150 "
                "times 1\n",
                {},
                "RESULT -> 0 result 0 n 22 levels ",
                101000,
                0,
                0,
                1}),
    [](const testing::TestParamInfo<Outcome> &info) { return std::string(info.param.name); });

// Final whatever the user does: pausing and resuming afterwards sends nothing either.
TEST(Radio, StuckBasebandIsLeftAlone) {
    const emu::RunResult r = run("duration 30500ms\nat 500ms baseband stuck\n"
                                 "at 12s key hold MIDDLE 200ms\nat 21s key hold MIDDLE 200ms\n");
    const emu::Event *late = stderr_line(r, "radio: sweep not finished (started 1, ret 0)");
    const emu::Event *stuck = stderr_line(r, "radio: table never came back - STUCK");
    ASSERT_NE(late, nullptr) << r.describe();
    ASSERT_NE(stuck, nullptr) << r.describe();
    // The trigger came at 2 ms; 4 s later the wait gives up; the watch polls for 6 s more.
    EXPECT_GE(late->t_us, 4002000);
    EXPECT_LT(late->t_us, 4002000 + 17000);
    EXPECT_GE(stuck->t_us - late->t_us, 6000000);
    EXPECT_LT(stuck->t_us - late->t_us, 6000000 + 51000);
    // The watch polls every 50 ms (plus the device's 1 ms).
    std::vector<int64_t> watch;
    for (const emu::Event &e : exchanges(r, "LIVE_TABLE"))
        if (e.t_us > late->t_us) watch.push_back(e.t_us);
    ASSERT_GE(watch.size(), 100u);
    for (size_t i = 1; i < watch.size(); ++i) EXPECT_EQ(watch[i] - watch[i - 1], 51000) << i;
    // Nothing at all is sent after the verdict.
    for (const emu::Event &e : exchanges(r)) EXPECT_LE(e.t_us, stuck->t_us) << e.text;
    EXPECT_EQ(stats_from(r, 20000000).status, 6);
    EXPECT_EQ(stats_from(r, 30000000).status, 6);
    EXPECT_EQ(stats_from(r, 30000000).timeouts, 1);
}

// ---- faults that last: the status the statistics line shows ------------------------------------

struct Lasting {
    const char *name;
    const char *scenario;
    int status_at_10s;
};

void PrintTo(const Lasting &c, std::ostream *os) {
    *os << c.name;
}

class LastingFault : public testing::TestWithParam<Lasting> {};

TEST_P(LastingFault, ShowsInTheStatusThenClears) {
    const Lasting &c = GetParam();
    const emu::RunResult r = run(std::string("duration 20500ms\n") + c.scenario);
    const Stats at10 = stats_at(r, 10000000);
    const Stats at20 = stats_at(r, 20000000);
    EXPECT_EQ(at10.status, c.status_at_10s) << r.describe();
    EXPECT_EQ(at20.status, 1) << r.describe();
    EXPECT_GT(at20.sweeps, at10.sweeps);
    // Every failure is counted once and reported once.
    EXPECT_EQ(at20.errors + at20.timeouts, static_cast<int>(radio_lines(r).size())) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LastingFault,
    testing::Values(Lasting{"status_query", "at 8500ms baseband fail status EIO for 3s\n", 4},
                    Lasting{"live_table", "at 8500ms baseband fail live EIO for 3s\n", 4},
                    Lasting{"trigger", "at 8500ms baseband fail trigger EIO for 3s\n", 4},
                    Lasting{"refused", "at 8500ms baseband refuse trigger for 3s\n", 4},
                    Lasting{"never_starts", "at 4s baseband no_start for 8s\n", 5},
                    Lasting{"polls", "at 8500ms baseband fail poll EIO for 3s\n", 5},
                    // A rejected result leaves the status of the sweep before it.
                    Lasting{"bad_results", "at 4s baseband result code 9 for 8s\n", 1}),
    [](const testing::TestParamInfo<Lasting> &info) { return std::string(info.param.name); });

TEST(Radio, BadResultsFromTheStartLeaveTheStatusAtStarting) {
    const emu::RunResult r = run("duration 10500ms\nat 0 baseband result count 0\n");
    const Stats s = stats_at(r, 10000000);
    EXPECT_EQ(s.status, 0) << r.describe();
    EXPECT_EQ(s.sweeps, 0);
    EXPECT_GE(s.errors, 7);
    EXPECT_EQ(radio_lines(r).front(), "radio: bad result (ret 0, result 0, n 0)");
}

// ---- the longest command time -----------------------------------------------------------------

// Only a failed exchange, the latest poll of an unfinished sweep and the result query of a
// stored sweep count; successful status, live-table and trigger exchanges, the polls of a
// completed sweep and those of the watch over a stuck table do not.
struct MaxRpc {
    const char *name;
    const char *scenario;
    int max_rpc_at_10s;
};

void PrintTo(const MaxRpc &c, std::ostream *os) {
    *os << c.name;
}

class LongestCommand : public testing::TestWithParam<MaxRpc> {};

TEST_P(LongestCommand, CountsOnlyTheExchangesThatDecide) {
    const MaxRpc &c = GetParam();
    const emu::RunResult r =
        run(std::string("duration 10500ms\nbaseband latency 1ms\n") + c.scenario);
    EXPECT_EQ(stats_at(r, 10000000).max_rpc, c.max_rpc_at_10s) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, LongestCommand,
    testing::Values(
        MaxRpc{"plain_sweeps", "", 1}, MaxRpc{"slow_status", "at 0 baseband slow status 50ms\n", 1},
        MaxRpc{"slow_live_table", "at 0 baseband slow live 50ms\n", 1},
        MaxRpc{"slow_trigger", "at 0 baseband slow trigger 50ms\n", 1},
        MaxRpc{"slow_polls", "at 0 baseband slow poll 12ms\n", 1},
        MaxRpc{"slow_result", "at 0 baseband slow result 70ms times 1\n", 70},
        MaxRpc{"slow_failed_status",
               "at 2s baseband slow status 60ms times 1\nat 2s baseband fail status EIO times 1\n",
               60},
        MaxRpc{"slow_failed_live",
               "at 2s baseband slow live 40ms times 1\nat 2s baseband fail live EIO times 1\n", 40},
        MaxRpc{"slow_refused_trigger",
               "at 2s baseband slow trigger 30ms times 1\nat 2s baseband refuse trigger times 1\n",
               30},
        MaxRpc{
            "slow_failed_trigger",
            "at 2s baseband slow trigger 30ms times 1\nat 2s baseband fail trigger EIO times 1\n",
            30},
        MaxRpc{"slow_failed_result",
               "at 2s baseband slow result 20ms times 1\nat 2s baseband fail result EIO times 1\n",
               20},
        // A poll that fails once the table has shown N.
        MaxRpc{"slow_failed_poll",
               "at 2500ms baseband slow poll 25ms times 1\nat 2500ms baseband fail poll EIO times "
               "1\n",
               25},
        MaxRpc{"slow_bad_result",
               "at 2s baseband slow result 20ms times 1\nat 2s baseband result code 4 times 1\n",
               20},
        // An unfinished sweep: its last poll counts, not the earlier ones.
        MaxRpc{"slow_polls_unfinished",
               "at 500ms baseband no_start times 1\nat 500ms baseband slow poll 9ms for 3s\n", 1},
        MaxRpc{"slow_last_poll_unfinished",
               "at 500ms baseband no_start times 1\nat 3s baseband slow poll 9ms for 3s\n", 9},
        // The watch over a table that comes back is not counted.
        MaxRpc{"slow_watch",
               "at 500ms baseband stuck for 7s\nat 4100ms baseband slow poll 25ms "
               "for 3s\n",
               1}),
    [](const testing::TestParamInfo<MaxRpc> &info) { return std::string(info.param.name); });

// ---- the link ----------------------------------------------------------------------------------

// The link is idle only with state 1 and rssi 0; rssi is a 16-bit field.
struct Link {
    const char *name;
    int state;
    int rssi;
};

void PrintTo(const Link &c, std::ostream *os) {
    *os << c.name;
}

class ActiveLink : public testing::TestWithParam<Link> {};

TEST_P(ActiveLink, StopsSweepingUntilItEnds) {
    const Link &c = GetParam();
    const std::string link = "state " + std::to_string(c.state) + " rssi " + std::to_string(c.rssi);
    const emu::RunResult r = run("duration 20500ms\nat 0 baseband link " + std::to_string(c.state) +
                                 " " + std::to_string(c.rssi) + " for 10s\n");
    const Stats at10 = stats_at(r, 10000000);
    EXPECT_EQ(at10.status, 3) << r.describe();
    EXPECT_EQ(at10.state, c.state);
    EXPECT_EQ(at10.sweeps, 0);
    EXPECT_EQ(at10.errors, 0);
    EXPECT_EQ(at10.max_rpc, 0);
    // Polled every 200 ms (plus the device's 1 ms), and nothing else is sent meanwhile.
    const std::vector<emu::Event> polls = exchanges(r, "STATUS -> 0 " + link);
    ASSERT_EQ(polls.size(), 50u) << r.describe();
    for (size_t i = 1; i < polls.size(); ++i) EXPECT_EQ(polls[i].t_us - polls[i - 1].t_us, 201000);
    for (const emu::Event &e : exchanges(r))
        EXPECT_TRUE(e.t_us >= 10000000 || e.text.find(" STATUS ") != std::string::npos) << e.text;
    const Stats at20 = stats_at(r, 20000000);
    EXPECT_EQ(at20.status, 1);
    EXPECT_EQ(at20.state, 1);
    EXPECT_GE(at20.sweeps, 8);
    EXPECT_TRUE(radio_lines(r).empty());
}

INSTANTIATE_TEST_SUITE_P(Replies, ActiveLink,
                         testing::Values(Link{"state_2", 2, 0}, Link{"state_0", 0, 0},
                                         Link{"rssi_300", 2, 300},
                                         // Idle state byte, rssi only in the high byte.
                                         Link{"rssi_256", 1, 256}, Link{"rssi_1", 1, 1}),
                         [](const testing::TestParamInfo<Link> &info) {
                             return std::string(info.param.name);
                         });

// The link run: status 3 comes with the third active poll in a row; a failed status query in
// between neither ends the run nor counts in it. Each scene ends an earlier run with one idle
// poll (whose live-table query fails, or, paused by MIDDLE, which makes none) and places the
// statistics line at 10 s between polls.
struct LinkRun {
    const char *name;
    const char *scenario;
    int status_at_10s;
    int errors_at_10s;
};

void PrintTo(const LinkRun &c, std::ostream *os) {
    *os << c.name;
}

class LinkRunCount : public testing::TestWithParam<LinkRun> {};

TEST_P(LinkRunCount, StatusThreeFromTheThirdActivePoll) {
    const LinkRun &c = GetParam();
    const emu::RunResult r =
        run(std::string("duration 10500ms\nbaseband latency 1ms\n") + c.scenario +
            "at 0 baseband link 2 0\nat 0 baseband fail live EIO\n");
    const Stats s = stats_from(r, 10000000);
    EXPECT_EQ(s.status, c.status_at_10s) << r.describe();
    EXPECT_EQ(s.errors, c.errors_at_10s);
    EXPECT_EQ(s.state, 2);
    EXPECT_TRUE(exchanges(r, "TRIGGER").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Polls, LinkRunCount,
    testing::Values(
        // Idle at 9247 ms; active at 9749 and 9950 ms; the third comes at 10151 ms.
        LinkRun{"two_active", "at 9200ms baseband link 1 0 for 100ms\n", 4, 1},
        // Idle at 8443 ms; active at 8945 and 9146 ms, failed at 9347 ms, active at 9848 ms.
        LinkRun{
            "two_active_failed_one_active",
            "at 8400ms baseband link 1 0 for 100ms\nat 9300ms baseband fail status EIO times 1\n",
            3, 2},
        // Idle at 8644 ms; active at 9146 ms, failed at 9347 ms, active at 9848 ms.
        LinkRun{
            "one_active_failed_one_active",
            "at 8600ms baseband link 1 0 for 100ms\nat 9300ms baseband fail status EIO times 1\n",
            4, 2},
        // Paused from 1 s: idle (status 2) at 9247 ms, the rest after it 100 ms; active at
        // 9348, 9549 and 9750 ms.
        LinkRun{"paused_idle_then_three_active",
                "at 9200ms baseband link 1 0 for 100ms\nat 1s key hold MIDDLE 200ms\n", 3, 0},
        // Paused: idle at 9649 ms, active at 9750 and 9951 ms. The run of 45 active polls
        // before the idle one is over.
        LinkRun{"paused_idle_then_two_active",
                "at 9600ms baseband link 1 0 for 100ms\nat 1s key hold MIDDLE 200ms\n", 2, 0}),
    [](const testing::TestParamInfo<LinkRun> &info) { return std::string(info.param.name); });

// ---- the shipped scenes ------------------------------------------------------------------------

class Scene : public testing::TestWithParam<const char *> {};

TEST_P(Scene, ScansWithoutTrouble) {
    std::ifstream in(std::string(RFSCAN_SOURCE_DIR) + "/emu/scenarios/" + GetParam() + ".scn");
    ASSERT_TRUE(in) << GetParam();
    std::stringstream text;
    text << in.rdbuf();
    const emu::RunResult r = run(text.str() + "duration 10500ms\n");
    ASSERT_TRUE(r.scenario_ended) << r.describe();
    const Stats s = stats_at(r, 10000000);
    EXPECT_EQ(s.status, 1) << r.describe();
    EXPECT_EQ(s.errors, 0);
    EXPECT_EQ(s.timeouts, 0);
    EXPECT_GE(s.sweeps, 9);
}

INSTANTIATE_TEST_SUITE_P(Scenes, Scene, testing::Values("quiet", "race_day", "demo"));

} // namespace
