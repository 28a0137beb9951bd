// Signal storm: SIGTERM or SIGINT at a few hundred points of one run — every call of the start-up
// before and after the handlers are installed, the first pans, the exit gesture with the PWM
// output running, the exit path itself, and the running loop of either thread. Start-up takes
// no virtual time, so the points are calls ("at call K signal SIG"), found in a traced run of the
// same scenario, which the runs repeat call for call up to their signal.
//
// Every run must end: by the signal's default action before the handlers are installed, with
// status 0 after; never hang or crash; the PWM output off; page 0 on show exactly when a frame
// pan had succeeded, else the page the display showed at the start.
#include "tests/storm/storm_log.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

#if defined(STORM_SHORT)
constexpr size_t POINTS_PER_SHARD = 16; // sanitizer and qemu builds: a cut of each shard
#else
constexpr size_t POINTS_PER_SHARD = 60;
#endif
constexpr int SHARDS = 6;
constexpr uint64_t SEED = 0x51674e5eed;
constexpr int START_PAGES[3] = {0, 1080, 2160};

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer holds a handler back until its next interceptor, which may be after the
// thread's next sleep: up to the 100 ms of the gesture's closing burst.
constexpr int64_t HELD_BACK_US = 100000;
#else
constexpr int64_t HELD_BACK_US = 0;
#endif

// A short plan, the small mode and no page meter keep each run cheap; PLAY is held once and
// let go (the gesture's feedback runs, then stops), then held until the gesture ends the
// program.
std::string scenario(int start_page) {
    return "fb0 res 1280x720\nfb0 page_meter off\nfb0 yoffset " + std::to_string(start_page) +
           "\nduration 8s\nat 1s key hold PLAY 1s\nat 2500ms key press PLAY\n";
}

emu::RunResult run(const std::string &text) {
    emu::RunOptions o;
    o.args = {"5645:5945:100"};
    o.scenario = text;
    o.real_timeout_s = 60;
    return emu::run_program(o);
}

struct Point {
    int thread;
    int64_t call;
    int signo;
    bool after;
    std::string name; // the call as the traced run made it
    const char *why;
};

std::string describe(const Point &p) {
    return std::string(p.signo == SIGTERM ? "SIGTERM" : "SIGINT") + " thread " +
           std::to_string(p.thread) + " at call " + std::to_string(p.call) + " " + p.name + " " +
           (p.after ? "after" : "before") + " (" + p.why + ")";
}

// Where the traced run's calls lie: start-up, the handlers, pans, PWM feedback, exit path.
struct Course {
    std::vector<storm::Call> main_calls;
    std::vector<storm::Call> worker_calls;
    int64_t handlers_after = 0;  // main's call that wrote the "fb0:" line; the handlers follow it
    int64_t loop_from = 0;       // main's first call after the worker was created
    std::vector<int64_t> pans;   // main's calls that panned to a frame
    std::vector<int64_t> pwm_on; // main's calls made while the PWM output ran
};

Course course_of(const emu::RunResult &r) {
    Course c;
    const std::vector<storm::Call> calls = storm::calls_of(r);
    bool created = false;
    bool on = false;
    size_t next_call = 0;
    int64_t last_main = 0; // main's latest call
    for (size_t i = 0; i < r.events.size(); ++i) {
        const emu::Event &e = r.events[i];
        if (next_call < calls.size() && calls[next_call].index == i) {
            const storm::Call &k = calls[next_call++];
            if (k.thread == 0) {
                c.main_calls.push_back(k);
                last_main = k.k;
                if (created && c.loop_from == 0) c.loop_from = k.k;
                if (on) c.pwm_on.push_back(k.k);
            } else {
                c.worker_calls.push_back(k);
            }
            continue;
        }
        if (e.kind == "stderr" && e.text.rfind("fb0: ", 0) == 0) c.handlers_after = last_main;
        if (e.kind == "thread" && e.text == "1 created") created = true;
        if (storm::frame_pan_ok(e)) c.pans.push_back(last_main);
        if (e.kind == "write" && e.text.rfind("pwm ", 0) == 0)
            on = e.text.find("| pwm7 on ") != std::string::npos;
    }
    return c;
}

std::vector<Point> points_for(int shard, const Course &c, storm::Rng &rng) {
    std::vector<Point> out;
    const auto signo = [&rng] { return rng.chance(50) ? SIGTERM : SIGINT; };
    const auto main_point = [&](int64_t k, bool after, const char *why) {
        out.push_back(
            Point{0, k, signo(), after, c.main_calls[static_cast<size_t>(k - 1)].name, why});
    };
    // The first pan is where a signal can find a frame on show that nothing restores yet.
    for (size_t i = 0; i < c.pans.size() && i < 2; ++i) {
        main_point(c.pans[i], true, "frame pan");
        main_point(c.pans[i], false, "frame pan");
    }
    // Every call of the start-up on both sides, spread over the shards.
    int pair = 0;
    for (int64_t k = 1; k < c.loop_from; ++k)
        for (const bool after : {false, true})
            if (pair++ % SHARDS == shard)
                main_point(k, after,
                           k <= c.handlers_after ? "start-up, no handlers yet"
                                                 : "start-up, handlers in");
    // One draw per statement: the points must not depend on a compiler's order.
    for (int i = 0; i < 3 && !c.pwm_on.empty(); ++i) {
        const int64_t k =
            c.pwm_on[static_cast<size_t>(rng.in(0, static_cast<int64_t>(c.pwm_on.size()) - 1))];
        main_point(k, rng.chance(50), "PWM feedback running");
    }
    // The exit path after the gesture: pwm_off and the pan back to page 0, interrupted.
    const int64_t last = static_cast<int64_t>(c.main_calls.size());
    for (int i = 0; i < 2; ++i) {
        const int64_t k = rng.in(last - 11, last);
        main_point(k, rng.chance(50), "exit path");
    }
    const size_t want = std::max(POINTS_PER_SHARD, out.size() + 8); // some of each thread
    while (out.size() < want) {
        if (rng.chance(50)) {
            const int64_t k = rng.in(c.loop_from, last);
            main_point(k, rng.chance(50), "main loop");
        } else {
            const int64_t k = rng.in(1, static_cast<int64_t>(c.worker_calls.size()));
            out.push_back(Point{1, k, signo(), rng.chance(50),
                                c.worker_calls[static_cast<size_t>(k - 1)].name, "worker"});
        }
    }
    if (out.size() <= POINTS_PER_SHARD) return out;
    // A shard cut shorter than its fixed points keeps the pan points, then takes the others in a
    // seeded order that visits every kind of point in turn.
    std::vector<Point> cut(out.begin(), out.begin() + 4);
    std::vector<Point> rest(out.begin() + 4, out.end());
    for (size_t i = rest.size() - 1; i > 0; --i)
        std::swap(rest[i], rest[static_cast<size_t>(rng.in(0, static_cast<int64_t>(i)))]);
    while (cut.size() < POINTS_PER_SHARD) {
        std::vector<std::string> kinds;
        for (size_t i = 0; i < rest.size() && cut.size() < POINTS_PER_SHARD; ++i) {
            if (std::find(kinds.begin(), kinds.end(), rest[i].why) != kinds.end()) continue;
            kinds.push_back(rest[i].why);
            cut.push_back(rest[i]);
            rest.erase(rest.begin() + static_cast<long>(i--));
        }
    }
    return cut;
}

struct Tally {
    int runs = 0;
    int died = 0;
    int exited_before_pan = 0;
    int exited_after_pan = 0;
    int on_worker = 0;
    int sigterm = 0;
    int after_side = 0;
    double real_s = 0;
};

class SignalStorm : public testing::TestWithParam<int> {};

TEST_P(SignalStorm, EveryRunEndsCleanly) {
    const int shard = GetParam();
    const int start_page = START_PAGES[shard % 3];
    const uint64_t seed = SEED + static_cast<uint64_t>(shard);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", start page " + std::to_string(start_page));
    const std::string text = scenario(start_page);

    const emu::RunResult traced = run(text + "trace calls\n");
    ASSERT_TRUE(traced.exited && traced.exit_status == 0) << traced.describe();
    const Course c = course_of(traced);
    ASSERT_GT(c.handlers_after, 0) << traced.describe();
    ASSERT_GT(c.loop_from, c.handlers_after);
    ASSERT_GE(c.pans.size(), 2u);
    ASSERT_FALSE(c.pwm_on.empty());
    for (size_t i = 0; i < c.main_calls.size(); ++i) ASSERT_EQ(c.main_calls[i].k, int64_t(i + 1));
    for (size_t i = 0; i < c.worker_calls.size(); ++i)
        ASSERT_EQ(c.worker_calls[i].k, int64_t(i + 1));

    storm::Rng rng(seed);
    Tally t;
    for (const Point &p : points_for(shard, c, rng)) {
        SCOPED_TRACE(describe(p));
        const emu::RunResult r = run(text + "at call " + std::to_string(p.call) + " signal " +
                                     (p.signo == SIGTERM ? "SIGTERM" : "SIGINT") + " thread " +
                                     std::to_string(p.thread) + (p.after ? " after\n" : "\n"));
        ++t.runs;
        t.real_s += r.real_seconds;
        t.on_worker += p.thread;
        t.sigterm += p.signo == SIGTERM;
        t.after_side += p.after;
        ASSERT_FALSE(r.timed_out) << r.describe();
        ASSERT_FALSE(r.scenario_ended) << r.describe();
        EXPECT_FALSE(storm::sanitizer_report(r)) << r.describe();

        // The signal came where it was aimed: the same call of the same course.
        const std::vector<emu::Event> sig = r.of("signal");
        ASSERT_EQ(sig.size(), 1u) << r.describe();
        const std::string where = std::string(p.signo == SIGTERM ? "SIGTERM" : "SIGINT") +
                                  " thread " + std::to_string(p.thread) + " at call " +
                                  std::to_string(p.call) + " " + p.name +
                                  (p.after ? " after" : " before");
        ASSERT_EQ(sig[0].text, where) << r.describe();

        size_t sig_index = 0;
        while (r.events[sig_index].kind != "signal") ++sig_index;
        const long first_pan = storm::first_frame_pan(r);
        const bool handlers = p.thread != 0 || p.call > c.handlers_after;
        if (handlers) {
            ASSERT_TRUE(r.exited) << r.describe();
            EXPECT_EQ(r.exit_status, 0) << r.describe();
            // Ended by this signal, not by the gesture it interrupted.
            const std::vector<emu::Event> exits = r.of("exit");
            ASSERT_EQ(exits.size(), 1u) << r.describe();
            EXPECT_LE(exits[0].t_us - sig[0].t_us, HELD_BACK_US) << r.describe();
            if (first_pan >= 0 && static_cast<size_t>(first_pan) < sig_index)
                ++t.exited_after_pan;
            else
                ++t.exited_before_pan;
        } else {
            EXPECT_FALSE(r.exited) << r.describe();
            EXPECT_EQ(r.term_signal, p.signo) << r.describe();
            ++t.died;
        }
        EXPECT_FALSE(storm::pwm_left_on(r)) << r.describe();
        int shown = first_pan >= 0 ? 0 : start_page;
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer holds a signal raised inside its ioctl interceptor back until the call
        // returns: the first frame pan it was aimed before has been made by then, the driver
        // shows the program's page, and the ending gives page 0 back.
        if (first_pan < 0 && p.thread == 0 && !p.after && std::string(p.why) == "frame pan")
            shown = 0;
#endif
        EXPECT_EQ(storm::page_on_show(r, start_page), shown) << r.describe();
        EXPECT_FALSE(storm::page0_written(r)) << r.describe();
        if (HasFatalFailure()) return;
    }
    std::printf("signal storm shard %d (seed %llu, start page %d): %d runs, %d died by the "
                "signal's default action, %d exited 0 before the first pan and %d after it; %d "
                "on the worker; %d SIGTERM, %d SIGINT; %d after their call; %.1f s real\n",
                shard, static_cast<unsigned long long>(seed), start_page, t.runs, t.died,
                t.exited_before_pan, t.exited_after_pan, t.on_worker, t.sigterm, t.runs - t.sigterm,
                t.after_side, t.real_s);
    RecordProperty("runs", t.runs);
    RecordProperty("died", t.died);
    RecordProperty("exited_before_pan", t.exited_before_pan);
    RecordProperty("exited_after_pan", t.exited_after_pan);
}

INSTANTIATE_TEST_SUITE_P(Shards, SignalStorm, testing::Range(0, SHARDS));

} // namespace
