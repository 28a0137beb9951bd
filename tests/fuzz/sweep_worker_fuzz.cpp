// The sweep worker against a baseband that answers every exchange with bytes from the fuzz
// input: failures with assorted error numbers, odd state bytes and counts, refused triggers,
// results with any count, result byte and levels, and exchanges that take any time.
//
// The worker runs on the fuzzer's thread against this file's own open, ioctl, clock_gettime
// and usleep (they take the C library's place at link time; the product is unchanged). Time
// is virtual: it moves only by the exchanges' durations and the worker's sleeps. When the
// input is used up, the next sleep leaves the worker by longjmp; the next input starts it
// afresh (sweep_worker re-opens the device and resets its own state) after the shared record
// and the plan have been set back to their start values.
//
// Checked at every exchange and every sleep, from the protocol and the worker's rules rather
// than from the product's code:
// - each request is well formed, all zero but its own fields, whatever the previous reply
//   left in the buffer; the trigger carries the plan; exchanges come in the cycle's order and
//   none follows a stuck verdict;
// - the status is a worker code, 6 is final; sweeps, timeouts, errors and max_rpc_ms only
//   grow, at most one event per observation, max_rpc_ms never above the longest exchange;
// - sweep_count equals sweeps; a sweep is stored exactly when a good result was given, with
//   its levels x10, its completion time and 2..22 entries, -1500..200 each;
// - period_us is 0 or strictly between 0.3 s and 5 s;
// - the wait for a sweep ends exactly as the live-table rules say: the result is asked for at
//   the poll that ends it, a poll that does not is followed by 15 ms of sleep, the wait gives
//   up 4 s after the trigger, and a sweep that had started is watched for 6 s (uncounted,
//   untimed polls 50 ms apart) before it is declared stuck;
// - every outcome of a cycle (failed exchange, active link, pause, timeout, stuck, bad or
//   good result) publishes its counter, max_rpc_ms and status and sleeps as long as it
//   should; no other sleep happens.
#include "app/sweep_plan.h"
#include "radio/scan_state.h"
#include "radio/sweep_worker.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/scan_state_start.h"

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The driver's request on this (64-bit) build: _IOWR('A', 0x10, 16-byte record).
constexpr unsigned long REQUEST = 0xc0104110ul;
constexpr int64_t START_US = 1000000000; // the monotonic clock at the start: 1000 s

struct Record {
    uint32_t command;
    uint32_t length;
    uint8_t *buffer;
};

// Where the cycle stands, so that the next exchange (or sleep) can be told right or wrong.
enum class Phase { cycle_start, live_before, trigger, waiting, result_due, watch };

// What a reply makes certain about the cycle's end, verified at the sleep that follows.
struct Outcome {
    bool pending;
    int32_t errors;   // expected increase
    int32_t sweeps;   // expected increase
    int32_t timeouts; // expected increase
    int32_t status;   // -1: unchanged
    uint32_t sleep_us;
};

struct Observed {
    int32_t status;
    int32_t sweep_count;
    int32_t sweeps;
    int32_t timeouts;
    int32_t errors;
    int32_t max_rpc_ms;
    int64_t last_sweep_us;
};

struct Run {
    const uint8_t *data;
    size_t left;
    bool exhausted;
    int64_t now_us;
    int fd;
    int32_t points;
    Phase phase;
    int32_t active_run; // consecutive active-link status replies
    // The sweep under way: the count before its trigger, the trigger's time, whether a count
    // of N has been seen, the time the stuck watch began.
    int32_t n_before;
    int64_t t_trig;
    bool started;
    int64_t t_watch;
    int32_t timeouts_at_trigger;
    uint32_t poll_sleep_us; // the sleep due after a poll that did not end the wait; 0: none
    int64_t latest_took_us; // the latest exchange's duration
    int32_t rpc_floor_ms;   // max_rpc_ms must reach this at the next look; -1: nothing due
    int32_t watch_rpc_ms;   // max_rpc_ms while the stuck watch runs; -1: not known yet
    int64_t longest_us;     // the longest exchange so far
    bool good_result_given; // the latest reply was a good result
    int32_t given_levels[22];
    int64_t result_at_us; // time at the result query
    int64_t result_took_us;
    int32_t last_state; // the latest successful status reply
    int32_t last_rssi;
    Outcome outcome;
    Observed seen;
    int32_t stuck_sleeps;
    uint64_t sleeps;
};

thread_local bool active = false;
Run run{.fd = -1};
jmp_buf leave;

uint8_t next_byte() {
    if (run.left == 0) {
        run.exhausted = true;
        return 0;
    }
    --run.left;
    return *run.data++;
}

uint16_t next_u16() {
    const uint16_t lo = next_byte();
    return static_cast<uint16_t>(lo | next_byte() << 8);
}

uint32_t next_u32() {
    const uint32_t lo = next_u16();
    return lo | static_cast<uint32_t>(next_u16()) << 16;
}

uint16_t get_u16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t get_u32(const uint8_t *p) {
    return get_u16(p) | static_cast<uint32_t>(get_u16(p + 2)) << 16;
}

void put_u16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

Observed observe() {
    return Observed{
        .status = scan_state.status,
        .sweep_count = scan_state.sweep_count,
        .sweeps = scan_state.sweeps,
        .timeouts = scan_state.timeouts,
        .errors = scan_state.errors,
        .max_rpc_ms = scan_state.max_rpc_ms,
        .last_sweep_us = scan_state.last_sweep_us,
    };
}

// Everything that must hold at any moment the worker is outside the lock.
void check_state() {
    const Observed was = run.seen;
    const Observed now = observe();
    FUZZ_CHECK(now.status >= 0 && now.status <= 6, "status %d", now.status);
    FUZZ_CHECK(was.status != 6 || now.status == 6, "left STUCK for %d", now.status);
    FUZZ_CHECK(now.sweeps >= was.sweeps && now.timeouts >= was.timeouts &&
                   now.errors >= was.errors && now.max_rpc_ms >= was.max_rpc_ms,
               "a counter went down");
    const int32_t events =
        (now.sweeps - was.sweeps) + (now.timeouts - was.timeouts) + (now.errors - was.errors);
    FUZZ_CHECK(events <= 1, "%d events at once", events);
    FUZZ_CHECK(now.sweep_count == now.sweeps, "sweep_count %d, sweeps %d", now.sweep_count,
               now.sweeps);
    FUZZ_CHECK(now.max_rpc_ms <= run.longest_us / 1000, "max_rpc_ms %d, longest exchange %lld us",
               now.max_rpc_ms, static_cast<long long>(run.longest_us));
    const int32_t period = scan_state.period_us;
    FUZZ_CHECK(period == 0 || (period > 300000 && period < 5000000), "period_us %d", period);
    FUZZ_CHECK(now.last_sweep_us <= run.now_us && now.last_sweep_us >= was.last_sweep_us,
               "last_sweep_us %lld", static_cast<long long>(now.last_sweep_us));
    if (run.rpc_floor_ms >= 0) {
        FUZZ_CHECK(now.max_rpc_ms >= run.rpc_floor_ms, "max_rpc_ms %d, want at least %d",
                   now.max_rpc_ms, run.rpc_floor_ms);
        run.rpc_floor_ms = -1;
    }
    if (run.phase == Phase::watch) {
        // The watch's polls are neither counted nor timed.
        if (run.watch_rpc_ms < 0) run.watch_rpc_ms = now.max_rpc_ms;
        FUZZ_CHECK(
            now.max_rpc_ms == run.watch_rpc_ms && now.timeouts == run.timeouts_at_trigger + 1,
            "the stuck watch counted (max_rpc_ms %d, timeouts %d)", now.max_rpc_ms, now.timeouts);
    }
    FUZZ_CHECK(scan_state.bb_state == run.last_state && scan_state.bb_rssi == run.last_rssi,
               "link %d/%d, last reply %d/%d", scan_state.bb_state, scan_state.bb_rssi,
               run.last_state, run.last_rssi);

    if (now.sweep_count != was.sweep_count) {
        FUZZ_CHECK(run.good_result_given, "a sweep stored without a good result");
        const int32_t *slot = scan_state.ring.slot[(now.sweep_count - 1) % RING_SLOTS];
        for (int32_t i = 0; i < 22; ++i) {
            const int32_t want = i < run.points ? run.given_levels[i] * 10 : 0;
            FUZZ_CHECK(slot[i] == want, "entry %d stored %d, want %d", i, slot[i], want);
            FUZZ_CHECK(slot[i] % 10 == 0 && slot[i] >= -1500 && slot[i] <= 200, "entry %d: %d", i,
                       slot[i]);
        }
        FUZZ_CHECK(now.last_sweep_us == run.result_at_us, "done at %lld, result query at %lld",
                   static_cast<long long>(now.last_sweep_us),
                   static_cast<long long>(run.result_at_us));
        FUZZ_CHECK(now.max_rpc_ms >= run.result_took_us / 1000, "max_rpc_ms %d below the result's",
                   now.max_rpc_ms);
        FUZZ_CHECK(now.status == 1, "status %d after a stored sweep", now.status);
    }
    run.seen = now;
}

// The sleep that ends a cycle with a certain outcome.
void check_outcome(const Observed &before, uint32_t usec) {
    const Outcome &o = run.outcome;
    const Observed &now = run.seen;
    FUZZ_CHECK(now.errors - before.errors == o.errors && now.sweeps - before.sweeps == o.sweeps &&
                   now.timeouts - before.timeouts == o.timeouts,
               "counters +%d errors +%d sweeps +%d timeouts, want +%d +%d +%d",
               now.errors - before.errors, now.sweeps - before.sweeps,
               now.timeouts - before.timeouts, o.errors, o.sweeps, o.timeouts);
    const int32_t want_status = o.status < 0 ? before.status : o.status;
    FUZZ_CHECK(now.status == want_status, "status %d, want %d", now.status, want_status);
    FUZZ_CHECK(usec == o.sleep_us, "slept %u us, want %u", usec, o.sleep_us);
}

Observed outcome_base;

void expect(int32_t errors, int32_t sweeps, int32_t timeouts, int32_t status, uint32_t sleep_us) {
    outcome_base = run.seen;
    run.outcome = Outcome{true, errors, sweeps, timeouts, status, sleep_us};
    run.phase = Phase::cycle_start;
}

// The request as the driver decodes it: every byte it does not carry is 0.
void check_request(const Record &rec) {
    FUZZ_CHECK(rec.command == 0x0604003c && rec.length == 520 && rec.buffer != nullptr,
               "record %#x %u", rec.command, rec.length);
    const uint8_t *m = rec.buffer;
    const uint8_t code = m[8];
    uint16_t msg_len = 0;
    switch (code) {
    case 3:
        msg_len = 42;
        break;
    case 5:
        msg_len = 172;
        break;
    case 6:
    case 7:
        msg_len = 492;
        break;
    default:
        FUZZ_CHECK(false, "sub-command %u", code);
    }
    FUZZ_CHECK(get_u16(m) == msg_len && get_u16(m + 4) == 316, "header %u %u", get_u16(m),
               get_u16(m + 4));
    // Every byte behind the fields checked above (for a trigger: behind its last frequency)
    // is 0, and so are the gaps between them.
    static const uint8_t zeros[520] = {};
    size_t carried_to = 10;
    if (code == 5) {
        FUZZ_CHECK(m[10] == run.points && m[11] == 0, "trigger count %u", m[10]);
        for (int32_t i = 0; i < run.points; ++i)
            FUZZ_CHECK(get_u32(m + 12 + 4 * i) == sweep_plan.freq_khz[i], "trigger freq %d", i);
        carried_to = 12 + 4 * static_cast<size_t>(run.points);
    }
    FUZZ_CHECK(m[2] == 0 && m[3] == 0 && m[6] == 0 && m[7] == 0 && m[9] == 0 &&
                   std::memcmp(m + carried_to, zeros, 520 - carried_to) == 0,
               "request %u carries stray bytes", code);
}

// Durations an exchange may take, picked by the top three bits of its control byte; the last
// is read from the input (three bytes, up to 16.7 s), so that every boundary can be hit.
constexpr int64_t DURATIONS_US[7] = {1000, 0, 999, 1999, 15000, 400000, 1100000};

// The wait gives up (4 s after the trigger, seen before a poll): the timeout is counted with
// the latest exchange's time; a sweep that had started is then watched for 6 s, any other
// ends the cycle.
void give_up() {
    run.rpc_floor_ms = static_cast<int32_t>(run.latest_took_us / 1000);
    if (run.started) {
        run.phase = Phase::watch;
        run.t_watch = run.now_us;
        run.watch_rpc_ms = -1;
    } else {
        expect(0, 0, 1, 5, 300000);
    }
}

int answer(const Record &rec) {
    uint8_t *m = rec.buffer;
    const uint8_t code = m[8];
    FUZZ_CHECK(!run.outcome.pending, "exchange %u after a cycle's outcome, before its sleep", code);
    FUZZ_CHECK(run.poll_sleep_us == 0, "exchange %u before the poll's sleep", code);
    FUZZ_CHECK(run.seen.status != 6, "exchange %u after STUCK", code);
    static constexpr uint8_t DUE[] = {3, 7, 5, 7, 6, 7}; // by Phase
    FUZZ_CHECK(code == DUE[static_cast<int>(run.phase)], "exchange %u in phase %d", code,
               static_cast<int>(run.phase));
    run.good_result_given = false;

    const uint8_t c = next_byte();
    int64_t took = 0;
    if ((c >> 5) < 7) {
        took = DURATIONS_US[c >> 5];
    } else {
        took = next_byte();
        took |= next_u16() << 8;
    }
    const int64_t began_us = run.now_us;
    run.now_us += took;
    run.latest_took_us = took;
    if (took > run.longest_us) run.longest_us = took;
    // Control byte: low two bits 0 fail the exchange (bits 2..3 pick how); otherwise bits
    // 2, 3 and 4 choose how the reply's fields are read from the input.
    const uint8_t v = c & 0x1f;
    if (run.exhausted || (v & 3) == 0) {
        // A failed exchange: -1 with an error number, or a driver's positive result.
        const int how = (v >> 2) & 3;
        int ret = -1;
        errno = how == 1 ? ETIMEDOUT : how == 2 ? EINTR : EIO;
        if (how == 3) ret = 1;
        if (code == 3) expect(1, 0, 0, 4, 500000);
        if (code == 7 && run.phase == Phase::live_before) expect(1, 0, 0, 4, 500000);
        if (code == 5) expect(1, 0, 0, 4, 500000);
        // A failed poll ends the wait with a timeout (and no watch); in the stuck watch (the
        // timeout already counted) it only ends the watch.
        if (code == 7 && run.phase == Phase::waiting) {
            run.rpc_floor_ms = static_cast<int32_t>(took / 1000);
            expect(0, 0, 1, 5, 300000);
        }
        if (code == 7 && run.phase == Phase::watch) expect(0, 0, 0, 5, 300000);
        if (code == 6) expect(1, 0, 0, -1, 300000);
        return ret;
    }

    // The reply: the whole buffer scribbled over, then the fields the worker reads.
    memset(m, c ^ 0x5a, 520);
    switch (code) {
    case 3: {
        m[19] = next_byte();
        put_u16(m + 20, (v & 4) ? next_u16() : 0);
        if (v & 8) paused.store(paused.load() ^ 1);
        run.last_state = m[19];
        run.last_rssi = get_u16(m + 20);
        if (m[19] != 1 || get_u16(m + 20) != 0) {
            ++run.active_run;
            expect(0, 0, 0, run.active_run >= 3 ? 3 : -1, 200000);
        } else {
            run.active_run = 0;
            if (paused.load() != 0)
                expect(0, 0, 0, 2, 100000);
            else
                run.phase = Phase::live_before;
        }
        break;
    }
    case 7: {
        put_u16(m + 10, (v & 4) ? next_u16() : next_byte());
        const int32_t n = get_u16(m + 10);
        if (run.phase == Phase::live_before) {
            run.n_before = n;
            run.phase = Phase::trigger;
        } else if (run.phase == Phase::watch) {
            if (n != run.points)
                expect(0, 0, 0, 5, 300000);
            else
                run.poll_sleep_us = 50000;
        } else {
            // The end of the sweep: a count other than N after one of N, when the table did
            // not hold N before the trigger; else the first poll 41 ms per point + 180 ms
            // after the trigger.
            bool ended = false;
            if (n == run.points)
                run.started = true;
            else if (run.started && run.n_before != run.points)
                ended = true;
            const int64_t deadline = 41000 * static_cast<int64_t>(run.points) + 180000;
            if (run.n_before == run.points && run.now_us - run.t_trig >= deadline) ended = true;
            if (ended)
                run.phase = Phase::result_due;
            else
                run.poll_sleep_us = 15000;
        }
        break;
    }
    case 5:
        m[8] = (v & 4) ? next_byte() : 0;
        if (m[8] != 0) {
            expect(1, 0, 0, 4, 500000);
        } else {
            run.phase = Phase::waiting;
            run.timeouts_at_trigger = run.seen.timeouts;
            run.t_trig = began_us;
            run.started = run.n_before == run.points;
            if (run.now_us - run.t_trig >= 4000000) give_up();
        }
        break;
    case 6: {
        m[8] = (v & 4) ? next_byte() : 0;
        put_u16(m + 10, (v & 8) ? next_byte() : static_cast<uint16_t>(run.points));
        bool good = m[8] == 0 && get_u16(m + 10) == run.points;
        for (int32_t i = 0; i < 22; ++i) {
            const int32_t level = (v & 16) ? static_cast<int32_t>(next_u32()) : next_byte() - 170;
            const uint32_t u = static_cast<uint32_t>(level);
            for (int b = 0; b < 4; ++b) m[12 + 4 * i + b] = static_cast<uint8_t>(u >> (8 * b));
            if (i < run.points) {
                run.given_levels[i] = level;
                good = good && level >= -150 && level <= 20;
            }
        }
        run.good_result_given = good;
        run.result_at_us = run.now_us - took;
        run.result_took_us = took;
        if (good)
            expect(0, 1, 0, 1, 100000);
        else
            expect(1, 0, 0, -1, 300000);
        break;
    }
    default:
        break;
    }
    return 0;
}

} // namespace

extern "C" int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (!active || std::string_view(path) != "/dev/baseband")
        return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
    FUZZ_CHECK(flags == O_RDWR, "baseband opened with flags %#x", flags);
    if (run.fd >= 0) syscall(SYS_close, run.fd); // the previous input's worker is gone
    run.fd = -1;
    if (next_byte() == 0xff) {
        errno = ENOENT;
        return -1;
    }
    run.fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR | O_CLOEXEC));
    return run.fd;
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!active || fd != run.fd || run.fd < 0)
        return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    FUZZ_CHECK(request == REQUEST, "request %#lx", request);
    check_state();
    const Record rec = *static_cast<const Record *>(arg);
    check_request(rec);
    return answer(rec);
}

extern "C" int clock_gettime(clockid_t clock, struct timespec *ts) {
    if (!active || clock != CLOCK_MONOTONIC)
        return static_cast<int>(syscall(SYS_clock_gettime, clock, ts));
    ts->tv_sec = static_cast<time_t>(run.now_us / 1000000);
    ts->tv_nsec = static_cast<long>(run.now_us % 1000000 * 1000);
    return 0;
}

extern "C" int usleep(useconds_t usec) {
    if (!active) {
        const struct timespec t = {static_cast<time_t>(usec / 1000000),
                                   static_cast<long>(usec % 1000000 * 1000)};
        return static_cast<int>(syscall(SYS_nanosleep, &t, nullptr));
    }
    check_state();
    FUZZ_CHECK(++run.sleeps < 10000000, "the worker never runs out of input");
    if (run.outcome.pending) {
        check_outcome(outcome_base, usec);
        run.outcome.pending = false;
        run.now_us += usec;
    } else if (run.poll_sleep_us != 0) {
        FUZZ_CHECK(usec == run.poll_sleep_us, "slept %u us after a poll, want %u", usec,
                   run.poll_sleep_us);
        run.poll_sleep_us = 0;
        run.now_us += usec;
        if (run.phase == Phase::waiting && run.now_us - run.t_trig >= 4000000) give_up();
        if (run.phase == Phase::watch && run.now_us - run.t_watch >= 6000000)
            expect(0, 0, 0, 6, 200000);
    } else {
        FUZZ_CHECK(run.seen.status == 6 && usec == 200000, "a sleep of %u us out of turn", usec);
        ++run.stuck_sleeps;
        run.now_us += usec;
    }
    if (run.exhausted || run.left == 0 || run.stuck_sleeps > 3) longjmp(leave, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // Start values of the shared record, as the process starts with them.
    pthread_mutex_lock(&scan_state.lock);
    scan_state_restart();
    pthread_mutex_unlock(&scan_state.lock);

    // The first byte picks the plan (2..22 points, 10 MHz apart from 5000 MHz) and the pause.
    const int32_t points = 2 + data[0] % 21;
    paused.store((data[0] & 0x80) ? 1 : 0);
    sweep_plan.count = points;
    for (int32_t i = 0; i < 22; ++i)
        sweep_plan.freq_khz[i] = i < points ? 5000000u + 10000u * static_cast<uint32_t>(i) : 0u;

    const int old_fd = run.fd;
    run = Run{};
    run.fd = old_fd;
    run.data = data + 1;
    run.left = size - 1;
    run.now_us = START_US;
    run.points = points;
    run.last_state = 1;
    run.rpc_floor_ms = -1;
    run.seen = observe();

    stderr_capture_begin();
    active = true;
    if (setjmp(leave) == 0) {
        const void *ret = sweep_worker(nullptr);
        // The worker returns only when the device cannot be opened.
        FUZZ_CHECK(ret == nullptr && run.fd < 0, "the worker returned");
        FUZZ_CHECK(scan_state.status == 7, "status %d without a device", scan_state.status);
        FUZZ_CHECK(stderr_captured() == "radio: open /dev/baseband failed (errno 2)\n",
                   "open failure line \"%.*s\"", static_cast<int>(stderr_captured().size()),
                   stderr_captured().data());
    }
    active = false;
    stderr_capture_end();

    if (std::getenv("FUZZ_TRACE") != nullptr) // what an input did, when studying one
        std::fprintf(stderr,
                     "N %d: status %d, sweeps %d, timeouts %d, errors %d, max_rpc %d ms\n%.*s",
                     points, scan_state.status, scan_state.sweeps, scan_state.timeouts,
                     scan_state.errors, scan_state.max_rpc_ms,
                     static_cast<int>(stderr_captured().size()), stderr_captured().data());

    // Every line the worker printed is one whole "radio: " line.
    const std::string_view out = stderr_captured();
    for (size_t at = 0; at < out.size();) {
        const size_t nl = out.find('\n', at);
        FUZZ_CHECK(nl != std::string_view::npos, "unterminated line");
        FUZZ_CHECK(out.substr(at, 7) == "radio: ", "line \"%.*s\"", static_cast<int>(nl - at),
                   out.data() + at);
        at = nl + 1;
    }
    return 0;
}
