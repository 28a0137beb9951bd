// Fault storms: long runs under seeded random fault schedules on the baseband (every kind of
// fault the emulator has), the framebuffer's pans (bursts of fewer than 50 failures, and one of
// 50) and the button ADC (discarded conversions, presses near the ladder's band edges, levels
// that sit on the edge between two keys). Nothing may crash or hang; every fault the emulator
// logged as taking effect must come out as the worker's line and counter (replayed from the log
// of exchanges, radio_replay.h); the key presses that reach the program must move the level
// they should; and the display must end on page 0, never having drawn into it, with every frame
// it showed complete.
#include "tests/storm/radio_replay.h"
#include "tests/storm/storm_log.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int POINTS = 4; // 5645:5945:100
constexpr int64_t LATENCY_US = 1000;

const char *const ERRNOS[] = {"EIO",   "EBUSY",  "EAGAIN", "ETIMEDOUT", "EINTR", "ENODEV",
                              "ENXIO", "EINVAL", "EFAULT", "ENOMEM",    "EPERM", "EPROTO"};
const char *const EXCHANGES[] = {"status", "live", "poll", "trigger", "result"};

enum class Ending { gesture, sigterm, pan_give_up };

struct StormCase {
    const char *name;
    uint64_t seed;
    int64_t host_s;  // virtual seconds on the host build ...
    int64_t short_s; // ... and on the sanitizer and goggles builds
    Ending ending;
    bool shots; // a screenshot after every pan
};

void PrintTo(const StormCase &c, std::ostream *os) {
    *os << c.name;
}

#if defined(STORM_SHORT)
constexpr bool SHORT_BUILD = true;
#else
constexpr bool SHORT_BUILD = false;
#endif

// A key action and the level change it must make once it is over.
struct KeyAction {
    int64_t from_ms;
    int64_t until_ms; // the ladder is back at 0 mV
    int delta;        // +1 UP, -1 DOWN, 0 nothing
    const char *kind;
};

struct Schedule {
    std::string text;
    std::vector<KeyAction> keys;
    int64_t end_ms = 0;        // when the ending is set off
    int64_t stuck_from_ms = 0; // the baseband's table sticks for good from here
    std::map<std::string, int> planned;
};

std::string ms(int64_t v) {
    return std::to_string(v) + "ms";
}

// Baseband faults spread over the run, a table that sticks for good near its end, pan bursts
// apart from each other, and key actions in 10 s blocks between the statistics lines.
Schedule make_schedule(const StormCase &c, int64_t seconds) {
    storm::Rng rng(c.seed);
    Schedule s;
    const int64_t end = seconds * 1000;
    s.end_ms = end;
    std::string &t = s.text;
    t = "fb0 res 1280x720\nadc noise 2\nduration " + ms(end + 90000) + "\n";
    if (c.shots) t += "fb0 shot_every_pan on\n";

    // One sticking for good, late; sticking windows before it short enough to come back.
    s.stuck_from_ms = end - std::clamp<int64_t>(end / 5, 15000, 120000);
    const int64_t faults = std::clamp<int64_t>(seconds / 30, 12, 110);
    int64_t last_stuck = -100000;
    for (int64_t i = 0; i < faults; ++i) {
        const int64_t at = rng.in(2000, s.stuck_from_ms - 12000);
        const char *err = ERRNOS[rng.in(0, 11)];
        const std::string times = " times " + std::to_string(rng.in(1, 3));
        std::string line = "at " + ms(at) + " baseband ";
        std::string kind;
        switch (rng.in(0, 12)) {
        case 0: {
            kind = "link";
            // One draw per statement: the schedule must not depend on a compiler's order.
            const int64_t state = rng.chance(50) ? 2 : rng.in(0, 9);
            const int64_t rssi = rng.in(1, 400);
            const int64_t lasts = rng.in(200, 5000);
            line +=
                "link " + std::to_string(state) + " " + std::to_string(rssi) + " for " + ms(lasts);
            break;
        }
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: {
            const char *what = EXCHANGES[rng.in(0, 4)];
            kind = std::string("fail ") + what;
            line += kind + " " + err + times;
            break;
        }
        case 6: {
            kind = "slow";
            const char *which = EXCHANGES[rng.in(0, 4)];
            const int64_t took = rng.in(2, 3000);
            line += std::string("slow ") + which + " " + ms(took) + times;
            break;
        }
        case 7:
            kind = "refuse trigger";
            line += "refuse trigger" + times;
            break;
        case 8:
            kind = "no_start";
            line += "no_start times 1";
            break;
        case 9:
            // Far enough from the last one that no sweep is held by two windows in a row.
            if (at - last_stuck < 20000) continue;
            last_stuck = at;
            kind = "stuck";
            line += "stuck for " + ms(rng.in(300, 8000));
            break;
        case 10:
            kind = "result count";
            line += "result count " +
                    std::to_string(rng.chance(50) ? rng.in(0, 3) : rng.in(5, 40)) + " times 1";
            break;
        case 11:
            kind = "result code";
            line += "result code " + std::to_string(rng.in(1, 255)) + " times 1";
            break;
        default: {
            // Out of range, or exactly on the bounds (which are good levels).
            static const int LEVELS[] = {21, -151, 127, -1000, 20, -150};
            kind = "result level";
            const int64_t point = rng.in(0, POINTS - 1);
            const int level = LEVELS[rng.in(0, 5)];
            line +=
                "result level " + std::to_string(point) + " " + std::to_string(level) + " times 1";
            break;
        }
        }
        t += line + "\n";
        ++s.planned[kind];
    }
    t += "at " + ms(s.stuck_from_ms) + " baseband stuck\n";
    ++s.planned["stuck for ever"];

    // Pan failure bursts of 1..49 failures, each over before the next and before the table
    // sticks: a frame comes at least once a second, so K failures take at most K + 1 seconds.
    for (int64_t at = rng.in(2000, 8000); at + 6000 <= s.stuck_from_ms;) {
        const int64_t k = rng.in(1, std::min<int64_t>(49, (s.stuck_from_ms - at) / 1000 - 5));
        t += "at " + ms(at) + " fb0 pan_fail " + std::to_string(k) + " " + ERRNOS[rng.in(0, 11)] +
             "\n";
        ++s.planned["pan burst"];
        at += (k + 5) * 1000 + rng.in(0, seconds > 600 ? 60000 : 5000);
    }

    // Key actions between 1.5 s and 8 s into a 10 s block; blocks chosen at random.
    int steps = 0;
    int discards = 0;
    for (int64_t block = 1; block * 10000 + 10000 < end - 10000 && steps < 118; ++block) {
        if (!rng.chance(seconds > 600 ? 15 : 60)) continue;
        const int64_t at = block * 10000 + rng.in(1500, 6000);
        const bool up = rng.chance(50);
        const char *key = up ? "UP" : "DOWN";
        const int delta = up ? 1 : -1;
        switch (rng.in(0, 5)) {
        case 0:
            t += "at " + ms(at) + " key hold " + key + " 200ms\n";
            s.keys.push_back({at, at + 200, delta, "press"});
            break;
        case 1: {
            // Off the nominal voltage, close to an edge of the key's band.
            static const int UP_MV[] = {708, 891};
            static const int DOWN_MV[] = {1508, 1691};
            const int mv = (up ? UP_MV : DOWN_MV)[rng.in(0, 1)];
            t += "at " + ms(at) + " adc level " + std::to_string(mv) + "\nat " + ms(at + 200) +
                 " adc level 0\n";
            s.keys.push_back({at, at + 200, delta, "press near a band edge"});
            break;
        }
        case 2: {
            // Spoilt conversions, then a clean press after them.
            const int64_t d = rng.in(200, 1200);
            t += "at " + ms(at) + " adc discard for " + ms(d) + "\nat " + ms(at + d + 300) +
                 " key hold " + key + " 200ms\n";
            s.keys.push_back({at, at + d + 500, delta, "press after discards"});
            ++discards;
            break;
        }
        case 3:
            // Every conversion of the press is spoilt: the program never sees it.
            t += "at " + ms(at - 100) + " adc discard for 700ms\nat " + ms(at) + " key hold " +
                 key + " 200ms\n";
            s.keys.push_back({at - 100, at + 600, 0, "press lost to discards"});
            ++discards;
            break;
        case 4: {
            // On the edge between two keys that do nothing, or between one and no key.
            const int mv = rng.chance(50) ? 1100 : 1900;
            t += "at " + ms(at) + " adc level " + std::to_string(mv) + "\nat " + ms(at + 800) +
                 " adc level 0\n";
            s.keys.push_back({at, at + 800, 0, "level on a band edge"});
            break;
        }
        default: {
            // In a gap of the ladder: no key.
            const int mv = rng.chance(50) ? 250 : 1950;
            t += "at " + ms(at) + " adc level " + std::to_string(mv) + "\nat " + ms(at + 500) +
                 " adc level 0\n";
            s.keys.push_back({at, at + 500, 0, "level in a gap"});
            break;
        }
        }
        steps += 2;
        if (discards >= 60) break;
    }
    for (const KeyAction &k : s.keys) ++s.planned[std::string("keys: ") + k.kind];

    switch (c.ending) {
    case Ending::gesture:
        t += "at " + ms(end) + " key press PLAY\n";
        break;
    case Ending::sigterm:
        t += "at " + ms(end) + " signal SIGTERM main\n";
        break;
    case Ending::pan_give_up:
        t += "at " + ms(end) + " fb0 pan_fail 50 EIO\n";
        break;
    }
    return s;
}

emu::RunResult run(const std::string &text, double timeout_s) {
    emu::RunOptions o;
    o.args = {"5645:5945:100"};
    // The page meter would read every page shown in an hour of frames: not what this checks.
    o.scenario = "fb0 page_meter off\n" + text;
    o.real_timeout_s = timeout_s;
    return emu::run_program(o);
}

// The page 0 picture the emulated goggles show before the program: any pixel of it.
uint32_t page0_pixel(int x, int y) {
    return (x % 60 == 0 || y % 60 == 0) ? 0xff3c4853 : 0xff1c2833;
}

// A pixel of the picture page 1080 or 2160 held before the program drew into it.
uint32_t start_pixel(int page, int x, int y) {
    const uint32_t base = page == 1080 ? 0xff33281c : 0xff1c3328;
    return (x % 60 == 0 || y % 60 == 0) ? base + 0x00202020 : base;
}

class FaultStorm : public testing::TestWithParam<StormCase> {};

TEST_P(FaultStorm, EveryFaultReportedAndTheDisplayGivenBack) {
    const StormCase &c = GetParam();
    const int64_t seconds = SHORT_BUILD ? c.short_s : c.host_s;
    SCOPED_TRACE("seed " + std::to_string(c.seed) + ", " + std::to_string(seconds) +
                 " virtual seconds");
    const Schedule s = make_schedule(c, seconds);
    const emu::RunResult r = run(s.text, 600);
    ASSERT_FALSE(r.timed_out) << r.describe();
    ASSERT_FALSE(r.scenario_ended) << "the run did not end by itself\n" << r.describe();
    EXPECT_FALSE(storm::sanitizer_report(r)) << r.describe();
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();

    // Ended the way the schedule ends it: three seconds of PLAY, the signal, or the 50th
    // failed pan in a row.
    const std::vector<emu::Event> exits = r.of("exit");
    ASSERT_EQ(exits.size(), 1u) << r.describe();
    const int64_t exit_ms = exits[0].t_us / 1000;
    if (c.ending == Ending::gesture) {
        EXPECT_GE(exit_ms, s.end_ms + 3000);
        EXPECT_LE(exit_ms, s.end_ms + 3500);
    } else if (c.ending == Ending::sigterm) {
        EXPECT_GE(exit_ms, s.end_ms);
        EXPECT_LE(exit_ms, s.end_ms + 100); // a sanitizer may hold the handler back a pass
    }

    // Every line is one the program writes.
    for (const std::string &l : r.stderr_lines) {
        const bool known = l.rfind("mode: ", 0) == 0 || l.rfind("list: ", 0) == 0 ||
                           l.rfind("fb0: ", 0) == 0 || l.rfind("radio: ", 0) == 0 ||
                           l.rfind("stats: ", 0) == 0 || l == "PAN keeps failing - SAFE EXIT" ||
                           l.empty();
        EXPECT_TRUE(known) << l;
    }

    // The worker: every exchange's outcome reported, counted and published.
    storm::RadioReplay replay(POINTS, LATENCY_US);
    for (const emu::Event &e : r.events) replay.on_event(e);
    replay.finish();
    for (const std::string &p : replay.problems()) ADD_FAILURE() << p;
    EXPECT_TRUE(replay.stuck()) << "the table that sticks near the end was never given up on";
    EXPECT_GE(replay.stats_lines(), static_cast<int>(seconds / 10) - 1);

    // Pans: runs of failures in a row; the 50th ends the program, fewer never do.
    int run_of_failures = 0;
    int longest = 0;
    int failed = 0;
    int shown = 0;
    bool gave_up = false;
    for (size_t i = 0; i < r.events.size(); ++i) {
        const emu::Event &e = r.events[i];
        if (e.kind != "ioctl" || e.text.find("FBIOPAN_DISPLAY yoffset ") == std::string::npos ||
            e.text.find("FBIOPAN_DISPLAY yoffset 0 ") != std::string::npos)
            continue;
        if (e.text.find(" -> 0,") != std::string::npos) {
            run_of_failures = 0;
            ++shown;
            continue;
        }
        ++failed;
        longest = std::max(longest, ++run_of_failures);
        if (run_of_failures == 50) {
            gave_up = true;
            // Next: the line, the way back to page 0, the end.
            ASSERT_LT(i + 1, r.events.size());
            EXPECT_EQ(r.events[i + 1].text, "PAN keeps failing - SAFE EXIT") << r.describe();
        }
    }
    EXPECT_EQ(gave_up, c.ending == Ending::pan_give_up) << "longest run of failed pans " << longest;
    EXPECT_EQ(r.lines_starting("PAN keeps failing").size(), gave_up ? 1u : 0u);

    // Keys: each statistics line shows the level the presses before it make; one taken while a
    // key action is under way is not judged.
    int level = -40;
    size_t next_key = 0;
    int judged = 0;
    for (const emu::Event &e : r.of("stderr")) {
        storm::StatsLine st;
        if (!storm::parse_stats(e.text, st)) continue;
        const int64_t now_ms = e.t_us / 1000;
        while (next_key < s.keys.size() && s.keys[next_key].until_ms + 400 <= now_ms) {
            level = std::clamp(level + 10 * s.keys[next_key].delta, -80, 0);
            ++next_key;
        }
        if (next_key < s.keys.size() && s.keys[next_key].from_ms <= now_ms) continue;
        EXPECT_EQ(st.level, level) << e.text << " at " << e.t_us << " us";
        ++judged;
    }

    // The end: PWM off, page 0 on show and never drawn into, the frames complete.
    EXPECT_FALSE(storm::pwm_left_on(r)) << r.describe();
    EXPECT_EQ(storm::page_on_show(r, 0), 0) << r.describe();
    EXPECT_FALSE(storm::page0_written(r)) << r.describe();
    const emu::Image exit_shot = r.screenshot("exit");
    int wrong = 0;
    for (int y = 0; y < exit_shot.height; ++y)
        for (int x = 0; x < exit_shot.width; ++x) wrong += exit_shot.at(x, y) != page0_pixel(x, y);
    EXPECT_EQ(wrong, 0) << "pixels of the exit screen that are not the goggles' own page 0";
    int pan_shots = 0;
    for (const emu::Event &e : r.of("shot")) {
        char name[64] = "";
        int page = -1;
        if (std::sscanf(e.text.c_str(), "%63s yoffset %d", name, &page) != 2 ||
            std::string(name).rfind("pan-", 0) != 0)
            continue;
        const emu::Image shot = r.screenshot(name);
        if (page == 0) {
            // The way back at the end: the goggles' own page, as they left it.
            int changed = 0;
            for (int y = 0; y < shot.height; ++y)
                for (int x = 0; x < shot.width; ++x) changed += shot.at(x, y) != page0_pixel(x, y);
            EXPECT_EQ(changed, 0) << name;
            continue;
        }
        ++pan_shots;
        int left = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) left += shot.at(x, y) == start_pixel(page, x, y);
        EXPECT_EQ(left, 0) << name << ": pixels of the page's old picture on show";
    }
    if (c.shots) {
        EXPECT_EQ(pan_shots, shown);
    }

    std::printf("fault storm %s (seed %llu): %lld virtual s in %.1f s real, %d statistics lines; "
                "%s; pans: %d shown, %d failed (longest run %d)%s; keys: %zu actions, %d levels "
                "judged; sweeps stored %u\n",
                c.name, static_cast<unsigned long long>(c.seed), static_cast<long long>(seconds),
                r.real_seconds, replay.stats_lines(), replay.tally().describe().c_str(), shown,
                failed, longest, gave_up ? ", gave up at the 50th" : "", s.keys.size(), judged,
                replay.sweeps());
    std::string planned = "planned:";
    for (const auto &[kind, n] : s.planned) planned += " " + kind + " " + std::to_string(n) + ",";
    std::printf("fault storm %s %s\n", c.name, planned.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, FaultStorm,
    testing::Values(StormCase{"hour_gesture", 0x6661756c7431, 3600, 480, Ending::gesture, false},
                    StormCase{"twenty_minutes_sigterm", 0x6661756c7432, 1200, 240, Ending::sigterm,
                              false},
                    StormCase{"pan_give_up", 0x6661756c7433, 300, 120, Ending::pan_give_up, false},
                    StormCase{"every_pan_shown", 0x6661756c7434, 120, 60, Ending::sigterm, true}),
    [](const testing::TestParamInfo<StormCase> &info) { return std::string(info.param.name); });

} // namespace
