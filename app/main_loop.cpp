/*
 * Turns key results, scan snapshots and clock readings into redraws and statistics for the main
 * loop. key_react clears frame_drawn when the picture has to change, and redraw_needed then asks
 * for a frame whatever its key holds. Once that frame is out, redraw_key_remember stores what it
 * showed for the next pass to compare with. Frame times gather in FrameStats, so stats_format has
 * to run before frame_stats_reset clears them.
 */
#include "app/main_loop.h"

#include <cstdio>

ViewState view_state;

KeyReaction key_react(ViewState &view, std::atomic<int32_t> &pause_word, int32_t rc,
                      int32_t held_ms, int32_t (*clock_ms)()) {
    if (rc == 0) return REACT_NONE;
    if (rc == KEY_PLAY + 1) {
        view.gesture_start_ms = clock_ms();
        view.gesture_running = true;
        return REACT_GESTURE_START;
    }
    // Any other press cancels the gesture as surely as letting PLAY go, and does nothing else.
    if ((rc >= 1 || rc == ~KEY_PLAY) && view.gesture_running) {
        view.gesture_running = false;
        return REACT_GESTURE_CANCEL;
    }
    // Other presses stop here: level and pause act on the release, once the held time is known.
    if (rc >= 1 || held_ms > SHORT_PRESS_MAX_MS) return REACT_NONE;

    // Undoes the release encoding: code 0 arrives as -1, which leaves 0 free for "no event".
    const int32_t code = ~rc;
    if (code == KEY_UP || code == KEY_DOWN) {
        int32_t level = view.ref_level + (code == KEY_UP ? LEVEL_STEP : -LEVEL_STEP);
        if (level < LEVEL_MIN) level = LEVEL_MIN;
        if (level > LEVEL_MAX) level = LEVEL_MAX;
        if (level == view.ref_level) return REACT_NONE; // at the bound: no redraw either
        view.ref_level = level;
        view.frame_drawn = false;
        ++view.level_gen;
        return REACT_LEVEL;
    }
    if (code == KEY_MIDDLE) {
        view.frame_drawn = false;
        const int32_t was = pause_word.load(std::memory_order_relaxed);
        // Separate load and store, so the flip holds only while no other thread writes this word.
        pause_word.store(was == 0 ? 1 : 0, std::memory_order_relaxed);
        return REACT_PAUSE;
    }
    return REACT_NONE;
}

int32_t waterfall_phase(const ScanSnapshot &snap, int64_t (*clock_us)()) {
    if (snap.sweep_count < 1) return 0;
    if (snap.status != STATUS_SCANNING || snap.last_sweep_us <= 0 || snap.period_us <= 0) return 2;
    // 2 * since / period, clamped to 0..2; the clamps first keep the product small.
    const int64_t since = clock_us() - snap.last_sweep_us;
    if (since <= 0) return 0;
    if (since >= snap.period_us) return 2;
    // With a period of 400000 us, 150000 gives 0 and 200000 to 399999 give 1; 2 comes only from
    // the clamp above.
    return static_cast<int32_t>(2 * since / snap.period_us);
}

bool redraw_needed(const ViewState &view, const RedrawKey &key, const ScanSnapshot &snap,
                   int32_t phase, int32_t (*clock_ms)()) {
    if (!view.frame_drawn || snap.sweep_count != key.last_count || phase != key.last_phase ||
        snap.status != key.last_status || view.ref_level != key.last_level)
        return true;
    // Tested for inequality, not order, so a clock that wraps to negative still triggers the
    // redraw.
    return clock_ms() / 1000 != key.last_second;
}

void redraw_key_remember(RedrawKey &key, const ViewState &view, const ScanSnapshot &snap,
                         int32_t phase, int32_t now) {
    key.last_level = view.ref_level;
    key.last_second = now / 1000;
    key.last_status = snap.status;
    key.last_phase = phase;
    key.last_count = snap.sweep_count;
}

void frame_stats_add(FrameStats &stats, int32_t render_ms) {
    if (render_ms > stats.max_ms) stats.max_ms = render_ms;
    stats.total_ms += render_ms;
    ++stats.frames;
}

void frame_stats_reset(FrameStats &stats) {
    // frame_start_ms stays as it is, since the main loop sets it before each frame.
    stats.frames = 0;
    stats.total_ms = 0;
    stats.max_ms = 0;
}

int stats_format(char *buf, size_t size, const ScanCounters &counters, const FrameStats &frames,
                 int32_t ref_level) {
    // An interval without frames would divide by zero; otherwise the average truncates, 50 ms over
    // 3 frames giving 16.
    const long average =
        frames.frames == 0 ? 0L
                           : static_cast<long>(frames.total_ms) / static_cast<long>(frames.frames);
    return snprintf(buf, size,
                    "stats: sweeps %u (timeouts %d errors %d) status %d state %d max_rpc %d ms | "
                    "frames %u avg %ld max %ld ms | level %d dBm\n",
                    static_cast<unsigned>(counters.sweeps), counters.timeouts, counters.errors,
                    counters.status, counters.bb_state, counters.max_rpc_ms, frames.frames, average,
                    static_cast<long>(frames.max_ms), ref_level / 10);
}
