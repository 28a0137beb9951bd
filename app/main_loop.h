// The main thread's own records and the decisions of one pass of its loop.
//
// Everything here belongs to the main thread and runs on it only. The decisions are plain
// functions of their arguments; where a decision needs the time it takes the clock as a
// function, so that the clock is read only on the paths that use it. Nothing blocks,
// allocates or fails.
#pragma once

#include "hw/keys.h"
#include "radio/scan_state.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// A release held at most this long is a short press, the only kind that acts.
constexpr int32_t SHORT_PRESS_MAX_MS = 450;

// PLAY held this long ends the program.
constexpr int32_t EXIT_GESTURE_MS = 3000;

// Reference level bounds and step, in tenths of a dBm.
constexpr int32_t LEVEL_MIN = -800;
constexpr int32_t LEVEL_MAX = 0;
constexpr int32_t LEVEL_STEP = 100;

// State of the screen's controls; the spectrum screen reads ref_level and level_gen.
struct ViewState {
    int32_t ref_level = -400; // tenths of a dBm at the top of the graph
    int32_t level_gen = 1;    // raised on every actual change of ref_level
    bool frame_drawn = false; // cleared to force a redraw
    // The exit gesture: running from a press of PLAY until it is cancelled or completes. Its
    // own flag, as now_ms reads negative for 24.86 days after each wrap.
    bool gesture_running = false;
    int32_t gesture_start_ms = 0; // now_ms at that press; meaningful only while running
};

// What the last drawn frame showed; a pass draws again only when something differs.
struct RedrawKey {
    int32_t last_count = -1;
    int32_t last_phase = -1;
    int32_t last_status = -1;
    int32_t last_level = INT32_MAX;
    int32_t last_second = -1;
};

// The program's one ViewState: written by the key reactions, read by the spectrum screen; main
// thread only.
extern ViewState view_state;

// Render timing of the frames since the last statistics line.
struct FrameStats {
    uint32_t frames = 0;
    int32_t total_ms = 0;
    int32_t max_ms = 0;
    int32_t frame_start_ms = 0; // now_ms at which the current frame began
};

// What the caller has to do after key_react.
enum KeyReaction : int32_t {
    REACT_NONE = 0,           // nothing happened, or nothing changed
    REACT_GESTURE_START = 1,  // PLAY pressed: start the exit gesture's feedback
    REACT_GESTURE_CANCEL = 2, // stop the feedback; skip the gesture progress in this pass
    REACT_LEVEL = 3,          // ref_level moved; a redraw is forced
    REACT_PAUSE = 4,          // pause flipped; a redraw is forced
};

// Reacts to one keys_poll result rc (0, code + 1 or ~code) with its held time in ms. Updates
// view (and pause_word on a short MIDDLE press); reads clock_ms only for a PLAY press.
KeyReaction key_react(ViewState &view, std::atomic<int32_t> &pause_word, int32_t rc,
                      int32_t held_ms, int32_t (*clock_ms)());

// Half sweep periods since the newest sweep, 0..2: 0 before any sweep, 2 unless scanning
// with a known sweep time and period. Reads clock_us only in the latter case.
int32_t waterfall_phase(const ScanSnapshot &snap, int64_t (*clock_us)());

// True when a frame must be drawn: nothing drawn yet, or the sweep count, phase, status,
// level or second of the clock differs from the last frame. Reads clock_ms only when all the
// other values are unchanged.
bool redraw_needed(const ViewState &view, const RedrawKey &key, const ScanSnapshot &snap,
                   int32_t phase, int32_t (*clock_ms)());

// Remembers what the frame just drawn showed; now is a fresh now_ms reading.
void redraw_key_remember(RedrawKey &key, const ViewState &view, const ScanSnapshot &snap,
                         int32_t phase, int32_t now);

// Adds one frame's render time to the timing figures.
void frame_stats_add(FrameStats &stats, int32_t render_ms);

// Forgets the timing figures after a statistics line.
void frame_stats_reset(FrameStats &stats);

// Formats the statistics line, newline included, into buf as snprintf does (always
// NUL-terminated when size > 0, cut at size) and returns its full length.
int stats_format(char *buf, size_t size, const ScanCounters &counters, const FrameStats &frames,
                 int32_t ref_level);
