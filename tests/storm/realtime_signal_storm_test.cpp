// Real-time signal storm: rfscan under the emulator's real-time clock, where its two threads
// truly run in parallel, ended by one termination signal (SIGTERM, SIGINT, SIGHUP or SIGQUIT)
// aimed at the main thread, at the worker thread or at the whole process, at a random time in
// the start-up, among the frames and pans, while the PLAY gesture's feedback runs, or during
// its closing burst. The signal comes from a kernel timer, so it lands wherever the target is
// just then, and the handler on one thread races the other thread's frame pans and PWM writes.
//
// Every run must end as a lone-threaded program would: status 0 (or the signal's default death
// before the handlers are in, that is before the worker exists), the PWM output's last write
// off, page 0 on show exactly when a frame pan had succeeded (else the start page), and, in the
// event log's order, nothing written to the PWM and no frame pan after the handler's restore
// began. Several runs go at once; each shard's figures are printed per target.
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
constexpr int SHARDS = 6;
constexpr uint64_t SEED = 0x7ea1713e;

enum Target { MAIN, WORKER, PROCESS };
const char *const TARGET_WORDS[] = {"main", "worker", "process"};
constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
const char *const SIGNAL_NAMES[] = {"SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT"};

// The course of a run: start-up takes about 2 ms, frames from then on (a short plan sweeps
// every 200 ms or so), PLAY goes down at 200 ms, the gesture completes about 3 s later and its
// burst takes 100 ms. The phases' windows in µs.
struct Phase {
    const char *name;
    int64_t from_us;
    int64_t to_us;
};
const Phase PHASES[] = {{"start-up", 0, 3000},
                        {"frames", 3000, 1000000},
                        {"gesture", 1000000, 3150000},
                        {"burst", 3150000, 3500000}};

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
    return "clock realtime\nfb0 res 1280x720\nfb0 yoffset " + std::to_string(s.start_page) +
           "\nduration 8s\nat 200ms key press PLAY\nat " + std::to_string(s.at_us) + "us signal " +
           SIGNAL_NAMES[s.signal] + " " + TARGET_WORDS[s.target] + "\n";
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

// What is wrong with the way a run ended; empty when nothing is.
std::vector<std::string> faults_of(const Shot &s, const emu::RunResult &r) {
    std::vector<std::string> out;
    if (r.timed_out) out.emplace_back("hung: killed by the harness");
    if (r.scenario_ended) out.emplace_back("still running when the scenario ended");
    if (storm::sanitizer_report(r)) out.emplace_back("sanitizer report");
    bool worker = false;
    for (const emu::Event &e : r.events)
        worker = worker || (e.kind == "thread" && e.text == "1 created");
    if (r.exited && r.exit_status != 0)
        out.push_back("exit status " + std::to_string(r.exit_status));
    if (!r.exited && !r.timed_out && !r.scenario_ended) {
        // The handlers are installed before the worker is created.
        if (r.term_signal != SIGNALS[s.signal])
            out.push_back("died by signal " + std::to_string(r.term_signal));
        else if (worker)
            out.emplace_back("died by the signal's default action after the handlers were in");
    }
    if (storm::pwm_left_on(r)) out.emplace_back("PWM output left on");
    const long first_pan = storm::first_frame_pan(r);
    const int want_page = first_pan >= 0 ? 0 : s.start_page;
    const int page = storm::page_on_show(r, s.start_page);
    if (page != want_page)
        out.push_back("ended on page " + std::to_string(page) + ", not " +
                      std::to_string(want_page));
    if (storm::page0_written(r)) out.emplace_back("page 0 written");

    // In log order: the restore is the last pwm_off (duty "0", then enable "0") before the end;
    // after it, at most the pan back to page 0.
    if (r.exited && r.exit_status == 0) {
        long restore = -1;
        long previous_pwm = -1;
        long last_pwm = -1;
        for (size_t i = 0; i < r.events.size(); ++i) {
            if (!is_pwm_write(r.events[i])) continue;
            if (r.events[i].text.find("pwm7/enable \"0\"") != std::string::npos) {
                restore = static_cast<long>(i);
                previous_pwm = last_pwm;
            }
            last_pwm = static_cast<long>(i);
        }
        if (restore < 0 || previous_pwm < 0 ||
            r.events[static_cast<size_t>(previous_pwm)].text.find("pwm7/duty_cycle \"0\"") ==
                std::string::npos) {
            out.emplace_back("no pwm_off at the end");
        } else {
            int pans_to_0 = 0;
            for (size_t i = static_cast<size_t>(restore) + 1; i < r.events.size(); ++i) {
                const emu::Event &e = r.events[i];
                if (is_pwm_write(e)) out.push_back("PWM written after the restore: " + e.text);
                if (is_pan(e) && !is_pan_to_0(e))
                    out.push_back("panned after the restore: " + e.text);
                pans_to_0 += is_pan_to_0(e);
            }
            if (pans_to_0 > 1) out.emplace_back("page 0 given back twice");
            if (first_pan >= 0 && pans_to_0 == 0)
                out.emplace_back("no pan back to page 0 after the restore's pwm_off");
        }
    }
    return out;
}

// Per target; "classic" counts SIGTERM and SIGINT apart from SIGHUP and SIGQUIT.
struct Tally {
    int runs[3] = {};
    int bad[3] = {};
    int classic_runs[3] = {};
    int classic_bad[3] = {};
    int died_early[3] = {};
    int exited_after_pan[3] = {};
    double real_s = 0;
};

class RealTimeSignalStorm : public testing::TestWithParam<int> {};

TEST_P(RealTimeSignalStorm, EveryEndingIsTheLoneThreadedOne) {
    const int shard = GetParam();
    const uint64_t seed = static_cast<uint64_t>(env_int("STORM_SEED", 0)) * 1000 + SEED +
                          static_cast<uint64_t>(shard);
    const int runs = env_int("STORM_RUNS_PER_SHARD", RUNS_PER_SHARD);
    SCOPED_TRACE("seed " + std::to_string(seed));

    storm::Rng rng(seed);
    std::vector<Shot> shots;
    const int pages[3] = {0, 1080, 2160};
    for (int i = 0; i < runs; ++i) {
        Shot s{};
        s.phase = i % 4;
        s.target = static_cast<Target>(rng.in(0, 2));
        s.signal = static_cast<int>(rng.in(0, 3));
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
        t.classic_runs[s.target] += classic;
        const std::vector<std::string> faults = faults_of(s, r);
        if (faults.empty()) {
            t.died_early[s.target] += !r.exited;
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
                    "default action before the handlers, %d exited 0 after a frame pan\n",
                    TARGET_WORDS[k], t.runs[k], t.bad[k], t.classic_bad[k], t.classic_runs[k],
                    t.died_early[k], t.exited_after_pan[k]);
    RecordProperty("bad", t.bad[0] + t.bad[1] + t.bad[2]);
}

INSTANTIATE_TEST_SUITE_P(Shards, RealTimeSignalStorm, testing::Range(0, SHARDS));

} // namespace
