// Real-time signal storm: rfscan under the emulator's real-time clock, where its two threads
// truly run in parallel, ended by one signal aimed at the main thread, at the worker thread or
// at the whole process, at a random time in the start-up, among the frames and pans, while the
// PLAY gesture's feedback runs, during its closing burst, or as the gesture's own exit path
// runs. The signal is a termination signal (SIGTERM, SIGINT, SIGHUP or SIGQUIT) or a fatal one
// (SIGSEGV or SIGABRT, as a crash would raise). It comes from a kernel timer, so it lands
// wherever the target is just then, and the handler on one thread races the other thread's
// frame pans and PWM writes.
//
// Every run must end as a lone-threaded program would: by the signal (status 0 for a
// termination signal, death by the signal for a fatal one, or the default action before the
// handlers are in, that is before the worker exists); the PWM output's last writes off, once;
// page 0 on show exactly when a frame pan had succeeded (else the start page), given back once;
// and, in the event log's order, nothing written to the PWM and no frame pan after the ending's
// restore began. That the signal ended the run is judged by cause, not by time, as a busy
// machine may keep either thread off the CPU for a second: once the main thread had the signal
// (at its due time when aimed at it or at the process; when the worker's handler had passed it
// on, as the emulator logs), it did nothing but end; and a worker that ran on after its signal
// was due had passed it on. How soon the ending comes is bounded on the virtual clock, in
// signal_storm_test.cpp. A run the gesture ended before its signal reached the main thread tests
// no signal: it is judged apart (the same checks but the cause) and counted. Several runs go at
// once; each shard's figures are printed per target.
#include "tests/storm/storm_log.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(STORM_SHORT)
constexpr int RUNS_PER_SHARD = 12; // sanitizer and qemu builds: each run costs far more
constexpr int AT_ONCE = 2;
#else
constexpr int RUNS_PER_SHARD = 50;
constexpr int AT_ONCE = 6;
#endif
// How late the kernel itself may hand a signal to a thread that is on a CPU just then (the
// timer's interrupt, the wake-up across CPUs). Not the scheduler's delays: a thread kept off the
// CPU runs none of its own code before it takes a signal it has been given.
constexpr int64_t DELIVERY_SLACK_US = 20000;
constexpr int SHARDS = 6;
constexpr uint64_t SEED = 0x7ea1713e;

enum Target { MAIN, WORKER, PROCESS };
const char *const TARGET_WORDS[] = {"main", "worker", "process"};
constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT};
const char *const SIGNAL_NAMES[] = {"SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT", "SIGSEGV", "SIGABRT"};
constexpr int FIRST_FATAL = 4; // SIGNALS from here on end the program by themselves

// The course of a run: start-up takes about 2 ms, frames from then on (a short plan sweeps
// every 200 ms or so), PLAY goes down at 200 ms, the gesture completes about 3 s later, its
// burst takes 100 ms, and its exit path runs for about 2 ms at 3.44 to 3.49 s. The phases'
// windows in µs; the last one straddles the exit path, so some of its signals land inside it
// and some after the exit (those are judged apart).
struct Phase {
    const char *name;
    int64_t from_us;
    int64_t to_us;
};
const Phase PHASES[] = {{"start-up", 0, 3000},
                        {"frames", 3000, 1000000},
                        {"gesture", 1000000, 3150000},
                        {"burst", 3150000, 3420000},
                        {"exit", 3420000, 3500000}};
constexpr int PHASE_COUNT = 5;

struct Shot {
    int signal; // index into SIGNALS
    Target target;
    int phase; // index into PHASES
    int64_t at_us;
    int start_page;
};

std::string describe(const Shot &s) {
    return std::string(SIGNAL_NAMES[s.signal]) + " at " + std::to_string(s.at_us) + " us to " +
           TARGET_WORDS[s.target] + " (" + PHASES[s.phase].name + "), start page " +
           std::to_string(s.start_page);
}

std::string scenario(const Shot &s) {
    return "clock realtime\nfb0 res 1280x720\nfb0 page_meter off\nfb0 yoffset " +
           std::to_string(s.start_page) + "\nduration 8s\nat 200ms key press PLAY\nat " +
           std::to_string(s.at_us) + "us signal " + SIGNAL_NAMES[s.signal] + " " +
           TARGET_WORDS[s.target] + "\n";
}

int env_int(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

bool is_pwm_write(const emu::Event &e) {
    return e.kind == "write" && e.text.rfind("pwm ", 0) == 0;
}

bool is_pan(const emu::Event &e) {
    return e.kind == "ioctl" && e.text.find("FBIOPAN_DISPLAY yoffset ") != std::string::npos;
}

bool is_pan_to_0(const emu::Event &e) {
    return is_pan(e) && e.text.find("FBIOPAN_DISPLAY yoffset 0 ") != std::string::npos;
}

bool is_enable_0(const emu::Event &e) {
    return is_pwm_write(e) && e.text.find("pwm7/enable \"0\"") != std::string::npos;
}

bool is_off_write(const emu::Event &e) {
    return is_enable_0(e) ||
           (is_pwm_write(e) && e.text.find("pwm7/duty_cycle \"0\"") != std::string::npos);
}

// Only the worker talks to the baseband.
bool is_worker_work(const emu::Event &e) {
    return e.kind == "ioctl" && e.text.rfind("baseband ", 0) == 0;
}

bool is_off_pair(const std::vector<const emu::Event *> &pwm, size_t i) {
    return i + 1 < pwm.size() && pwm[i]->text.find("pwm7/duty_cycle \"0\"") != std::string::npos &&
           pwm[i + 1]->text.find("pwm7/enable \"0\"") != std::string::npos;
}

// A run the harness or the scenario had to end.
bool out_of_life(const emu::RunResult &r) {
    return r.timed_out || r.scenario_ended;
}

// Whether the gesture ended the run before its signal was due: its exit came first.
bool ended_before_signal(const Shot &s, const emu::RunResult &r) {
    const std::vector<emu::Event> exits = r.of("exit");
    return r.exited && !exits.empty() && exits[0].t_us < s.at_us;
}

// When the worker's handler passed the signal on to the main thread (the emulator logs it once
// sent), or -1.
int64_t passed_on_at(const Shot &s, const emu::RunResult &r) {
    const std::string line = std::string(SIGNAL_NAMES[s.signal]) + " thread 0 from thread 1";
    for (const emu::Event &e : r.events)
        if (e.kind == "pthread_kill" && e.t_us >= s.at_us && e.text == line) return e.t_us;
    return -1;
}

// When the main thread had the signal: when the worker passed it on, if it took it; else at its
// due time for one aimed at the main thread or at the process (the kernel hands a process-wide
// signal to the main thread, which blocks none of them then). -1 when it never reached it.
int64_t reached_main_at(const Shot &s, const emu::RunResult &r) {
    const int64_t passed = passed_on_at(s, r);
    if (passed >= 0 || s.target == WORKER) return passed;
    return s.at_us;
}

// Whether the signal reached the main thread while the gesture's exit path ran, which holds
// the ending signals off: from the end of its burst (the first PWM off after the 1700 Hz
// writes; the path blocks them just after it, however long the machine keeps it from its next
// write) to the exit.
bool reached_in_exit_path(const Shot &s, const emu::RunResult &r) {
    const std::vector<emu::Event> exits = r.of("exit");
    const int64_t reached = reached_main_at(s, r);
    if (!r.exited || exits.empty() || reached < 0) return false;
    int64_t burst_end = -1;
    for (const emu::Event &e : r.events) {
        if (is_pwm_write(e) && e.text.find("| pwm7 on 1700 Hz") != std::string::npos)
            burst_end = -2;
        else if (burst_end == -2 && is_enable_0(e))
            burst_end = e.t_us;
    }
    return burst_end >= 0 && reached >= burst_end && reached <= exits[0].t_us;
}

// A run the gesture ended before the signal reached the main thread: a worker aimed at, kept
// off the CPU from the signal's due time to the end, never ran its handler.
bool never_reached_main(const Shot &s, const emu::RunResult &r) {
    if (s.target != WORKER || !r.exited || passed_on_at(s, r) >= 0) return false;
    for (const emu::Event &e : r.events)
        if (is_worker_work(e) && e.t_us > s.at_us + DELIVERY_SLACK_US) return false;
    return true;
}

// What is wrong with the way a run ended; empty when nothing is.
std::vector<std::string> faults_of(const Shot &s, const emu::RunResult &r) {
    std::vector<std::string> out;
    if (r.timed_out) out.emplace_back("hung: killed by the harness");
    if (r.scenario_ended) out.emplace_back("still running when the scenario ended");
    bool worker = false;
    for (const emu::Event &e : r.events)
        worker = worker || (e.kind == "thread" && e.text == "1 created");
    const bool fatal = s.signal >= FIRST_FATAL;
    // A sanitizer's own answer to a fatal signal stands in for the default action until the
    // program's handlers are in.
    if (fatal && !worker && r.stderr_text.find("DEADLYSIGNAL") != std::string::npos) return out;
    if (storm::sanitizer_report(r)) out.emplace_back("sanitizer report");
    // The gesture's end came before the signal could matter.
    const bool early = ended_before_signal(s, r) || never_reached_main(s, r);
    if (r.exited && r.exit_status != 0)
        out.push_back("exit status " + std::to_string(r.exit_status));
    // A fatal signal that reaches the main thread in the gesture's exit path waits for its end:
    // status 0.
    if (r.exited && fatal && !early && !reached_in_exit_path(s, r))
        out.emplace_back("exited after a fatal signal");
    if (!r.exited && !r.timed_out && !r.scenario_ended) {
        // The handlers are installed before the worker is created.
        if (r.term_signal != SIGNALS[s.signal])
            out.push_back("died by signal " + std::to_string(r.term_signal));
        else if (worker && !fatal)
            out.emplace_back("died by the signal's default action after the handlers were in");
    }
    // Ended because of its signal: a worker that ran on after the signal was due had passed
    // it on; once the main thread had it, no frame pan, no tone, and one PWM off (the ending's
    // restore; the worker's, for a fatal one, when the main thread was kept off the CPU).
    if (worker && !early && !out_of_life(r) && !reached_in_exit_path(s, r)) {
        const int64_t reached = reached_main_at(s, r);
        if (reached < 0) out.emplace_back("the worker ran on without passing its signal on");
        int offs = 0;
        const emu::Event *went_on = nullptr;
        for (const emu::Event &e : r.events) {
            if (reached < 0 || e.t_us <= reached + DELIVERY_SLACK_US) continue;
            if (went_on == nullptr &&
                ((is_pan(e) && !is_pan_to_0(e)) || (is_pwm_write(e) && !is_off_write(e))))
                went_on = &e;
            offs += is_enable_0(e);
        }
        if (went_on != nullptr)
            out.push_back("the main thread went on after it had the signal: " +
                          std::to_string(went_on->t_us) + " " + went_on->text);
        if (offs > 1)
            out.push_back("the PWM switched off " + std::to_string(offs) +
                          " times after the main thread had the signal");
        bool restored = false;
        for (const emu::Event &e : r.events) restored = restored || is_enable_0(e);
        if (!restored) out.emplace_back("no restore");
    }
    if (storm::pwm_left_on(r)) out.emplace_back("PWM output left on");
    const long first_pan = storm::first_frame_pan(r);
    const int want_page = first_pan >= 0 ? 0 : s.start_page;
    const int page = storm::page_on_show(r, s.start_page);
    if (page != want_page)
        out.push_back("ended on page " + std::to_string(page) + ", not " +
                      std::to_string(want_page));
    if (storm::page0_written(r)) out.emplace_back("page 0 written");

    // In log order, once the handlers were in: the restore is the last pwm_off (duty "0", then
    // enable "0"); after it, at most the pan back to page 0. The ending runs once: page 0 is
    // given back at most once in the whole run, and at most two pwm_off follow each other at
    // the end (the gesture's own, then the exit path's).
    if (!worker) return out;
    std::vector<const emu::Event *> pwm;
    long restore = -1;
    for (size_t i = 0; i < r.events.size(); ++i) {
        if (!is_pwm_write(r.events[i])) continue;
        pwm.push_back(&r.events[i]);
        if (r.events[i].text.find("pwm7/enable \"0\"") != std::string::npos)
            restore = static_cast<long>(i);
    }
    if (pwm.size() < 2 || !is_off_pair(pwm, pwm.size() - 2)) {
        out.emplace_back("no pwm_off at the end");
        return out;
    }
    int pans_to_0 = 0;
    for (const emu::Event &e : r.events) pans_to_0 += is_pan_to_0(e);
    if (pans_to_0 > 1)
        out.emplace_back("page 0 given back " + std::to_string(pans_to_0) + " times");
    int trailing_offs = 0;
    for (size_t i = pwm.size(); i >= 2 && is_off_pair(pwm, i - 2); i -= 2) ++trailing_offs;
    if (trailing_offs > 2)
        out.push_back("the PWM switched off " + std::to_string(trailing_offs) +
                      " times at the end");
    int pans_after = 0;
    for (size_t i = static_cast<size_t>(restore) + 1; i < r.events.size(); ++i) {
        const emu::Event &e = r.events[i];
        if (is_pan(e) && !is_pan_to_0(e)) out.push_back("panned after the restore: " + e.text);
        pans_after += is_pan_to_0(e);
    }
    if (first_pan >= 0 && pans_after == 0)
        out.emplace_back("no pan back to page 0 after the restore's pwm_off");
    return out;
}

// Per target; "classic" counts SIGTERM and SIGINT apart from the others.
struct Tally {
    int runs[3] = {};
    int bad[3] = {};
    int classic_runs[3] = {};
    int classic_bad[3] = {};
    int died_early[3] = {};
    int exited_after_pan[3] = {};
    int fatal_runs[3] = {};
    int before_signal[3] = {};
    int in_exit_path[3] = {};
    double real_s = 0;
};

class RealTimeSignalStorm : public testing::TestWithParam<int> {};

TEST_P(RealTimeSignalStorm, EveryEndingIsTheLoneThreadedOne) {
    const int shard = GetParam();
    // A shell's background job starts with SIGINT and SIGQUIT ignored, and the runs would
    // inherit that until rfscan's handlers are in: they start from the default actions.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    const uint64_t seed = static_cast<uint64_t>(env_int("STORM_SEED", 0)) * 1000 + SEED +
                          static_cast<uint64_t>(shard);
    const int runs = env_int("STORM_RUNS_PER_SHARD", RUNS_PER_SHARD);
    SCOPED_TRACE("seed " + std::to_string(seed));

    storm::Rng rng(seed);
    std::vector<Shot> shots;
    const int pages[3] = {0, 1080, 2160};
    for (int i = 0; i < runs; ++i) {
        Shot s{};
        s.phase = i % PHASE_COUNT;
        s.target = static_cast<Target>(rng.in(0, 2));
        s.signal = static_cast<int>(rng.in(0, 5));
        s.at_us = rng.in(PHASES[s.phase].from_us, PHASES[s.phase].to_us);
        s.start_page = pages[rng.in(0, 2)];
        shots.push_back(s);
    }

    std::vector<emu::RunResult> results(shots.size());
    std::mutex next_lock;
    size_t next = 0;
    std::vector<std::thread> pool;
    pool.reserve(AT_ONCE);
    for (int k = 0; k < AT_ONCE; ++k) {
        pool.emplace_back([&] {
            for (;;) {
                size_t i = 0;
                {
                    const std::lock_guard<std::mutex> hold(next_lock);
                    if (next == shots.size()) return;
                    i = next++;
                }
                emu::RunOptions o;
                o.args = {"5645:5945:100"};
                o.scenario = scenario(shots[i]);
                o.real_timeout_s = 60;
                results[i] = emu::run_program(o);
            }
        });
    }
    for (std::thread &t : pool) t.join();

    Tally t;
    for (size_t i = 0; i < shots.size(); ++i) {
        const Shot &s = shots[i];
        const emu::RunResult &r = results[i];
        ++t.runs[s.target];
        t.real_s += r.real_seconds;
        const long first_pan = storm::first_frame_pan(r);
        t.exited_after_pan[s.target] += r.exited && first_pan >= 0;
        const bool classic = s.signal < 2;
        const bool fatal = s.signal >= FIRST_FATAL;
        t.classic_runs[s.target] += classic;
        t.fatal_runs[s.target] += fatal;
        t.before_signal[s.target] += ended_before_signal(s, r) || never_reached_main(s, r);
        t.in_exit_path[s.target] += reached_in_exit_path(s, r);
        const std::vector<std::string> faults = faults_of(s, r);
        if (faults.empty()) {
            bool worker = false;
            for (const emu::Event &e : r.events)
                worker = worker || (e.kind == "thread" && e.text == "1 created");
            t.died_early[s.target] += !worker;
            continue;
        }
        ++t.bad[s.target];
        t.classic_bad[s.target] += classic;
        std::string all;
        for (const std::string &f : faults) all += "\n  " + f;
        ADD_FAILURE() << describe(s) << ":" << all << "\n" << r.describe();
    }
    std::printf("real-time signal storm shard %d (seed %llu): %zu runs, %.1f s of runs\n", shard,
                static_cast<unsigned long long>(seed), shots.size(), t.real_s);
    for (int k = 0; k < 3; ++k)
        std::printf("  to %-7s %3d runs, %3d bad (SIGTERM/SIGINT: %d of %d); %d died by the "
                    "default action before the handlers, %d exited 0 after a frame pan; %d fatal "
                    "signals; %d ended by the gesture before the signal reached the main thread "
                    "(judged apart), "
                    "%d reached it during the gesture's exit path\n",
                    TARGET_WORDS[k], t.runs[k], t.bad[k], t.classic_bad[k], t.classic_runs[k],
                    t.died_early[k], t.exited_after_pan[k], t.fatal_runs[k], t.before_signal[k],
                    t.in_exit_path[k]);
    RecordProperty("bad", t.bad[0] + t.bad[1] + t.bad[2]);
}

INSTANTIATE_TEST_SUITE_P(Shards, RealTimeSignalStorm, testing::Range(0, SHARDS));

} // namespace
