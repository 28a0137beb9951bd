// A frame's scene: what the spectrum screen shows, as plain data and no pixels. Texts with
// their places and colours, the two traces column by column, the PEAK and MAX markers (MAX
// left out where it would stand on the newest sweep) and the source of every waterfall row.
// Two frames with equal scenes (drawn with the same layout, plan and font) are equal pixel for
// pixel.
//
// Main thread only; static storage (the sample positions, worked out once per point count).
#pragma once

#include "app/sweep_plan.h"
#include "display/font.h"
#include "display/screen_style.h"

#include <cstdint>

constexpr int32_t SCENE_TEXT_BYTES = 128;

struct TextItem {
    int32_t x;
    int32_t y;
    int32_t size;
    uint32_t colour;
    const char *fixed; // a text of the program's own, or null: then buf holds it
    char buf[SCENE_TEXT_BYTES];
};

const char *text_of(const TextItem &t);
bool same_text(const TextItem &a, const TextItem &b);

// The texts that stand on the page's black, in the order they are drawn.
constexpr int32_t SCENE_MAX_TICKS = 64;
enum TextSlot : int32_t {
    SLOT_LEVEL = 0, // 7 level labels
    SLOT_DBM = 7,
    SLOT_FREQ = 8, // SCENE_MAX_TICKS frequency labels
    SLOT_MHZ = SLOT_FREQ + SCENE_MAX_TICKS,
    SLOT_COLOUR, // 7 colour-scale labels
    SLOT_TITLE = SLOT_COLOUR + 7,
    SLOT_VERSION,
    SLOT_STATUS,
    SLOT_INFO,
    SLOT_BASEBAND,
    SLOT_WEB,
    SLOT_KEYS,
    TEXT_SLOTS,
};

// The texts inside the graph box.
enum GraphText : int32_t { TEXT_PEAK, TEXT_MAX, TEXT_WAITING, GRAPH_TEXTS };

// The sweep a waterfall row shows: (gen, seq) is sweep seq coloured at level generation gen.
struct WaterfallRow {
    bool blank; // no sweep: black
    int32_t gen;
    uint32_t seq;
};

// The frame never looks further back than this many sweeps; at scale 1.5 the waterfall shows
// at most 186.
constexpr int32_t SNAPSHOT_ROWS = 200;
constexpr int32_t SCENE_MAX_ROWS = 1080;

struct Scene {
    bool data;                                   // a sweep to show, else the waiting text
    int16_t cur_y[screen_style::TRACE_COLUMNS];  // the current trace's y in every column, 0..300
    int16_t hold_y[screen_style::TRACE_COLUMNS]; // the max-hold trace's y
    int32_t peak_x;                              // left design column of the PEAK band
    int32_t max_x;                               // design column of the MAX line, -1 for none
    TextItem graph_texts[GRAPH_TEXTS];
    TextItem texts[TEXT_SLOTS];
    int32_t wf_rows;
    WaterfallRow wf[SCENE_MAX_ROWS]; // source of each device row of the waterfall
};

// What a scene is built from: all copied by the caller.
struct SceneInputs {
    const Font *font;
    const SweepPlan *plan;
    int32_t level;     // reference level, tenths of a dBm
    int32_t gen;       // its generation
    int32_t n;         // sweeps so far
    int32_t phase;     // the waterfall phase, 0..2
    int32_t status;    // a ScanStatus
    int32_t period_us; // smoothed sweep period, 0 when unknown
    int32_t sweeps;    // the header's figures
    int32_t bb_state;
    int32_t bb_rssi;
    // The newest sweeps, newest first: min(n, SNAPSHOT_ROWS) of them.
    const int32_t (*history)[PLAN_MAX_POINTS];
    int32_t wf_height; // device rows of the waterfall
};

void build_scene(Scene &out, const SceneInputs &in);
