// The sweep worker's outcomes replayed from the emulator's log of baseband exchanges: every
// exchange the baseband answered decides, by the worker's rules, which "radio:" line must
// follow it, which counter goes up, what status is published and which command time reaches
// max_rpc. The replay walks the log in order and checks each "radio:" and "stats:" line the
// program wrote against what the exchanges before it call for.
#pragma once

#include "emu/harness.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace storm {

// The error numbers the scenario can inject, as Linux numbers them (ARM and x86 alike).
inline int errno_number(const std::string &name) {
    // A name outside this table gives -1, so the line the replay then expects says "errno -1".
    static const std::map<std::string, int> numbers = {
        {"EPERM", 1},   {"EINTR", 4},   {"EIO", 5},     {"ENXIO", 6},
        {"EAGAIN", 11}, {"ENOMEM", 12}, {"EFAULT", 14}, {"EBUSY", 16},
        {"ENODEV", 19}, {"EINVAL", 22}, {"EPROTO", 71}, {"ETIMEDOUT", 110}};
    const auto it = numbers.find(name);
    return it == numbers.end() ? -1 : it->second;
}

// One baseband exchange as the emulator logged it.
struct Exchange {
    // Each field keeps its default unless the log text supplies it, so a failed exchange carries
    // no state, count or code.
    std::string sub; // STATUS, LIVE_TABLE, TRIGGER, RESULT
    bool failed = false;
    std::string err;      // errno name of a failed exchange
    int64_t slow_us = -1; // the time a `slow` fault gave it
    int state = 0, rssi = 0;
    int count = 0;
    bool refused = false, scenario_refusal = false, never_starts = false;
    unsigned code = 0;
    std::vector<int> levels;
};

// Returns false for an event that is not a baseband exchange or has no " -> " reply. An unfamiliar
// request name still returns true, so that RadioReplay can report it.
inline bool parse_exchange(const emu::Event &e, Exchange &x) {
    if (e.kind != "ioctl" || e.text.rfind("baseband fd ", 0) != 0) return false;
    const std::string &t = e.text;
    // The prefix "baseband fd " is 12 characters long, so the search starts at the descriptor
    // number and the request name begins after the next space. In "baseband fd 5 STATUS -> 0 state
    // 1 rssi 0" that space is at 13 and the name starts at 14.
    const size_t sub_at = t.find(' ', 12) + 1;
    x.sub = t.substr(sub_at, t.find(' ', sub_at) - sub_at);
    const size_t arrow = t.find(" -> ");
    if (arrow == std::string::npos) return false;
    const std::string rest = t.substr(arrow + 4);
    const size_t slow = t.find("(slow ");
    // Read before the failure check below, because a failed exchange can be slow too and its time
    // may count towards max_rpc.
    if (slow != std::string::npos) x.slow_us = std::stoll(t.substr(slow + 6));
    // Success is a lone "0" or "0" followed by a space. Anything else is a failure whose first
    // word is the errno name, so "EIO (slow 5000)" gives "EIO".
    if (rest.rfind("0", 0) != 0 || (rest.size() > 1 && rest[1] != ' ')) {
        x.failed = true;
        x.err = rest.substr(0, rest.find(' '));
        return true;
    }
    if (x.sub == "STATUS") {
        std::sscanf(rest.c_str(), "0 state %d rssi %d", &x.state, &x.rssi);
    } else if (x.sub == "LIVE_TABLE") {
        std::sscanf(rest.c_str(), "0 count %d", &x.count);
    } else if (x.sub == "TRIGGER") {
        std::sscanf(rest.c_str(), "0 result %u", &x.code);
        x.refused = rest.find(" refused ") != std::string::npos;
        x.scenario_refusal = rest.find("refused (scenario)") != std::string::npos;
        x.never_starts = rest.find("never starts") != std::string::npos;
    } else if (x.sub == "RESULT") {
        std::sscanf(rest.c_str(), "0 result %u n %d", &x.code, &x.count);
        const size_t lv = rest.find(" levels");
        if (lv != std::string::npos) {
            const char *p = rest.c_str() + lv + 7;
            int v = 0;
            int used = 0;
            // %n stores how many characters were consumed and is not counted in sscanf's result,
            // so 1 means one more level was read. For " -90 -85" the first pass reads -90 and
            // moves on by 4; the loop stops at the end or at the first text that is no number.
            while (std::sscanf(p, " %d%n", &v, &used) == 1) {
                x.levels.push_back(v);
                p += used;
            }
        }
    }
    return true;
}

// What the statistics line says.
struct StatsLine {
    unsigned sweeps = 0;
    int timeouts = 0, errors = 0, status = 0, state = 0, max_rpc = 0, level = 0;
};

// Succeeds only if all ten numbers are read. The frame figures are parsed just to reach the level
// and are then dropped.
inline bool parse_stats(const std::string &line, StatsLine &s) {
    unsigned frames = 0;
    long avg = 0, max = 0;
    return std::sscanf(line.c_str(),
                       "stats: sweeps %u (timeouts %d errors %d) status %d state %d max_rpc %d "
                       "ms | frames %u avg %ld max %ld ms | level %d dBm",
                       &s.sweeps, &s.timeouts, &s.errors, &s.status, &s.state, &s.max_rpc, &frames,
                       &avg, &max, &s.level) == 10;
}

// Faults as the log shows them taking effect, and the lines that reported them.
struct FaultTally {
    // Keyed by the same kind words as reported wherever a fault calls for a line, so the two can
    // be compared. Kinds such as "link active" or "slow STATUS" appear only here, as no line
    // answers them.
    std::map<std::string, int> injected;
    std::map<std::string, int> reported;
    std::string describe() const {
        std::string out = "injected:";
        for (const auto &[kind, n] : injected) out += " " + kind + " " + std::to_string(n) + ",";
        out += " reported:";
        for (const auto &[kind, n] : reported) out += " " + kind + " " + std::to_string(n) + ",";
        return out;
    }
};

// A state machine driven by log order. Exchanges move phase_ and the expected counters, and where
// the worker must speak they leave one owed line in want_, which the next "radio:" line has to
// match. Giving up on a sweep and declaring STUCK come from elapsed time, not from an exchange, so
// radio_line() makes those moves. Events must be fed in log order, with finish() called last.
class RadioReplay {
  public:
    RadioReplay(int points, int64_t latency_us) : n_(points), latency_us_(latency_us) {}

    // Feed every event of the log in order; problems() lists what did not add up.
    void on_event(const emu::Event &e) {
        Exchange x;
        if (parse_exchange(e, x)) {
            exchange(e.t_us, x);
        } else if (e.kind == "stderr" && e.text.rfind("radio: ", 0) == 0) {
            radio_line(e.t_us, e.text);
        } else if (e.kind == "stderr" && e.text.rfind("stats: ", 0) == 0) {
            stats_line(e.t_us, e.text);
        }
    }

    // At the end of the log nothing may still be owed.
    void finish() {
        if (!want_.empty()) problem(last_t_, "the run ended before \"" + want_ + "\"");
    }

    const std::vector<std::string> &problems() const { return problems_; }
    const FaultTally &tally() const { return tally_; }
    int stats_lines() const { return stats_seen_; }
    unsigned sweeps() const { return sweeps_; }
    int status() const { return status_; }
    bool stuck() const { return phase_ == Phase::stuck; }

  private:
    // Names what may come next. A good sweep goes cycle (STATUS), live_due (LIVE_TABLE),
    // trigger_due (TRIGGER), waiting (LIVE_TABLE polls), result_due (RESULT) and back to cycle.
    // The watch phase polls on after a started sweep was given up, and nothing leaves stuck.
    enum class Phase { cycle, live_due, trigger_due, waiting, result_due, watch, stuck };

    void problem(int64_t t, const std::string &what) {
        // Capped at 20, since one divergence can set off many more; the list's size is therefore
        // not a full count.
        if (problems_.size() < 20) problems_.push_back("at " + std::to_string(t) + " us: " + what);
    }
    void raise_rpc(int64_t us) {
        // Whole milliseconds, rounded down: 1999 us counts as 1. The maximum never falls.
        if (us / 1000 > max_rpc_) max_rpc_ = static_cast<int>(us / 1000);
    }
    void owe(int64_t t, const std::string &line, const std::string &kind) {
        // Only one line can be owed at a time. A second debt reports the first as missing and
        // replaces it.
        if (!want_.empty()) problem(t, "still owed \"" + want_ + "\"");
        want_ = line;
        want_kind_ = kind;
    }
    // The rest of a failed or refused step: an error counted, status 4, a new cycle.
    void error_step(int64_t t, int64_t dur, const std::string &line, const std::string &kind) {
        owe(t, line, kind);
        ++errors_;
        raise_rpc(dur);
        status_ = 4;
        phase_ = Phase::cycle;
    }

    void exchange(int64_t t, const Exchange &x) {
        last_t_ = t;
        if (!want_.empty()) problem(t, x.sub + " exchange while \"" + want_ + "\" was owed");
        // The log gives a time only for a slowed exchange; the others are taken to last the
        // configured latency.
        const int64_t dur = x.slow_us >= 0 ? x.slow_us : latency_us_;
        if (x.slow_us >= 0) ++tally_.injected["slow " + x.sub];
        const std::string errno_text =
            x.failed ? std::to_string(errno_number(x.err)) : std::string("0");
        if (x.failed) {
            // The same request is the opening table query or a poll depending on the phase, so
            // this must be decided before the branches below change phase_.
            const bool poll =
                x.sub == "LIVE_TABLE" && (phase_ == Phase::waiting || phase_ == Phase::watch);
            ++tally_.injected[poll ? (phase_ == Phase::watch ? "fail poll (watch)" : "fail poll")
                                   : "fail " + x.sub];
        }
        if (phase_ == Phase::stuck) {
            problem(t, "an exchange after the STUCK line");
            return;
        }
        if (x.sub == "STATUS") {
            // Being out of turn is reported, but the exchange is still processed, so the replay
            // falls back into step with the log.
            if (phase_ != Phase::cycle) problem(t, "a status query in the middle of a cycle");
            if (x.failed) {
                error_step(t, dur, "radio: status ioctl failed (errno " + errno_text + ")",
                           "fail STATUS");
                return;
            }
            state_ = x.state;
            // Only state 1 with rssi 0 counts as an idle link. A busy link owes no line and counts
            // no error; the first two in a row leave the status alone and the third sets it to 3.
            // An idle answer resets the run, a failed query does not.
            if (x.state != 1 || x.rssi != 0) {
                ++tally_.injected["link active"];
                if (link_run_ >= 2)
                    status_ = 3;
                else
                    ++link_run_;
                phase_ = Phase::cycle;
                return;
            }
            link_run_ = 0;
            phase_ = Phase::live_due;
        } else if (x.sub == "LIVE_TABLE") {
            live(t, x, dur, errno_text);
        } else if (x.sub == "TRIGGER") {
            if (phase_ != Phase::trigger_due) problem(t, "a trigger out of turn");
            if (x.failed || x.refused) {
                if (x.refused)
                    ++tally_.injected[x.scenario_refusal ? "refuse TRIGGER" : "refused, link"];
                // Both cases expect "result 5" in the line, whatever code the reply carried; only
                // ret tells a failed call (-1) from a refusal (0).
                error_step(t, dur,
                           std::string("radio: trigger failed (ret ") + (x.failed ? "-1" : "0") +
                               ", result 5)",
                           x.failed ? "fail TRIGGER"
                                    : (x.scenario_refusal ? "refuse TRIGGER" : "refused, link"));
                return;
            }
            if (x.never_starts) ++tally_.injected["no_start"];
            // The logged time is taken as the end of the call, so the 4 s limit and the sweep
            // deadline run from its start: a trigger logged at 1005000 us that took 5000 us counts
            // from 1000000.
            t_trig_ = t - dur;
            // If the table was already full before the trigger, a full table cannot show that the
            // sweep began, so it is taken as started and the deadline in live() decides when it is
            // over.
            started_ = n_before_ == n_ ? 1 : 0;
            last_us_ = dur;
            phase_ = Phase::waiting;
        } else if (x.sub == "RESULT") {
            if (phase_ != Phase::result_due) problem(t, "a result query out of turn");
            // A result query ends the cycle whether its reply is good, bad or failed.
            phase_ = Phase::cycle;
            if (x.failed) {
                // Unlike error_step(), this leaves status_ as it was; the bad reply further down
                // does the same.
                owe(t, "radio: bad result (ret -1, result 6, n -1)", "fail RESULT");
                ++errors_;
                raise_rpc(dur);
                return;
            }
            // Good means code 0, exactly n_ points, and a level from -150 to 20 inclusive for each
            // of them. The size check comes before the indexing, so a reply listing too few levels
            // is bad and is not read past its end.
            bool good = x.code == 0 && x.count == n_;
            for (int i = 0; good && i < n_; ++i)
                good = i < static_cast<int>(x.levels.size()) &&
                       x.levels[static_cast<size_t>(i)] >= -150 &&
                       x.levels[static_cast<size_t>(i)] <= 20;
            raise_rpc(dur);
            if (good) {
                ++sweeps_;
                status_ = 1;
                return;
            }
            ++tally_.injected["bad result reply"];
            owe(t,
                "radio: bad result (ret 0, result " + std::to_string(x.code) + ", n " +
                    std::to_string(x.count) + ")",
                "bad result reply");
            ++errors_;
        } else {
            problem(t, "unknown exchange " + x.sub);
        }
    }

    void live(int64_t t, const Exchange &x, int64_t dur, const std::string &errno_text) {
        if (phase_ == Phase::live_due) {
            if (x.failed) {
                error_step(t, dur, "radio: live table ioctl failed (errno " + errno_text + ")",
                           "fail LIVE_TABLE");
                return;
            }
            n_before_ = x.count;
            phase_ = Phase::trigger_due;
        } else if (phase_ == Phase::waiting) {
            // Judged by when the poll began: one logged 4002000 us after the trigger that took
            // 5000 us began at 3997000 and is allowed.
            if (t - dur - t_trig_ >= 4000000) problem(t, "a poll after the 4 s give-up");
            last_us_ = dur;
            if (x.failed) {
                // A failed poll counts as a timeout, not an error, and gives the sweep up at once
                // without waiting for the 4 s.
                owe(t,
                    "radio: sweep not finished (started " + std::to_string(started_) + ", ret -1)",
                    "fail poll");
                ++timeouts_;
                raise_rpc(dur);
                status_ = 5;
                phase_ = Phase::cycle;
                return;
            }
            // With a table not full beforehand, reaching n_ marks the start and leaving n_ marks
            // the end. For n_ = 4 and counts 0, 4, 4, 0, the second poll sets started_ and the
            // fourth makes the result due.
            if (x.count == n_)
                started_ = 1;
            else if (started_ == 1 && n_before_ != n_)
                phase_ = Phase::result_due;
            // Used only when the table was full beforehand: 41 ms a point plus 180 ms, so 8 points
            // give 508000 us. The first successful poll logged at or after that makes the result
            // due.
            const int64_t deadline = 41000LL * n_ + 180000;
            if (phase_ == Phase::waiting && n_before_ == n_ && t - t_trig_ >= deadline)
                phase_ = Phase::result_due;
        } else if (phase_ == Phase::watch) {
            // Uncounted: a failed poll or a table that moves ends the watch with status 5.
            if (x.failed || x.count != n_) {
                // Tallied as reported here because no "radio:" line is owed for it.
                if (x.failed) ++tally_.reported["fail poll (watch)"];
                status_ = 5;
                phase_ = Phase::cycle;
            }
        } else {
            problem(t, "a live-table query out of turn");
        }
    }

    void radio_line(int64_t t, const std::string &line) {
        last_t_ = t;
        if (!seen_start_) {
            seen_start_ = true;
            // The first "radio:" line must be this one, and it is used up even if it differs. For
            // 8 points it announces 39 * 8 + 30 = 342 ms.
            const std::string want = "radio: " + std::to_string(n_) + " points, expected sweep ~" +
                                     std::to_string(39 * n_ + 30) + " ms";
            if (line != want) problem(t, "start line \"" + line + "\"");
            return;
        }
        if (!want_.empty()) {
            if (line != want_) problem(t, "\"" + line + "\" where \"" + want_ + "\" was owed");
            ++tally_.reported[want_kind_];
            // Cleared even on a mismatch, so one wrong line is reported once and not again at the
            // next exchange.
            want_.clear();
            return;
        }
        int started = -1;
        int ret = -1;
        // The give-up by time, with ret 0. The ret -1 form follows a failed poll and was already
        // matched above as an owed line.
        if (phase_ == Phase::waiting &&
            std::sscanf(line.c_str(), "radio: sweep not finished (started %d, ret %d)", &started,
                        &ret) == 2) {
            if (started != started_ || ret != 0) problem(t, "\"" + line + "\"");
            if (t - t_trig_ < 4000000) problem(t, "gave up on a sweep before 4 s");
            ++timeouts_;
            // The time of the latest poll, or of the trigger if no poll came. Earlier successful
            // polls do not count towards max_rpc.
            raise_rpc(last_us_);
            ++tally_.reported[started == 1 ? "not finished (started)"
                                           : "not finished (never started)"];
            // A sweep that started moves to the watch with status_ unchanged until the watch ends;
            // one that never started gets status 5 and a new cycle at once.
            if (started == 1) {
                phase_ = Phase::watch;
                watch_from_ = t;
            } else {
                status_ = 5;
                phase_ = Phase::cycle;
            }
            return;
        }
        if (phase_ == Phase::watch &&
            line == "radio: table never came back - STUCK, no further sweeps") {
            if (t - watch_from_ < 6000000) problem(t, "STUCK before 6 s of watching");
            status_ = 6;
            phase_ = Phase::stuck;
            ++tally_.reported["STUCK"];
            return;
        }
        problem(t, "unexpected \"" + line + "\"");
    }

    void stats_line(int64_t t, const std::string &line) {
        ++stats_seen_;
        StatsLine s;
        if (!parse_stats(line, s)) {
            problem(t, "unreadable \"" + line + "\"");
            return;
        }
        // Built in StatsLine's field order. The replay has no level of its own to expect, so it
        // copies the line's and leaves it out of the comparison.
        const StatsLine want{sweeps_, timeouts_, errors_, status_, state_, max_rpc_, s.level};
        if (s.sweeps != want.sweeps || s.timeouts != want.timeouts || s.errors != want.errors ||
            s.status != want.status || s.state != want.state || s.max_rpc != want.max_rpc) {
            char buf[200];
            std::snprintf(
                buf, sizeof buf, "sweeps %u (timeouts %d errors %d) status %d state %d max_rpc %d",
                want.sweeps, want.timeouts, want.errors, want.status, want.state, want.max_rpc);
            problem(t, "\"" + line + "\" where the exchanges give " + buf);
        }
    }

    const int n_;
    const int64_t latency_us_;
    Phase phase_ = Phase::cycle;
    unsigned sweeps_ = 0;
    // state_ starts at 1, so a "stats:" line before the first answered STATUS must show state 1
    // and zero for the other figures compared.
    int timeouts_ = 0, errors_ = 0, status_ = 0, state_ = 1, max_rpc_ = 0, link_run_ = 0;
    int n_before_ = 0, started_ = 0;
    int64_t t_trig_ = 0, watch_from_ = 0, last_us_ = 0, last_t_ = 0;
    bool seen_start_ = false;
    // An empty want_ means nothing is owed; want_kind_ matters only while want_ is set.
    std::string want_, want_kind_;
    int stats_seen_ = 0;
    FaultTally tally_;
    std::vector<std::string> problems_;
};

} // namespace storm
