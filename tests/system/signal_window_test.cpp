// A termination signal around the first frame pan. The pan is the moment the display leaves the
// start page for a frame: a signal that arrives just after the driver has shown the frame must
// still put page 0 back; one taken before the pan, or as its call is entered, leaves the start
// page alone (the ending asks the driver what it shows).
#include "emu/harness.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

emu::RunResult run(const std::string &scenario) {
    emu::RunOptions o;
    o.scenario = scenario;
    return emu::run_program(o);
}

// The main thread's call that made the first successful frame pan, from a traced run.
long long first_pan_call(const emu::RunResult &r) {
    long long last_main = -1;
    for (const emu::Event &e : r.events) {
        long long k = 0;
        int thread = -1;
        if (e.kind == "call" && std::sscanf(e.text.c_str(), "%lld thread %d", &k, &thread) == 2 &&
            thread == 0)
            last_main = k;
        if (e.kind == "ioctl" &&
            e.text.find("FBIOPAN_DISPLAY yoffset 1080 -> 0,") != std::string::npos)
            return last_main;
        if (e.kind == "ioctl" &&
            e.text.find("FBIOPAN_DISPLAY yoffset 2160 -> 0,") != std::string::npos)
            return last_main;
    }
    return -1;
}

// The page on show as the framebuffer model reported it at the end.
int shown_at_exit(const emu::RunResult &r) {
    const std::vector<emu::Event> ends = r.of("fb0");
    if (ends.empty()) return -1;
    const size_t at = ends.back().text.rfind("showing ");
    return at == std::string::npos ? -1 : std::atoi(ends.back().text.c_str() + at + 8);
}

struct WindowCase {
    const char *name;
    const char *signal;
    int start_page;
    int call;   // relative to the pan's call: 0 the pan, -1 the call before it
    bool after; // the signal comes as that call returns, else just before it is made
    int shown;  // page on show at the end
};

void PrintTo(const WindowCase &c, std::ostream *os) {
    *os << c.name;
}

class FirstPan : public testing::TestWithParam<WindowCase> {};

TEST_P(FirstPan, SignalLeavesTheRightPageOnShow) {
    const WindowCase &c = GetParam();
    const std::string base =
        "device baseband absent\nduration 5s\nfb0 yoffset " + std::to_string(c.start_page) + "\n";
    const emu::RunResult traced = run(base + "trace calls\n");
    const long long k = first_pan_call(traced);
    ASSERT_GT(k, 0) << traced.describe();

    const emu::RunResult r = run(base + "at call " + std::to_string(k + c.call) + " signal " +
                                 c.signal + " main" + (c.after ? " after\n" : "\n"));
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    ASSERT_EQ(r.of("signal").size(), 1u) << r.describe();
    int shown = c.shown;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal raised inside its ioctl interceptor back until the call
    // returns: the pan has been made by then.
    if (c.call == 0 && !c.after) shown = 0;
#endif
    EXPECT_EQ(shown_at_exit(r), shown) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Sides, FirstPan,
    testing::Values(WindowCase{"sigterm_as_pan_returns_from_0", "SIGTERM", 0, 0, true, 0},
                    WindowCase{"sigint_as_pan_returns_from_1080", "SIGINT", 1080, 0, true, 0},
                    WindowCase{"sigterm_as_pan_returns_from_2160", "SIGTERM", 2160, 0, true, 0},
                    // Taken as the pan's call is entered: the driver never took it.
                    WindowCase{"sigterm_during_pan_from_1080", "SIGTERM", 1080, 0, false, 1080},
                    WindowCase{"sigterm_before_pan_from_1080", "SIGTERM", 1080, -1, true, 1080},
                    WindowCase{"sigint_before_pan_from_2160", "SIGINT", 2160, -1, true, 2160}),
    [](const testing::TestParamInfo<WindowCase> &info) { return std::string(info.param.name); });

} // namespace
