// Wrappers that put the program's threads on the emulator's clock: the monotonic clock,
// the sleeps, thread creation and exit, and the waits that must hand the baton on (mutex,
// join, condition). In real-time mode only the clock offset and scenario signals apply.
#include "emu/call_points.h"
#include "emu/event_log.h"
#include "emu/real.h"
#include "emu/scheduler.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace emu {
namespace {

bool virtual_clock(clockid_t clk) {
    return sched_virtual() && (clk == CLOCK_MONOTONIC || clk == CLOCK_MONOTONIC_RAW ||
                               clk == CLOCK_MONOTONIC_COARSE || clk == CLOCK_BOOTTIME);
}

// Sleeps of registered threads go through the scheduler in both clock modes.
bool scheduled(clockid_t clk) {
    return sched_registered() && !tls_in_emu &&
           (clk == CLOCK_MONOTONIC || clk == CLOCK_MONOTONIC_RAW || clk == CLOCK_BOOTTIME ||
            clk == CLOCK_REALTIME);
}

constexpr int64_t NS_PER_S = 1000000000;

// Relative or absolute sleep on the emulator's clock. Returns 0 or EINTR; `left_ns` gets
// what remains of a relative sleep that a signal cut short.
int sleep_on_clock(clockid_t clk, bool absolute, int64_t sec, int64_t nsec, int64_t *left_ns) {
    const int64_t now = sched_now_us();
    int64_t wake;
    if (absolute && clk != CLOCK_REALTIME) {
        wake = sec * 1000000 + (nsec + 999) / 1000;
    } else if (absolute) {
        timespec real_now{};
        EMU_REAL(clock_gettime)(CLOCK_REALTIME, &real_now);
        const int64_t delta_ns =
            (sec - real_now.tv_sec) * NS_PER_S + (nsec - static_cast<int64_t>(real_now.tv_nsec));
        wake = now + (delta_ns > 0 ? (delta_ns + 999) / 1000 : 0);
    } else {
        wake = now + (sec * NS_PER_S + nsec + 999) / 1000;
    }
    if (sched_sleep_until(wake) == 0) return 0;
    if (left_ns) {
        const int64_t left = wake - sched_now_us();
        *left_ns = left > 0 ? left * 1000 : 0;
    }
    return EINTR;
}

bool bad_timespec(int64_t nsec, int64_t sec) {
    return nsec < 0 || nsec >= NS_PER_S || sec < 0;
}

struct Start {
    void *(*fn)(void *);
    void *arg;
    int slot;
};
Start g_starts[SCHED_MAX_THREADS];

void *thread_start(void *p) {
    const Start *s = static_cast<Start *>(p);
    sched_thread_begin(s->slot);
    void *result = s->fn(s->arg);
    sched_thread_end();
    return result;
}

} // namespace
} // namespace emu

using namespace emu;

EXPORT int clock_gettime(clockid_t clk, timespec *ts) {
    const CallPoint point("clock_gettime");
    if (!virtual_clock(clk)) return EMU_REAL(clock_gettime)(clk, ts);
    const int64_t us = sched_now_us();
    ts->tv_sec = static_cast<time_t>(us / 1000000);
    ts->tv_nsec = static_cast<long>(us % 1000000 * 1000);
    return 0;
}

EXPORT int usleep(useconds_t us) {
    const CallPoint point("usleep");
    if (!scheduled(CLOCK_MONOTONIC)) return EMU_REAL(usleep)(us);
    if (sleep_on_clock(CLOCK_MONOTONIC, false, 0, static_cast<int64_t>(us) * 1000, nullptr)) {
        errno = EINTR;
        return -1;
    }
    return 0;
}

EXPORT unsigned int sleep(unsigned int seconds) {
    const CallPoint point("sleep");
    if (!scheduled(CLOCK_MONOTONIC)) return EMU_REAL(sleep)(seconds);
    int64_t left = 0;
    if (sleep_on_clock(CLOCK_MONOTONIC, false, seconds, 0, &left))
        return static_cast<unsigned>((left + NS_PER_S - 1) / NS_PER_S);
    return 0;
}

EXPORT int nanosleep(const timespec *req, timespec *rem) {
    const CallPoint point("nanosleep");
    if (!scheduled(CLOCK_MONOTONIC) || !req) return EMU_REAL(nanosleep)(req, rem);
    if (bad_timespec(req->tv_nsec, req->tv_sec)) {
        errno = EINVAL;
        return -1;
    }
    int64_t left = 0;
    if (sleep_on_clock(CLOCK_MONOTONIC, false, req->tv_sec, req->tv_nsec, &left)) {
        if (rem) {
            rem->tv_sec = static_cast<time_t>(left / NS_PER_S);
            rem->tv_nsec = static_cast<long>(left % NS_PER_S);
        }
        errno = EINTR;
        return -1;
    }
    return 0;
}

EXPORT int clock_nanosleep(clockid_t clk, int flags, const timespec *req, timespec *rem) {
    const CallPoint point("clock_nanosleep");
    if (!scheduled(clk) || !req) return EMU_REAL(clock_nanosleep)(clk, flags, req, rem);
    if (bad_timespec(req->tv_nsec, 0)) return EINVAL;
    const bool absolute = (flags & TIMER_ABSTIME) != 0;
    int64_t left = 0;
    const int rc = sleep_on_clock(clk, absolute, req->tv_sec, req->tv_nsec, &left);
    if (rc && rem && !absolute) {
        rem->tv_sec = static_cast<time_t>(left / NS_PER_S);
        rem->tv_nsec = static_cast<long>(left % NS_PER_S);
    }
    return rc;
}

#if defined(__arm__)
// 32-bit glibc's entries for programs built with 64-bit time_t.
struct Timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t pad;
};
extern "C" int __clock_gettime64(clockid_t clk, Timespec64 *ts);
extern "C" int __nanosleep64(const Timespec64 *req, Timespec64 *rem);
extern "C" int __clock_nanosleep_time64(clockid_t clk, int flags, const Timespec64 *req,
                                        Timespec64 *rem);

EXPORT int __clock_gettime64(clockid_t clk, Timespec64 *ts) {
    const CallPoint point("__clock_gettime64");
    if (!virtual_clock(clk) || !ts) return EMU_REAL(__clock_gettime64)(clk, ts);
    const int64_t us = sched_now_us();
    ts->tv_sec = us / 1000000;
    ts->tv_nsec = static_cast<int32_t>(us % 1000000 * 1000);
    ts->pad = 0;
    return 0;
}

namespace {
int clock_nanosleep64(clockid_t clk, int flags, const Timespec64 *req, Timespec64 *rem) {
    if (!scheduled(clk) || !req) return EMU_REAL(__clock_nanosleep_time64)(clk, flags, req, rem);
    if (bad_timespec(req->tv_nsec, 0)) return EINVAL;
    const bool absolute = (flags & TIMER_ABSTIME) != 0;
    int64_t left = 0;
    const int rc = sleep_on_clock(clk, absolute, req->tv_sec, req->tv_nsec, &left);
    if (rc && rem && !absolute) {
        rem->tv_sec = left / NS_PER_S;
        rem->tv_nsec = static_cast<int32_t>(left % NS_PER_S);
    }
    return rc;
}

} // namespace

// Each entry counts as one call, so the shared body is not called through the other's entry.
EXPORT int __clock_nanosleep_time64(clockid_t clk, int flags, const Timespec64 *req,
                                    Timespec64 *rem) {
    const CallPoint point("__clock_nanosleep_time64");
    return clock_nanosleep64(clk, flags, req, rem);
}

EXPORT int __nanosleep64(const Timespec64 *req, Timespec64 *rem) {
    const CallPoint point("__nanosleep64");
    const int rc = clock_nanosleep64(CLOCK_MONOTONIC, 0, req, rem);
    if (rc == 0) return 0;
    errno = rc;
    return -1;
}
#endif

EXPORT int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *),
                          void *arg) {
    if (!sched_registered() || tls_in_emu) return EMU_REAL(pthread_create)(thread, attr, fn, arg);
    if (sched_scenario().fail_thread_create) {
        log_event("pthread_create -> EAGAIN (scenario)");
        return EAGAIN;
    }
    const int slot = sched_thread_new();
    if (slot < 0) {
        log_event("pthread_create -> EAGAIN (emulator thread table full)");
        return EAGAIN;
    }
    g_starts[slot] = Start{fn, arg, slot};
    const int rc = EMU_REAL(pthread_create)(thread, attr, thread_start, &g_starts[slot]);
    if (rc != 0) {
        sched_thread_abandon(slot);
        return rc;
    }
    sched_thread_set_handle(slot, *thread);
    return 0;
}

EXPORT void pthread_exit(void *result) {
    if (sched_registered() && sched_self() > 0) sched_thread_end();
    EMU_REAL(pthread_exit)(result);
    __builtin_unreachable();
}

EXPORT int pthread_mutex_lock(pthread_mutex_t *m) {
    if (!sched_virtual() || !sched_registered() || tls_in_emu)
        return EMU_REAL(pthread_mutex_lock)(m);
    // One thread runs at a time: a busy mutex is held by a thread that waits for its turn.
    for (;;) {
        const int rc = EMU_REAL(pthread_mutex_trylock)(m);
        if (rc != EBUSY) return rc;
        sched_block_yield();
    }
}

EXPORT int pthread_join(pthread_t thread, void **result) {
    if (sched_virtual() && sched_registered() && !tls_in_emu) {
        const int slot = sched_thread_slot(thread);
        while (slot > 0 && !sched_thread_done(slot)) sched_block_yield();
    }
    return EMU_REAL(pthread_join)(thread, result);
}

// One thread of the program signalling another: in virtual mode the target holds no baton, so
// the signal waits for its turn instead of running it alongside the sender. In real-time mode
// it is sent at once and logged after it was sent, so that a log reader knows the target had it
// by then, however late a busy machine let the sender run.
EXPORT int pthread_kill(pthread_t thread, int signo) {
    if (!sched_registered() || tls_in_emu || signo == 0)
        return EMU_REAL(pthread_kill)(thread, signo);
    const int slot = sched_thread_slot(thread);
    if (sched_virtual()) {
        if (slot >= 0 && slot != sched_self() && sched_signal_thread(slot, signo) == 0) return 0;
        return EMU_REAL(pthread_kill)(thread, signo);
    }
    const int rc = EMU_REAL(pthread_kill)(thread, signo);
    const int saved = errno;
    if (rc == 0 && slot >= 0)
        log_event("pthread_kill %s thread %d from thread %d", signal_name(signo), slot,
                  sched_self());
    errno = saved;
    return rc;
}

namespace {
#if defined(__arm__)
constexpr const char *COND_VERSION = "GLIBC_2.4";
#else
constexpr const char *COND_VERSION = "GLIBC_2.3.2";
#endif
std::atomic<void *> g_real_cond_wait{nullptr};
} // namespace

EXPORT int pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *m) {
    if (!sched_virtual() || !sched_registered() || tls_in_emu)
        return reinterpret_cast<decltype(&::pthread_cond_wait)>(
            real_symbol(g_real_cond_wait, "pthread_cond_wait", COND_VERSION))(cond, m);
    // A wake-up without a signal is allowed: step aside once, then take the mutex back.
    EMU_REAL(pthread_mutex_unlock)(m);
    sched_block_yield();
    return pthread_mutex_lock(m);
}
