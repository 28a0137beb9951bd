#include "emu/call_points.h"

#include "emu/event_log.h"
#include "emu/real.h"
#include "emu/scheduler.h"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace emu {
namespace {

CallSetup g_calls;
// Calls counted per scheduler slot; each slot's count is touched by its own thread only.
int64_t g_count[SCHED_MAX_THREADS];
// The call and signal due on each slot's way back from its current call.
int64_t g_after_call[SCHED_MAX_THREADS];
int g_after_signo[SCHED_MAX_THREADS];
const char *g_after_name[SCHED_MAX_THREADS];

// The signal goes to the calling thread itself, so its handler runs before the raise returns
// (a sanitizer runtime may hold it back until its next interceptor).
void raise_on_self(int slot, int signo, int64_t call, const char *name, const char *when) {
    const int saved = errno;
    log_event("signal %s thread %d at call %lld %s %s", signal_name(signo), slot,
              static_cast<long long>(call), name, when);
    syscall(SYS_tgkill, syscall(SYS_getpid), syscall(SYS_gettid), signo);
    errno = saved;
}

} // namespace

void calls_init(const Scenario &scenario) {
    g_calls = scenario.calls;
}

bool call_enter(const char *name) {
    if (tls_in_emu || !sched_registered()) return false;
    const int slot = sched_self();
    if (slot < 0 || slot >= SCHED_MAX_THREADS) return false;
    const int64_t call = ++g_count[slot];
    if (g_calls.trace) {
        const int saved = errno;
        log_event("call %lld thread %d %s", static_cast<long long>(call), slot, name);
        errno = saved;
    }
    bool after = false;
    for (int i = 0; i < g_calls.signal_count; ++i) {
        const CallSignal &s = g_calls.signals[i];
        if (s.thread != slot || s.call != call) continue;
        if (s.after) {
            g_after_call[slot] = call;
            g_after_signo[slot] = s.signo;
            g_after_name[slot] = name;
            after = true;
        } else {
            raise_on_self(slot, s.signo, call, name, "before");
        }
    }
    return after;
}

void call_leave() {
    const int slot = sched_self();
    if (slot < 0 || slot >= SCHED_MAX_THREADS || g_after_signo[slot] == 0) return;
    const int signo = g_after_signo[slot];
    g_after_signo[slot] = 0;
    raise_on_self(slot, signo, g_after_call[slot], g_after_name[slot], "after");
}

} // namespace emu
