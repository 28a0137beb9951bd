/*
 * Tests the decisions of the main loop separately from drawing, scanning and real time. Clocks are
 * passed in as functions, and the fakes count their readings, so the tests check when a clock is
 * consulted as well as what is made of its value. A ScanSnapshot gives the waterfall phase, and
 * snapshot and phase together with ViewState and the last RedrawKey decide whether a frame is
 * drawn. Key events change the ViewState and the pause word, and a change that must be seen clears
 * frame_drawn, which forces the next redraw. The statistics tests cover the frame sums and the
 * text line built from them.
 */
#include "app/clock.h"
#include "app/main_loop.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

// Fake clocks: a set value and a count of readings.
int32_t fake_ms_value;
// Tests set this to 0 just before the call they measure, since the count otherwise runs on from
// one test to the next.
int fake_ms_reads;
int32_t fake_ms() {
    ++fake_ms_reads;
    return fake_ms_value;
}
int64_t fake_us_value;
int fake_us_reads;
int64_t fake_us() {
    ++fake_us_reads;
    return fake_us_value;
}

// The difference is taken modulo 2^32 and read as signed, so it survives the wrap: from INT32_MAX
// - 5 to INT32_MIN + 4 is 5 + 1 + 4 = 10 ms. A later "then" gives a negative result.
TEST(MainLoop, IntervalsAcrossTheClockWrap) {
    struct Case {
        int32_t now;
        int32_t then;
        int32_t elapsed;
    };
    const Case cases[] = {
        {10, 5, 5},
        {5, 10, -5},
        {INT32_MIN + 4, INT32_MAX - 5, 10},
        {10000, -1, 10001},
    };
    for (const Case &c : cases) EXPECT_EQ(elapsed_ms(c.now, c.then), c.elapsed) << c.now;
}

// The phase counts half periods since the last sweep, limited to 0..2. With a period of 1 s,
// 499999 us gives 999998 / 1000000 = 0 and 500000 us gives 1. Doubling before dividing matters for
// short periods: 2 us of 3 is 4 / 3 = 1, while 2 / 3 doubled would be 0.
TEST(MainLoop, WaterfallPhase) {
    struct Case {
        int32_t n;
        int32_t status;
        int64_t last_us;
        int32_t period_us;
        int64_t now_us;
        int32_t phase;
        bool reads_clock;
    };
    // Has to be nonzero, because a last sweep time of 0 counts as no usable timing and gives phase
    // 2.
    const int64_t t = 10000000;
    const Case cases[] = {
        // scanning with a period of 1 s
        {5, 1, t, 1000000, t, 0, true},
        {5, 1, t, 1000000, t + 499999, 0, true},
        {5, 1, t, 1000000, t + 500000, 1, true},
        {5, 1, t, 1000000, t + 999999, 1, true},
        {5, 1, t, 1000000, t + 1000000, 2, true},
        {5, 1, t, 1000000, t + 1500000, 2, true},
        {5, 1, t, 1000000, t + 1999999, 2, true},
        {5, 1, t, 1000000, t + 60000000, 2, true},
        {5, 1, t, 1000000, t - 1, 0, true}, // clock behind the sweep
        {5, 1, t, 1000000, t - 3000000, 0, true},
        {5, 1, t, 3, t + 1, 0, true}, // 2/3 truncated
        {5, 1, t, 3, t + 2, 1, true}, // 4/3 truncated
        // no sweep yet
        {0, 1, t, 1000000, t + 700000, 0, false},
        {0, 0, 0, 0, 0, 0, false},
        // any other status, or no usable timing
        {1, 0, t, 1000000, t, 2, false},
        {1, 2, t, 1000000, t, 2, false},
        {1, 5, t, 1000000, t, 2, false},
        {1, 7, t, 1000000, t, 2, false},
        {1, 1, t, 0, t, 2, false},
        {1, 1, 0, 1000000, t, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "n " << c.n << " status " << c.status << " at " << c.now_us - c.last_us);
        fake_us_value = c.now_us;
        fake_us_reads = 0;
        // The snapshot's field order differs from that of Case: the status comes last here. The
        // fields are filled by position, so a change to the struct's order has to be followed
        // here.
        const ScanSnapshot snap = {c.n, c.last_us, c.period_us, c.status};
        EXPECT_EQ(waterfall_phase(snap, fake_us), c.phase);
        // No sweep is decided first and gives 0 whatever the status. Another status, a zero period
        // or a zero sweep time then gives 2. These answers must come without reading the clock.
        EXPECT_EQ(fake_us_reads, c.reads_clock ? 1 : 0);
    }
}

// The key holds sweeps, phase, status, level and second, in that order. The clock is consulted
// last, when the other fields match and a frame has been drawn, which is why the cases that differ
// earlier expect 0 readings. Seconds are compared for inequality, so a step back from 12 to 11
// redraws as well.
TEST(MainLoop, RedrawTest) {
    // The last frame showed 5 sweeps, phase 1, status 1, level -400, in second 12.
    const RedrawKey key = {5, 1, 1, -400, 12};
    struct Case {
        const char *name;
        bool frame_drawn;
        int32_t n;
        int32_t phase;
        int32_t status;
        int32_t ref_level;
        int32_t clock_ms;
        bool draw;
        int clock_reads;
    };
    const Case cases[] = {
        {"nothing changed", true, 5, 1, 1, -400, 12999, false, 1},
        {"same second, start", true, 5, 1, 1, -400, 12000, false, 1},
        {"not drawn yet", false, 5, 1, 1, -400, 12500, true, 0},
        {"new sweep", true, 6, 1, 1, -400, 12500, true, 0},
        {"phase", true, 5, 2, 1, -400, 12500, true, 0},
        {"status", true, 5, 1, 3, -400, 12500, true, 0},
        {"level", true, 5, 1, 1, -300, 12500, true, 0},
        {"next second", true, 5, 1, 1, -400, 13000, true, 1},
        {"earlier second", true, 5, 1, 1, -400, 11999, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewState view;
        view.frame_drawn = c.frame_drawn;
        view.ref_level = c.ref_level;
        // The two 1s are the sweep time and the period. They play no part in the expected answers,
        // since the phase is passed in separately.
        const ScanSnapshot snap = {c.n, 1, 1, c.status};
        fake_ms_value = c.clock_ms;
        fake_ms_reads = 0;
        EXPECT_EQ(redraw_needed(view, key, snap, c.phase, fake_ms), c.draw);
        EXPECT_EQ(fake_ms_reads, c.clock_reads);
    }
}

TEST(MainLoop, RedrawSecondsOfANegativeClock) {
    // After the 32-bit wrap the clock reads negative; seconds truncate toward zero.
    const RedrawKey key = {0, 0, 0, -400, -1};
    ViewState view;
    view.frame_drawn = true;
    const ScanSnapshot snap = {0, 0, 0, 0};
    // -1999 / 1000 truncates to -1, the remembered second, so nothing is drawn. Rounding down
    // would give -2 and a needless frame.
    fake_ms_value = -1999;
    EXPECT_FALSE(redraw_needed(view, key, snap, 0, fake_ms));
    // -999 / 1000 truncates to 0, which differs from -1.
    fake_ms_value = -999;
    EXPECT_TRUE(redraw_needed(view, key, snap, 0, fake_ms));
}

// Relies on the default values of ViewState and RedrawKey. The fake clock is not set here and
// holds whatever an earlier test left in it.
TEST(MainLoop, FirstPassAlwaysDraws) {
    const ViewState view;
    const RedrawKey key;
    const ScanSnapshot snap = {0, 0, 0, 0};
    EXPECT_TRUE(redraw_needed(view, key, snap, 0, fake_ms));
}

TEST(MainLoop, RememberedFrameIsNotDrawnAgain) {
    ViewState view;
    view.frame_drawn = true;
    view.ref_level = -600;
    RedrawKey key;
    const ScanSnapshot snap = {42, 7, 1000000, 1};
    // The time goes in as milliseconds and is kept as a second: 98765 becomes 98, so 98001 still
    // matches and 99000 does not.
    redraw_key_remember(key, view, snap, 2, 98765);
    fake_ms_value = 98001;
    EXPECT_FALSE(redraw_needed(view, key, snap, 2, fake_ms));
    fake_ms_value = 99000;
    EXPECT_TRUE(redraw_needed(view, key, snap, 2, fake_ms));
}

// ---- keys ------------------------------------------------------------------------------

// The exit gesture as ViewState holds it; the start time counts only while it runs.
struct Gesture {
    bool running;
    int32_t start_ms;
};
// The start time of 0 is a filler; 0 is also a valid start, as one of the cases in KeyReactions
// shows, so the flag alone tells whether a gesture runs.
constexpr Gesture IDLE = {false, 0};
constexpr Gesture since(int32_t ms) {
    return {true, ms};
}

// The state put into the ViewState and the pause word before the key event.
struct Before {
    int32_t ref_level;
    Gesture gesture;
    int32_t paused;
};
// The expected state after one key event. Fields that must stay as they were are spelled out too,
// so side effects show.
struct After {
    KeyReaction reaction;
    int32_t ref_level;
    int32_t level_gen;
    bool frame_drawn;
    Gesture gesture;
    int32_t paused;
};

// A release of UP or DOWN after at most 450 ms moves the level by 100 within -800..0, and MIDDLE
// obeys the same limit when it toggles the pause. PLAY works by press: it starts the gesture, or
// restarts one already running. Its release cancels a running gesture however long it was held,
// and so does a press of UP, DOWN or MIDDLE. A release of UP during the gesture still changes the
// level and leaves the gesture running.
TEST(MainLoop, KeyReactions) {
    // Event numbers as keys_debounce gives them: key code plus one for a press, the same number
    // negated for a release.
    const int32_t PRESS_UP = 1, PRESS_DOWN = 2, PRESS_MIDDLE = 5, PRESS_PLAY = 7;
    const int32_t REL_UP = -1, REL_DOWN = -2, REL_2 = -3, REL_MIDDLE = -5, REL_PLAY = -7;
    struct Case {
        const char *name;
        Before before;
        int32_t rc;
        int32_t held;
        After after;
        // Stands last, with a default, so that a case can leave it out.
        int32_t clock = 5000;
    };
    // The clock reads 5000 unless a case says otherwise; level_gen starts at 1, frame_drawn at
    // true.
    const Case cases[] = {
        {"nothing", {-400, IDLE, 0}, 0, 0, {REACT_NONE, -400, 1, true, IDLE, 0}},
        {"UP", {-400, IDLE, 0}, REL_UP, 120, {REACT_LEVEL, -300, 2, false, IDLE, 0}},
        {"DOWN", {-400, IDLE, 0}, REL_DOWN, 0, {REACT_LEVEL, -500, 2, false, IDLE, 0}},
        {"UP held 450 ms", {-400, IDLE, 0}, REL_UP, 450, {REACT_LEVEL, -300, 2, false, IDLE, 0}},
        {"UP held 451 ms", {-400, IDLE, 0}, REL_UP, 451, {REACT_NONE, -400, 1, true, IDLE, 0}},
        {"UP at the top", {0, IDLE, 0}, REL_UP, 100, {REACT_NONE, 0, 1, true, IDLE, 0}},
        {"DOWN at the bottom",
         {-800, IDLE, 0},
         REL_DOWN,
         100,
         {REACT_NONE, -800, 1, true, IDLE, 0}},
        {"UP clamped", {-50, IDLE, 0}, REL_UP, 100, {REACT_LEVEL, 0, 2, false, IDLE, 0}},
        {"DOWN clamped", {-750, IDLE, 0}, REL_DOWN, 100, {REACT_LEVEL, -800, 2, false, IDLE, 0}},
        {"UP pressed", {-400, IDLE, 0}, PRESS_UP, 0, {REACT_NONE, -400, 1, true, IDLE, 0}},
        {"other key released", {-400, IDLE, 0}, REL_2, 100, {REACT_NONE, -400, 1, true, IDLE, 0}},
        {"MIDDLE pauses", {-400, IDLE, 0}, REL_MIDDLE, 300, {REACT_PAUSE, -400, 1, false, IDLE, 1}},
        {"MIDDLE resumes",
         {-400, IDLE, 1},
         REL_MIDDLE,
         300,
         {REACT_PAUSE, -400, 1, false, IDLE, 0}},
        {"MIDDLE from odd",
         {-400, IDLE, 5},
         REL_MIDDLE,
         300,
         {REACT_PAUSE, -400, 1, false, IDLE, 0}},
        {"MIDDLE held long",
         {-400, IDLE, 0},
         REL_MIDDLE,
         451,
         {REACT_NONE, -400, 1, true, IDLE, 0}},
        {"PLAY pressed",
         {-400, IDLE, 0},
         PRESS_PLAY,
         0,
         {REACT_GESTURE_START, -400, 1, true, since(5000), 0}},
        {"PLAY pressed again",
         {-400, since(10), 0},
         PRESS_PLAY,
         0,
         {REACT_GESTURE_START, -400, 1, true, since(5000), 0}},
        {"PLAY released",
         {-400, since(2001), 0},
         REL_PLAY,
         2999,
         {REACT_GESTURE_CANCEL, -400, 1, true, IDLE, 0}},
        {"PLAY released quickly",
         {-400, since(4900), 0},
         REL_PLAY,
         100,
         {REACT_GESTURE_CANCEL, -400, 1, true, IDLE, 0}},
        {"PLAY released, no gesture",
         {-400, IDLE, 0},
         REL_PLAY,
         100,
         {REACT_NONE, -400, 1, true, IDLE, 0}},
        {"UP pressed in gesture",
         {-400, since(0), 0},
         PRESS_UP,
         0,
         {REACT_GESTURE_CANCEL, -400, 1, true, IDLE, 0}},
        {"DOWN pressed in gesture",
         {-400, since(100), 0},
         PRESS_DOWN,
         0,
         {REACT_GESTURE_CANCEL, -400, 1, true, IDLE, 0}},
        {"MIDDLE pressed in gesture",
         {-400, since(100), 0},
         PRESS_MIDDLE,
         0,
         {REACT_GESTURE_CANCEL, -400, 1, true, IDLE, 0}},
        {"UP released in gesture",
         {-400, since(100), 0},
         REL_UP,
         50,
         {REACT_LEVEL, -300, 2, false, since(100), 0}},
        // After the clock's wrap (24.86 days) now_ms reads negative: still a running gesture.
        {"PLAY pressed, negative clock",
         {-400, IDLE, 0},
         PRESS_PLAY,
         0,
         {REACT_GESTURE_START, -400, 1, true, since(-2147000000), 0},
         -2147000000},
        {"PLAY released, gesture from a negative time",
         {-400, since(-2147000000), 0},
         REL_PLAY,
         1000,
         {REACT_GESTURE_CANCEL, -400, 1, true, IDLE, 0}},
        {"UP pressed, gesture from a negative time",
         {-400, since(-1), 0},
         PRESS_UP,
         0,
         {REACT_GESTURE_CANCEL, -400, 1, true, IDLE, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewState view;
        view.ref_level = c.before.ref_level;
        view.frame_drawn = true;
        view.gesture_running = c.before.gesture.running;
        view.gesture_start_ms = c.before.gesture.start_ms;
        // Zero means running. A toggle from any nonzero value goes back to 0, so 5 becomes 0 and
        // not 4 or 1.
        std::atomic<int32_t> pause_word{c.before.paused};
        fake_ms_value = c.clock;
        fake_ms_reads = 0;
        EXPECT_EQ(key_react(view, pause_word, c.rc, c.held, fake_ms), c.after.reaction);
        EXPECT_EQ(view.ref_level, c.after.ref_level);
        // The generation grows when the level really changes. At a bound the level stays, the
        // generation stays, and no redraw is asked for; a clamped step such as -50 to 0 still
        // counts as a change.
        EXPECT_EQ(view.level_gen, c.after.level_gen);
        // Cleared by a level change and by a pause toggle, so the next redraw_needed answers true
        // without comparing anything else.
        EXPECT_EQ(view.frame_drawn, c.after.frame_drawn);
        EXPECT_EQ(view.gesture_running, c.after.gesture.running);
        // The start time has no meaning without a running gesture, so a stale value left in it is
        // no failure.
        if (c.after.gesture.running) {
            EXPECT_EQ(view.gesture_start_ms, c.after.gesture.start_ms);
        }
        EXPECT_EQ(pause_word.load(), c.after.paused);
        // PLAY pressed is the one event that needs the time. The held time of the others arrives
        // as an argument.
        EXPECT_EQ(fake_ms_reads, c.rc == PRESS_PLAY ? 1 : 0);
    }
}

// Runs five releases on one ViewState, so errors that build up from step to step would show. From
// -400 four steps of 100 reach 0 or -800, and the fifth has nowhere to go.
TEST(MainLoop, LevelWalksToItsBounds) {
    struct Case {
        int32_t rc;
        int32_t levels[5];
        KeyReaction reactions[5];
    };
    const Case cases[] = {
        {-1,
         {-300, -200, -100, 0, 0},
         {REACT_LEVEL, REACT_LEVEL, REACT_LEVEL, REACT_LEVEL, REACT_NONE}},
        {-2,
         {-500, -600, -700, -800, -800},
         {REACT_LEVEL, REACT_LEVEL, REACT_LEVEL, REACT_LEVEL, REACT_NONE}},
    };
    for (const Case &c : cases) {
        ViewState view; // starts at -400
        std::atomic<int32_t> pause_word{0};
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(testing::Message() << "rc " << c.rc << " press " << i);
            EXPECT_EQ(key_react(view, pause_word, c.rc, 100, fake_ms), c.reactions[i]);
            EXPECT_EQ(view.ref_level, c.levels[i]);
        }
        // Starts at 1 and grows by the four real changes; the fifth release adds nothing.
        EXPECT_EQ(view.level_gen, 5);
    }
}

// ---- statistics --------------------------------------------------------------------------

TEST(MainLoop, StatsLine) {
    // The counters are listed as sweeps, timeouts, errors, status, state and longest RPC. Sweeps
    // print as unsigned, so -1 shows as 4294967295, while errors keep their sign. The average is a
    // whole number, 9999 / 500 = 19, and 0 when there are no frames, where a division would fail.
    // The level is held in tenths of a dBm: -450 prints as -45.
    struct Case {
        ScanCounters counters;
        uint32_t frames;
        int32_t total_ms;
        int32_t max_ms;
        int32_t ref_level;
        const char *line;
    };
    const Case cases[] = {
        {{123, 4, 5, 1, 1, 42},
         3,
         100,
         40,
         -400,
         "stats: sweeps 123 (timeouts 4 errors 5) status 1 state 1 max_rpc 42 ms | "
         "frames 3 avg 33 max 40 ms | level -40 dBm\n"},
        {{0, 0, 0, 0, 1, 0},
         0,
         0,
         0,
         0,
         "stats: sweeps 0 (timeouts 0 errors 0) status 0 state 1 max_rpc 0 ms | "
         "frames 0 avg 0 max 0 ms | level 0 dBm\n"},
        {{-1, 2, -3, 7, 0, 4000},
         500,
         9999,
         120,
         -800,
         "stats: sweeps 4294967295 (timeouts 2 errors -3) status 7 state 0 max_rpc 4000 ms | "
         "frames 500 avg 19 max 120 ms | level -80 dBm\n"},
        {{9, 0, 0, 2, 3, 1},
         1,
         7,
         7,
         -450,
         "stats: sweeps 9 (timeouts 0 errors 0) status 2 state 3 max_rpc 1 ms | "
         "frames 1 avg 7 max 7 ms | level -45 dBm\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        FrameStats f;
        f.frames = c.frames;
        f.total_ms = c.total_ms;
        f.max_ms = c.max_ms;
        char buf[256];
        const int n = stats_format(buf, sizeof buf, c.counters, f, c.ref_level);
        EXPECT_EQ(std::string(buf), c.line);
        // The return value is the length of the text without its terminating zero.
        EXPECT_EQ(n, static_cast<int>(std::string(c.line).size()));
    }
}

// The sum is 5 + 12 + 0 + 7 = 24 and the maximum 12 comes from the second frame, so neither the
// first nor the last value would pass for it.
TEST(MainLoop, FrameTimingSumsAndResets) {
    FrameStats f;
    f.frame_start_ms = 777;
    frame_stats_add(f, 5);
    frame_stats_add(f, 12);
    // A frame that took 0 ms still counts as a frame and so lowers the average.
    frame_stats_add(f, 0);
    frame_stats_add(f, 7);
    EXPECT_EQ(f.frames, 4u);
    EXPECT_EQ(f.total_ms, 24);
    EXPECT_EQ(f.max_ms, 12);
    frame_stats_reset(f);
    EXPECT_EQ(f.frames, 0u);
    EXPECT_EQ(f.total_ms, 0);
    EXPECT_EQ(f.max_ms, 0);
}

} // namespace
