/*
 * Answers the ioctl exchanges of an emulated baseband device. A request record points to a
 * 520-byte message, which baseband_ioctl copies in, checks, hands to one of four handlers after
 * the exchange's latency, and copies back as the reply. Nothing runs in the background: an
 * accepted trigger works out the sweep's start and end in virtual time, and later live and result
 * queries compare the clock with them. The sweep, the fault counters and the message buffer are
 * shared by every descriptor. baseband_init has to run first, since it loads the scenario and sets
 * the clock's origin.
 */
#include "emu/baseband.h"

#include "emu/goggles_ioctl.h"
#include "emu/user_copy.h"

#include "emu/event_log.h"
#include "emu/rf_field.h"
#include "emu/scheduler.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace emu {
namespace {

// ---- the protocol as the driver defines it ---------------------------------------------------

using Record = GogglesRecord;
constexpr unsigned long REQUEST = GOGGLES_REQUEST;

constexpr uint32_t COMMAND_WORD = 0x0604003c;
constexpr uint32_t MESSAGE_SIZE = 520;
constexpr uint32_t MAGIC_316 = 316;
// Frequencies start at byte 12, so 12 + 4 * 40 = 172 bytes, the trigger's message length.
constexpr int MAX_FREQS = 40;   // room in a trigger message
// Levels start at byte 12, so 12 + 4 * 127 = 520 bytes fills the message buffer exactly.
constexpr int MAX_LEVELS = 127; // room in a result message
constexpr uint32_t MIN_FREQ_KHZ = 100000;
constexpr uint32_t MAX_FREQ_KHZ = 10000000;

enum Sub : uint8_t { SUB_STATUS = 3, SUB_TRIGGER = 5, SUB_RESULT = 6, SUB_LIVE = 7 };

// Result bytes the model answers a result query with when it has nothing to give.
constexpr uint8_t RESULT_BUSY = 2; // the sweep is still under way
constexpr uint8_t RESULT_NONE = 3; // no completed sweep since the last trigger

struct SubInfo {
    uint8_t code;
    const char *name;
    uint16_t message_length; // 8 + body
};
const SubInfo SUBS[] = {{SUB_STATUS, "STATUS", 42},
                        {SUB_TRIGGER, "TRIGGER", 172},
                        {SUB_RESULT, "RESULT", 492},
                        {SUB_LIVE, "LIVE_TABLE", 492}};

// Message fields are little-endian and are put together byte by byte, so neither alignment nor the
// host's byte order matters.
uint16_t get16(const uint8_t *m, int at) {
    return static_cast<uint16_t>(m[at] | (m[at + 1] << 8));
}
uint32_t get32(const uint8_t *m, int at) {
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not
    // run into the sign bit of an int.
    return static_cast<uint32_t>(m[at]) | static_cast<uint32_t>(m[at + 1]) << 8 |
           static_cast<uint32_t>(m[at + 2]) << 16 | static_cast<uint32_t>(m[at + 3]) << 24;
}
// Keeps the low 16 bits, so a negative value passed through uint32_t goes out as two's complement:
// -70 is stored as BA FF.
void put16(uint8_t *m, int at, uint32_t v) {
    m[at] = static_cast<uint8_t>(v);
    m[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *m, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- the device's state ------------------------------------------------------------------------

constexpr int64_t NEVER = INT64_MAX;

// The one sweep the device remembers. A newly accepted trigger overwrites it, and its times are
// fixed at that moment; the effect of stuck windows is not stored but worked out by sweep_end on
// each query.
struct Sweep {
    bool exists;
    bool no_start; // accepted, but never shows in the live table
    uint32_t seq;  // 1 for the first sweep triggered
    int32_t n;
    uint32_t freq_khz[MAX_FREQS];
    int64_t trigger_us; // virtual µs since the start of the run
    int64_t start_us;
    int64_t natural_end_us;
};

BasebandSetup g_setup;
RfFieldSetup g_field;
// A positive count goes down with each match, 0 means used up, and a negative count never runs
// out.
int32_t g_fault_left[SCENARIO_MAX_BB_FAULTS]; // matches left of a `times K` fault
int64_t g_origin_us = 0;
Sweep g_sweep;
uint32_t g_sweeps_triggered = 0;
// Set by a trigger, cleared by a status query: live-table queries in between are the polls of
// a sweep (and of a watch over it), the others the look at the table before a trigger.
bool g_polling = false;
// Request and reply share this buffer, so bytes a handler does not write return to the caller as
// they came.
uint8_t g_msg[MESSAGE_SIZE];

const DeviceModel MODEL = {baseband_open, baseband_ioctl, nullptr, nullptr, baseband_close};

// Virtual time since baseband_init, the same clock the fault windows and the sweep's times are
// held against.
int64_t now() {
    return sched_elapsed_us() - g_origin_us;
}

// ---- faults -------------------------------------------------------------------------------------

bool fault_open(int i, int64_t t) {
    const BbFault &f = g_setup.faults[i];
    // The window includes from_us and excludes until_us; a negative until_us leaves it open for
    // good.
    return t >= f.from_us && (f.until_us < 0 || t < f.until_us) && g_fault_left[i] != 0;
}

void fault_consume(int i) {
    if (g_fault_left[i] > 0) --g_fault_left[i];
}

// The first open fault of a kind, consumed; -1 when none.
int take_fault(BbFaultKind kind, int64_t t) {
    // Scenario order decides between overlapping faults of one kind: the first open one is used
    // and the others keep their counts.
    for (int i = 0; i < g_setup.fault_count; ++i) {
        if (g_setup.faults[i].kind != kind || !fault_open(i, t)) continue;
        fault_consume(i);
        return i;
    }
    return -1;
}

// When the sweep's points leave the live table: its natural end, held back by every stuck
// window it overlaps until that window closes.
int64_t sweep_end(const Sweep &s) {
    // A sweep that never starts also never ends, so sweep_under_way stays true for it until
    // another trigger is accepted.
    if (!s.exists || s.no_start) return NEVER;
    int64_t end = s.natural_end_us;
    for (int i = 0; i < g_setup.fault_count; ++i) {
        const BbFault &f = g_setup.faults[i];
        if (f.kind != BbFaultKind::stuck) continue;
        const int64_t close = f.until_us < 0 ? NEVER : f.until_us;
        // With a start of 1000 and a natural end of 5000, a stuck window 4000..9000 moves the end
        // to 9000, and one of 8000..12000 after it in the list then moves it to 12000. A window
        // that closes by the sweep's start has no effect. Only the window counts here; a stuck
        // fault's match count is neither read nor used up.
        if (s.start_us < close && end >= f.from_us && close > end) end = close;
    }
    return end;
}

bool sweep_under_way(int64_t t) {
    // Counts from the trigger, so the start delay is included, whereas live_count shows the
    // sweep's points only from start_us on.
    return g_sweep.exists && t < sweep_end(g_sweep);
}

int32_t live_count(int64_t t) {
    if (g_sweep.exists && !g_sweep.no_start && t >= g_sweep.start_us && t < sweep_end(g_sweep))
        return g_sweep.n;
    return g_setup.idle_count;
}

// The link state a status reply reports now (idle: state 1, rssi 0).
void link_state(int64_t t, bool consume, int32_t &state, int32_t &rssi) {
    // The first open link fault wins. Only a status query consumes it; a trigger passes consume as
    // false, so looking at the link does not use up a match meant for a status reply.
    state = 1;
    rssi = 0;
    for (int i = 0; i < g_setup.fault_count; ++i) {
        if (g_setup.faults[i].kind != BbFaultKind::link || !fault_open(i, t)) continue;
        if (consume) fault_consume(i);
        state = g_setup.faults[i].a;
        rssi = g_setup.faults[i].b;
        return;
    }
}

// ---- the emulator's own I/O ------------------------------------------------------------------

// An exchange the scenario makes fail with `err`.
int injected(int err, LogText &t) {
    // err is a positive errno value. The negative return makes baseband_ioctl skip the copy back,
    // so the caller's message keeps its request contents.
    t.add("-> %s (scenario)", strerrorname_np(err));
    return -err;
}

// Checks a request message as the driver reads it; on a fault names it in `why`.
bool well_formed(const uint8_t *m, const SubInfo &sub, char *why, size_t why_size) {
    const uint16_t length = get16(m, 0);
    if (length != sub.message_length) {
        std::snprintf(why, why_size, "message length %u, expected %u", length, sub.message_length);
        return false;
    }
    if (get16(m, 4) != MAGIC_316) {
        std::snprintf(why, why_size, "bytes 4..5 hold %u, expected 316", get16(m, 4));
        return false;
    }
    // Bytes a request carries: 0..1, 4..5, 8, and for a trigger 10 and the N frequencies.
    int carried_end = 9;
    if (sub.code == SUB_TRIGGER) {
        const uint32_t n = get16(m, 10);
        // Checked before any frequency is read: this bound keeps the loop below inside the message
        // and lets do_trigger index freq_khz without a check of its own.
        if (n < 1 || n > MAX_FREQS) {
            std::snprintf(why, why_size, "point count %u outside 1..%d", n, MAX_FREQS);
            return false;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t f = get32(m, 12 + 4 * static_cast<int>(i));
            if (f < MIN_FREQ_KHZ || f > MAX_FREQ_KHZ) {
                std::snprintf(why, why_size, "frequency %u kHz at point %u outside %u..%u", f, i,
                              MIN_FREQ_KHZ, MAX_FREQ_KHZ);
                return false;
            }
        }
        // For 3 points this is 24, so bytes 24..519 must be zero.
        carried_end = 12 + 4 * static_cast<int>(n);
    }
    // Starts at 2 because the length in bytes 0..1 is already checked. Byte 11 need not be listed
    // as carried: it is the high byte of a point count of at most 40, which is zero.
    for (int i = 2; i < static_cast<int>(MESSAGE_SIZE); ++i) {
        const bool carried = i == 4 || i == 5 || i == 8 ||
                             (sub.code == SUB_TRIGGER && (i == 10 || (i >= 12 && i < carried_end)));
        if (!carried && m[i] != 0) {
            std::snprintf(why, why_size, "byte %d is 0x%02x, expected 0", i, m[i]);
            return false;
        }
    }
    return true;
}

// The exchange takes its time before the device answers: the latency, or what a `slow`
// fault gives it. Returns the time a `slow` fault gave it, or -1.
int64_t spend_latency(uint8_t sub) {
    // Read before the handler runs, so a live query is classed by the last trigger or status
    // exchange that came before it.
    const BbExchange ex = sub == SUB_STATUS    ? BB_EX_STATUS
                          : sub == SUB_TRIGGER ? BB_EX_TRIGGER
                          : sub == SUB_RESULT  ? BB_EX_RESULT
                          : g_polling          ? BB_EX_POLL
                                               : BB_EX_LIVE;
    int64_t us = g_setup.latency_us;
    int64_t slow = -1;
    const int64_t at = now();
    for (int i = 0; i < g_setup.fault_count; ++i) {
        const BbFault &f = g_setup.faults[i];
        if (f.kind != BbFaultKind::slow || f.a != ex || !fault_open(i, at)) continue;
        fault_consume(i);
        // The fault's time replaces the normal latency instead of adding to it, and only the first
        // matching fault applies. A value of 0 means no wait, yet the exchange is still logged as
        // slow.
        us = slow = f.b;
        break;
    }
    // The wake-up time is on the scheduler's own clock, not on now(), which is shifted by
    // g_origin_us. A thread the scheduler does not know goes on without waiting.
    if (us > 0 && sched_registered()) sched_sleep_until(sched_now_us() + us);
    return slow;
}

// ---- the exchanges
// -------------------------------------------------------------------------------

int do_status(uint8_t *m, LogText &t) {
    const int64_t at = now();
    // Cleared before the fault check, so a status query that fails also ends the polling phase.
    g_polling = false;
    const int f = take_fault(BbFaultKind::fail_status, at);
    if (f >= 0) return injected(g_setup.faults[f].a, t);
    int32_t state = 1;
    int32_t rssi = 0;
    link_state(at, true, state, rssi);
    m[8] = 0;
    // Bytes the worker must not read carry a pattern, so a misplaced read sees nonsense.
    for (int i = 12; i < 42; ++i) m[i] = static_cast<uint8_t>(0x5a ^ i);
    // Written after the pattern, because bytes 19..21 lie inside the range it fills.
    m[19] = static_cast<uint8_t>(state);
    put16(m, 20, static_cast<uint32_t>(rssi));
    t.add("-> 0 state %d rssi %d", state, rssi);
    return 0;
}

int do_live(uint8_t *m, LogText &t) {
    const int64_t at = now();
    // The same query draws on different faults depending on g_polling, so a scenario can fail a
    // sweep's polls without touching the look at the table before the trigger.
    const int f = take_fault(g_polling ? BbFaultKind::fail_poll : BbFaultKind::fail_live, at);
    if (f >= 0) return injected(g_setup.faults[f].a, t);
    const int32_t count = live_count(at);
    m[8] = 0;
    put16(m, 10, static_cast<uint32_t>(count));
    t.add("-> 0 count %d", count);
    return 0;
}

int do_trigger(uint8_t *m, LogText &t) {
    const int32_t n = get16(m, 10);
    // Logged before any outcome is known, so failed and refused triggers also show their
    // frequencies.
    t.add("n %d freq", n);
    for (int i = 0; i < n; ++i) t.add(" %u", get32(m, 12 + 4 * i));
    t.add(" ");
    const int64_t at = now();
    // Set before the fault and refusal checks, so live queries after an unsuccessful trigger count
    // as polls too.
    g_polling = true;
    const int f = take_fault(BbFaultKind::fail_trigger, at);
    if (f >= 0) return injected(g_setup.faults[f].a, t);
    int32_t state = 1;
    int32_t rssi = 0;
    link_state(at, false, state, rssi);
    // The refuse fault is taken first, so it is used up even when an active link would have
    // refused the trigger anyway.
    const char *refusal = take_fault(BbFaultKind::refuse, at) >= 0 ? "scenario"
                          : (state != 1 || rssi != 0)              ? "link active"
                                                                   : nullptr;
    if (refusal) {
        // The driver leaves the sub-command where the result byte goes.
        t.add("-> 0 result %u refused (%s)", m[8], refusal);
        // A refusal returns 0 like a success, and g_sweep is untouched: an earlier sweep keeps
        // running or keeps its results.
        return 0;
    }
    // Has to be asked before the fields below overwrite the old sweep; it only affects the log
    // line.
    const bool restart = sweep_under_way(at);
    Sweep &s = g_sweep;
    s.exists = true;
    s.seq = ++g_sweeps_triggered;
    // Taken only once the trigger is accepted, so failed and refused triggers do not use up this
    // fault.
    s.no_start = take_fault(BbFaultKind::no_start, at) >= 0;
    s.n = n;
    for (int i = 0; i < MAX_FREQS; ++i) s.freq_khz[i] = i < n ? get32(m, 12 + 4 * i) : 0;
    s.trigger_us = at;
    s.start_us = at + g_setup.start_delay_us;
    // Seeded by the field seed and the sweep number, not by the time, so a sweep's jitter does not
    // depend on when it was triggered.
    const uint64_t h = rf_hash(g_field.seed, 0x6a6974u, s.seq, 0);
    // A jitter of 200 gives a span of 401; the remainder 0..400 less 200 then covers -200..200
    // with both ends included.
    const int64_t span = 2 * g_setup.jitter_us + 1;
    const int64_t jitter =
        g_setup.jitter_us > 0
            ? static_cast<int64_t>(h % static_cast<uint64_t>(span)) - g_setup.jitter_us
            : 0;
    // A trigger at 100000 with a start delay of 5000, 10 points of 2000, an extra 3000 and a
    // jitter of -150 starts at 105000 and ends at 127850.
    s.natural_end_us = s.start_us + g_setup.per_point_us * n + g_setup.extra_us + jitter;
    m[8] = 0;
    t.add("-> 0 result 0 sweep %u", s.seq);
    if (s.no_start)
        t.add(" never starts (scenario)");
    else
        t.add(" runs %lld..%lld us", static_cast<long long>(s.start_us),
              static_cast<long long>(s.natural_end_us));
    if (restart) t.add(" (replaces the sweep under way)");
    return 0;
}

int do_result(uint8_t *m, LogText &t) {
    // Taken after the latency has passed, so a sweep that ends during the wait is already complete
    // for this query. Reading does not clear the sweep, and a later query can fetch it again.
    const int64_t at = now();
    const int f = take_fault(BbFaultKind::fail_result, at);
    if (f >= 0) return injected(g_setup.faults[f].a, t);
    const Sweep &s = g_sweep;
    uint8_t code = 0;
    int32_t count = 0;
    // Tested before the time, because sweep_end gives NEVER for a sweep that does not start and
    // the answer would otherwise be busy.
    if (!s.exists || s.no_start)
        code = RESULT_NONE;
    else if (at < sweep_end(s))
        code = RESULT_BUSY;
    else
        count = s.n;
    // Zeroed so that entries past the point count go out as 0.
    int32_t levels[MAX_LEVELS] = {};
    const int64_t step = g_setup.per_point_us;
    // Each point is sampled at its own moment: with a start of 105000 and 2000 per point, point 3
    // is taken at 111000. Jitter and the extra time move only the end, not these moments.
    for (int i = 0; i < count; ++i)
        levels[i] = rf_level_dbm(g_field, s.freq_khz[i], s.start_us + step * i, s.seq, i);
    if (count > 0) {
        // Faults change a valid result only.
        for (int i = 0; i < g_setup.fault_count; ++i) {
            // Unlike take_fault, this applies every open result fault to the same reply, in
            // scenario order, so a later one works on what an earlier one left.
            const BbFault &x = g_setup.faults[i];
            if (!fault_open(i, at)) continue;
            if (x.kind == BbFaultKind::result_code) {
                code = static_cast<uint8_t>(x.a);
            } else if (x.kind == BbFaultKind::result_count) {
                // Raising the count from 40 to 45 gives points 40..44 the noise level. Lowering it
                // skips this loop and leaves the levels past the new count in the message.
                for (int k = count; k < x.a; ++k) levels[k] = g_field.noise_dbm;
                count = x.a;
            } else if (x.kind == BbFaultKind::result_level) {
                levels[x.a] = x.b;
            } else {
                continue;
            }
            // Reached only by the three result kinds; the continue above keeps other faults from
            // losing a match here.
            fault_consume(i);
        }
    }
    m[8] = code;
    put16(m, 10, static_cast<uint32_t>(count));
    // All 127 slots are written whatever the count, and a negative level goes out as two's
    // complement: -90 becomes 0xFFFFFFA6.
    for (int i = 0; i < MAX_LEVELS; ++i) put32(m, 12 + 4 * i, static_cast<uint32_t>(levels[i]));
    t.add("-> 0 result %u n %d", code, count);
    if (count > 0) {
        t.add(" levels");
        for (int i = 0; i < count; ++i) t.add(" %d", levels[i]);
    }
    return 0;
}

} // namespace

void baseband_init(const Scenario &scenario) {
    // The counters are loaded from the scenario's copy, which itself stays unchanged, so another
    // call restores every fault along with the clock and the sweep numbering.
    g_setup = scenario.baseband;
    g_field = scenario.field;
    for (int i = 0; i < SCENARIO_MAX_BB_FAULTS; ++i)
        g_fault_left[i] = i < g_setup.fault_count ? g_setup.faults[i].times : 0;
    g_origin_us = sched_elapsed_us();
    g_sweep = Sweep{};
    g_sweeps_triggered = 0;
    g_polling = false;
    device_set_model(DeviceId::baseband, &MODEL);
}

// An anonymous memory file supplies a real descriptor number; no exchange reads or writes its
// contents.
int baseband_open(const char *, int flags) {
    const unsigned mfd = (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0u;
    const long fd = syscall(SYS_memfd_create, "baseband", mfd);
    return fd < 0 ? -errno : static_cast<int>(fd);
}

// Nothing is kept per descriptor, so a sweep carries on after a close and can be read through
// another one.
void baseband_close(int) {}

int baseband_ioctl(int fd, unsigned long request, void *arg) {
    // Failures are reported through the negative return value, so the caller's errno is put back
    // at the end whatever the calls in between did to it.
    const int saved = errno;
    LogText t;
    int rc = 0;
    Record rec{};
    // The checks run from the outside in: request number, record, command and length, then the
    // message. Each failure ends the exchange with one log line, before any latency is spent or
    // any fault consumed.
    if (request != REQUEST) {
        std::snprintf(t.buf, sizeof t.buf, "request 0x%lx, expected 0x%lx", request, REQUEST);
        log_event("ioctl baseband fd %d -> EINVAL (%s)", fd, t.buf);
        rc = -EINVAL;
    } else if ((rc = user_copy(fd, arg, &rec, sizeof rec)) != 0) {
        log_event("ioctl baseband fd %d -> %s (record not readable)", fd, strerrorname_np(-rc));
    } else if (rec.command != COMMAND_WORD || rec.length != MESSAGE_SIZE) {
        log_event("ioctl baseband fd %d -> EINVAL (command word 0x%08x, length %u; expected "
                  "0x%08x, %u)",
                  fd, rec.command, rec.length, COMMAND_WORD, MESSAGE_SIZE);
        rc = -EINVAL;
    } else if ((rc = user_copy(fd, rec.buffer, g_msg, MESSAGE_SIZE)) != 0) {
        log_event("ioctl baseband fd %d -> %s (message at %p not readable)", fd,
                  strerrorname_np(-rc), rec.buffer);
    } else {
        const SubInfo *sub = nullptr;
        for (const SubInfo &s : SUBS)
            if (s.code == g_msg[8]) sub = &s;
        char why[160];
        if (!sub) {
            log_event("ioctl baseband fd %d -> EINVAL (unknown sub-command %u)", fd, g_msg[8]);
            rc = -EINVAL;
        } else if (!well_formed(g_msg, *sub, why, sizeof why)) {
            log_event("ioctl baseband fd %d %s -> EINVAL (%s)", fd, sub->name, why);
            rc = -EINVAL;
        } else {
            // Must come before the handler, which reads the clock afresh and so answers for the
            // moment after the wait.
            const int64_t slow = spend_latency(sub->code);
            switch (sub->code) {
            case SUB_STATUS:
                rc = do_status(g_msg, t);
                break;
            case SUB_LIVE:
                rc = do_live(g_msg, t);
                break;
            case SUB_TRIGGER:
                rc = do_trigger(g_msg, t);
                break;
            // Only the result query is left, since sub comes from SUBS and the other three codes
            // have their own cases.
            default:
                rc = do_result(g_msg, t);
                break;
            }
            // Only a successful exchange is copied back. If that copy fails, the caller gets the
            // error but the exchange's effects remain: a sweep just triggered still runs.
            if (rc == 0 && (rc = user_copy(fd, g_msg, rec.buffer, MESSAGE_SIZE)) != 0)
                log_event("ioctl baseband fd %d %s -> %s (message not writable)", fd, sub->name,
                          strerrorname_np(-rc));
            else if (slow >= 0)
                log_event("ioctl baseband fd %d %s %s (slow %lld us, scenario)", fd, sub->name,
                          t.buf, static_cast<long long>(slow));
            else
                log_event("ioctl baseband fd %d %s %s", fd, sub->name, t.buf);
        }
    }
    errno = saved;
    return rc;
}

} // namespace emu
