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

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int32_t STATS_INTERVAL_MS = 10000;
constexpr useconds_t PASS_SLEEP_US = 20000;
// Each thread's handlers run on a stack of their own, so that a stack overflow is caught too;
// static, as nothing may be allocated. Untouched pages cost no memory.
constexpr size_t ALT_STACK_BYTES = size_t{128} * 1024;
// An ending that takes longer than this (a display driver that hangs in the pan back to page
// 0) is cut short by SIGALRM's default action.
constexpr unsigned ENDING_DEADLINE_S = 2;
// How long a crashing thread waits for the main thread to give the goggles back.
constexpr int HAND_OVER_WAIT_MS = 1000;

// Main thread only.
int32_t stats_t0;
RedrawKey redraw;
FrameStats frame_stats;
Surface surface;
PwmGesture gesture;
// Set before the handlers are installed.
pthread_t main_thread;
alignas(16) char main_alt_stack[ALT_STACK_BYTES];
alignas(16) char worker_alt_stack[ALT_STACK_BYTES];

// The ending, whoever begins it: claimed once, by the thread that gives the goggles back.
std::atomic<bool> ending_claimed{false};
std::atomic<bool> given_back{false};
// A fatal signal another thread took and passed on to the main thread.
std::atomic<int> passed_on_fatal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handlers use them");

// Async-signal-safe, as is everything the endings below call.
void sleep_1ms() {
    timespec t{0, 1000000};
    nanosleep(&t, nullptr); // the emulator's clock follows it, unlike poll's
}

bool wait_given_back(int ms) {
    for (int i = 0; i < ms && !given_back.load(); ++i) sleep_1ms();
    return given_back.load();
}

// PWM output off, then page 0 back when a frame was shown; once, by whichever thread claims it.
// Returns false, having done nothing, when another thread had claimed it.
bool give_back_once() {
    if (ending_claimed.exchange(true)) return false;
    pwm_off();
    fb_restore();
    given_back.store(true);
    return true;
}

// Every ending starts here: no other ending may cut into it, and it may not hang for ever.
void begin_ending() {
    sigset_t ending;
    ending_signals_fill(ending);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGALRM, &dfl, nullptr);
    alarm(ENDING_DEADLINE_S);
}

// The one orderly end: gesture, pan give-up and termination signals all come here. Only
// async-signal-safe calls, as it also runs inside on_signal; _exit because exit() is not safe
// in a handler.
[[noreturn]] void exit_path() {
    begin_ending();
    // Claimed already only by a crashing thread that found this one stuck: let it finish.
    if (!give_back_once()) wait_given_back(HAND_OVER_WAIT_MS);
    _exit(0);
}

// Only the main thread pans the display and drives the PWM output, so only on it can the exit
// path be sure to come last: the handler never returns, and what the thread was doing is never
// finished. A termination signal taken by another thread (aimed at it, or a process-wide one
// while the main thread could not take it) is passed on to the main thread, which takes it at
// once; the other thread goes on meanwhile, touching neither.
void on_signal(int signo) {
    if (pthread_equal(pthread_self(), main_thread) == 0) {
        const int saved = errno;
        pthread_kill(main_thread, signo); // async-signal-safe, as pthread_self is
        errno = saved;
        return;
    }
    exit_path();
}

// A fatal signal: the goggles given back as the orderly exit does, by the main thread for the
// reason above, then the process ends by that signal's default action. A fault of the
// instruction (si_code > 0, from the kernel) happens again as the handler returns, so the
// core file and the kernel's log show where; a sent one is sent again.
void on_fatal(int signo, siginfo_t *info, void * /*context*/) {
    const int saved = errno;
    begin_ending();
    if (pthread_equal(pthread_self(), main_thread) == 0) {
        passed_on_fatal.store(signo);
        pthread_kill(main_thread, signo);
        // A main thread stuck in the driver writes nothing meanwhile: give back from here.
        if (!wait_given_back(HAND_OVER_WAIT_MS)) give_back_once();
    } else if (passed_on_fatal.exchange(0) != 0) {
        // The crashing thread ends the process once it sees the goggles given back.
        give_back_once();
        for (;;) sleep_1ms();
    } else if (!give_back_once()) {
        wait_given_back(HAND_OVER_WAIT_MS);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(signo, &dfl, nullptr);
    // A sent one, sent again, is taken as soon as it is unblocked here; a fault meets the
    // default action when the instruction runs again.
    if (info == nullptr || info->si_code <= 0) raise(signo);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signo);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    errno = saved;
}

void use_alt_stack(char *stack) {
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = ALT_STACK_BYTES;
    sigaltstack(&ss, nullptr);
}

void install_handlers() {
    use_alt_stack(main_alt_stack);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ending_signals_fill(sa.sa_mask);       // one ending at a time
    sa.sa_flags = SA_RESTART | SA_ONSTACK; // the worker's interrupted calls carry on
    for (const int signo : EXIT_SIGNALS) sigaction(signo, &sa, nullptr);
    struct sigaction fatal {};
    fatal.sa_sigaction = on_fatal;
    ending_signals_fill(fatal.sa_mask);
    fatal.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (const int signo : FATAL_SIGNALS) sigaction(signo, &fatal, nullptr);
}

// The worker's body, on its own stack for the handlers. The stack is taken down again as the
// worker ends: it is static storage, and whatever tidies up after a thread (a sanitizer's
// runtime does) must not take it for a stack of its own to unmap.
void *worker_main(void *arg) {
    use_alt_stack(worker_alt_stack);
    void *result = sweep_worker(arg);
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    return result;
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
    if (pthread_create(&worker, nullptr, worker_main, nullptr) != 0) {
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
