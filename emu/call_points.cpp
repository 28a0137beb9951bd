#include "emu/call_points.h"

#include "emu/event_log.h"
#include "emu/real.h"
#include "emu/scheduler.h"

#include <atomic>
#include <cerrno>
#include <sys/mman.h>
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

std::atomic<bool> g_crashed[SCENARIO_MAX_CRASHES];

// Each frame keeps a buffer of its own live across the call, so the recursion cannot be turned
// into a loop and eats the thread's stack until the guard page stops it. The bound is never
// reached; it only keeps the function finite.
// NOLINTNEXTLINE(misc-no-recursion): the recursion is the point
__attribute__((noinline)) int eat_stack(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth > (1 << 30)) return frame[0];
    return eat_stack(depth + 1) + frame[0];
}

// The real thing, on the calling thread: no signal is sent, the CPU or the kernel raises it. Raw
// system calls, so that nothing here counts as a call of the program.
void crash_now(CrashKind kind) {
    switch (kind) {
    case CrashKind::stack_overflow:
        eat_stack(0);
        break;
    case CrashKind::illegal_instruction:
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("ud2");
#elif defined(__arm__) || defined(__aarch64__)
        asm volatile("udf #0");
#else
        __builtin_trap();
#endif
        break;
    case CrashKind::bad_address: {
        // A page that may not be touched at all.
        void *const page = raw_mmap(4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
        if (page != MAP_FAILED) *static_cast<volatile int *>(page) = 1;
        break;
    }
    case CrashKind::bus_error: {
        // A shared mapping of an empty file: its first page lies past the file's end.
        const long fd = syscall(SYS_memfd_create, "crash", 0u);
        void *const page = raw_mmap(4096, PROT_READ, MAP_SHARED, fd);
        if (page != MAP_FAILED) (void)*static_cast<volatile const char *>(page);
        break;
    }
    }
}

// A crash due on this thread at this call, made now.
void crash_if_due(int slot, int64_t call, const char *name) {
    for (int i = 0; i < g_calls.crash_count; ++i) {
        const CrashEvent &c = g_calls.crashes[i];
        if (c.thread != slot || sched_elapsed_us() < c.at_us || g_crashed[i].exchange(true))
            continue;
        log_event("crash %s thread %d at call %lld %s", crash_name(c.kind), slot,
                  static_cast<long long>(call), name);
        crash_now(c.kind);
    }
}

} // namespace

void calls_init(const Scenario &scenario) {
    g_calls = scenario.calls;
    for (std::atomic<bool> &c : g_crashed) c.store(false);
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
    crash_if_due(slot, call, name);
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
