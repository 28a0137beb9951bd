/*
 * Turns the text of a scenario into a filled Scenario and stops at the first line it cannot
 * accept. scenario_parse cuts the text into lines, split_line cuts a line into words, and
 * parse_line chooses a handler by the first word; 'at' lines are routed further by their second or
 * third word. A handler stores its values in the Scenario and returns 0, or returns the -1 of
 * fail, which has written the message. Timed items go into fixed-size arrays, and those read as a
 * timeline are kept sorted on insertion. Checks that depend on several lines run after the last
 * one.
 */
#include "emu/scenario.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace emu {
namespace {

// Indexed by the value of DeviceId, so the order must match the enum. find_device walks it up to
// DeviceId::count; a new device needs a name here as well.
const char *const DEVICE_NAMES[] = {"fb0", "baseband", "remote_i2c", "mem", "pwm"};

// Read in both directions: find_signal goes from name to number for the parser, signal_name from
// number to name.
struct SignalName {
    const char *name;
    int signo;
};
const SignalName SIGNALS[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT},   {"SIGHUP", SIGHUP},
                              {"SIGKILL", SIGKILL}, {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},
                              {"SIGQUIT", SIGQUIT}, {"SIGPIPE", SIGPIPE}, {"SIGSEGV", SIGSEGV},
                              {"SIGBUS", SIGBUS},   {"SIGILL", SIGILL},   {"SIGFPE", SIGFPE},
                              {"SIGABRT", SIGABRT}};

// Shared by parse_crash and crash_name, so a crash is named with the same word that asked for it.
const struct {
    const char *name;
    CrashKind kind;
} CRASHES[] = {{"stack_overflow", CrashKind::stack_overflow},
               {"illegal_instruction", CrashKind::illegal_instruction},
               {"bad_address", CrashKind::bad_address},
               {"bus_error", CrashKind::bus_error}};

constexpr int MAX_WORDS = 16;
// Includes the terminator, so a word has at most 63 characters.
constexpr int WORD_SIZE = 64;

// The words are terminated copies, ready for strcmp and sscanf. Entries from count on are
// uninitialised, so a handler must compare an index with count before it reads that word.
struct Line {
    char words[MAX_WORDS][WORD_SIZE];
    int count;
};

// Splits one line into blank-separated words; '#' starts a comment.
bool split_line(const char *begin, const char *end, Line &line) {
    // A carriage return counts as a blank, so text with CRLF line ends reads the same as text with
    // plain newlines.
    line.count = 0;
    const char *p = begin;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
        // A '#' also ends a word it touches: '10s#note' yields the word '10s', and the rest of the
        // line is dropped here on the next round.
        if (p >= end || *p == '#') break;
        const char *w = p;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '#') ++p;
        const long n = p - w;
        // Checked before the copy, because either case would write outside the array: a 17th word,
        // or a word of 64 characters or more. scenario_parse reports both as a line that is too
        // long.
        if (line.count == MAX_WORDS || n >= WORD_SIZE) return false;
        std::memcpy(line.words[line.count], w, static_cast<size_t>(n));
        line.words[line.count][n] = '\0';
        ++line.count;
    }
    return true;
}

bool is(const char *a, const char *b) {
    return std::strcmp(a, b) == 0;
}

// The result is also the index into Scenario::devices; -1 means the name is unknown.
int find_device(const char *name) {
    for (int i = 0; i < static_cast<int>(DeviceId::count); ++i)
        if (is(name, DEVICE_NAMES[i])) return i;
    return -1;
}

int find_signal(const char *name) {
    for (const SignalName &s : SIGNALS)
        if (is(name, s.name)) return s.signo;
    return -1;
}

// "main", "worker" (the first thread the program creates) or "thread N".
int parse_thread(const Line &l, int first, int &thread) {
    // The return value is the index of the word after the thread name. Callers compare it with the
    // word count, which refuses leftover words and the -1 of a bad name in one test. With no word
    // left the main thread is meant: 'at 1s signal SIGTERM' has 4 words, first is 4, and 4 comes
    // back.
    if (first >= l.count) {
        thread = 0;
        return first;
    }
    if (is(l.words[first], "main")) {
        thread = 0;
        return first + 1;
    }
    if (is(l.words[first], "worker")) {
        thread = 1;
        return first + 1;
    }
    // Stands for the process as a whole rather than one thread. parse_crash and parse_call_signal
    // refuse a negative thread after this call, as they need a definite one.
    if (is(l.words[first], "process")) {
        thread = SIGNAL_TO_PROCESS;
        return first + 1;
    }
    if (is(l.words[first], "thread") && first + 1 < l.count) {
        int n = 0;
        char tail = 0;
        // The %c catches trailing characters: '3' converts one item and is accepted, '3x' converts
        // two and is refused. Thread numbers run from 0 to 15.
        if (std::sscanf(l.words[first + 1], "%d%c", &n, &tail) == 1 && n >= 0 && n < 16) {
            thread = n;
            return first + 2;
        }
    }
    return -1;
}

int fail(char *err, int err_size, int line_no, const char *what, const char *word) {
    std::snprintf(err, static_cast<size_t>(err_size), "line %d: %s%s%s", line_no, what,
                  word ? ": " : "", word ? word : "");
    return -1;
}

// Returns -1 with the list unchanged when it is full; the caller adds the line number. With events
// at 1 s and 3 s stored, one at 2 s moves the 3 s event to slot 2 and takes slot 1.
int add_event(Scenario &out, const ScenarioEvent &ev) {
    if (out.event_count == SCENARIO_MAX_EVENTS) return -1;
    // Keep the list sorted by time; equal times stay in file order.
    int i = out.event_count;
    while (i > 0 && out.events[i - 1].at_us > ev.at_us) {
        out.events[i] = out.events[i - 1];
        --i;
    }
    out.events[i] = ev;
    ++out.event_count;
    return 0;
}

struct ErrnoName {
    const char *name;
    int value;
};
// The error names a scenario may use. Anything else makes errno_from_name return -1, which
// handlers detect by testing for a value above 0.
const ErrnoName ERRNOS[] = {
    {"EIO", EIO},       {"EBUSY", EBUSY},   {"EAGAIN", EAGAIN}, {"ETIMEDOUT", ETIMEDOUT},
    {"EINTR", EINTR},   {"ENODEV", ENODEV}, {"ENXIO", ENXIO},   {"EINVAL", EINVAL},
    {"EFAULT", EFAULT}, {"ENOMEM", ENOMEM}, {"EPERM", EPERM},   {"EPROTO", EPROTO}};

// A whole decimal number (optional sign) within [lo, hi].
bool parse_int(const char *text, long long lo, long long hi, int32_t &out) {
    // Read as long long first, so a number too big for 32 bits is still seen by the range test.
    // The bounds passed in must fit int32_t for the final cast to keep the value.
    long long v = 0;
    int n = 0;
    // %n gives the number of characters used, and text must end there, so '12x' fails. On failure
    // out keeps its old value.
    if (std::sscanf(text, "%lld%n", &v, &n) != 1 || text[n] != '\0' || v < lo || v > hi)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// "baseband KNOB VALUE...": the device's steady behaviour.
int parse_baseband_knob(const Line &l, BasebandSetup &bb, char *err, int err_size, int no) {
    const char *knob = l.count > 1 ? l.words[1] : "";
    // A null second pointer marks a setting with one time value; 'sweep' is the one that takes
    // two.
    const struct {
        const char *name;
        int64_t *first;
        int64_t *second;
    } times[] = {{"sweep", &bb.per_point_us, &bb.extra_us},
                 {"jitter", &bb.jitter_us, nullptr},
                 {"start_delay", &bb.start_delay_us, nullptr},
                 {"latency", &bb.latency_us, nullptr}};
    for (const auto &t : times) {
        if (!is(knob, t.name)) continue;
        // Counts the words 'baseband' and the setting too. The count is compared first below, so a
        // missing value is never read from the line.
        const int want = t.second ? 4 : 3;
        if (l.count != want || parse_duration_us(l.words[2], *t.first) != 0 ||
            (t.second && parse_duration_us(l.words[3], *t.second) != 0))
            return fail(err, err_size, no,
                        t.second ? "expected two time values" : "expected one time value", knob);
        return 0;
    }
    if (is(knob, "idle_count")) {
        if (l.count != 3 || !parse_int(l.words[2], 0, 65535, bb.idle_count))
            return fail(err, err_size, no, "expected a count 0..65535", knob);
        return 0;
    }
    return fail(err, err_size, no, "unknown baseband setting", knob);
}

bool parse_tx_kind(const char *word, TxKind &kind) {
    const struct {
        const char *name;
        TxKind kind;
    } kinds[] = {{"analog", TxKind::analog}, {"digital", TxKind::digital}, {"wifi", TxKind::wifi}};
    for (const auto &k : kinds)
        if (is(word, k.name)) {
            kind = k.kind;
            return true;
        }
    return false;
}

// "field tx KIND MHZ DBM BW_MHZ [from T] [until T] [cycle ON OFF] [duty PCT]".
int parse_transmitter(const Line &l, RfFieldSetup &field, char *err, int err_size, int no) {
    // Built in a local and appended at the very end, so a line that fails halfway adds no
    // transmitter.
    Transmitter tx{};
    int32_t mhz = 0;
    int32_t bw = 0;
    if (l.count < 6 || !parse_tx_kind(l.words[2], tx.kind) ||
        !parse_int(l.words[3], 100, 10000, mhz) || !parse_int(l.words[4], -150, 20, tx.level_dbm) ||
        !parse_int(l.words[5], 1, 200, bw))
        return fail(err, err_size, no,
                    "expected 'field tx analog|digital|wifi MHZ DBM BANDWIDTH_MHZ'", nullptr);
    // The scenario speaks in whole MHz, the field in kHz: 5800 becomes 5800000. The ranges checked
    // above keep the products far inside 32 bits.
    tx.freq_khz = static_cast<uint32_t>(mhz) * 1000u;
    tx.bandwidth_khz = static_cast<uint32_t>(bw) * 1000u;
    // A negative end time means no end; rf_tx_on compares against until_us only when it is 0 or
    // more.
    tx.until_us = -1;
    // Unless the line has its own 'duty', a wifi transmitter is on for about 35 of 100
    // measurements. At 100 rf_tx_on skips the draw.
    tx.duty_pct = tx.kind == TxKind::wifi ? 35 : 100;
    int i = 6;
    while (i < l.count) {
        const char *w = l.words[i];
        const bool two = is(w, "cycle");
        // 'cycle' needs two words after it, the others one. In an 8-word line with 'cycle' at
        // index 6, 6 + 2 reaches the count, so the second value is missing.
        if (i + (two ? 2 : 1) >= l.count) return fail(err, err_size, no, "missing value", w);
        bool ok = false;
        // Settings may come in any order, and a repeated one overwrites the earlier. A cycle needs
        // an on time above 0 because rf_tx_on reads on_us 0 as no cycle at all; an off time of 0
        // is accepted.
        if (is(w, "from"))
            ok = parse_duration_us(l.words[i + 1], tx.from_us) == 0;
        else if (is(w, "until"))
            ok = parse_duration_us(l.words[i + 1], tx.until_us) == 0;
        else if (two)
            ok = parse_duration_us(l.words[i + 1], tx.on_us) == 0 &&
                 parse_duration_us(l.words[i + 2], tx.off_us) == 0 && tx.on_us > 0;
        else if (is(w, "duty"))
            ok = parse_int(l.words[i + 1], 0, 100, tx.duty_pct);
        else
            return fail(err, err_size, no, "unknown transmitter setting", w);
        if (!ok) return fail(err, err_size, no, "bad value", w);
        i += two ? 3 : 2;
    }
    if (field.tx_count == SCENARIO_MAX_TX)
        return fail(err, err_size, no, "too many transmitters", nullptr);
    field.tx[field.tx_count++] = tx;
    return 0;
}

// "field noise DBM [JITTER_DB]", "field seed N", "field tx ...".
int parse_field(const Line &l, RfFieldSetup &field, char *err, int err_size, int no) {
    const char *what = l.count > 1 ? l.words[1] : "";
    if (is(what, "noise")) {
        // Without the fourth word the jitter keeps the value it had before this line.
        if (l.count < 3 || l.count > 4 || !parse_int(l.words[2], -150, 20, field.noise_dbm) ||
            (l.count == 4 && !parse_int(l.words[3], 0, 30, field.noise_jitter_db)))
            return fail(err, err_size, no, "expected 'field noise DBM [JITTER_DB]'", nullptr);
        return 0;
    }
    if (is(what, "seed")) {
        // Read here rather than with parse_int because a seed may use all 64 bits. %llu would
        // accept a minus sign and wrap the number, hence the separate test of the first character.
        unsigned long long v = 0;
        int n = 0;
        if (l.count != 3 || std::sscanf(l.words[2], "%llu%n", &v, &n) != 1 || l.words[2][n] ||
            l.words[2][0] == '-')
            return fail(err, err_size, no, "expected 'field seed N'", nullptr);
        field.seed = v;
        return 0;
    }
    if (is(what, "tx")) return parse_transmitter(l, field, err, err_size, no);
    return fail(err, err_size, no, "unknown field setting", what);
}

// "at T baseband FAULT ARGS... [for D] [times K]", the words from `first` on.
int parse_baseband_fault(const Line &l, int first, int64_t at, BasebandSetup &bb, char *err,
                         int err_size, int no) {
    // The slots a and b change meaning with kind: for the 'fail' faults a is the errno, for 'slow'
    // a is the operation's index and b the delay in microseconds.
    BbFault f{};
    f.from_us = at;
    f.until_us = -1;
    f.times = -1;
    // Missing words become empty strings. These match no name and do not parse as a number, so the
    // branches below can use them without checking the count.
    const char *what = first < l.count ? l.words[first] : "";
    const char *arg1 = first + 1 < l.count ? l.words[first + 1] : "";
    const char *arg2 = first + 2 < l.count ? l.words[first + 2] : "";
    // Index of the first word after the fault's own arguments, where the optional tail starts.
    // Each branch whose fault has arguments moves it on.
    int next = first + 1;
    bool ok = true;
    if (is(what, "link")) {
        f.kind = BbFaultKind::link;
        ok = parse_int(arg1, 0, 255, f.a) && parse_int(arg2, 0, 65535, f.b);
        next = first + 3;
    } else if (is(what, "fail")) {
        const struct {
            const char *name;
            BbFaultKind kind;
        } fails[] = {{"status", BbFaultKind::fail_status},
                     {"live", BbFaultKind::fail_live},
                     {"poll", BbFaultKind::fail_poll},
                     {"trigger", BbFaultKind::fail_trigger},
                     {"result", BbFaultKind::fail_result}};
        ok = false;
        // The loop only sets ok on a match, so an unknown operation stays refused whatever the
        // errno is.
        for (const auto &k : fails)
            if (is(arg1, k.name)) {
                f.kind = k.kind;
                ok = true;
            }
        f.a = errno_from_name(arg2);
        ok = ok && f.a > 0;
        next = first + 3;
    } else if (is(what, "slow")) {
        // The position in this list is what gets stored, so reordering it would change which
        // operation is slowed.
        const char *const names[] = {"status", "live", "poll", "trigger", "result"};
        f.kind = BbFaultKind::slow;
        f.a = -1;
        for (int i = 0; i < 5; ++i)
            if (is(arg1, names[i])) f.a = i;
        int64_t us = 0;
        // The delay has to fit the 32-bit b, which limits it to 2147483647 microseconds, a little
        // under 36 minutes.
        ok = f.a >= 0 && parse_duration_us(arg2, us) == 0 && us <= INT32_MAX;
        f.b = static_cast<int32_t>(us);
        next = first + 3;
    } else if (is(what, "refuse")) {
        f.kind = BbFaultKind::refuse;
        ok = is(arg1, "trigger");
        next = first + 2;
    } else if (is(what, "no_start")) {
        f.kind = BbFaultKind::no_start;
    } else if (is(what, "stuck")) {
        f.kind = BbFaultKind::stuck;
    } else if (is(what, "result")) {
        next = first + 3;
        if (is(arg1, "count")) {
            f.kind = BbFaultKind::result_count;
            ok = parse_int(arg2, 0, 127, f.a);
        } else if (is(arg1, "code")) {
            f.kind = BbFaultKind::result_code;
            ok = parse_int(arg2, 0, 255, f.a);
        } else if (is(arg1, "level")) {
            f.kind = BbFaultKind::result_level;
            ok = parse_int(arg2, 0, 126, f.a) && first + 3 < l.count &&
                 parse_int(l.words[first + 3], INT32_MIN, INT32_MAX, f.b);
            next = first + 4;
        } else {
            ok = false;
        }
    } else {
        return fail(err, err_size, no, "unknown baseband fault", what);
    }
    // When next equals the count there is simply no tail: 'at 1s baseband refuse trigger' has 5
    // words and next is 5.
    if (!ok || next > l.count) return fail(err, err_size, no, "bad baseband fault arguments", what);
    while (next < l.count) {
        const char *w = l.words[next];
        if (next + 1 >= l.count) return fail(err, err_size, no, "missing value", w);
        int64_t d = 0;
        // The length given by 'for' is stored as an end time: 500 ms from 2 s gives 2500000. The
        // 'times' branch has an empty body because parse_int has already stored the count in its
        // condition. A 'stuck' fault does not accept 'times' and ends in the error.
        if (is(w, "for") && parse_duration_us(l.words[next + 1], d) == 0) {
            f.until_us = at + d;
        } else if (is(w, "times") && f.kind != BbFaultKind::stuck &&
                   parse_int(l.words[next + 1], 1, 1000000, f.times)) {
        } else {
            return fail(err, err_size, no, "expected 'for T' or 'times K'", w);
        }
        next += 2;
    }
    if (bb.fault_count == SCENARIO_MAX_BB_FAULTS)
        return fail(err, err_size, no, "too many baseband faults", nullptr);
    bb.faults[bb.fault_count++] = f;
    return 0;
}

// ---- the framebuffer: "fb0 KEY VALUE..." ---------------------------------------------------

bool parse_u32(const char *text, uint32_t &out) {
    // Goes through a signed 64-bit value so that a minus sign shows up as a negative number and is
    // refused. 4294967295 passes, 4294967296 does not.
    long long big = 0;
    int n = 0;
    if (std::sscanf(text, "%lld%n", &big, &n) != 1 || text[n] != '\0' || big < 0 ||
        big > 0xffffffffLL)
        return false;
    out = static_cast<uint32_t>(big);
    return true;
}

// "WxH".
bool parse_size(const char *text, uint32_t &w, uint32_t &h) {
    unsigned a = 0;
    unsigned b = 0;
    int n = 0;
    // Both numbers and the 'x' must be there with nothing behind them, and neither output is
    // written otherwise. '1280x720' gives w 1280 and h 720.
    if (std::sscanf(text, "%ux%u%n", &a, &b, &n) != 2 || text[n] != '\0') return false;
    w = a;
    h = b;
    return true;
}

// The keys in the two tables check their own word count and return at once. The other keys set ok,
// raise want if they take more words, and meet at the common test at the end.
int parse_fb(const Line &l, FbSetup &fb, char *err, int err_size, int no) {
    const char *key = l.count > 1 ? l.words[1] : "";
    const char *v1 = l.count > 2 ? l.words[2] : "";
    const char *v2 = l.count > 3 ? l.words[3] : "";
    bool ok = true;
    // Starts at 3 for 'fb0 KEY VALUE'.
    int want = 3; // words on a well-formed line
    const struct {
        const char *name;
        uint32_t *field;
    } numbers[] = {{"smem", &fb.smem_len},  {"stride", &fb.line_length},
                   {"type", &fb.type},      {"bpp", &fb.bits_per_pixel},
                   {"vmode", &fb.vmode},    {"xoffset", &fb.xoffset},
                   {"yoffset", &fb.yoffset}};
    const struct {
        const char *name;
        FbChannel *channel;
    } channels[] = {
        {"red", &fb.red}, {"green", &fb.green}, {"blue", &fb.blue}, {"transp", &fb.transp}};
    for (const auto &n : numbers)
        if (is(key, n.name)) {
            if (l.count != 3 || !parse_u32(v1, *n.field))
                return fail(err, err_size, no, "expected one unsigned number", key);
            return 0;
        }
    for (const auto &c : channels)
        if (is(key, c.name)) {
            if (l.count != 5 || !parse_u32(v1, c.channel->offset) ||
                !parse_u32(v2, c.channel->length) || !parse_u32(l.words[4], c.channel->msb_right))
                return fail(err, err_size, no, "expected OFFSET LENGTH MSB_RIGHT", key);
            return 0;
        }
    if (is(key, "id")) {
        // The whole 16-byte field: "arfb" with anything after it must be expressible.
        const size_t n = std::strlen(v1);
        ok = l.count == 3 && n >= 1 && n <= 16;
        if (ok) {
            // Cleared first so a shorter id leaves nothing of a longer one behind it. An id of 16
            // characters fills the field with no terminator, so it must be read by length.
            std::memset(fb.id, 0, sizeof fb.id);
            std::memcpy(fb.id, v1, n);
        }
    } else if (is(key, "res")) {
        ok = parse_size(v1, fb.xres, fb.yres);
    } else if (is(key, "virtual")) {
        ok = parse_size(v1, fb.xres_virtual, fb.yres_virtual);
    } else if (is(key, "put")) {
        // 'accept' takes no argument and leaves want at 3; 'refuse' and 'report' take one and
        // raise it to 4. An extra word after 'accept' is therefore caught by the final test.
        if (is(v1, "accept")) {
            fb.put = FbPutPolicy::accept;
        } else if (is(v1, "refuse")) {
            fb.put = FbPutPolicy::refuse;
            fb.put_errno = errno_from_name(v2);
            ok = fb.put_errno > 0;
            want = 4;
        } else if (is(v1, "report")) {
            fb.put = FbPutPolicy::report;
            ok = parse_u32(v2, fb.put_yres_virtual);
            want = 4;
        } else {
            ok = false;
        }
    } else if (is(key, "fail")) {
        // fb0 fail open ERRNO | fb0 fail mmap ERRNO | fb0 fail vget|fget N ERRNO
        if (is(v1, "open") || is(v1, "mmap")) {
            const int e = errno_from_name(v2);
            ok = e > 0;
            (is(v1, "open") ? fb.fail_open : fb.fail_mmap) = e;
            want = 4;
        } else if (is(v1, "vget") || is(v1, "fget")) {
            const bool v = is(v1, "vget");
            int32_t call = 0;
            // A missing fifth word gives -1 like an unknown name, so the uninitialised entry is
            // not read.
            const int e = l.count > 4 ? errno_from_name(l.words[4]) : -1;
            ok = parse_int(v2, 1, 1000, call) && e > 0;
            (v ? fb.fail_vget_call : fb.fail_fget_call) = call;
            (v ? fb.fail_vget_errno : fb.fail_fget_errno) = e;
            want = 5;
        } else {
            ok = false;
        }
    } else if (is(key, "fget")) {
        // fb0 fget N smem BYTES: the driver's video memory shrinks from that read on.
        ok = parse_int(v1, 1, 1000, fb.fget_smem_call) && is(v2, "smem") && l.count > 4 &&
             parse_u32(l.words[4], fb.fget_smem_len);
        want = 5;
    } else if (is(key, "pan_fail_from")) {
        // fb0 pan_fail_from T [ERRNO]: every pan from T on fails.
        FbPanFault f{0, -1, EIO};
        ok = parse_duration_us(v1, f.from_us) == 0;
        // The errno is optional: three words keep the EIO set above, four replace it and raise
        // want to match.
        if (l.count == 4) {
            f.err = errno_from_name(v2);
            ok = ok && f.err > 0;
            want = 4;
        }
        // Tested only for a good value, so a bad time is reported as such even when the list is
        // full.
        if (ok && fb.pan_fault_count == SCENARIO_MAX_FB_FAULTS)
            return fail(err, err_size, no, "too many pan faults", nullptr);
        if (ok) fb.pan_faults[fb.pan_fault_count++] = f;
    } else if (is(key, "put_shows")) {
        uint32_t y = 0;
        ok = parse_u32(v1, y);
        fb.put_shows = y;
    } else if (is(key, "shot_every_pan")) {
        // Both words are listed so that a misspelt one is refused instead of counting as 'off'.
        ok = is(v1, "on") || is(v1, "off");
        fb.shot_every_pan = is(v1, "on");
    } else if (is(key, "page_meter")) {
        ok = is(v1, "on") || is(v1, "off");
        fb.page_meter = is(v1, "on");
    } else {
        return fail(err, err_size, no, "unknown fb0 setting", key);
    }
    // A key whose value was fine still fails here if the line has too many or too few words.
    if (!ok || l.count != want) return fail(err, err_size, no, "bad fb0 value", key);
    return 0;
}

// "at T fb0 pan_fail K [ERRNO]": the next K pans from T fail. "at T fb0 pan_hold D|forever
// [after] [times K]": the next K pans (default 1) from T wait D in the driver.
// "at T fb0 scribble PAGE X Y W H": an outside writer fills that rectangle of the page at T.
int parse_fb_event(const Line &l, int64_t at, Scenario &out, char *err, int err_size, int no) {
    // Scribbles and holds are recognised by their fourth word and return from their own blocks.
    // What is left is read as pan_fail, so an unknown fb0 action gets that form's message.
    FbSetup &fb = out.fb;
    if (l.count > 3 && is(l.words[3], "scribble")) {
        ScenarioEvent ev{};
        ev.at_us = at;
        ev.kind = EventKind::scribble;
        ev.thread = -1;
        // Kept in the event because check_scribbles reports errors long after this line has been
        // read.
        ev.line = no;
        // Bounded here only to keep the sums small; the page's own size is checked once the
        // whole scenario is read (fb0 res may come after this line).
        constexpr long long MAX_SIDE = 65535;
        int32_t page = 0;
        int32_t v[4] = {};
        const bool ok =
            l.count == 9 && parse_int(l.words[4], 0, SCENARIO_FB_PAGES - 1, page) &&
            parse_int(l.words[5], 0, MAX_SIDE, v[0]) && parse_int(l.words[6], 0, MAX_SIDE, v[1]) &&
            parse_int(l.words[7], 1, MAX_SIDE, v[2]) && parse_int(l.words[8], 1, MAX_SIDE, v[3]);
        if (!ok)
            return fail(err, err_size, no,
                        "expected 'at T fb0 scribble PAGE X Y W H' (PAGE 0..2, W and H at least 1)",
                        nullptr);
        ev.page = page;
        ev.rect = PageRect{static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]),
                           static_cast<uint32_t>(v[2]), static_cast<uint32_t>(v[3])};
        if (add_event(out, ev) != 0) return fail(err, err_size, no, "too many events", nullptr);
        return 0;
    }
    if (l.count >= 5 && is(l.words[3], "pan_hold")) {
        FbPanHold h{at, -1, 1, false};
        // 'forever' leaves hold_us at the -1 from the initialiser. A written time must be above 0.
        bool ok = is(l.words[4], "forever") ||
                  (parse_duration_us(l.words[4], h.hold_us) == 0 && h.hold_us > 0);
        int next = 5;
        if (ok && next < l.count && is(l.words[next], "after")) {
            h.after = true;
            ++next;
        }
        // The optional words have a fixed order, and 'times K' must be the last two. In 'at 1s fb0
        // pan_hold 20ms after times 3', 'after' moves next to 6, 6 + 2 equals the 8 words, and
        // next ends at 8.
        if (ok && next + 2 == l.count && is(l.words[next], "times")) {
            ok = parse_int(l.words[next + 1], 1, 1000000, h.count);
            next += 2;
        }
        if (!ok || next != l.count)
            return fail(err, err_size, no,
                        "expected 'at T fb0 pan_hold D|forever [after] [times K]'", nullptr);
        if (fb.pan_hold_count == SCENARIO_MAX_FB_HOLDS)
            return fail(err, err_size, no, "too many pan holds", nullptr);
        fb.pan_holds[fb.pan_hold_count++] = h;
        return 0;
    }
    // The count of 0 is a placeholder that parse_int replaces with K; EIO stays unless a sixth
    // word names another error.
    FbPanFault f{at, 0, EIO};
    bool ok = l.count >= 5 && l.count <= 6 && is(l.words[3], "pan_fail") &&
              parse_int(l.words[4], 1, 1000000, f.count);
    if (ok && l.count == 6) {
        f.err = errno_from_name(l.words[5]);
        ok = f.err > 0;
    }
    if (!ok) return fail(err, err_size, no, "expected 'at T fb0 pan_fail K [ERRNO]'", nullptr);
    if (fb.pan_fault_count == SCENARIO_MAX_FB_FAULTS)
        return fail(err, err_size, no, "too many pan faults", nullptr);
    fb.pan_faults[fb.pan_fault_count++] = f;
    return 0;
}

// "at T crash KIND [main | worker | thread N]".
int parse_crash(const Line &l, int64_t at, CallSetup &calls, char *err, int err_size, int no) {
    // The kind given here is a placeholder: unless a name from CRASHES matches, ok stays false and
    // the event is not stored.
    CrashEvent c{at, 0, CrashKind::stack_overflow};
    bool ok = false;
    for (const auto &k : CRASHES)
        if (l.count > 3 && is(l.words[3], k.name)) {
            c.kind = k.kind;
            ok = true;
        }
    // The thread name starts at word 4 and may be left out, which means the main thread. The test
    // for a negative thread is for names that parse_thread accepts but that do not pick one
    // thread.
    if (!ok || parse_thread(l, 4, c.thread) != l.count || c.thread < 0)
        return fail(err, err_size, no,
                    "expected 'at T crash stack_overflow|illegal_instruction|bad_address|"
                    "bus_error [main|worker|thread N]'",
                    nullptr);
    if (calls.crash_count == SCENARIO_MAX_CRASHES)
        return fail(err, err_size, no, "too many crashes", nullptr);
    calls.crashes[calls.crash_count++] = c;
    return 0;
}

// Every scribble inside one visible page of the scenario's resolution.
int check_scribbles(const Scenario &s, char *err, int err_size) {
    for (int i = 0; i < s.event_count; ++i) {
        const ScenarioEvent &ev = s.events[i];
        if (ev.kind != EventKind::scribble) continue;
        // A rectangle may touch the edge: on a page 1280 wide, x 1200 with w 80 fits and w 81 does
        // not. parse_fb_event holds each value to 65535, so the sums cannot wrap.
        if (ev.rect.x + ev.rect.w > s.fb.xres || ev.rect.y + ev.rect.h > s.fb.yres) {
            char size[40];
            std::snprintf(size, sizeof size, "%ux%u", s.fb.xres, s.fb.yres);
            return fail(err, err_size, ev.line, "scribble reaches past the page", size);
        }
    }
    return 0;
}

// A screenshot's name becomes a file name: letters, digits, '-', '_' and '.' only.
bool good_shot_name(const char *name) {
    const size_t n = std::strlen(name);
    // The length limit leaves room for the terminator, which parse_line copies along with the
    // name. Refusing a leading dot, with '/' outside the allowed set, rules out '.', '..' and
    // paths.
    if (n == 0 || n >= SCENARIO_NAME_SIZE || name[0] == '.') return false;
    for (const char *p = name; *p; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return false;
    }
    return true;
}

// ---- the goggles' buttons (ADC ladder), display chip (I2C transport) and PWM output ---------

// The ladder: the voltage each key pulls the ADC input to, by key code.
constexpr int32_t LADDER_MV[8] = {800, 1600, 1000, 1200, 1400, 1800, 400, 600};
constexpr int32_t KEY_UP_CODE = 8; // "released": no key pulls the input up from 0 mV

// "UP", "DOWN", "MIDDLE", "PLAY" or a key code 0..7; -1 when neither.
int find_key(const char *word) {
    // A name is just another way to write a code, so 'PLAY' and '6' give the same step, 400 mV
    // from LADDER_MV.
    const struct {
        const char *name;
        int code;
    } keys[] = {{"UP", 0}, {"DOWN", 1}, {"MIDDLE", 4}, {"PLAY", 6}};
    for (const auto &k : keys)
        if (is(word, k.name)) return k.code;
    int32_t code = 0;
    return parse_int(word, 0, 7, code) ? code : -1;
}

// Keeps the steps sorted by time. Steps with equal times all stay, in file order, whereas
// add_mode_step replaces the earlier one.
int add_ladder_step(AdcSetup &adc, const LadderStep &step) {
    if (adc.step_count == SCENARIO_MAX_LADDER_STEPS) return -1;
    int i = adc.step_count;
    while (i > 0 && adc.steps[i - 1].at_us > step.at_us) {
        adc.steps[i] = adc.steps[i - 1];
        --i;
    }
    adc.steps[i] = step;
    ++adc.step_count;
    return 0;
}

// "NORMAL", "HDMI", "AV", "unknown" or "regs B7 AD AC" from word `first`; returns the word
// after it, or -1.
int parse_display_mode(const Line &l, int first, DisplayModeStep &m) {
    // HDMI and AV have the same b7 and are told apart by ad and ac.
    const struct {
        const char *name;
        uint8_t b7, ad, ac;
    } modes[] = {{"NORMAL", 1, 0, 0}, {"HDMI", 2, 0, 0}, {"AV", 2, 2, 1}, {"unknown", 0, 0, 0}};
    if (first >= l.count) return -1;
    for (const auto &x : modes)
        if (is(l.words[first], x.name)) {
            m.b7 = x.b7;
            m.ad = x.ad;
            m.ac = x.ac;
            return first + 1;
        }
    // 'regs' needs three more words, so first + 4 may equal the count but not pass it.
    if (!is(l.words[first], "regs") || first + 4 > l.count) return -1;
    uint8_t *regs[3] = {&m.b7, &m.ad, &m.ac};
    for (int i = 0; i < 3; ++i) {
        // %i accepts hexadecimal and octal as well as decimal: '0x10' is 16 and '010' is 8. Each
        // value must fit the one-byte register.
        int v = 0;
        int n = 0;
        if (std::sscanf(l.words[first + 1 + i], "%i%n", &v, &n) != 1 ||
            l.words[first + 1 + i][n] != '\0' || v < 0 || v > 255)
            return -1;
        *regs[i] = static_cast<uint8_t>(v);
    }
    return first + 4;
}

// Keeps the steps sorted with one step per time, which mode_at in the I2C model needs because it
// stops at the first later step. A replacement needs no free slot, so it works on a full list too.
int add_mode_step(RemoteI2cSetup &i2c, const DisplayModeStep &step) {
    int i = 0;
    // A step at the same time as an earlier one (the start's default) replaces it.
    while (i < i2c.mode_count && i2c.modes[i].at_us < step.at_us) ++i;
    if (i < i2c.mode_count && i2c.modes[i].at_us == step.at_us) {
        i2c.modes[i] = step;
        return 0;
    }
    if (i2c.mode_count == SCENARIO_MAX_MODE_STEPS) return -1;
    for (int k = i2c.mode_count; k > i; --k) i2c.modes[k] = i2c.modes[k - 1];
    i2c.modes[i] = step;
    ++i2c.mode_count;
    return 0;
}

// "[for D] [times K]" from word `next` into `w`; false on anything else.
bool parse_window_tail(const Line &l, int next, int64_t at, bool allow_times, HwWindow &w) {
    // Accepts both parts in either order, and nothing at all is fine as well. The 'times' branch
    // is empty because parse_int has already written w.times; with allow_times false the word is
    // refused.
    while (next < l.count) {
        if (next + 1 >= l.count) return false;
        int64_t d = 0;
        if (is(l.words[next], "for") && parse_duration_us(l.words[next + 1], d) == 0)
            w.until_us = at + d;
        else if (allow_times && is(l.words[next], "times") &&
                 parse_int(l.words[next + 1], 1, 1000000, w.times)) {
        } else
            return false;
        next += 2;
    }
    return true;
}

// "adc noise COUNTS", "display_mode MODE", "pwm export busy|fail ERRNO".
int parse_goggle_knob(const Line &l, Scenario &out, char *err, int err_size, int no) {
    const char *key = l.words[0];
    if (is(key, "adc")) {
        if (l.count == 3 && is(l.words[1], "noise") &&
            parse_int(l.words[2], 0, 50, out.adc.noise_counts))
            return 0;
        return fail(err, err_size, no, "expected 'adc noise COUNTS'", nullptr);
    }
    if (is(key, "display_mode")) {
        // No time is set on this step, unlike the 'at' form in parse_goggle_event: it gives the
        // mode the run begins with.
        DisplayModeStep m{};
        if (parse_display_mode(l, 1, m) != l.count)
            return fail(err, err_size, no,
                        "expected 'display_mode NORMAL|HDMI|AV|unknown' or 'display_mode regs "
                        "B7 AD AC'",
                        nullptr);
        add_mode_step(out.i2c, m);
        return 0;
    }
    // pwm
    if (l.count == 3 && is(l.words[1], "export") && is(l.words[2], "busy")) {
        out.pwm.export_state = PwmExport::busy;
        return 0;
    }
    // The errno is stored inside the condition, so an unknown name fails the test and falls
    // through to the message below.
    if (l.count == 4 && is(l.words[1], "export") && is(l.words[2], "fail") &&
        (out.pwm.export_errno = errno_from_name(l.words[3])) > 0) {
        out.pwm.export_state = PwmExport::fail;
        return 0;
    }
    return fail(err, err_size, no, "expected 'pwm export busy' or 'pwm export fail ERRNO'",
                nullptr);
}

// "at T pwm fail period|duty_cycle|enable|any ERRNO [times K]", from the device word.
int parse_pwm_fault(const Line &l, int first, int64_t at, PwmSetup &pwm, char *err, int err_size,
                    int no) {
    // The index is what gets stored: 0 period, 1 duty_cycle, 2 enable, 3 any. The order is
    // therefore part of the meaning of PwmFault::file.
    const char *const files[] = {"period", "duty_cycle", "enable", "any"};
    PwmFault f{at, -1, 0, -1};
    for (int i = 0; i < 4; ++i)
        if (first + 2 < l.count && is(l.words[first + 2], files[i])) f.file = i;
    // A file index of 0 or more proves that the word at first + 2 exists, so the word before it
    // can be read without its own check.
    bool ok = f.file >= 0 && is(l.words[first + 1], "fail") && first + 3 < l.count &&
              (f.err = errno_from_name(l.words[first + 3])) > 0;
    // Counted from the device word: 'pwm fail enable EIO' is 4 words and 'times K' makes it 6. Any
    // other length is refused.
    if (ok && l.count == first + 6)
        ok = is(l.words[first + 4], "times") && parse_int(l.words[first + 5], 1, 1000000, f.times);
    else
        ok = ok && l.count == first + 4;
    if (!ok)
        return fail(err, err_size, no,
                    "expected 'at T pwm fail period|duty_cycle|enable|any ERRNO [times K]'",
                    nullptr);
    if (pwm.fault_count == SCENARIO_MAX_PWM_FAULTS)
        return fail(err, err_size, no, "too many pwm faults", nullptr);
    pwm.faults[pwm.fault_count++] = f;
    return 0;
}

// "at T key ...", "at T adc ...", "at T display_mode ...", "at T i2c fail ...": the words from
// `first` (the device word) on.
int parse_goggle_event(const Line &l, int first, int64_t at, Scenario &out, char *err, int err_size,
                       int no) {
    // The device word chooses the block. The i2c form has no test of its own and takes whatever is
    // left, so this must only be called with words that is_goggle_event accepts.
    const char *dev = l.words[first];
    const char *what = first + 1 < l.count ? l.words[first + 1] : "";
    const char *arg = first + 2 < l.count ? l.words[first + 2] : "";
    if (is(dev, "key")) {
        const int code = find_key(arg);
        // Built before the key is known to be valid, so an unknown key gets 0 mV instead of an
        // index of -1 into the table. The branches that press a key test code before they store
        // this step.
        LadderStep down{at, code >= 0 ? LADDER_MV[code] : 0, code};
        const LadderStep up{at, 0, KEY_UP_CODE};
        bool ok = false;
        if (is(what, "press")) {
            ok = code >= 0 && l.count == first + 3 && add_ladder_step(out.adc, down) == 0;
        } else if (is(what, "release")) {
            // The key may be named for the reader's sake, but it must be a real one; the stored
            // step is the same for every key.
            ok = (l.count == first + 2 || (l.count == first + 3 && code >= 0)) &&
                 add_ladder_step(out.adc, up) == 0;
        } else if (is(what, "hold")) {
            // A hold becomes two steps. 'at 1s key hold UP 200ms' stores 800 mV at 1000000 and 0
            // mV at 1200000.
            int64_t d = 0;
            LadderStep later = up;
            ok = code >= 0 && l.count == first + 4 &&
                 parse_duration_us(l.words[first + 3], d) == 0 && d > 0;
            later.at_us = at + d;
            ok = ok && add_ladder_step(out.adc, down) == 0 && add_ladder_step(out.adc, later) == 0;
        }
        if (!ok)
            return fail(err, err_size, no,
                        "expected 'key press KEY', 'key release [KEY]' or 'key hold KEY T' "
                        "(KEY: UP, DOWN, MIDDLE, PLAY or 0..7; at most 20000 steps)",
                        nullptr);
        return 0;
    }
    if (is(dev, "adc")) {
        if (is(what, "level")) {
            // The code of -1 records that this voltage was given directly and not through a key.
            LadderStep s{at, 0, -1};
            if (l.count == first + 3 && parse_int(arg, 0, 2000, s.mv) &&
                add_ladder_step(out.adc, s) == 0)
                return 0;
            return fail(err, err_size, no, "expected 'adc level MV' (0..2000)", nullptr);
        }
        HwWindow w{at, -1, -1, 0, I2cFaultKind::any};
        // Discard windows take 'for' but not 'times', hence the false.
        if (is(what, "discard") && parse_window_tail(l, first + 2, at, false, w)) {
            if (out.adc.discard_count == SCENARIO_MAX_HW_WINDOWS)
                return fail(err, err_size, no, "too many adc discard windows", nullptr);
            out.adc.discards[out.adc.discard_count++] = w;
            return 0;
        }
        return fail(err, err_size, no, "expected 'adc level MV' or 'adc discard [for T]'", nullptr);
    }
    if (is(dev, "display_mode")) {
        DisplayModeStep m{};
        m.at_us = at;
        if (parse_display_mode(l, first + 1, m) != l.count || add_mode_step(out.i2c, m) != 0)
            return fail(err, err_size, no, "bad display mode change", nullptr);
        return 0;
    }
    if (is(dev, "pwm")) return parse_pwm_fault(l, first, at, out.pwm, err, err_size, no);
    // i2c fail KIND ERRNO [for D] [times K]
    const struct {
        const char *name;
        I2cFaultKind kind;
    } kinds[] = {{"setup", I2cFaultKind::setup},
                 {"write", I2cFaultKind::write},
                 {"read", I2cFaultKind::read},
                 {"any", I2cFaultKind::any}};
    // Without a tail the fault starts at T and neither ends nor runs out: take_fault reads the
    // first -1 as no end time and the second as no limit on uses.
    HwWindow w{at, -1, -1, 0, I2cFaultKind::any};
    bool ok = false;
    for (const auto &k : kinds)
        if (is(arg, k.name)) {
            w.kind = k.kind;
            ok = true;
        }
    // The checks run left to right: the errno word is read only after its index is known to be
    // inside the line, and the tail is parsed only after a valid errno.
    ok = ok && is(what, "fail") && first + 3 < l.count &&
         (w.err = errno_from_name(l.words[first + 3])) > 0 &&
         parse_window_tail(l, first + 4, at, true, w);
    if (!ok)
        return fail(err, err_size, no,
                    "expected 'i2c fail setup|write|read|any ERRNO [for T] [times K]'", nullptr);
    if (out.i2c.fault_count == SCENARIO_MAX_HW_WINDOWS)
        return fail(err, err_size, no, "too many i2c faults", nullptr);
    out.i2c.faults[out.i2c.fault_count++] = w;
    return 0;
}

// The device words that may follow 'at T'. A word added here without its own block in
// parse_goggle_event would be read there as an i2c fault.
bool is_goggle_event(const char *word) {
    return is(word, "key") || is(word, "adc") || is(word, "display_mode") || is(word, "i2c") ||
           is(word, "pwm");
}

// The words that may start a line without a time; 'key' and 'i2c' exist only as timed events.
// parse_goggle_knob takes anything but 'adc' and 'display_mode' as 'pwm'.
bool is_goggle_knob(const char *word) {
    return is(word, "adc") || is(word, "display_mode") || is(word, "pwm");
}

// "at call K signal SIG [main | worker | thread N] [after]".
int parse_call_signal(const Line &l, CallSetup &calls, char *err, int err_size, int no) {
    CallSignal s{};
    // Works on a copy so that a final 'after' can be cut off, which lets parse_thread's result be
    // compared with the remaining count.
    Line rest = l;
    // The shortest line with 'after' is 'at call 3 signal SIGTERM after', 6 words, so the test for
    // more than 5 keeps it from being taken for a required word.
    s.after = rest.count > 5 && is(rest.words[rest.count - 1], "after");
    if (s.after) --rest.count;
    if (rest.count < 5 || !parse_int(rest.words[2], 1, INT32_MAX, s.call) ||
        !is(rest.words[3], "signal"))
        return fail(err, err_size, no,
                    "expected 'at call K signal SIG [main|worker|thread N] [after]'", nullptr);
    s.signo = find_signal(rest.words[4]);
    if (s.signo < 0) return fail(err, err_size, no, "unknown signal", rest.words[4]);
    if (parse_thread(rest, 5, s.thread) != rest.count || s.thread < 0)
        return fail(err, err_size, no, "bad thread name", nullptr);
    if (calls.signal_count == SCENARIO_MAX_CALL_SIGNALS)
        return fail(err, err_size, no, "too many call signals", nullptr);
    calls.signals[calls.signal_count++] = s;
    return 0;
}

// Expects at least one word; scenario_parse skips empty lines. Later lines overwrite simple
// settings made by earlier ones, and list entries add up.
int parse_line(const Line &l, Scenario &out, char *err, int err_size, int no) {
    const char *key = l.words[0];
    if (is(key, "clock")) {
        if (l.count == 2 && is(l.words[1], "virtual")) {
            // The signal branch below refuses a process signal unless the clock is already real
            // time. This loop covers the other order, a switch back to virtual time after such a
            // signal was stored.
            for (int i = 0; i < out.event_count; ++i)
                if (out.events[i].kind == EventKind::signal &&
                    out.events[i].thread == SIGNAL_TO_PROCESS)
                    return fail(err, err_size, no, "a signal to the process needs 'clock realtime'",
                                nullptr);
            out.clock = ClockMode::virtual_time;
        } else if (l.count == 2 && is(l.words[1], "realtime"))
            out.clock = ClockMode::real_time;
        else
            return fail(err, err_size, no, "clock takes 'virtual' or 'realtime'", nullptr);
        return 0;
    }
    if (is(key, "clock_start") || is(key, "duration")) {
        int64_t v = 0;
        if (l.count != 2 || parse_duration_us(l.words[1], v) != 0)
            return fail(err, err_size, no,
                        "expected one time with its unit (10s, 250ms, 100us; or 0)", key);
        (is(key, "duration") ? out.duration_us : out.clock_start_us) = v;
        return 0;
    }
    if (is(key, "device")) {
        // A device is looked up only when a third word exists, so the code below can read words[2]
        // once d is valid.
        const int d = l.count >= 3 ? find_device(l.words[1]) : -1;
        if (d < 0) return fail(err, err_size, no, "unknown device", l.count > 1 ? l.words[1] : "");
        if (l.count == 3 && is(l.words[2], "absent"))
            out.devices[d].present = false;
        else if (l.count == 3 && is(l.words[2], "present"))
            out.devices[d].present = true;
        else
            return fail(err, err_size, no, "unknown device setting", l.words[2]);
        return 0;
    }
    if (is(key, "fail")) {
        if (l.count == 2 && is(l.words[1], "pthread_create")) {
            out.fail_thread_create = true;
            return 0;
        }
        return fail(err, err_size, no, "unknown fault", l.count > 1 ? l.words[1] : "");
    }
    // Must come before the general 'at' branch, which would try to read 'call' as a time and
    // refuse it.
    if (is(key, "at") && l.count > 1 && is(l.words[1], "call"))
        return parse_call_signal(l, out.calls, err, err_size, no);
    if (is(key, "trace")) {
        if (l.count != 2 || !is(l.words[1], "calls"))
            return fail(err, err_size, no, "expected 'trace calls'", nullptr);
        out.calls.trace = true;
        return 0;
    }
    if (is(key, "at")) {
        // Only signals and screenshots reach add_event at the end of this branch. The other
        // actions return from their own handler, which uses ev just for its time.
        ScenarioEvent ev{};
        if (l.count < 3 || parse_duration_us(l.words[1], ev.at_us) != 0)
            return fail(err, err_size, no,
                        "'at' needs a time with its unit (10s, 250ms, 100us; or 0) and an action",
                        nullptr);
        if (is(l.words[2], "signal")) {
            ev.kind = EventKind::signal;
            ev.signo = l.count > 3 ? find_signal(l.words[3]) : -1;
            if (ev.signo < 0)
                return fail(err, err_size, no, "unknown signal", l.count > 3 ? l.words[3] : "");
            if (parse_thread(l, 4, ev.thread) != l.count)
                return fail(err, err_size, no, "bad thread name", nullptr);
            // One thread at a time cannot stage the kernel's choice of a thread.
            if (ev.thread == SIGNAL_TO_PROCESS && out.clock != ClockMode::real_time)
                return fail(err, err_size, no,
                            "a signal to the process needs 'clock realtime' first", nullptr);
        } else if (is(l.words[2], "baseband")) {
            return parse_baseband_fault(l, 3, ev.at_us, out.baseband, err, err_size, no);
        } else if (is(l.words[2], "fb0")) {
            return parse_fb_event(l, ev.at_us, out, err, err_size, no);
        } else if (is(l.words[2], "crash")) {
            return parse_crash(l, ev.at_us, out.calls, err, err_size, no);
        } else if (is(l.words[2], "screenshot")) {
            ev.kind = EventKind::screenshot;
            ev.thread = -1;
            // Stays -1 when the line names no page.
            ev.page = -1;
            ev.line = no;
            const bool ok =
                (l.count == 4 || (l.count == 6 && is(l.words[4], "page") &&
                                  parse_int(l.words[5], 0, SCENARIO_FB_PAGES - 1, ev.page))) &&
                good_shot_name(l.words[3]);
            if (!ok)
                return fail(err, err_size, no,
                            "expected 'at T screenshot NAME [page P]' (NAME: [A-Za-z0-9._-], P "
                            "0..2)",
                            nullptr);
            std::memcpy(ev.name, l.words[3], std::strlen(l.words[3]) + 1);
        } else if (is_goggle_event(l.words[2])) {
            return parse_goggle_event(l, 2, ev.at_us, out, err, err_size, no);
        } else {
            return fail(err, err_size, no, "unknown action", l.words[2]);
        }
        if (add_event(out, ev) != 0) return fail(err, err_size, no, "too many events", nullptr);
        return 0;
    }
    if (is(key, "baseband")) return parse_baseband_knob(l, out.baseband, err, err_size, no);
    if (is(key, "field")) return parse_field(l, out.field, err, err_size, no);
    if (is(key, "fb0")) return parse_fb(l, out.fb, err, err_size, no);
    if (is_goggle_knob(key)) return parse_goggle_knob(l, out, err, err_size, no);
    if (is(key, "rss_every") || is(key, "alloc_every")) {
        int64_t v = 0;
        // These are intervals, so 0 is refused although parse_duration_us accepts it.
        if (l.count != 2 || parse_duration_us(l.words[1], v) != 0 || v <= 0)
            return fail(err, err_size, no, "expected one time value above 0", key);
        (is(key, "rss_every") ? out.meters.rss_every_us : out.meters.alloc_every_us) = v;
        return 0;
    }
    return fail(err, err_size, no, "unknown directive", key);
}

} // namespace

// Marks every device as present; the other fields are what a default-constructed Scenario holds.
// 'device NAME absent' lines then switch single devices off.
Scenario scenario_default() {
    Scenario s;
    for (DeviceSetup &d : s.devices) d.present = true;
    return s;
}

// Indexes the table without a check, so id must be a real device and not DeviceId::count.
const char *device_name(DeviceId id) {
    return DEVICE_NAMES[static_cast<int>(id)];
}

// Gives a printable string even for a number outside the table, so the result can go straight into
// a format.
const char *signal_name(int signo) {
    for (const SignalName &s : SIGNALS)
        if (s.signo == signo) return s.name;
    return "SIG?";
}

const char *crash_name(CrashKind kind) {
    for (const auto &k : CRASHES)
        if (k.kind == kind) return k.name;
    return "crash?";
}

// Returns 0, or -1 with out unchanged. The fraction is kept as an integer and its power of ten:
// '2.5ms' gives whole 2, frac 5, frac_div 10 and unit 1000, so out is 2 * 1000 + 5 * (1000 / 10) =
// 2500.
int parse_duration_us(const char *text, int64_t &out) {
    // Whole and fractional parts read by hand: exact, and no locale or double rounding.
    const char *p = text;
    int64_t whole = 0;
    int64_t frac = 0;
    int64_t frac_div = 1;
    bool digits = false;
    while (*p >= '0' && *p <= '9') {
        if (whole > 1000000000000LL) return -1;
        whole = whole * 10 + (*p++ - '0');
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            // Six fraction digits of a second already reach one microsecond, so further digits may
            // only be zeros, and they are skipped without being added.
            if (frac_div == 1000000) {
                if (*p != '0') return -1; // finer than 1 µs
            } else {
                frac = frac * 10 + (*p - '0');
                frac_div *= 10;
            }
            ++p;
            digits = true;
        }
    }
    // Refuses text with no number in front of the unit, such as 'ms' or a lone '.'.
    if (!digits) return -1;
    int64_t unit = 1;
    if (is(p, "s"))
        unit = 1000000;
    else if (is(p, "ms"))
        unit = 1000;
    else if (is(p, "us") || (*p == '\0' && whole == 0 && frac == 0))
        unit = 1; // 0 needs no unit; any other bare number would be a guess at one
    else
        return -1;
    // The division must come out even or the value has a part below one microsecond. For '1.5us',
    // 1 / 10 is 0 in integers and 0 * 10 is not 1, so it is refused. A fraction of zero skips the
    // test, and '2.0us' is accepted.
    if (frac != 0 && (unit / frac_div) * frac_div != unit) return -1; // finer than 1 µs
    out = whole * unit + frac * (unit / frac_div);
    return 0;
}

int errno_from_name(const char *name) {
    for (const ErrnoName &e : ERRNOS)
        if (is(name, e.name)) return e.value;
    return -1;
}

// Returns 0, or -1 with the message in err. Lines before the bad one have already changed out by
// then, so after a failure it holds a partly applied scenario.
int scenario_parse(const char *text, Scenario &out, char *err, int err_size) {
    int no = 0;
    const char *p = text;
    while (*p) {
        const char *end = std::strchr(p, '\n');
        // The last line may end with the text instead of a newline.
        if (!end) end = p + std::strlen(p);
        // Blank and comment lines are counted too, so the number in a message is the line's place
        // in the text.
        ++no;
        Line l;
        if (!split_line(p, end, l)) return fail(err, err_size, no, "line too long", nullptr);
        if (l.count > 0 && parse_line(l, out, err, err_size, no) != 0) return -1;
        // Steps over a newline but stays on the terminator, which ends the loop.
        p = *end ? end + 1 : end;
    }
    // Runs after the loop because the resolution may be set on a line below the scribble it
    // limits.
    return check_scribbles(out, err, err_size);
}

} // namespace emu
