#include "display/screen.h"

#include "app/main_loop.h"
#include "app/sweep_plan.h"
#include "display/font.h"
#include "display/palette.h"
#include "radio/scan_state.h"
#include "tests/scan_state_start.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t PITCH = 1920;
constexpr int32_t ROWS = 1080;

constexpr uint32_t BLACK = 0xFF000000;
constexpr uint32_t GRAPH_BG = 0xFF030A0C;
constexpr uint32_t FRAME = 0xFF1E6E78;
constexpr uint32_t GRID = 0xFF1A5E66;
constexpr uint32_t SCALE_TEXT = 0xFF9AC8F8;
constexpr uint32_t AREA = 0xFF0A3214;
constexpr uint32_t HOLD = 0xFF7FE8FF;
constexpr uint32_t CURRENT = 0xFF46FF6E;
constexpr uint32_t PEAK_BAND = 0xFF5A5018;
constexpr uint32_t MAX_LINE = 0xFF2A6A78;
constexpr uint32_t DIM_TEXT = 0xFF8898A8;

// Flat sweeps whose waterfall colour is a palette stop at the reference level -40 dBm.
constexpr int32_t AT_REF = -400;        // entry 255
constexpr uint32_t WHITE = 0xFFFFFFFF;  // its colour
constexpr int32_t LEVEL_650 = -650;     // entry 148
constexpr uint32_t RED = 0xFFE83040;    // its colour
constexpr int32_t LEVEL_760 = -760;     // entry 102
constexpr uint32_t VIOLET = 0xFF8A28D8; // its colour
constexpr int32_t LEVEL_960 = -960;     // entry 17
constexpr uint32_t NAVY = 0xFF050834;   // its colour

uint32_t page[PITCH * ROWS];

// The 1280 x 720 mode: design pixels are device pixels.
Surface narrow{page, PITCH, 1280, 720, 1.0};
Surface wide{page, PITCH, 1920, 1080, 1.5};

uint32_t px(int32_t x, int32_t y) {
    return page[y * PITCH + x];
}

bool ink_of(uint32_t p, uint32_t colour) {
    return (p & 0x00FFFFFF) == (colour & 0x00FFFFFF) && (p >> 24) != 0;
}

// Whether any pixel of the device rectangle [x0, x1) x [y0, y1) is text ink of colour.
bool ink_in(int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint32_t colour) {
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            if (ink_of(px(x, y), colour)) return true;
    return false;
}

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scan_state_restart();
        sweep_plan_default(sweep_plan);
        view_state = ViewState{};
        for (uint32_t &p : page) p = 0x12345678;
        render_prepare(narrow);
    }

    // Stores sweep number seq as n points of one level.
    static void flat_sweep(uint32_t seq, int32_t level) {
        for (int32_t j = 0; j < sweep_plan.count; ++j)
            scan_state.ring.slot[seq % RING_SLOTS][j] = level;
    }
    static void sweep(uint32_t seq, const std::vector<int32_t> &levels) {
        for (size_t j = 0; j < levels.size(); ++j)
            scan_state.ring.slot[seq % RING_SLOTS][j] = levels[j];
    }

    static void draw(Surface &s, int32_t n, int32_t phase = 0, int32_t status = 1,
                     int32_t period_us = 1000000) {
        draw_frame(&s, &builtin_font, n, phase, status, period_us);
    }
};

TEST(Palette, StopsAreExactAndTheRampLinearBetween) {
    const struct {
        int index;
        uint32_t colour;
    } stops[] = {
        {0, 0xFF000000},   {17, 0xFF050834},  {35, 0xFF0B1677},  {56, 0xFF1730C8},
        {79, 0xFF4A38E8},  {102, 0xFF8A28D8}, {125, 0xFFC81888}, {148, 0xFFE83040},
        {171, 0xFFFF7A18}, {193, 0xFFFFBE20}, {196, 0xFFFEC526}, {217, 0xFFF8F061},
        {237, 0xFFFFF8D7}, {255, 0xFFFFFFFF},
    };
    for (const auto &s : stops) EXPECT_EQ(palette[s.index], s.colour) << s.index;
    for (int i = 0; i < PALETTE_SIZE; ++i) EXPECT_EQ(palette[i] >> 24, 0xFFu) << i;

    // Between stops, every channel within one unit of the straight line.
    const struct {
        int index;
        double r, g, b;
    } between[] = {
        {8, 5 * 8 / 17.0, 8 * 8 / 17.0, 52 * 8 / 17.0},                        // 0..17
        {90, 74 + 64 * 11 / 23.0, 56 - 16 * 11 / 23.0, 232 - 16 * 11 / 23.0},  // 79..102
        {160, 232 + 23 * 12 / 23.0, 48 + 74 * 12 / 23.0, 64 - 40 * 12 / 23.0}, // 148..171
        {194, 255 - 1 / 3.0, 190 + 7 / 3.0, 32 + 6 / 3.0},                     // 193..196
        {246, 255, 248 + 7 * 9 / 18.0, 215 + 40 * 9 / 18.0},                   // 237..255
    };
    for (const auto &c : between) {
        const uint32_t p = palette[c.index];
        EXPECT_NEAR(static_cast<double>((p >> 16) & 0xFF), c.r, 1.0) << c.index;
        EXPECT_NEAR(static_cast<double>((p >> 8) & 0xFF), c.g, 1.0) << c.index;
        EXPECT_NEAR(static_cast<double>(p & 0xFF), c.b, 1.0) << c.index;
    }
}

TEST(ScreenRules, LevelInWholeDbmRoundsHalvesAwayFromZero) {
    const struct {
        int32_t tenths, dbm;
    } cases[] = {
        {-575, -58}, {-574, -57}, {5, 1},    {4, 0},        {0, 0},      {-4, 0},
        {-5, -1},    {-970, -97}, {200, 20}, {-1500, -150}, {-565, -57}, {15, 2},
    };
    for (const auto &c : cases) EXPECT_EQ(level_dbm(c.tenths), c.dbm) << c.tenths;
}

TEST(ScreenRules, StatusTextsAndColours) {
    const struct {
        int32_t status;
        const char *text;
        uint32_t colour;
    } cases[] = {
        {0, "STARTING", 0xFF8898A8},
        {1, "SCANNING", 0xFF2BD97C},
        {2, "PAUSED", 0xFFFFB347},
        {3, "LINK ACTIVE - SCAN OFF", 0xFFFFB347},
        {4, "RADIO NOT RESPONDING", 0xFFFF5A5A},
        {5, "SCAN TIMEOUT", 0xFFFF5A5A},
        {6, "RADIO STUCK - EXIT APP", 0xFFFF5A5A},
        {7, "NO BASEBAND DEVICE", 0xFFFF5A5A},
        {8, "STARTING", 0xFF8898A8},
        {-1, "STARTING", 0xFF8898A8},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(status_text(c.status), c.text) << c.status;
        EXPECT_EQ(status_colour(c.status), c.colour) << c.status;
    }
}

TEST(ScreenRules, InfoLine) {
    SweepPlan plan;
    sweep_plan_default(plan);
    char buf[128];
    format_info_line(buf, sizeof buf, plan, 0, 0);
    EXPECT_STREQ(buf, "5640-6060 MHz   22 pts   step 20 MHz   sweep 0.00 s   0 sweeps");
    format_info_line(buf, sizeof buf, plan, 1234567, 42);
    EXPECT_STREQ(buf, "5640-6060 MHz   22 pts   step 20 MHz   sweep 1.23 s   42 sweeps");
    ASSERT_EQ(sweep_plan_parse(plan, "5645:5945:20"), 0);
    format_info_line(buf, sizeof buf, plan, 888000, 7);
    EXPECT_STREQ(buf, "5645-5945 MHz   16 pts   step 20 MHz   sweep 0.89 s   7 sweeps");
    char small[12];
    format_info_line(small, sizeof small, plan, 888000, 7);
    EXPECT_STREQ(small, "5645-5945 M");
}

// Tick step, and every tick's frequency and design x offset from the graph's edge (92).
TEST(ScreenRules, FrequencyTicks) {
    struct Case {
        const char *plan;
        uint32_t tick, step, half;
        std::vector<std::pair<uint32_t, int32_t>> ticks;
    };
    const Case cases[] = {
        {"", // the default plan: design x 140, 261, 383, 504, 626, 747, 868, 990, 1111
         50,
         20,
         10,
         {{5650, 48},
          {5700, 169},
          {5750, 291},
          {5800, 412},
          {5850, 534},
          {5900, 655},
          {5950, 776},
          {6000, 898},
          {6050, 1019}}},
        {"5645:5945:20", // 25 MHz would put ticks 89 pixels apart: one short of 90
         50,
         20,
         10,
         {{5650, 50},
          {5700, 216},
          {5750, 383},
          {5800, 550},
          {5850, 717},
          {5900, 884},
          {5950, 1051}}},
        {"5800:5821:1", // 5800 stands at x 0, on the box's edge: no tick there
         5,
         1,
         0,
         {{5805, 254}, {5810, 508}, {5815, 762}, {5820, 1017}}},
        {"400:7300:345", // no step up to 250 MHz spreads enough: 500
         500,
         345,
         172,
         {{500, 40},
          {1000, 113},
          {1500, 187},
          {2000, 261},
          {2500, 334},
          {3000, 408},
          {3500, 482},
          {4000, 556},
          {4500, 629},
          {5000, 703},
          {5500, 777},
          {6000, 850},
          {6500, 924},
          {7000, 998}}},
        {"400:7300:6900", // the axis starts 3050 MHz below zero: ticked from 0
         500,
         6900,
         3450,
         {{0, 236},    {500, 274},  {1000, 313},   {1500, 352},  {2000, 390}, {2500, 429},
          {3000, 468}, {3500, 506}, {4000, 545},   {4500, 584},  {5000, 623}, {5500, 661},
          {6000, 700}, {6500, 739}, {7000, 777},   {7500, 816},  {8000, 855}, {8500, 893},
          {9000, 932}, {9500, 971}, {10000, 1009}, {10500, 1048}}},
    };
    for (const Case &c : cases) {
        SweepPlan plan;
        ASSERT_EQ(sweep_plan_parse(plan, c.plan), 0) << c.plan;
        const FreqAxis axis = freq_axis(plan);
        EXPECT_EQ(axis.tick, c.tick) << c.plan;
        EXPECT_EQ(axis.step, c.step) << c.plan;
        EXPECT_EQ(axis.half, c.half) << c.plan;
        FreqTick ticks[64];
        const int32_t count = freq_ticks(axis, ticks, 64);
        ASSERT_EQ(count, static_cast<int32_t>(c.ticks.size())) << c.plan;
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(ticks[i].mhz, c.ticks[i].first) << c.plan << " tick " << i;
            EXPECT_EQ(ticks[i].x, c.ticks[i].second) << c.plan << " tick " << i;
        }
    }
    // The output is bounded by its room.
    SweepPlan plan;
    sweep_plan_default(plan);
    FreqTick few[3];
    EXPECT_EQ(freq_ticks(freq_axis(plan), few, 3), 3);
    EXPECT_EQ(few[2].mhz, 5750u);
}

TEST(ScreenRules, MarkerSitsInTheMiddleOfItsBin) {
    const struct {
        int32_t p, count, x;
    } cases[] = {
        {0, 22, 116}, {21, 22, 1135}, {5, 22, 359}, {0, 2, 359}, {1, 2, 893}, {15, 16, 1126},
    };
    for (const auto &c : cases) EXPECT_EQ(marker_x(c.p, c.count), c.x) << c.p << "/" << c.count;
}

// ---- whole frames -----------------------------------------------------------------------------

TEST_F(ScreenTest, BeforeTheFirstSweep) {
    draw(narrow, 0, 0, STATUS_STARTING, 0);
    // The waiting text, 27 cells of 13 centred on 626, and no trace anywhere in the graph.
    EXPECT_TRUE(ink_in(451, 802, 223, 245, DIM_TEXT));
    for (int32_t y = 85; y < 383; ++y)
        for (int32_t x = 93; x < 1159; ++x) {
            const uint32_t p = px(x, y);
            ASSERT_TRUE(p == GRAPH_BG || p == GRID || ink_of(p, DIM_TEXT)) << x << "," << y;
            ASSERT_NE(p, CURRENT);
            ASSERT_NE(p, HOLD);
            ASSERT_NE(p, PEAK_BAND);
        }
    // An all-black waterfall inside its frame.
    for (int32_t y = 413; y < 659; ++y)
        for (int32_t x = 93; x < 1159; ++x) ASSERT_EQ(px(x, y), BLACK) << x << "," << y;
    for (int32_t x = 92; x < 1160; ++x) {
        EXPECT_EQ(px(x, 412), FRAME);
        EXPECT_EQ(px(x, 659), FRAME);
    }
    // "STARTING" right-aligned at 1228 in the dim colour.
    EXPECT_TRUE(ink_in(1124, 1228, 22, 44, DIM_TEXT));
    EXPECT_FALSE(ink_in(1000, 1124, 22, 44, DIM_TEXT));
    // The page outside the drawn elements is black, including the columns no element reaches.
    EXPECT_EQ(px(0, 0), BLACK);
    EXPECT_EQ(px(1279, 719), BLACK);
    EXPECT_EQ(px(1170, 500), BLACK);
    for (int32_t y = 83; y <= 384; ++y) {
        ASSERT_EQ(px(91, y), BLACK) << y;
        ASSERT_EQ(px(1160, y), BLACK) << y;
        ASSERT_EQ(px(1167, y), BLACK) << y;
    }
    // Columns past the mode's width are not the page's.
    EXPECT_EQ(px(1280, 0), 0x12345678u);
    EXPECT_EQ(px(1919, 719), 0x12345678u);
}

TEST_F(ScreenTest, FrequencyGridAndLabelsOfTheDefaultPlan) {
    draw(narrow, 0);
    const int32_t xs[] = {140, 261, 383, 504, 626, 747, 868, 990, 1111};
    for (size_t i = 0; i < std::size(xs); ++i) {
        const int32_t x = xs[i];
        for (int32_t y = 85; y < 383; ++y) {
            const bool level_line = (y - 84) % 50 == 0;
            const bool waiting_text = y >= 223 && y < 245;
            if (!level_line && !waiting_text) {
                ASSERT_EQ(px(x, y), GRID) << x << "," << y;
            }
        }
        EXPECT_EQ(px(x - 1, 200), GRAPH_BG) << x;
        EXPECT_EQ(px(x + 1, 200), GRAPH_BG) << x;
        // A 4-digit label centred on x: cells from x - 14 to x + 14.
        EXPECT_TRUE(ink_in(x - 14, x + 14, 392, 404, SCALE_TEXT)) << x;
        const int32_t next = i + 1 < std::size(xs) ? xs[i + 1] - 14 : 1168;
        EXPECT_FALSE(ink_in(x + 14, next, 392, 404, SCALE_TEXT)) << x;
    }
    EXPECT_FALSE(ink_in(92, 126, 392, 404, SCALE_TEXT));
    EXPECT_TRUE(ink_in(1168, 1189, 392, 404, SCALE_TEXT)); // "MHz"
}

TEST_F(ScreenTest, LevelAndColourScaleLabelRows) {
    draw(narrow, 0);
    // Level labels right-aligned at 82, centred on rows 84 + 50 i; grid lines between.
    for (int32_t i = 0; i <= 6; ++i) {
        const int32_t top = 78 + 50 * i;
        EXPECT_TRUE(ink_in(54, 82, top, top + 12, SCALE_TEXT)) << i;
        EXPECT_FALSE(ink_in(82, 92, top, top + 12, SCALE_TEXT)) << i;
        if (i >= 1 && i <= 5) {
            EXPECT_EQ(px(93, 84 + 50 * i), GRID) << i;
            EXPECT_EQ(px(1158, 84 + 50 * i), GRID) << i;
            EXPECT_EQ(px(1159, 84 + 50 * i), FRAME) << i;
        }
    }
    // Colour-scale labels: cells of rows 406, 447, 488, 530, 571, 612 and 654, ink in each
    // and none between them.
    const int32_t rows[] = {406, 447, 488, 530, 571, 612, 654};
    int32_t below = 395;
    for (const int32_t top : rows) {
        EXPECT_TRUE(ink_in(1202, 1230, top, top + 12, SCALE_TEXT)) << top;
        EXPECT_FALSE(ink_in(1202, 1230, below, top, SCALE_TEXT)) << top;
        below = top + 12;
    }
    EXPECT_FALSE(ink_in(1202, 1230, below, 676, SCALE_TEXT));
}

TEST_F(ScreenTest, ColourScaleBarRunsFromTheTopEntryToTheBottomOne) {
    draw(narrow, 0);
    for (int32_t x = 1176; x < 1192; ++x) {
        EXPECT_EQ(px(x, 412), 0xFFFFFFFFu) << x; // entry 255
        EXPECT_EQ(px(x, 659), BLACK) << x;       // entry 0
        EXPECT_EQ(px(x, 411), BLACK) << x;
        EXPECT_EQ(px(x, 409), FRAME) << x;
        EXPECT_EQ(px(x, 662), FRAME) << x;
    }
    EXPECT_EQ(px(1175, 500), BLACK);
    EXPECT_EQ(px(1192, 500), BLACK);
    EXPECT_EQ(px(1173, 500), FRAME);
    EXPECT_EQ(px(1194, 500), FRAME);
}

TEST_F(ScreenTest, TraceAtAndBelowTheGraph) {
    const struct {
        const char *what;
        int32_t level;
        int32_t trace_top; // first row of the current trace
        int32_t area_end;  // row just past the area (86 when there is none)
    } cases[] = {
        {"at the reference level", -400, 83, 383},
        {"above it", 100, 83, 383},
        {"10 dB below", -500, 133, 383},
        {"at L - 60 dB", -1000, 383, 86},
        {"below that", -1500, 383, 86},
    };
    const int32_t x = 500;
    for (const auto &c : cases) {
        SetUp();
        flat_sweep(0, c.level);
        draw(narrow, 1);
        for (int32_t y = c.trace_top; y < c.trace_top + 3; ++y)
            EXPECT_EQ(px(x, y), CURRENT) << c.what << " row " << y;
        EXPECT_NE(px(x, c.trace_top + 3), CURRENT) << c.what;
        for (int32_t y = c.trace_top + 3; y < c.area_end; ++y)
            ASSERT_EQ(px(x, y), AREA) << c.what << " row " << y;
        if (c.area_end == 86) {
            EXPECT_EQ(px(x, 382), GRAPH_BG) << c.what;
        }
        for (int32_t y = 83; y <= 385; ++y) { // nothing spills beside the graph box
            ASSERT_EQ(px(91, y), BLACK) << c.what << " row " << y;
            ASSERT_EQ(px(1160, y), BLACK) << c.what << " row " << y;
            ASSERT_EQ(px(1165, y), BLACK) << c.what << " row " << y;
        }
    }
}

TEST_F(ScreenTest, MaxHoldFollowsTheHighestOfTheHistory) {
    flat_sweep(0, -500); // older: 10 dB higher
    flat_sweep(1, -600);
    draw(narrow, 2);
    const int32_t x = 700;
    EXPECT_EQ(px(x, 133), HOLD); // two rows at 83 + 50
    EXPECT_EQ(px(x, 134), HOLD);
    EXPECT_EQ(px(x, 183), CURRENT);
    EXPECT_EQ(px(x, 186), AREA);
}

TEST_F(ScreenTest, PeakBandAtTheEdgePoints) {
    const struct {
        int32_t point;
        int32_t left;
    } cases[] = {{0, 115}, {21, 1134}, {7, 455}};
    for (const auto &c : cases) {
        SetUp();
        flat_sweep(0, -900);
        scan_state.ring.slot[0][c.point] = -500;
        draw(narrow, 1);
        for (int32_t y = 150; y < 383; ++y) {
            EXPECT_EQ(px(c.left, y), PEAK_BAND) << c.point << " row " << y;
            EXPECT_EQ(px(c.left + 1, y), PEAK_BAND) << c.point << " row " << y;
        }
        EXPECT_NE(px(c.left - 1, 300), PEAK_BAND) << c.point;
        EXPECT_NE(px(c.left + 2, 300), PEAK_BAND) << c.point;
        EXPECT_EQ(px(c.left, 84), FRAME) << c.point;
        EXPECT_TRUE(ink_in(104, 400, 94, 116, 0xFFFFE24A)) << c.point;
    }
}

TEST_F(ScreenTest, PeakMarksTheLowestOfEqualMaxima) {
    flat_sweep(0, -900);
    scan_state.ring.slot[0][3] = -500;
    scan_state.ring.slot[0][7] = -500;
    draw(narrow, 1);
    EXPECT_EQ(px(marker_x(3, 22), 300), PEAK_BAND);
    EXPECT_NE(px(marker_x(7, 22), 300), PEAK_BAND);
}

// The MAX line at point 5 (x 359) shows only when the max-hold there stands 3 dB above the
// newest sweep.
TEST_F(ScreenTest, MaxMarkerNeedsThreeDbAboveTheNewestSweep) {
    const struct {
        int32_t drop; // tenths the newest sweep lies below the older one at point 5
        bool shown;
    } cases[] = {{0, false}, {20, false}, {29, false}, {30, true}, {40, true}, {300, true}};
    for (const auto &c : cases) {
        SetUp();
        flat_sweep(0, -900);
        flat_sweep(1, -900);
        scan_state.ring.slot[0][5] = -400;
        scan_state.ring.slot[1][5] = -400 - c.drop;
        scan_state.ring.slot[1][12] = -420; // the newest sweep's peak lies elsewhere
        draw(narrow, 2);
        EXPECT_EQ(px(359, 300) == MAX_LINE, c.shown) << c.drop;
        // "MAX 57": left of where the max-hold trace climbs to point 5.
        EXPECT_EQ(ink_in(104, 250, 124, 146, 0xFF7FE8FF), c.shown) << c.drop;
    }
    // One sweep alone never has a MAX.
    SetUp();
    flat_sweep(0, -900);
    scan_state.ring.slot[0][5] = -400;
    draw(narrow, 1);
    EXPECT_NE(px(359, 300), MAX_LINE);
}

// Waterfall rows of one column at scale 1.0: the frame covers row 412; three sweeps from the
// newest: violet, red, white.
TEST_F(ScreenTest, PhaseWidensTheNewestBand) {
    const struct {
        int32_t phase;
        std::vector<uint32_t> rows; // device rows 413 on
    } cases[] = {
        {0, {VIOLET, RED, RED, WHITE, WHITE, BLACK, BLACK}},
        {1, {VIOLET, VIOLET, RED, RED, WHITE, WHITE, BLACK}},
        {2, {VIOLET, VIOLET, VIOLET, RED, RED, WHITE, WHITE, BLACK}},
    };
    for (const auto &c : cases) {
        SetUp();
        flat_sweep(0, AT_REF);
        flat_sweep(1, LEVEL_650);
        flat_sweep(2, LEVEL_760);
        draw(narrow, 3, c.phase);
        EXPECT_EQ(px(600, 412), FRAME);
        for (size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(px(600, 413 + static_cast<int32_t>(r)), c.rows[r])
                << "phase " << c.phase << " row " << 413 + r;
    }
}

// At scale 1.5 the waterfall starts at device row 618 and its top frame covers 618 and 619.
TEST_F(ScreenTest, PhaseBandsAtScaleOneAndAHalf) {
    const struct {
        int32_t phase;
        std::vector<uint32_t> rows; // device rows 620 on
    } cases[] = {
        {0, {RED, RED, WHITE, WHITE, BLACK}},
        {1, {VIOLET, RED, RED, WHITE, WHITE, BLACK}},
        {2, {VIOLET, VIOLET, RED, RED, WHITE, WHITE, BLACK}},
    };
    for (const auto &c : cases) {
        SetUp();
        render_prepare(wide);
        flat_sweep(0, AT_REF);
        flat_sweep(1, LEVEL_650);
        flat_sweep(2, LEVEL_760);
        draw(wide, 3, c.phase);
        EXPECT_EQ(px(900, 618), FRAME);
        EXPECT_EQ(px(900, 619), FRAME);
        for (size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(px(900, 620 + static_cast<int32_t>(r)), c.rows[r])
                << "phase " << c.phase << " row " << 620 + r;
        EXPECT_EQ(px(137, 800), BLACK); // left frame: design 92 -> device 138..139
        EXPECT_EQ(px(138, 800), FRAME);
        EXPECT_EQ(px(139, 800), FRAME);
        EXPECT_EQ(px(140, 800), BLACK);
    }
}

TEST_F(ScreenTest, WaterfallRowIsColouredOncePerSweepAndLevelGeneration) {
    flat_sweep(0, LEVEL_760);
    draw(narrow, 1);
    EXPECT_EQ(px(600, 413), VIOLET);

    // The same sweep again: its row comes from the cache even if the history changed under it.
    flat_sweep(0, LEVEL_650);
    draw(narrow, 1);
    EXPECT_EQ(px(600, 413), VIOLET);
    EXPECT_EQ(px(600, 83 + 125), CURRENT); // while the graph shows the new values

    // A new level generation colours it again, at the new level: -106 dBm is black at -40
    // and entry 17 at -50.
    flat_sweep(0, -1060);
    view_state.ref_level = -500;
    view_state.level_gen = 2;
    draw(narrow, 1);
    EXPECT_EQ(px(600, 413), NAVY);
}

TEST_F(ScreenTest, LevelChangeRecoloursEveryVisibleRow) {
    for (uint32_t s = 0; s < 150; ++s) flat_sweep(s, -1060);
    draw(narrow, 150);
    for (int32_t y = 413; y < 659; ++y) ASSERT_EQ(px(600, y), BLACK) << y;
    view_state.ref_level = -500;
    view_state.level_gen = 2;
    draw(narrow, 150);
    for (int32_t y = 413; y < 659; ++y) ASSERT_EQ(px(600, y), NAVY) << y;
    // Traces move 50 design rows per 10 dB: -106 dBm lies below the graph at -40 dBm, 56 dB
    // (280 rows) down at -50.
    EXPECT_EQ(px(600, 363), CURRENT);
    EXPECT_EQ(px(600, 366), AREA);
}

TEST_F(ScreenTest, SlotTakenOverAfterTheRingWrapsShowsItsOwnSweep) {
    flat_sweep(0, AT_REF);
    draw(narrow, 1);
    EXPECT_EQ(px(600, 413), WHITE);
    // Sweep 512 takes slot 0, sweep 511 lies in slot 511.
    flat_sweep(511, LEVEL_760);
    flat_sweep(512, LEVEL_960);
    draw(narrow, 513);
    EXPECT_EQ(px(600, 413), NAVY);
    EXPECT_EQ(px(600, 414), VIOLET);
    EXPECT_EQ(px(600, 415), VIOLET);
}

TEST_F(ScreenTest, WaterfallSamplesBetweenPoints) {
    // Two points: every column left of point 0's centre (x 359) shows point 0, right of point
    // 1's centre (x 893) shows point 1.
    ASSERT_EQ(sweep_plan_parse(sweep_plan, "5700:5800:100"), 0);
    render_prepare(narrow);
    sweep(0, {LEVEL_960, AT_REF});
    draw(narrow, 1);
    EXPECT_EQ(px(93, 413), NAVY);
    EXPECT_EQ(px(358, 413), NAVY);
    EXPECT_EQ(px(894, 413), WHITE);
    EXPECT_EQ(px(1158, 413), WHITE);
    EXPECT_NE(px(626, 413), NAVY);
    EXPECT_NE(px(626, 413), WHITE);
}

// The waterfall's colouring rule worked out pixel by pixel: column k samples the sweep at its
// design centre, between the two points around it, and the level's 60 dB span maps onto the
// palette.
uint32_t reference_colour(const Surface &s, const int32_t *levels, int32_t count, int32_t level,
                          int32_t k) {
    const double x = static_cast<float>((k + 0.5) / s.scale);
    const double u = (x - 92 + 0.5) * count / 1068 - 0.5;
    int32_t i = 0;
    double frac = 0.0;
    if (u >= count - 1) {
        i = count - 2;
        frac = 1.0;
    } else if (u > 0) {
        i = static_cast<int32_t>(u);
        frac = u - i;
    }
    const int32_t v = levels[i] + static_cast<int32_t>(frac * (levels[i + 1] - levels[i]));
    const int32_t d = std::clamp(v - level + 600, 0, 600);
    return palette[static_cast<size_t>(255 * d / 600)];
}

TEST_F(ScreenTest, WaterfallColoursEveryColumnByTheRule) {
    // Random sweeps and levels at both scales: points inside the level's span, below it, above
    // it, crossing its ends and flat pairs, so that every way a run between two points is
    // coloured is met.
    std::mt19937 rng(1313);
    const int32_t count = sweep_plan.count;
    for (Surface *s : {&narrow, &wide}) {
        render_prepare(*s);
        const int32_t y = static_cast<int32_t>(to_device(*s, 413));
        const int32_t k0 = static_cast<int32_t>(to_device(*s, 93));
        const int32_t k1 = static_cast<int32_t>(to_device(*s, 1159));
        for (int32_t round = 1; round <= 150; ++round) {
            view_state.ref_level = -200 - 10 * static_cast<int32_t>(rng() % 60);
            view_state.level_gen = round;
            std::vector<int32_t> levels(static_cast<size_t>(count));
            for (int32_t j = 0; j < count; ++j) {
                const int32_t kind = static_cast<int32_t>(rng() % 4);
                levels[static_cast<size_t>(j)] = kind == 0 && j > 0
                                                     ? levels[static_cast<size_t>(j - 1)]
                                                     : -1300 + static_cast<int32_t>(rng() % 1300);
            }
            // Both sweeps alike, so that the row shows it at either phase and scale.
            sweep(0, levels);
            sweep(1, levels);
            draw(*s, 2);
            for (int32_t k = k0; k < k1; ++k)
                ASSERT_EQ(px(k, y),
                          reference_colour(*s, levels.data(), count, view_state.ref_level, k))
                    << "scale " << s->scale << " round " << round << " column " << k;
        }
    }
}

TEST_F(ScreenTest, WaterfallColoursGentleAndClippedRunsByTheRule) {
    // Sweeps given as d = v - L + 600 at each point: runs whose palette entry changes only
    // every few dozen columns, steep ones, runs leaving the span through either end or both,
    // falling runs and flat ones, with plans of 2, 3 and 22 points (runs of a whole graph
    // down to 1 or 2 columns on a tiny surface).
    const struct {
        const char *what;
        const char *plan; // nullptr: the default 22 points
        std::vector<int32_t> d;
    } cases[] = {
        {"within one entry", "5700:5800:100", {300, 301}},
        {"gently rising", "5700:5800:100", {280, 320}},
        {"gently falling", "5700:5800:100", {333, 290}},
        {"rising out through the top", "5700:5800:100", {580, 620}},
        {"falling out through the bottom", "5700:5800:100", {15, -20}},
        {"crossing both ends", "5700:5800:100", {-10, 610}},
        {"falling across both ends", "5700:5800:100", {640, -40}},
        {"rising then falling", "5700:5900:100", {100, 140, 95}},
        {"flat, within and beyond each end", "5700:6000:100", {200, 200, -50, -50}},
        {"flat above the top, then down into the span", "5700:5900:100", {700, 700, 590}},
        {"22 points of noise a few tenths apart", nullptr, {120, 121, 119, 122, 120, 118, 121, 123,
                                                            120, 119, 117, 120, 122, 121, 119, 120,
                                                            124, 121, 120, 118, 119, 120}},
        {"22 points of noise some dB apart", nullptr, {120, 150, 100, 140, 90,  130, 160, 110,
                                                       125, 95,  135, 105, 145, 115, 150, 120,
                                                       100, 140, 130, 90,  110, 125}},
        {"22 points: carriers out of noise", nullptr, {40, 38,  41,  560, 580, 39, -30, -25,
                                                       42, 300, 610, 300, 40,  41, -5,  3,
                                                       2,  450, 40,  620, 630, 40}},
    };
    Surface tiny{page, PITCH, 40, 23, 40 / 1280.0};
    const int32_t level = -450;
    int32_t gen = 0;
    for (const auto &c : cases) {
        if (c.plan != nullptr) {
            ASSERT_EQ(sweep_plan_parse(sweep_plan, c.plan), 0) << c.what;
        } else {
            sweep_plan_default(sweep_plan);
        }
        const int32_t count = sweep_plan.count;
        ASSERT_EQ(static_cast<size_t>(count), c.d.size()) << c.what;
        std::vector<int32_t> levels;
        for (const int32_t d : c.d) levels.push_back(d + level - 600);
        for (Surface *s : {&narrow, &wide, &tiny}) {
            render_prepare(*s);
            view_state.ref_level = level;
            view_state.level_gen = ++gen;
            sweep(0, levels);
            sweep(1, levels);
            draw(*s, 2);
            const int32_t y = static_cast<int32_t>(to_device(*s, 413));
            const int32_t k0 = static_cast<int32_t>(to_device(*s, 93));
            const int32_t k1 = static_cast<int32_t>(to_device(*s, 1159));
            for (int32_t k = k0; k < k1; ++k)
                ASSERT_EQ(px(k, y), reference_colour(*s, levels.data(), count, level, k))
                    << c.what << ", scale " << s->scale << ", column " << k;
        }
    }
}

TEST_F(ScreenTest, BasebandLineOnlyWhileTheLinkIsActive) {
    scan_state.bb_state = 5;
    scan_state.bb_rssi = -60;
    flat_sweep(0, -900);
    const struct {
        int32_t status;
        bool line;
        uint32_t colour;
        int32_t text_cells;
    } cases[] = {
        {STATUS_SCANNING, false, 0xFF2BD97C, 8},
        {STATUS_LINK_ACTIVE, true, 0xFFFFB347, 22},
        {STATUS_NO_DEVICE, false, 0xFFFF5A5A, 18},
    };
    for (const auto &c : cases) {
        draw(narrow, 1, 2, c.status);
        EXPECT_EQ(ink_in(44, 300, 54, 66, DIM_TEXT), c.line) << c.status;
        const int32_t left = 1228 - 13 * c.text_cells;
        EXPECT_TRUE(ink_in(left, left + 13, 22, 44, c.colour)) << c.status;
        EXPECT_FALSE(ink_in(left - 13, left, 22, 44, c.colour)) << c.status;
    }
}

TEST_F(ScreenTest, FooterAndHeaderTexts) {
    draw(narrow, 0);
    EXPECT_TRUE(ink_in(44, 252, 22, 44, 0xFFFFFFFF));               // title, 16 cells of 13
    EXPECT_TRUE(ink_in(268, 310, 32, 44, DIM_TEXT));                // "v1.0.0"
    EXPECT_TRUE(ink_in(44, 200, 676, 688, DIM_TEXT));               // web address
    EXPECT_TRUE(ink_in(1228 - 7 * 55, 1228, 676, 688, 0xFFFFB347)); // key help, 55 cells
    EXPECT_FALSE(ink_in(1228 - 7 * 56, 1228 - 7 * 55, 676, 688, 0xFFFFB347));
    EXPECT_TRUE(ink_in(1228 - 7 * 62, 1228, 54, 66, DIM_TEXT)); // the info line, 62 cells
    EXPECT_FALSE(ink_in(1228 - 7 * 63, 1228 - 7 * 62, 54, 66, DIM_TEXT));
}

} // namespace
