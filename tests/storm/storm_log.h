// What the storm tests read back out of a run: the counted calls, the pans and the page on show,
// the PWM channel's state, sanitizer reports, and a small seeded generator for their schedules.
#pragma once

#include "emu/harness.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace storm {

// splitmix64: the same sequence on every build and machine, which the schedules rely on.
class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // lo..hi, both included.
    int64_t in(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
    bool chance(int percent) { return in(1, 100) <= percent; }

  private:
    uint64_t state_;
};

// One counted call from a `trace calls` log: "call K thread T NAME".
struct Call {
    size_t index = 0; // position in the event log
    int thread = 0;
    int64_t k = 0;
    std::string name;
};

inline std::vector<Call> calls_of(const emu::RunResult &r) {
    std::vector<Call> out;
    for (size_t i = 0; i < r.events.size(); ++i) {
        const emu::Event &e = r.events[i];
        if (e.kind != "call") continue;
        Call c;
        c.index = i;
        long long k = 0;
        char name[64] = "";
        if (std::sscanf(e.text.c_str(), "%lld thread %d %63s", &k, &c.thread, name) != 3) continue;
        c.k = k;
        c.name = name;
        out.push_back(c);
    }
    return out;
}

// A frame pan (to 1080 or 2160) that the driver took.
inline bool frame_pan_ok(const emu::Event &e) {
    unsigned y = 0;
    const size_t at = e.text.find("FBIOPAN_DISPLAY yoffset ");
    return e.kind == "ioctl" && at != std::string::npos &&
           std::sscanf(e.text.c_str() + at, "FBIOPAN_DISPLAY yoffset %u", &y) == 1 && y != 0 &&
           e.text.find(" -> 0,") != std::string::npos;
}

// Index of the first successful frame pan in the log, or -1.
inline long first_frame_pan(const emu::RunResult &r) {
    for (size_t i = 0; i < r.events.size(); ++i)
        if (frame_pan_ok(r.events[i])) return static_cast<long>(i);
    return -1;
}

// The page on show when the run ended: the last "showing Y" the framebuffer model logged, or
// the start page when it never logged one.
inline int page_on_show(const emu::RunResult &r, int start_page) {
    int page = start_page;
    for (const emu::Event &e : r.events) {
        if (e.kind != "ioctl" && e.kind != "fb0") continue;
        const size_t at = e.text.rfind("showing ");
        if (at != std::string::npos) page = std::atoi(e.text.c_str() + at + 8);
    }
    return page;
}

// The PWM channel's state after the last write the model logged ("| pwm7 on ..." or "| pwm7
// off ..."); false when nothing was ever enabled.
inline bool pwm_left_on(const emu::RunResult &r) {
    bool on = false;
    for (const emu::Event &e : r.events) {
        if (e.kind != "write" || e.text.rfind("pwm ", 0) != 0) continue;
        if (e.text.find("| pwm7 on ") != std::string::npos) on = true;
        if (e.text.find("| pwm7 off ") != std::string::npos) on = false;
    }
    return on;
}

// A sanitizer's report anywhere on standard error.
inline bool sanitizer_report(const emu::RunResult &r) {
    return r.stderr_text.find("Sanitizer") != std::string::npos ||
           r.stderr_text.find("runtime error:") != std::string::npos;
}

// Page 0 (the goggles' own screen) is never written: the model names the first byte written.
inline bool page0_written(const emu::RunResult &r) {
    for (const emu::Event &e : r.of("fb0"))
        if (e.text.find("page @0)") != std::string::npos) return true;
    return false;
}

} // namespace storm
