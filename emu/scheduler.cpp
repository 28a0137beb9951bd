#include "emu/scheduler.h"

#include "emu/event_log.h"
#include "emu/meters.h"
#include "emu/viewer.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace emu {
namespace {

enum class TState { unused, running, sleeping, fresh, blocked, done };

struct Thread {
    int64_t wake = 0; // elapsed µs
    uint64_t seq = 0;
    uint64_t blocked_at_turn = 0;
    pthread_t handle{};
    std::atomic<uint32_t> go{0}; // futex word: 1 = your turn
    TState state = TState::unused;
    int pending_signal = 0;
    bool has_handle = false;
};

// Touched only by the thread holding the baton (virtual mode); the futex hand-over orders
// every access between two holders.
Thread g_threads[SCHED_MAX_THREADS];
int g_thread_count = 0;
Scenario g_scenario;
bool g_ready = false;
int64_t g_now = 0; // virtual µs since start
uint64_t g_seq = 0;
uint64_t g_turns = 0;
int g_next_event = 0;
int64_t g_real_start_ns = 0;
std::atomic<bool> g_event_taken[SCENARIO_MAX_EVENTS]; // real-time mode: framebuffer events made

void (*g_fb_hook)(const ScenarioEvent &) = nullptr;
void (*g_end_hook)() = nullptr;

__attribute__((tls_model("initial-exec"))) thread_local int tls_slot = -1;

std::atomic<void (*)()> g_hooks[SCHED_MAX_HOOKS];

void run_hooks() {
    for (std::atomic<void (*)()> &h : g_hooks) {
        void (*fn)() = h.load(std::memory_order_acquire);
        if (fn) fn();
    }
}

int64_t real_mono_ns() {
    timespec ts{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void futex_wait(std::atomic<uint32_t> *word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void futex_wake(std::atomic<uint32_t> *word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

[[noreturn]] void kill_self(int signo) {
    syscall(SYS_kill, syscall(SYS_getpid), signo);
    for (;;) pause();
}

// The end of the scene's duration is a user's SIGTERM: a program that handles it ends in its
// own order (as it would on the goggles, and without a shell's "Killed"); one that does not
// handle it, or still runs END_GRACE_US later, is killed.
constexpr int64_t END_GRACE_US = 5000000;
std::atomic<bool> g_ending{false};
std::atomic<bool> g_ending_claim{false}; // real-time mode: one thread begins the end

[[noreturn]] void kill_run(const char *why) {
    if (g_end_hook) g_end_hook();
    log_event("end %s", why);
    kill_self(SIGKILL);
}

bool sigterm_handled() {
    struct sigaction action {};
    return sigaction(SIGTERM, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
           action.sa_handler != SIG_IGN;
}

// Logs the end and tells the window; true when the program is to get SIGTERM, false when it
// was killed. Once per run.
bool begin_end() {
    g_ending.store(true);
    log_event("end duration %lld us", static_cast<long long>(g_scenario.duration_us));
    viewer_end(g_scenario.duration_us);
    if (!sigterm_handled()) kill_run("kill: SIGTERM not handled");
    return true;
}

// When the run ends: the duration, then the grace after it.
int64_t end_time() {
    if (g_scenario.duration_us <= 0) return 0;
    return g_ending.load() ? g_scenario.duration_us + END_GRACE_US : g_scenario.duration_us;
}

[[noreturn]] void kill_late() {
    kill_run("kill: still running 5 s after the duration");
}

// Raises the signal a scenario event left for the calling thread, inside its wait.
int deliver_pending(int self) {
    if (self < 0) return 0;
    const int sig = g_threads[self].pending_signal;
    if (sig == 0) return 0;
    g_threads[self].pending_signal = 0;
    // A signal that ends the process leaves no later moment to log the meters.
    struct sigaction action {};
    if (sig == SIGKILL || (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_DFL))
        meters_at_end();
    syscall(SYS_tgkill, syscall(SYS_getpid), syscall(SYS_gettid), sig);
    return -1;
}

void wait_turn(int self) {
    std::atomic<uint32_t> &go = g_threads[self].go;
    while (go.load() == 0) futex_wait(&go, 0);
    go.store(0);
}

bool waiting(TState s) {
    return s == TState::sleeping || s == TState::fresh || s == TState::blocked;
}

// Chooses who runs next and advances virtual time; called by the baton holder after it has
// put itself into a waiting (or done) state.
int pick_next() {
    for (;;) {
        int best = -1;
        int64_t best_time = 0;
        uint64_t best_seq = 0;
        for (int i = 0; i < g_thread_count; ++i) {
            const Thread &t = g_threads[i];
            int64_t when = 0;
            if (t.state == TState::sleeping || t.state == TState::fresh)
                when = t.wake > g_now ? t.wake : g_now;
            else if (t.state == TState::blocked && t.blocked_at_turn < g_turns)
                when = g_now; // someone else has run since it stepped aside: retry now
            else
                continue;
            if (best < 0 || when < best_time || (when == best_time && t.seq < best_seq)) {
                best = i;
                best_time = when;
                best_seq = t.seq;
            }
        }
        // Nothing the scene sets at or after its duration happens.
        const int64_t end = g_scenario.duration_us;
        if (g_next_event < g_scenario.event_count &&
            (end <= 0 || g_scenario.events[g_next_event].at_us < end)) {
            const ScenarioEvent &ev = g_scenario.events[g_next_event];
            const int64_t at = ev.at_us > g_now ? ev.at_us : g_now;
            if (best < 0 || at <= best_time) {
                ++g_next_event;
                g_now = at;
                if (ev.kind != EventKind::signal) {
                    if (g_fb_hook) g_fb_hook(ev);
                    continue;
                }
                const int target = ev.thread;
                if (target < g_thread_count && waiting(g_threads[target].state)) {
                    log_event("signal %s thread %d", signal_name(ev.signo), target);
                    g_threads[target].pending_signal = ev.signo;
                    return target;
                }
                log_event("signal %s thread %d dropped: no such thread waiting",
                          signal_name(ev.signo), target);
                continue;
            }
        }
        if (best < 0) {
            log_event("deadlock: no thread can run");
            kill_self(SIGABRT);
        }
        if (end > 0 && !g_ending.load() && best_time >= end) {
            g_now = end;
            begin_end();
            // The main thread takes SIGTERM at once, inside its wait; the end of a program
            // whose main thread is gone is already under way.
            if (waiting(g_threads[0].state)) {
                log_event("signal SIGTERM thread 0");
                g_threads[0].pending_signal = SIGTERM;
                return 0;
            }
            continue;
        }
        if (g_ending.load() && best_time >= end_time()) {
            g_now = end_time();
            kill_late();
        }
        g_now = best_time;
        return best;
    }
}

// Hands the baton to `next` and, unless the caller has ended (self < 0), waits for it back.
int switch_to(int next, int self) {
    ++g_turns;
    g_threads[next].state = TState::running;
    run_hooks();
    if (next != self) {
        g_threads[next].go.store(1);
        futex_wake(&g_threads[next].go);
        if (self < 0) return 0;
        wait_turn(self);
    }
    return deliver_pending(self);
}

// Real-time mode: screenshots and scribbles whose time has come are made by the first thread
// that wakes.
void take_due_fb_events() {
    const int64_t now = sched_elapsed_us();
    for (int i = 0; i < g_scenario.event_count; ++i) {
        const ScenarioEvent &ev = g_scenario.events[i];
        if (ev.kind == EventKind::signal || ev.at_us > now) continue;
        if (!g_event_taken[i].exchange(true) && g_fb_hook) g_fb_hook(ev);
    }
}

int real_sleep_until(int64_t wake_elapsed) {
    int64_t deadline = wake_elapsed;
    const int64_t end = end_time();
    const bool ends = end > 0 && end <= deadline;
    if (ends) deadline = end;
    const int64_t abs_ns = g_real_start_ns + deadline * 1000;
    timespec ts{static_cast<time_t>(abs_ns / 1000000000), static_cast<long>(abs_ns % 1000000000)};
    // A signal (a scenario's timer or any other) cuts the sleep short, as it would without us.
    const bool interrupted =
        syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == -1 &&
        errno == EINTR;
    if (ends && !interrupted) {
        // The first thread to see the end begins it: SIGTERM to the main thread (the process's
        // first, whose id is the process's), wherever it is just then.
        bool expected = false;
        if (!g_ending.load()) {
            if (g_ending_claim.compare_exchange_strong(expected, true)) {
                begin_end();
                log_event("signal SIGTERM thread 0");
                syscall(SYS_tgkill, syscall(SYS_getpid), syscall(SYS_getpid), SIGTERM);
            }
        } else if (sched_elapsed_us() >= end_time()) {
            kill_late();
        }
    }
    take_due_fb_events();
    run_hooks();
    return interrupted ? -1 : 0;
}

// Real-time mode: each signal event aimed at `slot` (a thread, or SIGNAL_TO_PROCESS) becomes a
// kernel timer, so the signal lands at its time whatever the program is doing just then, on
// that thread or, for the process, on whichever thread the kernel picks. Called on the target
// thread itself. The log line is written when the timer is set and names the due time.
void arm_signal_timers(int slot) {
    for (int i = 0; i < g_scenario.event_count; ++i) {
        const ScenarioEvent &ev = g_scenario.events[i];
        if (ev.kind != EventKind::signal || ev.thread != slot) continue;
        sigevent sev{};
        sev.sigev_signo = ev.signo;
        if (slot == SIGNAL_TO_PROCESS) {
            sev.sigev_notify = SIGEV_SIGNAL;
        } else {
            sev.sigev_notify = SIGEV_THREAD_ID;
            sev._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
        }
        char target[16];
        if (slot == SIGNAL_TO_PROCESS)
            std::snprintf(target, sizeof target, "process");
        else
            std::snprintf(target, sizeof target, "thread %d", slot);
        timer_t id{};
        if (timer_create(CLOCK_MONOTONIC, &sev, &id) != 0) {
            log_event("signal %s %s dropped: timer_create errno %d", signal_name(ev.signo), target,
                      errno);
            continue;
        }
        const int64_t due_ns = g_real_start_ns + ev.at_us * 1000;
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(due_ns / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(due_ns % 1000000000);
        log_event("signal %s %s due %lld", signal_name(ev.signo), target,
                  static_cast<long long>(ev.at_us));
        timer_settime(id, TIMER_ABSTIME, &when, nullptr);
    }
}

} // namespace

void sched_add_turn_hook(void (*hook)()) {
    for (std::atomic<void (*)()> &h : g_hooks) {
        void (*expected)() = nullptr;
        if (h.load() == hook || h.compare_exchange_strong(expected, hook)) return;
    }
}

void sched_init(const Scenario &scenario) {
    g_scenario = scenario;
    g_real_start_ns = real_mono_ns();
    g_threads[0].state = TState::running;
    g_threads[0].handle = pthread_self();
    g_threads[0].has_handle = true;
    g_thread_count = 1;
    tls_slot = 0;
    g_ready = true;
}

void sched_arm_signals() {
    if (sched_virtual()) return;
    arm_signal_timers(SIGNAL_TO_PROCESS);
    arm_signal_timers(0);
}

void sched_set_hooks(void (*fb_event)(const ScenarioEvent &ev), void (*run_end)()) {
    g_fb_hook = fb_event;
    g_end_hook = run_end;
}

const Scenario &sched_scenario() {
    return g_scenario;
}

bool sched_virtual() {
    return g_ready && g_scenario.clock == ClockMode::virtual_time;
}
bool sched_registered() {
    return g_ready && tls_slot >= 0;
}
int sched_self() {
    return tls_slot;
}

int64_t sched_elapsed_us() {
    if (!g_ready) return 0;
    if (g_scenario.clock == ClockMode::virtual_time) return g_now;
    return (real_mono_ns() - g_real_start_ns) / 1000;
}

int64_t sched_now_us() {
    return g_scenario.clock_start_us + sched_elapsed_us();
}

int sched_sleep_until(int64_t wake_us) {
    const int self = tls_slot;
    const int64_t wake = wake_us - g_scenario.clock_start_us;
    if (!sched_virtual()) return real_sleep_until(wake);
    Thread &t = g_threads[self];
    t.state = TState::sleeping;
    t.wake = wake > g_now ? wake : g_now;
    t.seq = g_seq++;
    return switch_to(pick_next(), self);
}

int sched_block_yield() {
    const int self = tls_slot;
    if (!sched_virtual()) {
        syscall(SYS_sched_yield);
        return 0;
    }
    Thread &t = g_threads[self];
    t.state = TState::blocked;
    t.blocked_at_turn = g_turns;
    t.seq = g_seq++;
    return switch_to(pick_next(), self);
}

int sched_thread_new() {
    if (g_thread_count == SCHED_MAX_THREADS) return -1;
    const int slot = g_thread_count++;
    Thread &t = g_threads[slot];
    t.state = sched_virtual() ? TState::fresh : TState::running;
    t.wake = g_now;
    t.seq = g_seq++;
    log_event("thread %d created", slot);
    return slot;
}

void sched_thread_abandon(int slot) {
    g_threads[slot].state = TState::done;
}

void sched_thread_set_handle(int slot, pthread_t handle) {
    g_threads[slot].handle = handle;
    g_threads[slot].has_handle = true;
}

void sched_thread_begin(int slot) {
    tls_slot = slot;
    if (!sched_virtual()) {
        arm_signal_timers(slot);
        return;
    }
    wait_turn(slot);
    deliver_pending(slot);
}

void sched_thread_end() {
    const int self = tls_slot;
    log_event("thread %d ended", self);
    g_threads[self].state = TState::done;
    tls_slot = -1;
    if (sched_virtual()) switch_to(pick_next(), -1);
}

int sched_thread_slot(pthread_t handle) {
    for (int i = 0; i < g_thread_count; ++i)
        if (g_threads[i].has_handle && pthread_equal(g_threads[i].handle, handle)) return i;
    return -1;
}

int sched_signal_thread(int slot, int signo) {
    Thread &t = g_threads[slot];
    if (!sched_virtual() || !waiting(t.state)) return -1;
    log_event("pthread_kill %s thread %d from thread %d", signal_name(signo), slot, tls_slot);
    t.pending_signal = signo;
    if (t.state == TState::sleeping) t.wake = g_now; // a signal ends the sleep at once
    return 0;
}

bool sched_thread_done(int slot) {
    return g_threads[slot].state == TState::done;
}

} // namespace emu
