// Reading the goggles' buttons, display gate and PWM output back out of a run's event log and
// standard error, for the whole-program tests.
#pragma once

#include "emu/harness.h"

#include <cstdio>
#include <string>
#include <vector>

namespace goggles {

// One write to a PWM file as the emulated sysfs logged it.
struct PwmWrite {
    int64_t t_us = 0;
    std::string file; // "export", "pwm7/period", ...
    std::string text; // exactly as written, without the quotes
    std::string result;
    bool on = false; // the channel's state after the write
    int hz = 0;      // while on
};

inline std::vector<PwmWrite> pwm_writes(const emu::RunResult &r) {
    std::vector<PwmWrite> out;
    for (const emu::Event &e : r.of("write")) {
        if (e.text.rfind("pwm ", 0) != 0) continue;
        PwmWrite w;
        w.t_us = e.t_us;
        const size_t q1 = e.text.find('"');
        const size_t q2 = e.text.find('"', q1 + 1);
        w.file = e.text.substr(4, q1 - 5);
        w.text = e.text.substr(q1 + 1, q2 - q1 - 1);
        const size_t arrow = e.text.find("-> ", q2);
        const size_t bar = e.text.find(" |", arrow);
        w.result = e.text.substr(arrow + 3,
                                 bar == std::string::npos ? std::string::npos : bar - arrow - 3);
        const size_t on = e.text.find(" on ", arrow);
        if (on != std::string::npos) {
            w.on = true;
            w.hz = std::stoi(e.text.substr(on + 4));
        }
        out.push_back(w);
    }
    return out;
}

// The PWM writes at or after `from_us`, as "file=text" (e.g. "pwm7/period=2500000").
inline std::vector<std::string> pwm_texts(const emu::RunResult &r, int64_t from_us = 0,
                                          int64_t until_us = INT64_MAX) {
    std::vector<std::string> out;
    for (const PwmWrite &w : pwm_writes(r))
        if (w.t_us >= from_us && w.t_us < until_us) out.push_back(w.file + "=" + w.text);
    return out;
}

struct Stats {
    int64_t t_us = 0;
    int status = -1;
    int level = 999;
};

inline std::vector<Stats> stats_of(const emu::RunResult &r) {
    std::vector<Stats> out;
    for (const emu::Event &e : r.of("stderr")) {
        Stats s;
        s.t_us = e.t_us;
        const size_t st = e.text.find(" status ");
        const size_t lv = e.text.find("| level ");
        if (e.text.rfind("stats: ", 0) != 0 || st == std::string::npos || lv == std::string::npos)
            continue;
        std::sscanf(e.text.c_str() + st, " status %d", &s.status);
        std::sscanf(e.text.c_str() + lv, "| level %d dBm", &s.level);
        out.push_back(s);
    }
    return out;
}

// The paths the program opened (or tried to), in order.
inline std::vector<std::string> opened_paths(const emu::RunResult &r) {
    std::vector<std::string> out;
    for (const emu::Event &e : r.of("open")) out.push_back(e.text.substr(0, e.text.find(' ')));
    return out;
}

inline emu::RunResult run(const std::string &scenario, double timeout_s = 60) {
    emu::RunOptions o;
    o.scenario = scenario;
    o.real_timeout_s = timeout_s;
    return emu::run_program(o);
}

} // namespace goggles
