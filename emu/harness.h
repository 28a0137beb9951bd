// Whole-program test harness: runs the real rfscan binary under the goggles emulator (through
// qemu-arm on the armhf build) with a scenario, bounded in real time, and hands back what a
// person at the goggles could observe: exit status, standard error and the event log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct Event {
    int64_t t_us = 0; // virtual µs since the start of the run
    std::string kind; // first word: open, ioctl, stderr, signal, exit, end, ...
    std::string text; // the rest of the line
};

enum class Program { rfscan, probe };

struct RunOptions {
    Program program = Program::rfscan; // probe: the emulator's own scheduler exerciser
    std::vector<std::string> args;     // the program's arguments (argv[1]...)
    std::string scenario;              // scenario text; empty = the healthy default
    double real_timeout_s = 60;        // the run is killed (SIGKILL) after this much real time
};

struct RunResult {
    bool exited = false; // ended by exit; exit_status is then valid
    int exit_status = -1;
    int term_signal = 0;         // ended by this signal (SIGKILL at the scenario's end)
    bool timed_out = false;      // the harness had to kill it
    bool scenario_ended = false; // the scenario's duration ran out
    double real_seconds = 0;
    std::string stderr_text;
    std::vector<std::string> stderr_lines;
    std::string log_text;
    std::vector<Event> events;

    // Events of one kind, in order.
    std::vector<Event> of(const std::string &kind) const;
    // Standard-error lines that start with `prefix`.
    std::vector<std::string> lines_starting(const std::string &prefix) const;
    // A one-paragraph account for failure messages.
    std::string describe() const;
};

RunResult run_program(const RunOptions &options);

// Parses event log text (exposed for the harness's own tests).
std::vector<Event> parse_event_log(const std::string &text);

} // namespace emu
