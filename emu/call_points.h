// Call points: every interposed call a program thread makes (open and its variants, close,
// ioctl, mmap, write, clock_gettime and the sleeps) is counted per thread, so that a scenario can
// raise a signal at an exact point of the program's own course ("at call K signal SIG"), where a
// time alone cannot: start-up takes no virtual time at all. With `trace calls` each counted call
// is logged ("call K thread T NAME"), which is how a test learns where the points lie.
//
// Preload library only. Calls the emulator makes itself, and calls of threads the scheduler does
// not know, are not counted. Nothing is allocated; errno is left as the program had it.
#pragma once

#include "emu/scenario.h"

namespace emu {

// Takes the scenario's call signals and trace switch; once, before the program's main.
void calls_init(const Scenario &scenario);

// Counts one call on the calling thread and raises the signals due before it. Returns true when
// a signal is due after it (raise it with call_leave once the call is done).
bool call_enter(const char *name);
void call_leave();

// Put first in a wrapper: counts the call, and raises an `after` signal when the wrapper returns
// (after its result has been computed).
class CallPoint {
  public:
    explicit CallPoint(const char *name) : after_(call_enter(name)) {}
    ~CallPoint() {
        if (after_) call_leave();
    }
    CallPoint(const CallPoint &) = delete;
    CallPoint &operator=(const CallPoint &) = delete;

  private:
    bool after_;
};

} // namespace emu
