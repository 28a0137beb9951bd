// The soak: rfscan under a changing RF scene for hours of virtual time, the ring of 512 sweeps
// wrapping over and over, with key presses mixed in, ended by SIGTERM. One run, several checks:
// a clean exit, counters that add up, waterfall bands right after a wrap, flat resident memory
// and no heap allocation once the first frame is shown.
//
// The plain host build soaks 100,000 sweeps and more; the sanitizer and goggles builds, which
// run several times slower, soak a few thousand (the ring still wraps four to six times).
#include "emu/harness.h"
#include "tests/sanitizer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

#if SOAK_FULL
constexpr int64_t BUILD_RUN_S = 13700; // about 8.6 sweeps a second, paused 12 s in 90: 100,000
constexpr size_t BUILD_MIN_SWEEPS = 100000;
constexpr double BUILD_REAL_TIMEOUT_S = 900;
#elif defined(__SANITIZE_THREAD__)
constexpr int64_t BUILD_RUN_S = 300; // the slowest: about ten times the plain build's real time
constexpr size_t BUILD_MIN_SWEEPS = 2000;
constexpr double BUILD_REAL_TIMEOUT_S = 600;
#else
constexpr int64_t BUILD_RUN_S = 400;
constexpr size_t BUILD_MIN_SWEEPS = 3000;
constexpr double BUILD_REAL_TIMEOUT_S = 600;
#endif
constexpr double SWEEPS_PER_S = 8.5; // a little under the scene's rate

// SOAK_SWEEPS=N (scripts/stress) soaks at least N sweeps instead of the build's figure.
size_t env_sweeps() {
    const char *v = std::getenv("SOAK_SWEEPS");
    return v != nullptr && *v != '\0' ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : 0;
}
// A long soak has key cycles throughout, each pausing the scan for 12 s of its 90: the run
// is that much longer for its sweeps.
constexpr double SCANNING_SHARE = 1.0 - 12.0 / 90.0;
const size_t MIN_SWEEPS = env_sweeps() > 0 ? env_sweeps() : BUILD_MIN_SWEEPS;
const int64_t RUN_S = env_sweeps() > 0 ? static_cast<int64_t>(static_cast<double>(env_sweeps()) /
                                                              (SWEEPS_PER_S * SCANNING_SHARE))
                                       : BUILD_RUN_S;
const double REAL_TIMEOUT_S =
    BUILD_REAL_TIMEOUT_S * std::max(1.0, 1.5 * static_cast<double>(RUN_S) / BUILD_RUN_S);

constexpr int RING = 512;
// Resident memory must not move at all once warmed up: static storage only, all of it touched
// in the warm-up. Two exceptions, neither the program's doing. TSan's runtime keeps a history
// of recent memory accesses per thread and fills it part by part as the run goes on (12 kB
// over three minutes here): 256 kB bounds that; small leaks are the plain builds' to catch,
// where nothing may move and no allocation is made at all. Under qemu-arm the figure is
// qemu's own process: its translation cache and heap move by a page or three now and then
// (0 to 12 kB per run here) as code is first run or translated again: 64 kB bounds that.
#if defined(__SANITIZE_THREAD__)
constexpr long RSS_TOLERANCE_KB = 256;
#elif defined(__arm__)
constexpr long RSS_TOLERANCE_KB = 64;
#else
constexpr long RSS_TOLERANCE_KB = 0;
#endif
constexpr int POINTS = 4; // 5700, 5750, 5800 and 5850 MHz

// One key cycle: every press a short one; the level ends where it began (-40 dBm), the pause
// lasts longer than 5 s so that no interval around it counts as a sweep period (the waterfall
// stays at phase 2), and every level is held for more than one 10 s statistics line.
struct Press {
    int64_t at_s;
    const char *key;
};
constexpr Press CYCLE[] = {{0, "UP"},    {11, "UP"},     {22, "DOWN"},   {33, "DOWN"},
                           {44, "DOWN"}, {55, "MIDDLE"}, {67, "MIDDLE"}, {78, "UP"}};
constexpr int64_t CYCLE_S = 90;
// The first minute and a half: the key cycles start at 70 s, the resident-memory baseline is
// the first sample from here on.
constexpr int64_t WARM_S = 90;
constexpr Press WARMUP[] = {{5, "UP"}, {16, "DOWN"}, {27, "MIDDLE"}, {39, "MIDDLE"}};
// The first statistics line, at 10 s, comes after the first press.
constexpr int WARMUP_LEVELS[] = {-30, -40};
// (4 + 8 x cycles) presses x 2 steps: within the emulator's 20000 key steps, so a soak of a
// day has key cycles throughout.
constexpr int CYCLES_MAX = (20000 / 2 - 4) / 8;
// Levels each cycle walks through, as the statistics line prints them.
constexpr int CYCLE_LEVELS[] = {-30, -20, -30, -40, -50, -40};

// A set of screenshots 10 s (about 86 sweeps) apart: seven of them cover more than the 512
// residues of the ring, so at least one falls right after a wrap, whatever the exact timing.
constexpr int SHOTS_PER_SET = 7;
constexpr int64_t SHOT_GAP_S = 10;
constexpr int64_t SET_S = 70;

struct Plan {
    std::string scenario;
    int cycles = 0;
    std::vector<std::string> spot_shots;
};

std::string at(int64_t us, const std::string &what) {
    return "at " + std::to_string(us) + "us " + what + "\n";
}

Plan make_plan() {
    Plan p;
    std::string &s = p.scenario;
    const int64_t L = RUN_S;
    auto pct = [&](int percent) { return std::to_string(L * percent / 100) + "s"; };
    // Fast sweeps (about 116 ms each: the worker's 100 ms rest, one 15 ms poll) on the
    // 1280 x 720 mode keep hours of virtual time cheap; so does leaving out the page meter,
    // which would read every page shown.
    s += "clock virtual\n"
         "fb0 res 1280x720\n"
         "fb0 page_meter off\n"
         "baseband sweep 0 5ms\n"
         "baseband start_delay 0\n"
         "baseband jitter 2ms\n"
         "baseband latency 100us\n"
         "rss_every 60s\n";
    // Points 0 and 3 only ever read one transmitter or the noise, with no ripple (analog
    // carriers dead on their point, the floor without jitter): their waterfall colours are
    // known exactly. The others come and go over the run.
    s += "field noise -96 0\n"
         "field seed 11\n"
         "field tx analog 5700 -65 20 cycle 350ms 350ms\n"
         "field tx analog 5850 -40 20 from " +
         pct(10) + " until " + pct(90) +
         " cycle 40s 20s\n"
         "field tx wifi 5800 -50 20 from " +
         pct(20) + " until " + pct(50) +
         "\n"
         "field tx wifi 5750 -60 40 from " +
         pct(60) +
         " duty 20\n"
         "field tx digital 5775 -70 60 from " +
         pct(30) + " until " + pct(70) +
         " cycle 5s 5s\n"
         "field tx analog 5750 -55 20 from " +
         pct(40) + " until " + pct(45) + "\n";
    // The warm-up (WARM_S): the emulator's PNG writer touches its buffers with its first
    // picture, and every key reaction runs once (a level up and back, a pause longer than 5 s),
    // so that their code is resident; every ring slot and waterfall cache row has been written
    // once by about 72 s (512 sweeps and the pause).
    s += "at 30s screenshot warmup\n";
    for (const Press &k : WARMUP)
        s += at(k.at_s * 1000000, std::string("key hold ") + k.key + " 100ms");

    // Key cycles and two sets of spot-check screenshots, spread evenly after the warm-up;
    // the second set ends just before SIGTERM.
    const int64_t first_s = 70;
    p.cycles = static_cast<int>(std::min<int64_t>(CYCLES_MAX, (L - first_s - 2 * SET_S) / CYCLE_S));
    std::vector<char> segments(static_cast<size_t>(p.cycles), 'c');
    segments.insert(segments.begin() + (p.cycles + 1) / 2, 'A');
    segments.push_back('B');
    const int64_t busy = p.cycles * CYCLE_S + 2 * SET_S;
    const int64_t gap = (L - first_s - busy) / static_cast<int64_t>(segments.size());
    int64_t t = first_s;
    for (char seg : segments) {
        if (seg == 'c') {
            for (const Press &k : CYCLE)
                s += at((t + k.at_s) * 1000000, std::string("key hold ") + k.key + " 100ms");
            t += CYCLE_S + gap;
            continue;
        }
        for (int i = 0; i < SHOTS_PER_SET; ++i) {
            const std::string name = std::string("spot") + seg + std::to_string(i);
            s += at((t + 1 + i * SHOT_GAP_S) * 1000000, "screenshot " + name);
            p.spot_shots.push_back(name);
        }
        t += SET_S + gap;
    }
    s += at(L * 1000000, "signal SIGTERM main");
    return p;
}

// The soak's run, shared by the checks below.
struct Soak {
    emu::RunResult run;
    Plan plan;
    double real_s = 0;
};
const Soak *soak = nullptr;

class SoakRun : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static Soak s;
        s.plan = make_plan();
        emu::RunOptions o;
        o.args = {"5700:5850:50"};
        o.scenario = s.plan.scenario;
        o.real_timeout_s = REAL_TIMEOUT_S;
        // SOAK_KEEP=1 keeps the run's directory (scenario, event log, pictures) for a look.
        o.keep_dir = std::getenv("SOAK_KEEP") != nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        s.run = emu::run_program(o);
        s.real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        soak = &s;
        if (o.keep_dir) std::printf("soak: the run's files are in %s\n", s.run.dir.c_str());
    }
    const emu::RunResult &r() const { return soak->run; }
};

// One valid result as the emulator delivered it, and its place in the log.
struct Result {
    size_t event;
    std::array<int, POINTS> dbm;
};

// "RESULT -> 0 result 0 n 4 levels A B C D": a reply the program stores.
bool parse_result(const std::string &text, std::array<int, POINTS> &dbm) {
    const size_t at = text.find(" RESULT -> 0 result 0 n 4 levels ");
    if (at == std::string::npos) return false;
    return std::sscanf(text.c_str() + at, " RESULT -> 0 result 0 n 4 levels %d %d %d %d", &dbm[0],
                       &dbm[1], &dbm[2], &dbm[3]) == POINTS;
}

std::vector<Result> results(const emu::RunResult &r) {
    std::vector<Result> out;
    for (size_t i = 0; i < r.events.size(); ++i) {
        Result x{i, {}};
        if (r.events[i].kind == "ioctl" && parse_result(r.events[i].text, x.dbm)) out.push_back(x);
    }
    return out;
}

struct StatsLine {
    size_t event;
    long sweeps, timeouts, errors;
    int status;
    int level;
};

std::vector<StatsLine> stats_lines(const emu::RunResult &r) {
    std::vector<StatsLine> out;
    for (size_t i = 0; i < r.events.size(); ++i) {
        const emu::Event &e = r.events[i];
        if (e.kind != "stderr" || e.text.rfind("stats: ", 0) != 0) continue;
        StatsLine s{i, -1, -1, -1, -1, 999};
        std::sscanf(e.text.c_str(), "stats: sweeps %ld (timeouts %ld errors %ld) status %d",
                    &s.sweeps, &s.timeouts, &s.errors, &s.status);
        const size_t lv = e.text.find("| level ");
        if (lv != std::string::npos) std::sscanf(e.text.c_str() + lv, "| level %d dBm", &s.level);
        out.push_back(s);
    }
    return out;
}

TEST_F(SoakRun, EndsWithStatusZeroOnSigterm) {
    std::printf("soak: %lld s virtual in %.1f s real\n", static_cast<long long>(RUN_S),
                soak->real_s);
    ASSERT_FALSE(r().timed_out) << r().describe();
    EXPECT_TRUE(r().exited) << r().describe();
    EXPECT_EQ(r().exit_status, 0) << r().describe();
    const std::vector<emu::Event> signals = r().of("signal");
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].t_us, RUN_S * 1000000);
    // The display is handed back on page 0.
    const std::vector<emu::Event> fb = r().of("fb0");
    ASSERT_EQ(fb.size(), 1u);
    EXPECT_NE(fb[0].text.find("showing 0"), std::string::npos) << fb[0].text;
}

// Every statistics line counts exactly the valid results the emulator delivered before it;
// nothing failed or timed out, and no radio trouble was reported.
TEST_F(SoakRun, SweepsStoredEqualSweepsCountedAndNothingFailed) {
    const std::vector<Result> res = results(r());
    const std::vector<StatsLine> stats = stats_lines(r());
    std::printf("soak: %zu sweeps, the ring wrapped %zu times\n", res.size(), res.size() / RING);
    EXPECT_GE(res.size(), MIN_SWEEPS);
    // A line every 10 s from the last one: each interval may run one loop pass over (about
    // 20 ms), which adds up over hours.
    ASSERT_GE(stats.size(), static_cast<size_t>(RUN_S * 100 / 1005 - 1));
    size_t k = 0;
    for (const StatsLine &s : stats) {
        while (k < res.size() && res[k].event < s.event) ++k;
        ASSERT_EQ(s.sweeps, static_cast<long>(k)) << r().events[s.event].t_us << " us";
        ASSERT_EQ(s.timeouts, 0) << r().events[s.event].t_us << " us";
        ASSERT_EQ(s.errors, 0) << r().events[s.event].t_us << " us";
    }
    // The worker's start line is its only one: every fault has a "radio:" line of its own.
    EXPECT_EQ(r().lines_starting("radio:"),
              std::vector<std::string>{"radio: 4 points, expected sweep ~186 ms"});
    // Every result the baseband answered was a valid one.
    size_t answered = 0;
    for (const emu::Event &e : r().of("ioctl"))
        if (e.text.find(" RESULT -> ") != std::string::npos) ++answered;
    EXPECT_EQ(answered, res.size());
}

// The key presses took effect: the statistics lines walk through each cycle's levels, and
// show the pause once per cycle.
TEST_F(SoakRun, KeyPressesMoveTheLevelAndPause) {
    const std::vector<StatsLine> stats = stats_lines(r());
    const std::vector<emu::Event> keys = r().of("adc");
    std::printf(
        "soak: %d key cycles of %zu presses; ladder changes %zu, the last at %lld s of %lld s\n",
        soak->plan.cycles, std::size(CYCLE), keys.size(),
        static_cast<long long>(keys.empty() ? 0 : keys.back().t_us / 1000000),
        static_cast<long long>(RUN_S));
    std::vector<int> levels;
    int pauses = 0;
    int last_status = -1;
    for (const StatsLine &s : stats) {
        if (levels.empty() || levels.back() != s.level) levels.push_back(s.level);
        if (s.status == 2 && last_status != 2) ++pauses;
        last_status = s.status;
    }
    std::vector<int> expected(std::begin(WARMUP_LEVELS), std::end(WARMUP_LEVELS));
    for (int c = 0; c < soak->plan.cycles; ++c)
        expected.insert(expected.end(), std::begin(CYCLE_LEVELS), std::end(CYCLE_LEVELS));
    EXPECT_EQ(levels, expected);
    EXPECT_EQ(pauses, soak->plan.cycles + 1);
}

// Each spot-check picture shows the frame of the last pan before it; that frame was drawn from
// the results delivered before that pan. Sweep X (0 = newest) is the band at waterfall rows
// [0, 4) for X = 0 and [2X + 2, 2X + 4) after it (phase 2: no sweep period is known, the sweeps
// come faster than 0.3 s). Point 0 reads -65 dBm (its carrier) or -96 (the floor), point 3
// -40 or -96. At the reference level -40 dBm: d = level - ref + 60 dB, index = 255 d / 60 dB
// truncated: -65 -> 148, -96 -> 17, -40 -> 255, whose palette stops are 0xFFE83040,
// 0xFF050834 and 0xFFFFFFFF.
TEST_F(SoakRun, WaterfallBandsAfterAWrapShowTheirOwnSweeps) {
    const std::vector<Result> res = results(r());
    constexpr int WF_TOP = 412;     // first device row of the waterfall at 1280 x 720
    constexpr int WF_ROWS = 248;    // device rows 412..659
    constexpr int COLUMN_P0 = 150;  // left of the middle between points 0 and 1
    constexpr int COLUMN_P3 = 1100; // right of the middle between points 2 and 3
    constexpr uint32_t FLOOR = 0xFF050834;
    auto colour = [](int point, int dbm) -> uint32_t {
        if (dbm == -96) return FLOOR;
        if (point == 0 && dbm == -65) return 0xFFE83040;
        if (point == 3 && dbm == -40) return 0xFFFFFFFF;
        return 0; // a level the scene cannot make
    };
    int after_wrap = 0;
    for (const std::string &name : soak->plan.spot_shots) {
        SCOPED_TRACE(name);
        // The frame on show: results before the last successful pan ahead of the picture.
        size_t shot = 0;
        size_t pan = 0;
        for (size_t i = 0; i < r().events.size(); ++i) {
            const emu::Event &e = r().events[i];
            if (e.kind == "ioctl" && e.text.find("FBIOPAN_DISPLAY") != std::string::npos &&
                e.text.find("-> 0,") != std::string::npos)
                pan = i;
            if (e.kind == "shot" && e.text.rfind(name + " ", 0) == 0) {
                shot = i;
                break;
            }
        }
        ASSERT_GT(shot, 0u) << "no screenshot " << name;
        size_t n = 0;
        while (n < res.size() && res[n].event < pan) ++n;
        ASSERT_GT(n, static_cast<size_t>(RING));
        if (n % RING >= 1 && n % RING < 123) ++after_wrap; // the bands span slots 511 and 0
        const emu::Image img = r().screenshot(name);
        ASSERT_EQ(img.width, 1280);
        // Rows 0 and 247 lie under the waterfall's frame.
        for (int row = 1; row < WF_ROWS - 1; ++row) {
            const int x = row < 4 ? 0 : (row - 2) / 2;
            const Result &sweep = res[n - 1 - static_cast<size_t>(x)];
            const uint32_t want0 = colour(0, sweep.dbm[0]);
            const uint32_t want3 = colour(3, sweep.dbm[3]);
            ASSERT_NE(want0, 0u) << "point 0 read " << sweep.dbm[0];
            ASSERT_NE(want3, 0u) << "point 3 read " << sweep.dbm[3];
            ASSERT_EQ(img.at(COLUMN_P0, WF_TOP + row), want0)
                << "row " << row << ", sweep " << n - 1 - static_cast<size_t>(x) << " (slot "
                << (n - 1 - static_cast<size_t>(x)) % RING << ")";
            ASSERT_EQ(img.at(COLUMN_P3, WF_TOP + row), want3)
                << "row " << row << ", sweep " << n - 1 - static_cast<size_t>(x) << " (slot "
                << (n - 1 - static_cast<size_t>(x)) % RING << ")";
        }
    }
    EXPECT_GE(after_wrap, 2) << "no spot check fell right after a wrap in one of the two sets";
}

// Resident memory from the first sample after the warm-up (see make_plan) to the last one
// before SIGTERM; the sample at the very end also counts what the exit path
// touched for the first time.
TEST_F(SoakRun, ResidentMemoryStaysFlat) {
    std::vector<std::pair<int64_t, long>> samples;
    for (const emu::Event &e : r().of("rss")) {
        long kb = 0;
        long hwm = 0;
        if (std::sscanf(e.text.c_str(), "%ld kB hwm %ld kB", &kb, &hwm) == 2)
            samples.emplace_back(e.t_us, kb);
    }
    ASSERT_GE(samples.size(), static_cast<size_t>(RUN_S / 60)) << r().describe();
    const auto first = std::find_if(samples.begin(), samples.end(),
                                    [](const auto &s) { return s.first >= WARM_S * 1000000; });
    const auto last = std::find_if(samples.rbegin(), samples.rend(),
                                   [](const auto &s) { return s.first < RUN_S * 1000000; });
    ASSERT_NE(first, samples.end());
    ASSERT_NE(last, samples.rend());
    std::printf("soak: resident memory %ld kB at %lld s, %ld kB at %lld s, %ld kB at the end\n",
                first->second, static_cast<long long>(first->first / 1000000), last->second,
                static_cast<long long>(last->first / 1000000), samples.back().second);
    EXPECT_LE(last->second - first->second, RSS_TOLERANCE_KB);
}

TEST_F(SoakRun, NoHeapAllocationAfterTheFirstFrame) {
    const std::vector<emu::Event> allocs = r().of("alloc");
    ASSERT_EQ(allocs.size(), 1u) << r().describe();
    if (SANITIZER_OWNS_MALLOC) {
        EXPECT_EQ(allocs[0].text, "unavailable (the sanitizer's allocator is in use)");
        GTEST_SKIP() << "the sanitizer's allocator is in use: allocations are not counted";
    }
    unsigned long total = 0, after = 0, frees = 0, frees_after = 0;
    ASSERT_EQ(std::sscanf(allocs[0].text.c_str(),
                          "total %lu after_first_frame %lu frees %lu frees_after_first_frame %lu",
                          &total, &after, &frees, &frees_after),
              4)
        << allocs[0].text;
    std::printf("soak: allocations %lu before the first frame, %lu after; releases %lu, %lu\n",
                total - after, after, frees - frees_after, frees_after);
    EXPECT_EQ(after, 0u);
    EXPECT_EQ(frees_after, 0u);
}

} // namespace
