/*
 * Turns a frame's inputs into a Scene without touching a pixel. build_scene takes the newest sweep
 * and the per-point maximum from the history, and gather_graph makes traces and markers of them.
 * gather_texts then fills the labels around the graph, and waterfall_sources names the sweep
 * behind each waterfall row. The only state kept between calls is the table of sample positions,
 * which must fit the plan's point count before the traces are gathered.
 */
#include "display/scene.h"

#include "display/kernels.h"
#include "display/screen.h"
#include "radio/scan_state.h"

#include <cstdio>
#include <cstring>

#ifndef RFSCAN_WEB_ADDRESS
#define RFSCAN_WEB_ADDRESS "rfscan.example.org"
#endif

using namespace screen_style;

namespace {

// Must stay in ascending order: freq_axis takes the first step that is wide enough.
constexpr uint32_t TICK_STEPS[] = {5, 10, 20, 25, 50, 100, 200, 250};
constexpr uint32_t TICK_FALLBACK = 500;

// Where a trace column samples its sweep: the value is a[i] + frac * (a[i + 1] - a[i]),
// truncated. Both ends are folded in (frac 0 at point 0, frac 1 towards the last point), so
// that the sampled value is exactly the series' end value there.
struct Sample {
    int32_t i;
    double frac;
};

// The scene's own state: the trace columns' sample positions, which depend only on the plan's
// point count (worked out again should it differ).
struct SceneState {
    Sample trace_samples[TRACE_COLUMNS];
    int32_t samples_count;
};
SceneState scene_state;

// Needs at least two points. The upper end answers with count - 2 and frac 1, so that sampled can
// read a[i + 1] without leaving the series.
Sample sample_at(double u, int32_t count) {
    if (u <= 0) return {0, 0.0};
    if (u >= count - 1) return {count - 2, 1.0};
    const int32_t i = static_cast<int32_t>(u);
    return {i, u - i};
}

int32_t sampled(const int32_t *a, Sample s) {
    // The cast cuts the offset towards zero, so halfway from -800 to -795 gives -798, and halfway
    // from -795 to -800 gives -797.
    return a[s.i] + static_cast<int32_t>(s.frac * (a[s.i + 1] - a[s.i]));
}

// The inverse of marker_x, taken at the middle of column i + 1 of the graph, so that a peak in the
// trace lines up with its marker.
void prepare_samples(int32_t count) {
    if (scene_state.samples_count == count) return;
    for (int32_t i = 0; i < TRACE_COLUMNS; ++i)
        scene_state.trace_samples[i] =
            sample_at((static_cast<double>(i + 1) + 0.5) * count / GRAPH_W - 0.5, count);
    scene_state.samples_count = count;
}

// Two tenths of a dBm make one row: at level -200 a value of -575 lies at 375 / 2 = 187. Values
// above the level stick to the top edge, values too low to the bottom.
int32_t trace_y(int32_t level, int32_t v) {
    const int32_t y = (level - v) / 2;
    return y < 0 ? 0 : y > GRAPH_H ? GRAPH_H : y;
}

// Index of the largest value, the lowest index among equals.
int32_t argmax(const int32_t *a, int32_t count) {
    int32_t best = 0;
    for (int32_t j = 1; j < count; ++j)
        if (a[j] > a[best]) best = j;
    return best;
}

// Empties buf as well, since the same Scene is filled again for later frames: a slot that gets no
// text afterwards then shows nothing rather than an old label. A fixed text is kept by pointer and
// must outlive the scene.
void set_text(TextItem &t, int32_t x, int32_t y, int32_t size, uint32_t colour, const char *fixed) {
    t.x = x;
    t.y = y;
    t.size = size;
    t.colour = colour;
    t.fixed = fixed;
    t.buf[0] = '\0';
}

// The text right-aligned at design column right.
void align_right(TextItem &t, const Font *font, int32_t right) {
    // Measures the text as it stands, so the characters and the size must be set before this is
    // called.
    t.x = right - text_width(font, text_of(t), t.size);
}

void gather_texts(Scene &out, const SceneInputs &in, const FreqTick *ticks, int32_t tick_count) {
    const Font *font = in.font;
    for (int32_t i = 0; i <= 6; ++i) {
        TextItem &t = out.texts[SLOT_LEVEL + i];
        set_text(t, 0, GRAPH_Y - 6 + GRID_STEP * i, 1, SCALE_TEXT, nullptr);
        // Level -200 labels the grid -20, -30 and so on down to -80.
        snprintf(t.buf, 32, "%d", (in.level - 100 * i) / 10);
        align_right(t, font, SCALE_RIGHT);
    }
    set_text(out.texts[SLOT_DBM], 0, 66, 1, SCALE_TEXT, "dBm");
    align_right(out.texts[SLOT_DBM], font, SCALE_RIGHT);
    for (int32_t i = 0; i < SCENE_MAX_TICKS; ++i) {
        TextItem &t = out.texts[SLOT_FREQ + i];
        set_text(t, 0, FREQ_Y, 1, SCALE_TEXT, nullptr);
        // The unused slots have been emptied just above, so labels of an earlier plan with more
        // ticks do not linger.
        if (i >= tick_count) continue;
        snprintf(t.buf, 32, "%u", ticks[i].mhz);
        t.x = GRAPH_X + ticks[i].x - text_width(font, t.buf, 1) / 2;
    }
    set_text(out.texts[SLOT_MHZ], 1168, FREQ_Y, 1, SCALE_TEXT, "MHz");
    for (int32_t i = 0; i <= 6; ++i) {
        TextItem &t = out.texts[SLOT_COLOUR + i];
        set_text(t, 1202, 406 + (100 * i * 248) / LEVEL_SPAN, 1, SCALE_TEXT, nullptr);
        snprintf(t.buf, 16, "%d", (in.level - 100 * i) / 10);
    }

    set_text(out.texts[SLOT_TITLE], HEADER_LEFT, 22, 2, TITLE, TITLE_TEXT);
    TextItem &version = out.texts[SLOT_VERSION];
    set_text(version, text_width(font, TITLE_TEXT, 2) + 60, 32, 1, DIM_TEXT, nullptr);
    snprintf(version.buf, SCENE_TEXT_BYTES, "v%s", VERSION);
    set_text(out.texts[SLOT_STATUS], 0, 22, 2, status_colour(in.status), status_text(in.status));
    align_right(out.texts[SLOT_STATUS], font, HEADER_RIGHT);

    TextItem &info = out.texts[SLOT_INFO];
    set_text(info, 0, 54, 1, DIM_TEXT, nullptr);
    format_info_line(info.buf, SCENE_TEXT_BYTES, *in.plan, in.period_us, in.sweeps);
    align_right(info, font, HEADER_RIGHT);
    TextItem &baseband = out.texts[SLOT_BASEBAND];
    set_text(baseband, HEADER_LEFT, 54, 1, DIM_TEXT, nullptr);
    // In every other status the line stays empty.
    if (in.status == STATUS_LINK_ACTIVE)
        snprintf(baseband.buf, SCENE_TEXT_BYTES, "baseband state %d   rssi %d", in.bb_state,
                 in.bb_rssi);
    set_text(out.texts[SLOT_WEB], HEADER_LEFT, FOOTER_Y, 1, DIM_TEXT, RFSCAN_WEB_ADDRESS);
    set_text(out.texts[SLOT_KEYS], 0, FOOTER_Y, 1, KEY_HELP, KEY_HELP_TEXT);
    align_right(out.texts[SLOT_KEYS], font, HEADER_RIGHT);
}

// The traces and markers of the newest sweep (cur) and of the max-hold (hold).
void gather_graph(Scene &out, const SceneInputs &in, const int32_t *cur, const int32_t *hold) {
    const int32_t count = in.plan->count;
    set_text(out.graph_texts[TEXT_PEAK], MARKER_TEXT_X, PEAK_TEXT_Y, 2, PEAK_TEXT, nullptr);
    set_text(out.graph_texts[TEXT_MAX], MARKER_TEXT_X, MAX_TEXT_Y, 2, MAX_TEXT, nullptr);
    set_text(out.graph_texts[TEXT_WAITING], 0, WAITING_Y, 2, DIM_TEXT, nullptr);
    out.peak_x = 0;
    out.max_x = -1;
    // Without a sweep the traces get a fixed value, so that two waiting scenes hold the same data
    // whatever was shown before.
    if (!out.data) {
        for (int32_t i = 0; i < TRACE_COLUMNS; ++i) out.cur_y[i] = out.hold_y[i] = 0;
        TextItem &t = out.graph_texts[TEXT_WAITING];
        t.fixed = WAITING_TEXT;
        t.x = WAITING_CENTRE - text_width(in.font, WAITING_TEXT, 2) / 2;
        return;
    }
    const Sample *samples = scene_state.trace_samples;
    for (int32_t i = 0; i < TRACE_COLUMNS; ++i) {
        out.cur_y[i] = static_cast<int16_t>(trace_y(in.level, sampled(cur, samples[i])));
        out.hold_y[i] = static_cast<int16_t>(trace_y(in.level, sampled(hold, samples[i])));
    }
    const int32_t p = argmax(cur, count);
    out.peak_x = marker_x(p, count) - 1;
    snprintf(out.graph_texts[TEXT_PEAK].buf, 64, "PEAK %u MHz  %d dBm", in.plan->freq_khz[p] / 1000,
             level_dbm(cur[p]));
    const int32_t q = argmax(hold, count);
    // The hold is compared with the newest sweep at the hold's own peak q, not at p. Below the
    // threshold max_x stays -1 and the text stays empty.
    if (hold[q] - cur[q] < MAX_ABOVE) return;
    out.max_x = marker_x(q, count);
    snprintf(out.graph_texts[TEXT_MAX].buf, 64, "MAX %u MHz  %d dBm", in.plan->freq_khz[q] / 1000,
             level_dbm(hold[q]));
}

// The waterfall, newest sweep at the top: it takes rows [0, phase + 2), every older sweep X the
// two rows from phase + 2X.
void waterfall_sources(Scene &out, const SceneInputs &in, int32_t rows) {
    const int32_t h = in.wf_height < SCENE_MAX_ROWS ? in.wf_height : SCENE_MAX_ROWS;
    out.wf_rows = h < 0 ? 0 : h;
    int32_t v = 0;
    while (v < h) {
        int32_t x;
        int32_t e;
        if (v < in.phase) {
            x = 0;
            e = in.phase;
        } else {
            x = (v - in.phase) / 2;
            // Rounding the distance down to even finds the start of the two-row band, and e is the
            // row just past it.
            e = in.phase + 2 + ((v - in.phase) & ~1);
        }
        const int32_t end = e < h ? e : h;
        WaterfallRow src{true, 0, 0};
        // Sweeps are numbered from 0: with n = 5 the newest is seq 4 and the one before it seq 3.
        // Bands older than the history stay blank.
        if (x < rows)
            src = {false, in.gen, static_cast<uint32_t>(in.n) - 1u - static_cast<uint32_t>(x)};
        for (int32_t r = v; r < end; ++r) out.wf[r] = src;
        v = end;
    }
}

} // namespace

const char *text_of(const TextItem &t) {
    return t.fixed != nullptr ? t.fixed : t.buf;
}

// Compares the characters shown rather than where they are stored, so a fixed text equals a buffer
// with the same content.
bool same_text(const TextItem &a, const TextItem &b) {
    return a.x == b.x && a.y == b.y && a.size == b.size && a.colour == b.colour &&
           strcmp(text_of(a), text_of(b)) == 0;
}

void build_scene(Scene &out, const SceneInputs &in) {
    const int32_t count = in.plan->count;
    prepare_samples(count);
    const int32_t rows = in.n < 1 ? 0 : in.n < SNAPSHOT_ROWS ? in.n : SNAPSHOT_ROWS;
    // The current series is the newest sweep; the max-hold the largest of every point over
    // the sweeps, every slot of a row at once (the slots past the plan's count are never read).
    int32_t cur[PLAN_MAX_POINTS];
    int32_t hold[PLAN_MAX_POINTS];
    for (int32_t j = 0; j < PLAN_MAX_POINTS; ++j) {
        cur[j] = rows > 0 && j < count ? in.history[0][j] : 0;
        // A floor of -1000 dBm, far below real levels, for the maximum to start from.
        hold[j] = -10000;
    }
    if (rows > 0) kernels.column_max(in.history[0], rows, PLAN_MAX_POINTS, PLAN_MAX_POINTS, hold);
    // Must be set before gather_graph, which reads it to choose between the traces and the waiting
    // text.
    out.data = rows > 0;
    gather_graph(out, in, cur, hold);
    FreqTick ticks[SCENE_MAX_TICKS];
    const int32_t tick_count = freq_ticks(freq_axis(*in.plan), ticks, SCENE_MAX_TICKS);
    gather_texts(out, in, ticks, tick_count);
    waterfall_sources(out, in, rows);
}

// ---- the screen's rules -----------------------------------------------------------------------

int32_t level_dbm(int32_t tenths) {
    // Integer division cuts towards zero, so the half is added with the sign of the value: -574
    // gives -579 / 10 = -57.
    return tenths >= 0 ? (tenths + 5) / 10 : (tenths - 5) / 10;
}

// The plan needs at least two points, as the step is the span divided by count - 1.
FreqAxis freq_axis(const SweepPlan &plan) {
    const uint32_t f0 = plan.freq_khz[0];
    const uint32_t f1 = plan.freq_khz[plan.count - 1];
    const uint32_t span = f1 - f0;
    uint32_t tick = TICK_FALLBACK;
    for (const uint32_t t : TICK_STEPS) {
        // The left side is the tick distance in graph columns, with 1000 kHz to the MHz. Over a
        // span of 80000 kHz a step of 5 gives 66.75 columns, too tight for the labels, and 10
        // gives 133.5, so 10 is taken.
        if (static_cast<double>(t) * 1068000.0 / span >= 90) {
            tick = t;
            break;
        }
    }
    // Both divisions round down, so a plan step below 1 MHz becomes 0, and a step of 5 has a half
    // of 2.
    const uint32_t step = span / static_cast<uint32_t>(plan.count - 1) / 1000;
    return {tick, step, step / 2, f0 / 1000, f1 / 1000};
}

int32_t freq_ticks(const FreqAxis &axis, FreqTick *out, int32_t max) {
    // A very wide step on a low first point would put the axis start below 0 MHz, where the
    // unsigned arithmetic would wrap and lose every tick: tick from 0 instead.
    const uint32_t start = axis.first >= axis.half ? axis.first - axis.half : 0;
    const uint32_t g = start + axis.tick - 1;
    const uint32_t width = axis.last - axis.first + 2 * axis.half;
    int32_t count = 0;
    // Starts at the first multiple of the tick at or above start: from 2395 with tick 10, g is
    // 2404 and t begins at 2400.
    for (uint32_t t = g - g % axis.tick; t < axis.last + axis.half && count < max; t += axis.tick) {
        // Adding half before subtracting first keeps the unsigned difference from wrapping, since
        // t may lie up to half below first.
        const int32_t x =
            static_cast<int32_t>(static_cast<double>(t + axis.half - axis.first) * 1068.0 / width);
        if (x >= 1 && x <= GRAPH_W - 1) out[count++] = {t, x};
    }
    return count;
}

// With 89 points over 1068 columns each bin is 12 wide, so point 0 stands 6 columns from the
// graph's left edge and point 1 stands 18.
int32_t marker_x(int32_t p, int32_t count) {
    return static_cast<int32_t>((p + 0.5) * GRAPH_W / count + GRAPH_X);
}

const char *status_text(int32_t status) {
    static const char *const texts[] = {
        "SCANNING",
        "PAUSED",
        "LINK ACTIVE - SCAN OFF",
        "RADIO NOT RESPONDING",
        "SCAN TIMEOUT",
        "RADIO STUCK - EXIT APP",
        "NO BASEBAND DEVICE",
    };
    // Entry k belongs to status k + 1, and the table in status_colour follows the same order, so a
    // new status needs an entry in both and a wider range check.
    return status >= 1 && status <= 7 ? texts[status - 1] : "STARTING";
}

uint32_t status_colour(int32_t status) {
    static const uint32_t colours[] = {
        0xFF2BD97C, 0xFFFFB347, 0xFFFFB347, 0xFFFF5A5A, 0xFFFF5A5A, 0xFFFF5A5A, 0xFFFF5A5A,
    };
    return status >= 1 && status <= 7 ? colours[status - 1] : DIM_TEXT;
}

// Returns what snprintf returns, the full length of the line, which can exceed what fitted into
// buf. A period below 1 prints as 0.00 s.
int format_info_line(char *buf, size_t size, const SweepPlan &plan, int32_t period_us,
                     int32_t sweeps) {
    const FreqAxis axis = freq_axis(plan);
    const double seconds = period_us >= 1 ? period_us / 1000000.0 : 0;
    return snprintf(buf, size, "%u-%u MHz   %d pts   step %d MHz   sweep %.2f s   %u sweeps",
                    axis.first, axis.last, plan.count, static_cast<int32_t>(axis.step), seconds,
                    static_cast<uint32_t>(sweeps));
}
