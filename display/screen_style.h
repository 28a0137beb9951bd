// The spectrum screen's look, by name: its colours, fixed texts and design geometry (in the
// 1280 x 720 design space). Everything that places or colours a part of the screen takes it
// from here.
#pragma once

#include <cstdint>

namespace screen_style {

// ---- colours (0xAARRGGBB) -------------------------------------------------------------------
constexpr uint32_t BLACK = 0xFF000000;
constexpr uint32_t GRAPH_BG = 0xFF030A0C;
constexpr uint32_t FRAME = 0xFF1E6E78;
constexpr uint32_t GRID = 0xFF1A5E66;
constexpr uint32_t SCALE_TEXT = 0xFF9AC8F8;
constexpr uint32_t AREA = 0xFF0A3214;
constexpr uint32_t HOLD = 0xFF7FE8FF;
constexpr uint32_t CURRENT = 0xFF46FF6E;
constexpr uint32_t PEAK_BAND = 0xFF5A5018;
constexpr uint32_t PEAK_TEXT = 0xFFFFE24A;
constexpr uint32_t MAX_LINE = 0xFF2A6A78;
constexpr uint32_t MAX_TEXT = 0xFF7FE8FF;
constexpr uint32_t TITLE = 0xFFFFFFFF;
constexpr uint32_t DIM_TEXT = 0xFF8898A8;
constexpr uint32_t KEY_HELP = 0xFFFFB347;

// ---- fixed texts ----------------------------------------------------------------------------
constexpr const char *TITLE_TEXT = "MIRVA X  RF SCAN";
constexpr const char *VERSION = "1.0.0";
constexpr const char *KEY_HELP_TEXT = "hold PLAY 3 s = exit   MIDDLE = pause   UP/DOWN = level";
constexpr const char *WAITING_TEXT = "waiting for the first sweep";

// A rectangle, in design or device coordinates as said; empty when x0 >= x1 or y0 >= y1.
struct Rect {
    int32_t x0;
    int32_t y0;
    int32_t x1;
    int32_t y1;
};

// ---- the graph ------------------------------------------------------------------------------
// The box spans design columns 92..1159 and rows 84..383: its frame is the outermost column
// and row on each side, and the level grid lines lie every 50 rows (10 dB) below its top.
constexpr int32_t GRAPH_X = 92;
constexpr int32_t GRAPH_W = 1068;
constexpr int32_t GRAPH_Y = 84;
constexpr int32_t GRAPH_H = 300;
constexpr int32_t GRID_STEP = 50;
constexpr int32_t GRID_LINES = 5;
// The traces take the columns inside the frame, one per column.
constexpr int32_t TRACE_X = GRAPH_X + 1;
constexpr int32_t TRACE_COLUMNS = GRAPH_W - 2;
// A trace of y (0..300, 2 per dB below the level) has its top at design row TRACE_TOP + y:
// the current trace CURRENT_ROWS deep with the area below it down to the box's bottom frame
// (rows from TRACE_TOP + CURRENT_ROWS + y to AREA_END), the max-hold trace HOLD_ROWS deep.
constexpr int32_t TRACE_TOP = GRAPH_Y - 1;
constexpr int32_t CURRENT_ROWS = 3;
constexpr int32_t HOLD_ROWS = 2;
constexpr int32_t AREA_END = GRAPH_Y + GRAPH_H - 1;
// The PEAK band (MARKER_W wide) and the MAX line (1 wide) span the box's inside rows.
constexpr int32_t MARKER_TOP = GRAPH_Y + 1;
constexpr int32_t MARKER_BOTTOM = AREA_END;
constexpr int32_t PEAK_W = 2;
constexpr int32_t MAX_W = 1;
// The graph's texts: the PEAK and MAX lines, and the waiting text centred on column 626.
constexpr int32_t MARKER_TEXT_X = 104;
constexpr int32_t PEAK_TEXT_Y = 94;
constexpr int32_t MAX_TEXT_Y = 124;
constexpr int32_t WAITING_CENTRE = 626;
constexpr int32_t WAITING_Y = 223;
// The MAX marker shows only where the max-hold stands this far (tenths of a dB) above the
// newest sweep at its point.
constexpr int32_t MAX_ABOVE = 30;

// ---- the waterfall and its colour scale -----------------------------------------------------
// The waterfall's rows (412..659) inside a frame on the graph's columns; the colour bar in
// its own frame to the right.
constexpr int32_t WF_TOP = 412;
constexpr int32_t WF_BOTTOM = 660;
constexpr Rect WF_FRAME = {GRAPH_X, WF_TOP, GRAPH_X + GRAPH_W, WF_BOTTOM};
constexpr Rect BAR = {1176, WF_TOP, 1192, WF_BOTTOM};
constexpr Rect BAR_FRAME = {1173, 409, 1195, 663};
// The waterfall's inside: inside its frame.
constexpr Rect WF_INSIDE = {WF_FRAME.x0 + 1, WF_FRAME.y0 + 1, WF_FRAME.x1 - 1, WF_FRAME.y1 - 1};

// A waterfall pixel's colour: palette[255 * d / LEVEL_SPAN] for d = v - L + LEVEL_SPAN
// limited to 0..LEVEL_SPAN (60 dB in tenths below the reference level L).
constexpr int32_t LEVEL_SPAN = 600;

// ---- texts on black -------------------------------------------------------------------------
constexpr int32_t SCALE_RIGHT = 82; // the level labels end here
constexpr int32_t FREQ_Y = 392;
constexpr int32_t HEADER_LEFT = 44;
constexpr int32_t HEADER_RIGHT = 1228;
constexpr int32_t FOOTER_Y = 676;

// ---- regions --------------------------------------------------------------------------------
// The graph with the trace rows just outside its box, and the waterfall with the colour scale
// and their frames. Texts on black stay out of both; the graph's own texts stay inside the
// first. Frames where they do not are drawn whole.
constexpr Rect GRAPH_REGION = {GRAPH_X, TRACE_TOP, GRAPH_X + GRAPH_W, GRAPH_Y + GRAPH_H + 2};
constexpr Rect WATERFALL_REGION = {GRAPH_X, BAR_FRAME.y0, BAR_FRAME.x1, BAR_FRAME.y1};

} // namespace screen_style
