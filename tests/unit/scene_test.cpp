// The scene: what a frame shows, built from its inputs alone and checked as data, with no
// pixels drawn.
#include "display/scene.h"

#include "display/screen.h"
#include "radio/scan_state.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace screen_style;

class SceneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sweep_plan_default(plan);
        for (auto &row : history)
            for (int32_t &v : row) v = -950;
    }

    // A scene of n sweeps (history newest first) at level, phase 0, scanning.
    const Scene &build(int32_t n, int32_t level = -400, int32_t phase = 0,
                       int32_t status = STATUS_SCANNING) {
        SceneInputs in{};
        in.font = &builtin_font;
        in.plan = &plan;
        in.level = level;
        in.gen = 7;
        in.n = n;
        in.phase = phase;
        in.status = status;
        in.period_us = 900000;
        in.sweeps = n;
        in.bb_state = 3;
        in.bb_rssi = -61;
        in.history = history;
        in.wf_height = 372; // the waterfall's rows at scale 1.5
        build_scene(scene, in);
        return scene;
    }

    std::string text(const TextItem &t) const { return text_of(t); }

    SweepPlan plan{};
    int32_t history[SNAPSHOT_ROWS][PLAN_MAX_POINTS]{};
    Scene scene{};
};

TEST_F(SceneTest, BeforeTheFirstSweepOnlyTheWaitingTextAndBlankRows) {
    const Scene &s = build(0);
    EXPECT_FALSE(s.data);
    EXPECT_EQ(text(s.graph_texts[TEXT_WAITING]), WAITING_TEXT);
    EXPECT_EQ(s.graph_texts[TEXT_WAITING].x,
              WAITING_CENTRE - text_width(&builtin_font, WAITING_TEXT, 2) / 2);
    EXPECT_EQ(text(s.graph_texts[TEXT_PEAK]), "");
    EXPECT_EQ(text(s.graph_texts[TEXT_MAX]), "");
    EXPECT_EQ(s.max_x, -1);
    ASSERT_EQ(s.wf_rows, 372);
    for (int32_t r = 0; r < s.wf_rows; ++r) ASSERT_TRUE(s.wf[r].blank) << "row " << r;
}

TEST_F(SceneTest, PeakMarksTheNewestSweepsStrongestPoint) {
    history[0][5] = -423; // 5740 MHz
    const Scene &s = build(1);
    ASSERT_TRUE(s.data);
    EXPECT_EQ(s.peak_x, marker_x(5, plan.count) - 1);
    EXPECT_EQ(text(s.graph_texts[TEXT_PEAK]), "PEAK 5740 MHz  -42 dBm");
    EXPECT_EQ(text(s.graph_texts[TEXT_WAITING]), "");
}

// The MAX marker stands where the max-hold is strongest, and is left out while it stands less
// than 3 dB above the newest sweep there (as when PEAK and MAX are one point).
TEST_F(SceneTest, MaxShownOnlyWhereTheHoldStandsThreeDbAboveTheNewestSweep) {
    struct Case {
        const char *name;
        int32_t older;  // the older sweep's level at point 12
        int32_t newest; // the newest sweep's level there
        bool shown;
    };
    const Case cases[] = {
        {"the same point, the same level", -500, -500, false},
        {"2.9 dB above", -471, -500, false},
        {"3.0 dB above", -470, -500, true},
        {"far above", -300, -900, true},
    };
    for (const Case &c : cases) {
        SetUp();
        history[1][12] = c.older;
        history[0][12] = c.newest;
        const Scene &s = build(2);
        EXPECT_EQ(s.max_x >= 0, c.shown) << c.name;
        if (c.shown) {
            EXPECT_EQ(s.max_x, marker_x(12, plan.count)) << c.name;
            EXPECT_EQ(text(s.graph_texts[TEXT_MAX]),
                      "MAX 5880 MHz  " + std::to_string(level_dbm(c.older)) + " dBm")
                << c.name;
        } else {
            EXPECT_EQ(text(s.graph_texts[TEXT_MAX]), "") << c.name;
        }
    }
}

// A trace's y is half the tenths of a dB below the level, held to the graph's 0..300.
TEST_F(SceneTest, TracesStandBelowTheLevelAndStayInTheGraph) {
    struct Case {
        int32_t level;
        int32_t value;
        int16_t y;
    };
    const Case cases[] = {
        {-400, -400, 0}, {-400, -300, 0}, {-400, -500, 50}, {-400, -999, 299}, {-200, -999, 300}};
    for (const Case &c : cases) {
        SetUp();
        for (int32_t j = 0; j < PLAN_MAX_POINTS; ++j) history[0][j] = c.value;
        const Scene &s = build(1, c.level);
        for (int32_t i = 0; i < TRACE_COLUMNS; ++i) {
            ASSERT_EQ(s.cur_y[i], c.y) << "level " << c.level << " value " << c.value;
            ASSERT_EQ(s.hold_y[i], c.y) << "level " << c.level << " value " << c.value;
        }
    }
}

// The newest sweep takes rows [0, phase + 2), each older sweep the next two; rows past the
// history are blank.
TEST_F(SceneTest, WaterfallRowsComeFromTheSweepsInBands) {
    for (int32_t phase = 0; phase <= 2; ++phase) {
        const Scene &s = build(5, -400, phase);
        for (int32_t r = 0; r < s.wf_rows; ++r) {
            const int32_t x = r < phase + 2 ? 0 : (r - phase) / 2;
            if (x >= 5) {
                ASSERT_TRUE(s.wf[r].blank) << "phase " << phase << " row " << r;
                continue;
            }
            ASSERT_FALSE(s.wf[r].blank) << "phase " << phase << " row " << r;
            ASSERT_EQ(s.wf[r].seq, 4u - static_cast<uint32_t>(x))
                << "phase " << phase << " row " << r;
            ASSERT_EQ(s.wf[r].gen, 7) << "phase " << phase << " row " << r;
        }
    }
}

TEST_F(SceneTest, LabelsFollowTheLevelAndTheBasebandLineOnlyWithALink) {
    const Scene &s = build(1, -250);
    EXPECT_EQ(text(s.texts[SLOT_LEVEL]), "-25");
    EXPECT_EQ(text(s.texts[SLOT_LEVEL + 6]), "-85");
    EXPECT_EQ(text(s.texts[SLOT_COLOUR + 6]), "-85");
    EXPECT_EQ(text(s.texts[SLOT_BASEBAND]), "");
    EXPECT_EQ(text(s.texts[SLOT_STATUS]), "SCANNING");
    const Scene &linked = build(1, -250, 0, STATUS_LINK_ACTIVE);
    EXPECT_EQ(text(linked.texts[SLOT_BASEBAND]), "baseband state 3   rssi -61");
    EXPECT_EQ(text(linked.texts[SLOT_STATUS]), "LINK ACTIVE - SCAN OFF");
}

// The same inputs give the same scene: nothing of an earlier frame leaks into the next.
TEST_F(SceneTest, TheSameInputsGiveTheSameScene) {
    history[0][3] = -420;
    history[1][9] = -300;
    build(2);
    Scene first = scene;
    build(0);
    build(2);
    EXPECT_EQ(first.data, scene.data);
    EXPECT_EQ(first.peak_x, scene.peak_x);
    EXPECT_EQ(first.max_x, scene.max_x);
    EXPECT_EQ(memcmp(first.cur_y, scene.cur_y, sizeof first.cur_y), 0);
    EXPECT_EQ(memcmp(first.hold_y, scene.hold_y, sizeof first.hold_y), 0);
    for (int32_t k = 0; k < GRAPH_TEXTS; ++k)
        EXPECT_TRUE(same_text(first.graph_texts[k], scene.graph_texts[k])) << "graph text " << k;
    for (int32_t k = 0; k < TEXT_SLOTS; ++k)
        EXPECT_TRUE(same_text(first.texts[k], scene.texts[k])) << "text " << k;
}

} // namespace
