// The emulator's clock and scheduler, seen through a small threaded probe program: who runs
// when, at which virtual time, and that the same scenario always gives the same run.
#include "emu/harness.h"

#include <algorithm>
#include <cstdio>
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

// Signals at call points. The probe's main writes a, b and c; its thread writes w1 and w2. A
// sanitizer runtime may make calls of its own on either thread, so the points are found in a
// traced run first, as the storms find theirs. The handler's own write counts as a call of the
// thread it runs on.

// The call numbers of one thread's writes, in order, from a traced run.
std::vector<long long> writes_of(const emu::RunResult &r, int thread) {
    std::vector<long long> out;
    for (const emu::Event &e : r.of("call")) {
        long long k = 0;
        int t = -1;
        char name[32] = "";
        if (std::sscanf(e.text.c_str(), "%lld thread %d %31s", &k, &t, name) == 3 && t == thread &&
            std::string(name) == "write")
            out.push_back(k);
    }
    return out;
}

struct CallAim {
    int thread;
    int write;       // which of the thread's writes (0 = first)
    int calls_later; // that many calls after it
    bool after;
};

struct CallCase {
    const char *name;
    std::vector<CallAim> aims;
    std::vector<std::string> lines;
    std::vector<std::string> logged; // the signals' log lines, "NAME SIDE" after the call number
};

void PrintTo(const CallCase &c, std::ostream *os) {
    *os << c.name;
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer holds a handler back until one of its interceptors returns, possibly that of a
// later call: the handler's line may come later than aimed, never earlier.
constexpr bool HELD_BACK = true;
#else
constexpr bool HELD_BACK = false;
#endif

class CallSignal : public testing::TestWithParam<CallCase> {};

TEST_P(CallSignal, ArrivesAtItsCall) {
    const CallCase &c = GetParam();
    const emu::RunResult traced = probe("calls", "trace calls\n");
    std::string scenario;
    std::vector<std::string> logged;
    for (size_t i = 0; i < c.aims.size(); ++i) {
        const CallAim &a = c.aims[i];
        const std::vector<long long> writes = writes_of(traced, a.thread);
        ASSERT_GT(writes.size(), static_cast<size_t>(a.write)) << traced.describe();
        const long long k = writes[static_cast<size_t>(a.write)] + a.calls_later;
        scenario += "at call " + std::to_string(k) + " signal SIGUSR1 thread " +
                    std::to_string(a.thread) + (a.after ? " after\n" : "\n");
        logged.push_back("SIGUSR1 thread " + std::to_string(a.thread) + " at call " +
                         std::to_string(k) + " " + c.logged[i]);
    }
    const emu::RunResult r = probe("calls", scenario);
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    if (HELD_BACK) {
        // The same lines, each handler's no earlier than where it was aimed.
        const auto without_handlers = [](std::vector<std::string> v) {
            v.erase(std::remove(v.begin(), v.end(), "handler"), v.end());
            return v;
        };
        EXPECT_EQ(without_handlers(r.stderr_lines), without_handlers(c.lines)) << r.describe();
        ASSERT_EQ(r.stderr_lines.size(), c.lines.size()) << r.describe();
        size_t from = 0;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            if (c.lines[i] != "handler") continue;
            const auto at = std::find(r.stderr_lines.begin() + static_cast<long>(from),
                                      r.stderr_lines.end(), "handler");
            ASSERT_NE(at, r.stderr_lines.end()) << r.describe();
            from = static_cast<size_t>(at - r.stderr_lines.begin());
            EXPECT_GE(from, i) << r.describe();
            ++from;
        }
    } else {
        EXPECT_EQ(r.stderr_lines, c.lines) << r.describe();
    }
    std::vector<std::string> signals;
    for (const emu::Event &e : r.of("signal")) signals.push_back(e.text);
    EXPECT_EQ(signals, logged);
}

INSTANTIATE_TEST_SUITE_P(
    Points, CallSignal,
    testing::Values(CallCase{"main_before",
                             {{0, 1, 0, false}},
                             {"a", "handler", "b", "c", "w1", "w2"},
                             {"write before"}},
                    CallCase{"main_after",
                             {{0, 1, 0, true}},
                             {"a", "b", "handler", "c", "w1", "w2"},
                             {"write after"}},
                    CallCase{"worker_before",
                             {{1, 1, 0, false}},
                             {"a", "b", "c", "w1", "handler", "w2"},
                             {"write before"}},
                    CallCase{"worker_after",
                             {{1, 0, 0, true}},
                             {"a", "b", "c", "w1", "handler", "w2"},
                             {"write after"}},
                    // After b the handler's write is the next call, so the one after that writes c.
                    CallCase{"handler_counts",
                             {{0, 1, 0, true}, {0, 1, 2, true}},
                             {"a", "b", "handler", "c", "handler", "w1", "w2"},
                             {"write after", "write after"}}),
    [](const testing::TestParamInfo<CallCase> &info) { return std::string(info.param.name); });

// A call the thread never makes raises nothing.
TEST(Emulator, CallSignalNeverReachedRaisesNothing) {
    const emu::RunResult r = probe("calls", "at call 100000 signal SIGUSR1\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.stderr_lines, (std::vector<std::string>{"a", "b", "c", "w1", "w2"}));
    EXPECT_TRUE(r.of("signal").empty()) << r.describe();
}

// Each thread numbers its calls from 1 without a gap; main's first calls are the probe's clock
// reading and its three writes, and the thread's last two are its writes.
TEST(Emulator, TraceLogsEveryCountedCall) {
    const emu::RunResult r = probe("calls", "trace calls\n");
    ASSERT_TRUE(r.exited) << r.describe();
    std::vector<std::string> calls[2];
    for (const emu::Event &e : r.of("call")) {
        long long k = 0;
        int t = -1;
        char name[32] = "";
        ASSERT_EQ(std::sscanf(e.text.c_str(), "%lld thread %d %31s", &k, &t, name), 3) << e.text;
        ASSERT_TRUE(t == 0 || t == 1) << e.text;
        EXPECT_EQ(k, static_cast<long long>(calls[t].size()) + 1) << e.text;
        calls[t].push_back(name);
    }
    ASSERT_GE(calls[0].size(), 4u) << r.describe();
    EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 4),
              (std::vector<std::string>{"clock_gettime", "write", "write", "write"}));
    ASSERT_GE(calls[1].size(), 2u) << r.describe();
    EXPECT_EQ(std::vector<std::string>(calls[1].end() - 2, calls[1].end()),
              (std::vector<std::string>{"write", "write"}));
}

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

// A program that does not handle SIGTERM is killed at the end of the scene's duration (one
// that does gets SIGTERM: ending_test).
TEST(Emulator, ScenarioDurationEndsTheRun) {
    const emu::RunResult r = probe("sleep", "duration 45ms\n");
    EXPECT_TRUE(r.scenario_ended) << r.describe();
    EXPECT_EQ(r.term_signal, SIGKILL);
    ASSERT_EQ(r.of("end").size(), 2u) << r.describe();
    EXPECT_EQ(r.of("end")[1].text, "kill: SIGTERM not handled");
    EXPECT_EQ(r.stderr_lines, (std::vector<std::string>{"main tick t=20000", "worker tick t=30000",
                                                        "main tick t=40000"}));
    EXPECT_EQ(r.of("end").at(0).t_us, 45000);
}

// A program that takes SIGTERM but goes on is killed 5 s after the duration.
TEST(Emulator, AProgramStillRunningAfterTheDurationIsKilled) {
    const emu::RunResult r = probe("deaf", "duration 1s\n");
    EXPECT_TRUE(r.scenario_ended) << r.describe();
    EXPECT_EQ(r.term_signal, SIGKILL) << r.describe();
    ASSERT_EQ(r.of("signal").size(), 1u) << r.describe();
    EXPECT_EQ(r.of("signal")[0].text, "SIGTERM thread 0");
    EXPECT_EQ(r.of("signal")[0].t_us, 1000000);
    ASSERT_EQ(r.of("end").size(), 2u) << r.describe();
    EXPECT_EQ(r.of("end")[1].text, "kill: still running 5 s after the duration");
    EXPECT_EQ(r.of("end")[1].t_us, 6000000);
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

// Real-time mode (the desktop simulator's): sleeps are real, and scenario signals come from
// kernel timers at (about) their time; one that finds the thread asleep cuts the sleep short.
// The process-wide one lands on the main thread, the only one here.
TEST(Emulator, RealTimeModeSignalsComeFromTimersAndCutSleepsShort) {
    const emu::RunResult r = probe("signal", "clock realtime\n"
                                             "at 200ms signal SIGUSR1 main\n"
                                             "at 400ms signal SIGUSR1 process\n");
    ASSERT_TRUE(r.exited) << r.describe();
    ASSERT_EQ(r.stderr_lines.size(), 4u) << r.describe();
    EXPECT_EQ(r.stderr_lines[0], "handler");
    EXPECT_EQ(r.stderr_lines[1].rfind("sleep interrupted t=", 0), 0u) << r.stderr_lines[1];
    // The probe counts from its own start, a little after the emulator's.
    EXPECT_GT(time_of(r.stderr_lines[1]), 150000);
    EXPECT_LT(time_of(r.stderr_lines[1]), 2000000);
    EXPECT_EQ(r.stderr_lines[2], "handler");
    const std::vector<emu::Event> signals = r.of("signal");
    ASSERT_EQ(signals.size(), 2u) << r.describe();
    EXPECT_EQ(signals[0].text, "SIGUSR1 process due 400000");
    EXPECT_EQ(signals[1].text, "SIGUSR1 thread 0 due 200000");
}

} // namespace
