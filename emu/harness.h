// Whole-program test harness: runs the real rfscan binary under the goggles emulator (through
// qemu-arm on the armhf build) with a scenario, bounded in real time, and hands back what a
// person at the goggles could observe: exit status, standard error and the event log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace emu {

struct Event {
    int64_t t_us = 0; // virtual µs since the start of the run
    std::string kind; // first word: open, ioctl, stderr, signal, exit, end, ...
    std::string text; // the rest of the line
};

enum class Program { rfscan, probe };

// The program's standard descriptors: normal (standard input on /dev/null, standard error into
// the harness, which reads it), closed (0, 1 and 2 all closed at start; stderr_text stays
// empty) or stderr_broken_pipe (standard error into a pipe whose reading end is closed).
enum class StdStreams { normal, closed, stderr_broken_pipe };

struct RunOptions {
    Program program = Program::rfscan; // probe: the emulator's own scheduler exerciser
    std::vector<std::string> args;     // the program's arguments (argv[1]...)
    std::string scenario;              // scenario text; empty = the healthy default
    double real_timeout_s = 60;        // the run is killed (SIGKILL) after this much real time
    bool keep_dir = false; // keep the run's directory (scenario, event log, screenshots)
    // A checker the program runs under (host builds), e.g. valgrind's tool: its command line
    // goes before the program's, and extra_env (NAME=VALUE) joins the environment.
    std::vector<std::string> wrapper;
    std::vector<std::string> extra_env;
    StdStreams std_streams = StdStreams::normal;
};

// A screenshot as the display showed it: 0xAARRGGBB per pixel, row by row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Decodes a PNG file; throws std::runtime_error when it cannot.
Image read_png(const std::string &path);

struct RunDir; // the run's temporary directory, removed with the last result that holds it

struct RunResult {
    bool exited = false; // ended by exit; exit_status is then valid
    int exit_status = -1;
    int term_signal = 0;         // ended by this signal (SIGKILL: it outlived the scenario)
    bool timed_out = false;      // the harness had to kill it
    bool scenario_ended = false; // the scenario's duration ran out
    double real_seconds = 0;
    std::string stderr_text;
    std::vector<std::string> stderr_lines;
    std::string log_text;
    std::vector<Event> events;
    std::string dir;                      // the run's directory (removed unless keep_dir)
    std::vector<std::string> screenshots; // names of the screenshots taken, in order
    std::shared_ptr<RunDir> dir_owner;

    // A screenshot's pixels by name ("exit", "pan-0001", a scenario's name); throws
    // std::runtime_error when there is none.
    Image screenshot(const std::string &name) const;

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
