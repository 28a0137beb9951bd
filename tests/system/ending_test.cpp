// How rfscan ends when the world around it goes: each termination signal (SIGHUP when the shell
// it was started from drops, SIGQUIT for Ctrl-\) on either thread, standard error into a pipe
// that nobody reads any more, and a start with descriptors 0 to 2 closed. Each ends the same
// orderly way: PWM output off, page 0 back, status 0. A fatal signal, sent or a real crash,
// gives the goggles back the same way and then ends the program by that signal. Virtual time;
// the real-time signal storm covers the same endings with the threads truly in parallel.
#include "goggles_log.h"
#include "tests/storm/storm_log.h"

#include <csignal>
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
    // ... yet the emulator saw each one the program tried to write.
    bool fb0_line = false;
    bool stats_line = false;
    for (const emu::Event &e : r.of("stderr_failed")) {
        fb0_line = fb0_line || e.text.rfind("EPIPE fb0: ", 0) == 0;
        stats_line = stats_line || e.text.rfind("EPIPE stats: ", 0) == 0;
    }
    EXPECT_TRUE(fb0_line) << r.describe();
    EXPECT_TRUE(stats_line) << r.describe();
    EXPECT_GE(storm::first_frame_pan(r), 0);
    EXPECT_EQ(storm::page_on_show(r, 0), 0);
    EXPECT_FALSE(storm::pwm_left_on(r));
}

// A line longer than the program's line buffer goes out through the C library's vdprintf, in
// pieces the program does not see; the emulator still logs it whole, as the one line it is.
TEST(Ending, LongLineOnStandardErrorLoggedWhole) {
    const std::string arg = "5645:5945:" + std::string(600, '7');
    emu::RunOptions o;
    o.args = {arg};
    o.scenario = "at 1s signal SIGTERM main\n";
    const emu::RunResult r = emu::run_program(o);
    ASSERT_TRUE(r.exited) << r.describe();
    const std::string want = "args: bad list \"" + arg + "\" - using the default";
    bool logged = false;
    for (const emu::Event &e : r.of("stderr")) logged = logged || e.text == want;
    EXPECT_TRUE(logged) << r.describe();
    EXPECT_NE(r.stderr_text.find(want + "\n"), std::string::npos) << r.stderr_text;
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

// ---- the buzzer when its writes fail --------------------------------------------------------

struct FailedOffCase {
    const char *name;
    const char *fault;               // from 2 s on, with SIGTERM then
    std::vector<std::string> writes; // the PWM writes from 2 s on, "file=text -> result"
    bool left_on;
};

void PrintTo(const FailedOffCase &c, std::ostream *os) {
    *os << c.name;
}

class FailedOff : public testing::TestWithParam<FailedOffCase> {};

// The tone runs (PLAY held) when the ending comes and a write to switch it off fails: each of
// the two writes is tried once more, and the program ends all the same.
TEST_P(FailedOff, EachWriteTriedOnceMore) {
    const FailedOffCase &c = GetParam();
    const emu::RunResult r = goggles::run(std::string("at 1s key press PLAY\nat 2s ") + c.fault +
                                          "\nat 2s signal SIGTERM main\nduration 8s\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    std::vector<std::string> writes;
    for (const goggles::PwmWrite &w : goggles::pwm_writes(r))
        if (w.t_us >= 2000000) writes.push_back(w.file + "=" + w.text + " -> " + w.result);
    EXPECT_EQ(writes, c.writes) << r.describe();
    EXPECT_EQ(storm::pwm_left_on(r), c.left_on) << r.describe();
    EXPECT_EQ(storm::page_on_show(r, 0), 0) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FailedOff,
    testing::Values(
        FailedOffCase{
            "enable_fails_once",
            "pwm fail enable EIO times 1",
            {"pwm7/duty_cycle=0 -> 1", "pwm7/enable=0 -> EIO (scenario)", "pwm7/enable=0 -> 1"},
            false},
        FailedOffCase{"duty_fails_once",
                      "pwm fail duty_cycle EBUSY times 1",
                      {"pwm7/duty_cycle=0 -> EBUSY (scenario)", "pwm7/duty_cycle=0 -> 1",
                       "pwm7/enable=0 -> 1"},
                      false},
        // Nothing gets through: tried twice each, then the program ends anyway.
        FailedOffCase{"every_write_fails",
                      "pwm fail any EIO",
                      {"pwm7/duty_cycle=0 -> EIO (scenario)", "pwm7/duty_cycle=0 -> EIO (scenario)",
                       "pwm7/enable=0 -> EIO (scenario)", "pwm7/enable=0 -> EIO (scenario)"},
                      true}),
    [](const testing::TestParamInfo<FailedOffCase> &info) { return std::string(info.param.name); });

// ---- fatal signals -----------------------------------------------------------------------------

enum Moment { SCANNING, PLAY_HELD, NO_FRAME_YET };
const char *const MOMENT_NAMES[] = {"scanning", "play_held", "no_frame_yet"};

// The display starts on 2160. PLAY goes down at 1 s in a PLAY hold (the buzzer sounds from then
// on); with no frame yet every pan fails, so the display never leaves the start page.
std::string fatal_scene(Moment m, const std::string &at_2s) {
    std::string text = "fb0 yoffset 2160\nduration 8s\n";
    if (m == PLAY_HELD) text += "at 1s key press PLAY\n";
    if (m == NO_FRAME_YET) text += "fb0 pan_fail_from 0\n";
    return text + "at 2s " + at_2s + "\n";
}

// The run died by `signo` after giving the goggles back: from the fault's line on, the PWM
// output switched off once and nothing else written, page 0 panned to once exactly when a frame
// had been shown, and no exit.
void expect_fatal_ending(const emu::RunResult &r, int signo, Moment m, const std::string &kind) {
    ASSERT_FALSE(r.timed_out) << r.describe();
    ASSERT_FALSE(r.scenario_ended) << r.describe();
    EXPECT_FALSE(r.exited) << r.describe();
    EXPECT_EQ(r.term_signal, signo) << r.describe();
    EXPECT_TRUE(r.of("exit").empty()) << r.describe();
    size_t at = 0;
    while (at < r.events.size() && r.events[at].kind != kind) ++at;
    ASSERT_LT(at, r.events.size()) << "no " << kind << " line\n" << r.describe();
    EXPECT_GE(r.events[at].t_us, 2000000) << r.describe();
    std::vector<std::string> after;
    int pans_to_0 = 0;
    int frame_pans = 0;
    for (size_t i = at; i < r.events.size(); ++i) {
        const emu::Event &e = r.events[i];
        if (e.kind == "write" && e.text.rfind("pwm ", 0) == 0) {
            const size_t q = e.text.find('"');
            after.push_back(e.text.substr(4, q - 5) + "=" +
                            e.text.substr(q + 1, e.text.find('"', q + 1) - q - 1));
        }
        pans_to_0 +=
            e.kind == "ioctl" && e.text.find("FBIOPAN_DISPLAY yoffset 0 ") != std::string::npos;
        frame_pans += storm::frame_pan_ok(e);
    }
    EXPECT_EQ(after, OFF) << r.describe();
    EXPECT_FALSE(storm::pwm_left_on(r)) << r.describe();
    EXPECT_EQ(frame_pans, 0) << r.describe();
    const bool shown = storm::first_frame_pan(r) >= 0;
    EXPECT_EQ(shown, m != NO_FRAME_YET) << r.describe();
    EXPECT_EQ(pans_to_0, shown ? 1 : 0) << r.describe();
    EXPECT_EQ(storm::page_on_show(r, 2160), shown ? 0 : 2160) << r.describe();
    EXPECT_FALSE(storm::page0_written(r)) << r.describe();
}

struct SentFatal {
    const char *signal;
    int signo;
};
const SentFatal SENT_FATAL[] = {{"SIGSEGV", SIGSEGV},
                                {"SIGBUS", SIGBUS},
                                {"SIGILL", SIGILL},
                                {"SIGFPE", SIGFPE},
                                {"SIGABRT", SIGABRT}};

class FatalSignal : public testing::TestWithParam<std::tuple<int, const char *, Moment>> {};

// Sent by the emulator, to either thread, at three moments of a run.
TEST_P(FatalSignal, GivesTheGogglesBackAndDiesByIt) {
    const SentFatal &f = SENT_FATAL[std::get<0>(GetParam())];
    const Moment m = std::get<2>(GetParam());
    const emu::RunResult r = goggles::run(
        fatal_scene(m, std::string("signal ") + f.signal + " " + std::get<1>(GetParam())));
    expect_fatal_ending(r, f.signo, m, "signal");
}

INSTANTIATE_TEST_SUITE_P(Fatal, FatalSignal,
                         testing::Combine(testing::Range(0, 5), testing::Values("main", "worker"),
                                          testing::Values(SCANNING, PLAY_HELD, NO_FRAME_YET)),
                         [](const testing::TestParamInfo<FatalSignal::ParamType> &info) {
                             return std::string(SENT_FATAL[std::get<0>(info.param)].signal) + "_" +
                                    std::get<1>(info.param) + "_" +
                                    MOMENT_NAMES[std::get<2>(info.param)];
                         });

struct CrashCase {
    const char *name;
    const char *crash; // the emulator's crash kind
    const char *thread;
    Moment moment;
    int signo;
};

void PrintTo(const CrashCase &c, std::ostream *os) {
    *os << c.name;
}

class RealCrash : public testing::TestWithParam<CrashCase> {};

// Real faults of the program's own threads, made by the emulator inside one of their calls:
// the stack overflow can be answered only from the alternate stack, and the instruction that
// faulted is met again by the default action, which ends the program.
TEST_P(RealCrash, GivesTheGogglesBackAndDiesByIt) {
    const CrashCase &c = GetParam();
    const emu::RunResult r =
        goggles::run(fatal_scene(c.moment, std::string("crash ") + c.crash + " " + c.thread));
    expect_fatal_ending(r, c.signo, c.moment, "crash");
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, RealCrash,
    testing::Values(
        CrashCase{"stack_overflow_main_play_held", "stack_overflow", "main", PLAY_HELD, SIGSEGV},
        CrashCase{"stack_overflow_worker_scanning", "stack_overflow", "worker", SCANNING, SIGSEGV},
        CrashCase{"illegal_instruction_main_scanning", "illegal_instruction", "main", SCANNING,
                  SIGILL},
        CrashCase{"illegal_instruction_worker_play_held", "illegal_instruction", "worker",
                  PLAY_HELD, SIGILL},
        CrashCase{"bad_address_worker_no_frame_yet", "bad_address", "worker", NO_FRAME_YET,
                  SIGSEGV},
        CrashCase{"bus_error_main_play_held", "bus_error", "main", PLAY_HELD, SIGBUS}),
    [](const testing::TestParamInfo<CrashCase> &info) { return std::string(info.param.name); });

// ---- a display driver that blocks in a pan (real time) ------------------------------------------

// The signals stay open during a frame pan: an ending that comes while the driver holds the pan
// is not held off by it. Real time, the threads truly in parallel, the signal from a kernel
// timer: to the main thread inside the driver's wait, to the worker, which passes it on, or to
// the process. Whether the held pan had taken effect decides whether page 0 comes back when it
// was the first. PLAY goes down at 200 ms, so the buzzer sounds when the frame pan after 500 ms is
// held (a frame comes at least once a second).
struct HeldPanCase {
    const char *name;
    const char *hold;   // the scene's pan_hold line
    const char *signal; // "SIGTERM main" ...
    int signo;          // the death, or 0 for status 0
    int page;           // the page on show at the end (the display starts on 2160); -1: the
                        // last frame's, the pan back to page 0 tried but never taken
};

void PrintTo(const HeldPanCase &c, std::ostream *os) {
    *os << c.name;
}

class HeldPan : public testing::TestWithParam<HeldPanCase> {};

TEST_P(HeldPan, TheEndingComesAtTheSignal) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer holds a signal back until the interceptor around the pan's "
                    "ioctl returns, which a held pan never does";
#endif
    const HeldPanCase &c = GetParam();
    emu::RunOptions o;
    o.scenario = std::string("clock realtime\nfb0 yoffset 2160\nfb0 page_meter off\n"
                             "duration 20s\nat 200ms key press PLAY\n") +
                 c.hold + "\nat 2500ms signal " + c.signal + "\n";
    o.real_timeout_s = 60;
    const emu::RunResult r = emu::run_program(o);
    ASSERT_FALSE(r.timed_out) << r.describe();
    ASSERT_FALSE(r.scenario_ended) << r.describe();
    // The pan was held when the signal came, and stayed so.
    size_t held = 0;
    while (held < r.events.size() && r.events[held].text.find(" held ") == std::string::npos)
        ++held;
    ASSERT_LT(held, r.events.size()) << r.describe();
    EXPECT_LT(r.events[held].t_us, 2500000) << r.describe();
    if (c.signo == 0) {
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exit_status, 0) << r.describe();
        const std::vector<emu::Event> exits = r.of("exit");
        ASSERT_EQ(exits.size(), 1u) << r.describe();
        EXPECT_GE(exits[0].t_us, 2500000) << r.describe();
        // Within a second of the signal even on a loaded machine; not the 60 s of the hold.
        EXPECT_LE(exits[0].t_us, 3500000) << r.describe();
    } else {
        EXPECT_FALSE(r.exited) << r.describe();
        EXPECT_EQ(r.term_signal, c.signo) << r.describe();
        EXPECT_LT(r.real_seconds, 10) << r.describe();
    }
    // The buzzer off, once, after the signal; nothing panned but page 0, at most once.
    std::vector<std::string> pwm_after;
    int pans_to_0 = 0;
    for (size_t i = held + 1; i < r.events.size(); ++i) {
        const emu::Event &e = r.events[i];
        if (e.kind == "write" && e.text.rfind("pwm ", 0) == 0)
            pwm_after.push_back(e.text.substr(4, e.text.find('"') - 5));
        if (e.kind == "ioctl" && e.text.find("FBIOPAN_DISPLAY yoffset 0 ") != std::string::npos)
            ++pans_to_0;
        EXPECT_FALSE(storm::frame_pan_ok(e)) << e.text;
    }
    EXPECT_EQ(pwm_after, (std::vector<std::string>{"pwm7/duty_cycle", "pwm7/enable"}))
        << r.describe();
    EXPECT_FALSE(storm::pwm_left_on(r)) << r.describe();
    if (c.page >= 0)
        EXPECT_EQ(storm::page_on_show(r, 2160), c.page) << r.describe();
    else
        EXPECT_NE(storm::page_on_show(r, 2160), 0) << r.describe();
    EXPECT_EQ(pans_to_0, c.page == 2160 ? 0 : 1) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Driver, HeldPan,
    testing::Values(
        HeldPanCase{"frame_pan_held_sigterm_to_main", "at 500ms fb0 pan_hold 60s", "SIGTERM main",
                    0, 0},
        HeldPanCase{"frame_pan_held_sigint_to_worker", "at 500ms fb0 pan_hold 60s", "SIGINT worker",
                    0, 0},
        HeldPanCase{"frame_pan_held_sighup_to_process", "at 500ms fb0 pan_hold 60s",
                    "SIGHUP process", 0, 0},
        HeldPanCase{"frame_pan_held_sigabrt_to_worker", "at 500ms fb0 pan_hold 60s",
                    "SIGABRT worker", SIGABRT, 0},
        // The first frame's pan, held before the driver took it: the start page stays.
        HeldPanCase{"first_pan_held_before_sigterm", "at 0 fb0 pan_hold 60s", "SIGTERM main", 0,
                    2160},
        // ... and once it had: the frame is on show, so page 0 comes back.
        HeldPanCase{"first_pan_held_after_sigterm", "at 0 fb0 pan_hold 60s after", "SIGTERM main",
                    0, 0},
        // A driver that never returns from a pan, the one back to page 0 included: the buzzer
        // goes off, then the ending's deadline ends the program; the frame stays on show.
        HeldPanCase{"driver_hung_for_good_sigterm", "at 500ms fb0 pan_hold forever times 2",
                    "SIGTERM process", SIGALRM, -1}),
    [](const testing::TestParamInfo<HeldPanCase> &info) { return std::string(info.param.name); });

} // namespace
