// Frames drawn into a page that already holds an earlier frame store only what differs; these
// tests hold every such frame to a whole frame of the same state drawn into a fresh page.
//
// The differential runs are random but seeded: a failure names the shard, sequence and step,
// and rerunning the shard repeats it exactly. Single-threaded, like the screen.
#include "display/screen.h"

#include "app/main_loop.h"
#include "app/sweep_plan.h"
#include "display/font.h"
#include "display/palette.h"
#include "display/screen_changes.h"
#include "radio/scan_state.h"
#include "tests/scan_state_start.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr int32_t PITCH = 1920;
constexpr int32_t ROWS = 1080;
constexpr int32_t PAGE = PITCH * ROWS;

// A colour the screen never stores: text pixels carry their coverage (1..255) as alpha, every
// other colour is opaque.
constexpr uint32_t UNUSED = 0x00ABCDEF;

// The two back pages, and fresh pages for the whole frames: each whole frame goes to another
// start within fresh, so that its first pixel is one the screen has not drawn into lately.
uint32_t pages[2][PAGE];
constexpr int32_t FRESH_STARTS = 8;
uint32_t fresh[PAGE + FRESH_STARTS];
int32_t fresh_turn;

// Small, fast and the same everywhere (std's distributions are not).
struct Rng {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 33);
    }
    int32_t in(int32_t lo, int32_t hi) { // lo..hi, both included
        return lo + static_cast<int32_t>(next() % static_cast<uint32_t>(hi - lo + 1));
    }
    bool chance(int32_t percent) { return in(1, 100) <= percent; }
};

// The state a frame is drawn from, besides the ring, the plan and view_state.
struct Shown {
    int32_t n;
    int32_t phase;
    int32_t status;
    int32_t period_us;
};

// A sweep as the worker stores it (tenths of a dBm, -1500..200), around level L: noise below
// it, carriers near it, now and then points above L or below the graph, or equal maxima.
void store_sweep(Rng &rng, uint32_t seq, int32_t level) {
    int32_t *slot = scan_state.ring.slot[seq % RING_SLOTS];
    const int32_t kind = rng.in(0, 9);
    for (int32_t j = 0; j < sweep_plan.count; ++j) {
        int32_t v = level - 500 + rng.in(-60, 60);
        if (kind == 0) v = level - 450;               // flat
        if (kind == 1 && j % 5 == 2) v = level - 100; // equal maxima
        if (kind >= 2 && rng.chance(15)) v = level + rng.in(-250, 80);
        if (rng.chance(3)) v = rng.chance(50) ? level + 60 : level - 700;
        slot[j] = v < -1500 ? -1500 : v > 200 ? 200 : v;
    }
}

// Sweeps up to n stored; only the newest 512 still lie in the ring.
void store_up_to(Rng &rng, uint32_t from, uint32_t n, int32_t level) {
    const uint32_t first = n - from > RING_SLOTS ? n - RING_SLOTS : from;
    for (uint32_t seq = first; seq < n; ++seq) store_sweep(rng, seq, level);
}

void draw(Surface &s, uint32_t *pixels, const Shown &shown) {
    s.pixels = pixels;
    draw_frame(&s, &builtin_font, shown.n, shown.phase, shown.status, shown.period_us);
}

// Draws the state whole into a fresh page filled with UNUSED and compares the page with it;
// on a difference says where.
::testing::AssertionResult same_as_whole_frame(Surface &s, const uint32_t *page,
                                               const Shown &shown) {
    uint32_t *reference = fresh + fresh_turn++ % FRESH_STARTS;
    for (int32_t y = 0; y < s.height; ++y)
        std::fill_n(reference + int64_t{y} * PITCH, s.width, UNUSED);
    draw(s, reference, shown);
    for (int32_t y = 0; y < s.height; ++y) {
        const uint32_t *a = page + int64_t{y} * PITCH;
        const uint32_t *b = reference + int64_t{y} * PITCH;
        if (memcmp(a, b, static_cast<size_t>(s.width) * sizeof(uint32_t)) == 0) continue;
        int32_t x = 0;
        while (a[x] == b[x]) ++x;
        char where[96];
        snprintf(where, sizeof where, "first difference at (%d, %d): 0x%08X, whole frame 0x%08X", x,
                 y, a[x], b[x]);
        return ::testing::AssertionFailure() << where;
    }
    return ::testing::AssertionSuccess();
}

const char *const PLANS[] = {nullptr, "5700:5800:100", "5645:5945:20", "5300:5600:50"};

// One sequence: a resolution, a page mode, a plan and a start, then frames of random changes,
// each into the page the framebuffer would hand out (the other page after a pan, the same
// one after a refused pan, always the one page in single-page mode).
void run_sequence(Rng &rng, std::string &trace) {
    const bool full_hd = rng.chance(50);
    const bool single_page = rng.chance(25);
    Surface s = full_hd ? Surface{nullptr, PITCH, 1920, 1080, 1.5}
                        : Surface{nullptr, PITCH, 1280, 720, 1.0};
    scan_state_restart();
    view_state = ViewState{};
    const char *plan = PLANS[rng.in(0, 3)];
    if (plan == nullptr)
        sweep_plan_default(sweep_plan);
    else
        ASSERT_EQ(sweep_plan_parse(sweep_plan, plan), 0);
    render_prepare(s);
    trace = std::string(full_hd ? "1920x1080" : "1280x720") + (single_page ? " single" : " dual") +
            " plan " + (plan ? plan : "default");

    Shown shown{rng.chance(20) ? 0 : rng.in(1, 400), rng.in(0, 2), rng.in(0, 7),
                rng.in(0, 2000000)};
    store_up_to(rng, 0, static_cast<uint32_t>(shown.n), view_state.ref_level);
    int32_t page = 0;
    const int32_t steps = rng.in(3, 14);
    for (int32_t step = 0; step < steps; ++step) {
        const int32_t event = rng.in(0, 99);
        const int32_t before = shown.n;
        std::string what;
        if (event < 35) {
            what = "sweep";
            shown.n += 1;
            shown.phase = rng.chance(80) ? 0 : rng.in(0, 2);
        } else if (event < 55) {
            what = "phase";
            shown.phase = rng.chance(70) ? (shown.phase + 1) % 3 : rng.in(0, 2);
        } else if (event < 63) {
            what = "level";
            const int32_t level = view_state.ref_level + (rng.chance(50) ? 100 : -100);
            if (level >= -800 && level <= 0) {
                view_state.ref_level = level;
                ++view_state.level_gen;
            }
        } else if (event < 71) {
            what = "status";
            shown.status = rng.in(-1, 8);
        } else if (event < 75) {
            what = "wrap";
            shown.n += rng.in(150, 700);
        } else if (event < 81) {
            what = "header";
            scan_state.bb_state = rng.in(0, 9);
            scan_state.bb_rssi = rng.in(-99, 0);
            scan_state.sweeps += static_cast<uint32_t>(rng.in(0, 3));
            shown.period_us = rng.in(0, 2000000);
        } else if (event < 88) {
            what = "nothing";
        } else {
            what = "everything";
            shown.n += rng.in(0, 2);
            shown.phase = rng.in(0, 2);
            shown.status = rng.in(0, 7);
            scan_state.sweeps += 1;
        }
        store_up_to(rng, static_cast<uint32_t>(before), static_cast<uint32_t>(shown.n),
                    view_state.ref_level);

        draw(s, pages[page], shown);
        trace += " | " + what + " n=" + std::to_string(shown.n) +
                 " P=" + std::to_string(shown.phase) + " st=" + std::to_string(shown.status) +
                 " L=" + std::to_string(view_state.ref_level) + " page " + std::to_string(page);
        ASSERT_TRUE(same_as_whole_frame(s, pages[page], shown)) << trace;
        if (!single_page && rng.chance(85)) page ^= 1; // else the pan was refused
    }
}

// Full HD frames cost the most; sanitizers and qemu-arm run fewer.
#if defined(__arm__)
constexpr int32_t SEQUENCES_PER_SHARD = 12;
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int32_t SEQUENCES_PER_SHARD = 25;
#else
constexpr int32_t SEQUENCES_PER_SHARD = 250;
#endif

class ScreenDifferential : public ::testing::TestWithParam<int32_t> {};

TEST_P(ScreenDifferential, EveryFrameEqualsAWholeFrameOfTheSameState) {
    Rng rng{0x9E3779B97F4A7C15u * static_cast<uint64_t>(GetParam() + 1)};
    for (int32_t k = 0; k < SEQUENCES_PER_SHARD; ++k) {
        std::string trace;
        run_sequence(rng, trace);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "shard " << GetParam() << " sequence " << k;
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, ScreenDifferential, ::testing::Range(0, 8));

// ---- what a frame stores --------------------------------------------------------------------

class ScreenStores : public ::testing::Test {
  protected:
    Surface s{nullptr, PITCH, 1920, 1080, 1.5};
    Shown shown{120, 0, STATUS_SCANNING, 900000};
    Rng rng{7};

    void SetUp() override {
        scan_state_restart();
        view_state = ViewState{};
        sweep_plan_default(sweep_plan);
        render_prepare(s);
        store_up_to(rng, 0, 121, view_state.ref_level);
        scan_state.sweeps = 120;
        draw(s, pages[0], shown);
        draw(s, pages[1], shown);
        // Page 0's healing band moved on from the header, which the tests below look at.
        for (int32_t k = 0; k < 2; ++k) {
            draw(s, pages[0], shown);
            draw(s, pages[1], shown);
        }
    }

    // Fills page 0 with UNUSED, draws the state into it and returns the device rectangle
    // [x0, x1) x [y0, y1) that holds every stored pixel, and how many pixels were stored, the
    // healing band apart: the rows stored whole across the page, which must be one band of at
    // most a HEAL_BANDS-th of the page.
    struct Stored {
        int32_t x0 = INT32_MAX;
        int32_t y0 = INT32_MAX;
        int32_t x1 = INT32_MIN;
        int32_t y1 = INT32_MIN;
        int64_t count = 0;
        int32_t band0 = INT32_MAX; // the healing band's rows
        int32_t band1 = INT32_MIN;
    };
    Stored draw_and_see() {
        for (uint32_t &p : pages[0]) p = UNUSED;
        draw(s, pages[0], shown);
        Stored out;
        for (int32_t y = 0; y < ROWS; ++y) {
            const uint32_t *row = pages[0] + y * PITCH;
            if (std::none_of(row, row + PITCH, [](uint32_t p) { return p == UNUSED; })) {
                out.band0 = std::min(out.band0, y);
                out.band1 = std::max(out.band1, y + 1);
                continue;
            }
            for (int32_t x = 0; x < PITCH; ++x) {
                if (row[x] == UNUSED) continue;
                out.x0 = std::min(out.x0, x);
                out.x1 = std::max(out.x1, x + 1);
                out.y0 = std::min(out.y0, y);
                out.y1 = std::max(out.y1, y + 1);
                ++out.count;
            }
        }
        return out;
    }

    // The rows stored whole are one band of rows, no taller than a healing band.
    static void expect_healing_band(const Stored &st) {
        if (st.band0 >= st.band1) return;
        EXPECT_LE(st.band1 - st.band0, (ROWS + HEAL_BANDS - 1) / HEAL_BANDS);
        for (int32_t y = st.band0; y < st.band1; ++y)
            EXPECT_TRUE(std::none_of(pages[0] + y * PITCH, pages[0] + (y + 1) * PITCH,
                                     [](uint32_t p) { return p == UNUSED; }))
                << "the rows stored whole are not one band: row " << y;
    }
};

TEST_F(ScreenStores, AFrameOfTheStateThePageHoldsStoresNothingButItsHealingBand) {
    Stored st = draw_and_see();
    EXPECT_EQ(st.count, 0);
    EXPECT_GT(st.band1, st.band0);
    expect_healing_band(st);
    shown.status = STATUS_PAUSED; // the status text changes once, then nothing again
    EXPECT_GT(draw_and_see().count, 0);
    st = draw_and_see();
    EXPECT_EQ(st.count, 0);
    expect_healing_band(st);
}

TEST_F(ScreenStores, APhaseStepStoresOnlyInsideTheWaterfall) {
    shown.phase = 1;
    const Stored st = draw_and_see();
    ASSERT_GT(st.count, 0);
    expect_healing_band(st);
    // Inside the frame: design columns 93..1158, rows 413..658.
    EXPECT_GE(st.x0, 140);
    EXPECT_LE(st.x1, 1739);
    EXPECT_GE(st.y0, 620);
    EXPECT_LE(st.y1, 989);
}

TEST_F(ScreenStores, AStatusChangeStoresOnlyItsText) {
    shown.status = STATUS_TIMEOUT;
    const Stored st = draw_and_see();
    ASSERT_GT(st.count, 0);
    expect_healing_band(st);
    // "SCANNING" and "SCAN TIMEOUT" end at design x 1228, size 2 on rows 22..43.
    EXPECT_GE(st.x0, static_cast<int32_t>((1228 - 12 * 13) * 1.5));
    EXPECT_LE(st.x1, 1842);
    EXPECT_GE(st.y0, 33);
    EXPECT_LE(st.y1, 66);
}

TEST_F(ScreenStores, APageFirstSeenIsDrawnWhole) {
    render_prepare(s); // what every page holds is unknown again
    const Stored st = draw_and_see();
    EXPECT_EQ(st.band0, 0);
    EXPECT_EQ(st.band1, 1080);
}

// Whatever else wrote into a page is gone once the healing bands have passed over it all:
// scribbles in the header, the graph, the waterfall, the footer and down the whole page, then
// frames of an unchanged state into the two pages in turn. Not one band early: every band
// holds some scribble.
TEST_F(ScreenStores, ScribblesAreGoneWithinOneHealingCycle) {
    constexpr uint32_t SCRIBBLE = 0xFFFF00FF;
    const struct {
        int32_t x, y, w, h;
    } scribbles[] = {{60, 20, 400, 30},
                     {300, 200, 800, 120},
                     {150, 700, 1500, 200},
                     {0, 1000, 1920, 80},
                     {1700, 0, 40, 1080}};
    for (const auto &r : scribbles)
        for (int32_t y = r.y; y < r.y + r.h; ++y)
            for (int32_t x = r.x; x < r.x + r.w; ++x) pages[0][y * PITCH + x] = SCRIBBLE;
    const auto scribbled = [SCRIBBLE] { return std::count(pages[0], pages[0] + PAGE, SCRIBBLE); };
    for (int32_t frame = 0; frame < HEAL_BANDS; ++frame) {
        ASSERT_GT(scribbled(), 0) << "healed before the cycle ended, after " << frame << " frames";
        draw(s, pages[1], shown);
        draw(s, pages[0], shown);
    }
    EXPECT_EQ(scribbled(), 0);
    EXPECT_TRUE(same_as_whole_frame(s, pages[0], shown));
}

// ---- the waterfall's colours, worked out here from the rule ---------------------------------

// The colour of device column k of a waterfall row of sweep a at level L: the sweep sampled
// at the column's point position, then its palette entry.
uint32_t expected_colour(const int32_t *a, int32_t count, int32_t level, int32_t k, double scale) {
    const float column_x = static_cast<float>((k + 0.5) / scale);
    const double u = (static_cast<double>(column_x) - 92 + 0.5) * count / 1068 - 0.5;
    int32_t v;
    if (u <= 0) {
        v = a[0];
    } else if (u >= count - 1) {
        v = a[count - 1];
    } else {
        const int32_t i = static_cast<int32_t>(u);
        v = a[i] + static_cast<int32_t>((u - i) * (a[i + 1] - a[i]));
    }
    int32_t index = 255 * (v - level + 600) / 600;
    index = index < 0 ? 0 : index > 255 ? 255 : index;
    return palette[static_cast<size_t>(index)];
}

TEST(ScreenWaterfall, EveryColumnShowsItsSampledLevel) {
    Rng rng{11};
    for (const bool full_hd : {false, true}) {
        for (int32_t round = 0; round < 20; ++round) {
            Surface s = full_hd ? Surface{pages[0], PITCH, 1920, 1080, 1.5}
                                : Surface{pages[0], PITCH, 1280, 720, 1.0};
            scan_state_restart();
            view_state = ViewState{};
            view_state.ref_level = -100 * rng.in(0, 8);
            ASSERT_EQ(sweep_plan_parse(sweep_plan, PLANS[1 + round % 3]), 0);
            render_prepare(s);
            const uint32_t n = static_cast<uint32_t>(rng.in(1, 700));
            store_up_to(rng, 0, n, view_state.ref_level);
            draw(s, pages[0], {static_cast<int32_t>(n), 2, STATUS_SCANNING, 900000});
            // At phase 2 the newest sweep's band takes the first four device rows from
            // to_device(412), the frame design row 412 and columns 92 and 1159.
            const int32_t row = static_cast<int32_t>(to_device(s, 413));
            const int32_t *a = scan_state.ring.slot[(n - 1) % RING_SLOTS];
            for (int32_t k = static_cast<int32_t>(to_device(s, 93));
                 k < static_cast<int32_t>(to_device(s, 1159)); ++k)
                ASSERT_EQ(pages[0][row * PITCH + k],
                          expected_colour(a, sweep_plan.count, view_state.ref_level, k, s.scale))
                    << "column " << k << " round " << round << (full_hd ? " full HD" : " 720p");
        }
    }
}

} // namespace
