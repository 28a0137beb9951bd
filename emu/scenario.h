// Scenario: what the emulated goggles are and what happens to them, parsed from the
// line-based text format documented in emu/README.md. Fixed-size record, no allocation,
// so the preload library can parse it before the program's main runs.
#pragma once

#include <cstdint>

namespace emu {

enum class ClockMode { virtual_time, real_time };

enum class DeviceId { fb0, baseband, remote_i2c, mem, pwm, count };

enum class EventKind { signal };

struct ScenarioEvent {
    int64_t at_us; // virtual time since the start of the run
    EventKind kind;
    int signo;  // for EventKind::signal
    int thread; // 0 = main thread, 1 = first thread created, ...
};

struct DeviceSetup {
    bool present;
};

constexpr int SCENARIO_MAX_EVENTS = 64;

struct Scenario {
    ClockMode clock = ClockMode::virtual_time;
    int64_t clock_start_us = 100000000; // CLOCK_MONOTONIC at the start of the run
    int64_t duration_us = 0;            // 0: the run lasts until the program ends
    bool fail_thread_create = false;    // pthread_create answers EAGAIN
    DeviceSetup devices[static_cast<int>(DeviceId::count)] = {};
    ScenarioEvent events[SCENARIO_MAX_EVENTS] = {};
    int event_count = 0; // sorted by time, ties in file order
};

// Parses `text` (NUL-terminated) into `out`, which starts from the healthy defaults.
// Returns 0, or -1 with a one-line reason ("line N: ...") in `err`.
int scenario_parse(const char *text, Scenario &out, char *err, int err_size);

// The healthy goggles: every device present, virtual clock, no end.
Scenario scenario_default();

const char *device_name(DeviceId id);
const char *signal_name(int signo);
// Parses "25.5s", "250ms", "100us" or a plain number of µs. Returns 0 or -1.
int parse_duration_us(const char *text, int64_t &out);

} // namespace emu
