// The signals that end rfscan, and how.
//
// Termination signals end the program through its orderly exit path (PWM output off, page 0
// back, status 0). SIGTERM and SIGINT as always; SIGHUP (the shell rfscan was started from
// has gone) and SIGQUIT (Ctrl-\) too, as their default actions would leave the goggles on the
// scanner's page with the buzzer possibly sounding.
//
// Fatal signals (a fault of ours, an instruction the CPU lacks, a bad mapping, abort) give the
// goggles back the same way, then end the program by that same signal with its default action,
// so that the status, a core file and the kernel's log still tell what happened.
#pragma once

#include <csignal>

constexpr int EXIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Fills set with exactly the termination signals. Async-signal-safe.
inline void exit_signals_fill(sigset_t &set) {
    sigemptyset(&set);
    for (const int signo : EXIT_SIGNALS) sigaddset(&set, signo);
}

// Fills set with the termination and the fatal signals: what an ending holds off so that it
// runs once. Async-signal-safe.
inline void ending_signals_fill(sigset_t &set) {
    exit_signals_fill(set);
    for (const int signo : FATAL_SIGNALS) sigaddset(&set, signo);
}
