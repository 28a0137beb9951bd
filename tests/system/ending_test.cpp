// How rfscan ends when the world around it goes: each termination signal (SIGHUP when the shell
// it was started from drops, SIGQUIT for Ctrl-\) on either thread, standard error into a pipe
// that nobody reads any more, and a start with descriptors 0 to 2 closed. Each ends the same
// orderly way: PWM output off, page 0 back, status 0. Virtual time; the real-time signal storm
// covers the same endings with the threads truly in parallel.
#include "goggles_log.h"
#include "tests/storm/storm_log.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using goggles::pwm_texts;

const std::vector<std::string> OFF = {"pwm7/duty_cycle=0", "pwm7/enable=0"};

emu::RunResult run_with(const std::string &scenario, emu::StdStreams streams) {
    emu::RunOptions o;
    o.scenario = scenario;
    o.std_streams = streams;
    return emu::run_program(o);
}

struct SignalCase {
    const char *signal;
    const char *thread;
};

void PrintTo(const SignalCase &c, std::ostream *os) {
    *os << c.signal << "_" << c.thread;
}

class TerminationSignal : public testing::TestWithParam<SignalCase> {};

// The signal comes while the exit gesture's feedback runs and frames are on show: the output
// goes off, page 0 comes back, and the program ends there with status 0, whichever thread took
// the signal (the worker passes it on to the main thread).
TEST_P(TerminationSignal, EndsLikeSigterm) {
    const SignalCase &c = GetParam();
    const emu::RunResult r =
        goggles::run(std::string("fb0 yoffset 2160\nat 1s key press PLAY\nat 2s signal ") +
                     c.signal + " " + c.thread + "\nduration 8s\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    const std::vector<emu::Event> exits = r.of("exit");
    ASSERT_EQ(exits.size(), 1u) << r.describe();
    // ThreadSanitizer holds a handler back until a later call into the C library: up to one
    // loop pass (29 ms with a key down).
    EXPECT_GE(exits[0].t_us, 2000000);
    EXPECT_LE(exits[0].t_us, 2029000);
    EXPECT_EQ(pwm_texts(r, 2000000), OFF) << r.describe();
    EXPECT_GE(storm::first_frame_pan(r), 0);
    EXPECT_EQ(storm::page_on_show(r, 2160), 0) << r.describe();
    EXPECT_EQ(r.of("pthread_kill").size(), std::string(c.thread) == "worker" ? 1u : 0u)
        << r.describe();
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal,
                         testing::Values(SignalCase{"SIGTERM", "main"},
                                         SignalCase{"SIGINT", "main"}, SignalCase{"SIGHUP", "main"},
                                         SignalCase{"SIGQUIT", "main"},
                                         SignalCase{"SIGTERM", "worker"},
                                         SignalCase{"SIGHUP", "worker"},
                                         SignalCase{"SIGQUIT", "worker"}));

// The end of the scene's duration is a user's SIGTERM to the main thread: rfscan ends in its
// own order (output off, page 0 back, status 0) instead of being killed, which a shell would
// report as "Killed". In virtual time, and in real time with both threads truly in parallel.
TEST(Ending, TheScenesDurationEndsItLikeSigterm) {
    for (const char *clock : {"virtual", "realtime"}) {
        SCOPED_TRACE(clock);
        const emu::RunResult r = goggles::run(std::string("clock ") + clock +
                                              "\nfb0 yoffset 2160\nat 1s key press PLAY\n"
                                              "duration 2s\n");
        ASSERT_TRUE(r.scenario_ended) << r.describe();
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exit_status, 0) << r.describe();
        EXPECT_EQ(r.of("end").at(0).text, "duration 2000000 us");
        EXPECT_EQ(r.of("end").size(), 1u) << r.describe();
        const std::vector<emu::Event> term = r.of("signal");
        ASSERT_EQ(term.size(), 1u) << r.describe();
        EXPECT_EQ(term[0].text, "SIGTERM thread 0");
        const std::vector<emu::Event> exits = r.of("exit");
        ASSERT_EQ(exits.size(), 1u) << r.describe();
        EXPECT_GE(exits[0].t_us, 2000000);
        if (std::string(clock) == "virtual") {
            EXPECT_EQ(term[0].t_us, 2000000);
            EXPECT_LE(exits[0].t_us, 2029000);
        }
        EXPECT_EQ(pwm_texts(r, 2000000), OFF) << r.describe();
        EXPECT_EQ(storm::page_on_show(r, 2160), 0) << r.describe();
    }
}

// Standard error into a closed pipe: every line fails with EPIPE instead of ending the program
// by SIGPIPE; it scans, prints its statistics line into the void, and ends when told.
TEST(Ending, StandardErrorIntoAClosedPipe) {
    const emu::RunResult r =
        run_with("at 12s signal SIGTERM main\nduration 20s\n", emu::StdStreams::stderr_broken_pipe);
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    EXPECT_EQ(r.of("exit").at(0).t_us, 12000000);
    EXPECT_TRUE(r.of("stderr").empty()) << r.describe(); // not one line got through
    EXPECT_GE(storm::first_frame_pan(r), 0);
    EXPECT_EQ(storm::page_on_show(r, 0), 0);
    EXPECT_FALSE(storm::pwm_left_on(r));
}

// Started with 0, 1 and 2 closed: they are put on /dev/null before anything else is opened, so
// no device becomes standard error and the lines go nowhere rather than into a device.
TEST(Ending, ClosedStandardDescriptors) {
    const emu::RunResult r =
        run_with("at 2s signal SIGTERM main\nduration 5s\n", emu::StdStreams::closed);
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    int opens = 0;
    for (const emu::Event &e : r.of("open")) {
        const size_t at = e.text.rfind("-> fd ");
        if (at == std::string::npos) continue;
        ++opens;
        EXPECT_GE(std::stoi(e.text.substr(at + 6)), 3) << e.text;
    }
    EXPECT_GE(opens, 5) << r.describe(); // I2C transport, PWM files, fb0, ADC, baseband
    // The lines were written, to /dev/null: the emulator sees them on descriptor 2.
    bool fb0_line = false;
    for (const emu::Event &e : r.of("stderr")) fb0_line = fb0_line || e.text.rfind("fb0: ", 0) == 0;
    EXPECT_TRUE(fb0_line) << r.describe();
    EXPECT_TRUE(r.stderr_text.empty()) << r.stderr_text;
    EXPECT_EQ(storm::page_on_show(r, 0), 0);
    EXPECT_FALSE(storm::page0_written(r));
}

} // namespace
