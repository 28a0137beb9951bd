// rfscan: RF spectrum scanner for the goggles. Brings the system up in a fixed order, then
// runs the main loop for the life of the process; it ends only through the exit path.
#include "app/clock.h"
#include "app/exit_signals.h"
#include "app/main_loop.h"
#include "app/say.h"
#include "app/std_streams.h"
#include "app/sweep_plan.h"
#include "display/font.h"
#include "display/framebuffer.h"
#include "display/screen.h"
#include "display/surface.h"
#include "hw/keys.h"
#include "hw/mode_gate.h"
#include "hw/pwm.h"
#include "radio/scan_state.h"
#include "radio/sweep_worker.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int32_t STATS_INTERVAL_MS = 10000;
constexpr useconds_t PASS_SLEEP_US = 20000;

// Main thread only.
int32_t stats_t0;
RedrawKey redraw;
FrameStats frame_stats;
Surface surface;
PwmGesture gesture;
// Set before the handlers are installed.
pthread_t main_thread;

// The one orderly end: gesture, pan give-up and signals all come here. Only async-signal-safe
// calls, as it also runs inside on_signal; _exit because exit() is not safe in a handler.
[[noreturn]] void exit_path() {
    pwm_off();
    fb_restore();
    _exit(0);
}

// Only the main thread pans the display and drives the PWM output, so only on it can the exit
// path be sure to come last: the handler never returns, and what the thread was doing is never
// finished. A termination signal taken by another thread (aimed at it, or a process-wide one
// while the main thread held them off for a pan) is passed on to the main thread, which takes
// it at once or right after that pan; the other thread goes on meanwhile, touching neither.
void on_signal(int signo) {
    if (pthread_equal(pthread_self(), main_thread) == 0) {
        const int saved = errno;
        pthread_kill(main_thread, signo); // async-signal-safe, as pthread_self is
        errno = saved;
        return;
    }
    exit_path();
}

void install_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    exit_signals_fill(sa.sa_mask); // one exit path at a time
    sa.sa_flags = SA_RESTART;      // the worker's interrupted calls carry on
    for (const int signo : EXIT_SIGNALS) sigaction(signo, &sa, nullptr);
}

// One key poll and its reaction, then the exit gesture's progress and feedback; a gesture held
// long enough ends the program here.
void react_to_keys() {
    int32_t held = 0;
    const int32_t key = keys_poll(&held);
    const KeyReaction reaction = key_react(view_state, paused, key, held, now_ms);
    if (reaction == REACT_GESTURE_START) pwm_gesture_start(gesture, PWM_PROFILE_EXIT);
    if (reaction == REACT_GESTURE_CANCEL) {
        pwm_gesture_cancel();
        return;
    }
    if (!view_state.gesture_running) return;
    const int32_t gesture_ms = elapsed_ms(now_ms(), view_state.gesture_start_ms);
    pwm_gesture_progress(gesture, static_cast<uint32_t>(gesture_ms));
    if (gesture_ms >= EXIT_GESTURE_MS) {
        pwm_gesture_finish(gesture);
        exit_path();
    }
}

void print_stats() {
    const int32_t now = now_ms();
    const ScanCounters counters = scan_state_counters();
    stats_t0 = now;
    char line[256];
    stats_format(line, sizeof line, counters, frame_stats, view_state.ref_level);
    say("%s", line);
    frame_stats_reset(frame_stats);
}

} // namespace

int main(int argc, char **argv) {
    stats_t0 = now_ms();
    // Before anything is opened, or the first device could become standard error.
    if (std_streams_ensure() != 0) return 1;
    // Standard error into a pipe nobody reads any more must not end the program: its write
    // just fails.
    signal(SIGPIPE, SIG_IGN);
    main_thread = pthread_self();
    if (mode_gate(MODE_NORMAL) == 0) return 2; // before anything else is touched
    pwm_init();
    sweep_plan_build(sweep_plan, argc, argv);
    if (fb_setup(surface) != 0) {
        pwm_off();
        return 1;
    }
    render_prepare(surface);
    install_handlers();
    if (keys_open() != 0) say("keys: ADC open fail (exit gesture dead)\n");
    // Never joined: the end of the process ends it, and without it the screen still works.
    // Detached, so that a worker which ends early (no device) leaves nothing behind.
    pthread_t worker;
    if (pthread_create(&worker, nullptr, sweep_worker, nullptr) != 0) {
        say("pthread_create failed - no radio\n");
        scan_state_set_status(STATUS_NO_DEVICE);
    } else {
        pthread_detach(worker);
    }
    redraw = RedrawKey{};

    for (;;) {
        react_to_keys();

        const ScanSnapshot snap = scan_state_snapshot();
        const int32_t phase = waterfall_phase(snap, now_us);

        if (redraw_needed(view_state, redraw, snap, phase, now_ms)) {
            view_state.frame_drawn = true;
            frame_stats.frame_start_ms = now_ms();
            surface.pixels = fb_back_pixels();
            draw_frame(&surface, &builtin_font, snap.sweep_count, phase, snap.status,
                       snap.period_us);
            if (fb_present() == FB_GIVE_UP) {
                say("PAN keeps failing - SAFE EXIT\n");
                exit_path();
            }
            frame_stats_add(frame_stats, elapsed_ms(now_ms(), frame_stats.frame_start_ms));
            redraw_key_remember(redraw, view_state, snap, phase, now_ms());
        }

        if (elapsed_ms(now_ms(), stats_t0) >= STATS_INTERVAL_MS) print_stats();

        usleep(PASS_SLEEP_US);
    }
}
