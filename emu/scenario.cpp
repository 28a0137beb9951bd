#include "emu/scenario.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace emu {
namespace {

const char *const DEVICE_NAMES[] = {"fb0", "baseband", "remote_i2c", "mem", "pwm"};

struct SignalName {
    const char *name;
    int signo;
};
const SignalName SIGNALS[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT},   {"SIGHUP", SIGHUP},
                              {"SIGKILL", SIGKILL}, {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},
                              {"SIGQUIT", SIGQUIT}, {"SIGPIPE", SIGPIPE}};

constexpr int MAX_WORDS = 8;
constexpr int WORD_SIZE = 64;

struct Line {
    char words[MAX_WORDS][WORD_SIZE];
    int count;
};

// Splits one line into blank-separated words; '#' starts a comment.
bool split_line(const char *begin, const char *end, Line &line) {
    line.count = 0;
    const char *p = begin;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
        if (p >= end || *p == '#') break;
        const char *w = p;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '#') ++p;
        const long n = p - w;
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
    if (is(l.words[first], "thread") && first + 1 < l.count) {
        int n = 0;
        char tail = 0;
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

int parse_line(const Line &l, Scenario &out, char *err, int err_size, int no) {
    const char *key = l.words[0];
    if (is(key, "clock")) {
        if (l.count == 2 && is(l.words[1], "virtual"))
            out.clock = ClockMode::virtual_time;
        else if (l.count == 2 && is(l.words[1], "realtime"))
            out.clock = ClockMode::real_time;
        else
            return fail(err, err_size, no, "clock takes 'virtual' or 'realtime'", nullptr);
        return 0;
    }
    if (is(key, "clock_start") || is(key, "duration")) {
        int64_t v = 0;
        if (l.count != 2 || parse_duration_us(l.words[1], v) != 0)
            return fail(err, err_size, no, "expected one time value", key);
        (is(key, "duration") ? out.duration_us : out.clock_start_us) = v;
        return 0;
    }
    if (is(key, "device")) {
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
    if (is(key, "at")) {
        ScenarioEvent ev{};
        if (l.count < 3 || parse_duration_us(l.words[1], ev.at_us) != 0)
            return fail(err, err_size, no, "'at' needs a time and an action", nullptr);
        if (is(l.words[2], "signal")) {
            ev.kind = EventKind::signal;
            ev.signo = l.count > 3 ? find_signal(l.words[3]) : -1;
            if (ev.signo < 0)
                return fail(err, err_size, no, "unknown signal", l.count > 3 ? l.words[3] : "");
            if (parse_thread(l, 4, ev.thread) != l.count)
                return fail(err, err_size, no, "bad thread name", nullptr);
        } else {
            return fail(err, err_size, no, "unknown action", l.words[2]);
        }
        if (add_event(out, ev) != 0) return fail(err, err_size, no, "too many events", nullptr);
        return 0;
    }
    return fail(err, err_size, no, "unknown directive", key);
}

} // namespace

Scenario scenario_default() {
    Scenario s;
    for (DeviceSetup &d : s.devices) d.present = true;
    return s;
}

const char *device_name(DeviceId id) {
    return DEVICE_NAMES[static_cast<int>(id)];
}

const char *signal_name(int signo) {
    for (const SignalName &s : SIGNALS)
        if (s.signo == signo) return s.name;
    return "SIG?";
}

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
    if (!digits) return -1;
    int64_t unit = 1;
    if (is(p, "s"))
        unit = 1000000;
    else if (is(p, "ms"))
        unit = 1000;
    else if (is(p, "us") || *p == '\0')
        unit = 1;
    else
        return -1;
    if (frac != 0 && (unit / frac_div) * frac_div != unit) return -1; // finer than 1 µs
    out = whole * unit + frac * (unit / frac_div);
    return 0;
}

int scenario_parse(const char *text, Scenario &out, char *err, int err_size) {
    int no = 0;
    const char *p = text;
    while (*p) {
        const char *end = std::strchr(p, '\n');
        if (!end) end = p + std::strlen(p);
        ++no;
        Line l;
        if (!split_line(p, end, l)) return fail(err, err_size, no, "line too long", nullptr);
        if (l.count > 0 && parse_line(l, out, err, err_size, no) != 0) return -1;
        p = *end ? end + 1 : end;
    }
    return 0;
}

} // namespace emu
