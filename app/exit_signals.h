// The termination signals: each ends the program through its orderly exit path (PWM output off,
// page 0 back, status 0). SIGTERM and SIGINT as always; SIGHUP (the shell rfscan was started
// from has gone) and SIGQUIT (Ctrl-\) too, as their default actions would leave the goggles on
// the scanner's page with the buzzer possibly sounding.
#pragma once

#include <csignal>

constexpr int EXIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Fills set with exactly the termination signals. Async-signal-safe.
inline void exit_signals_fill(sigset_t &set) {
    sigemptyset(&set);
    for (const int signo : EXIT_SIGNALS) sigaddset(&set, signo);
}
