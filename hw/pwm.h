// The PWM feedback output: channel 7 of /sys/class/pwm/pwmchip0, a 50 % duty square wave
// that rises from 400 to 1500 Hz while PLAY is held for the exit gesture, plays 1700 Hz for
// 100 ms when the gesture completes, and is off otherwise.
//
// Every sysfs write is best effort: open O_WRONLY, one write of the plain decimal text without
// a newline, close; results are not looked at and nothing is printed. Main thread, except
// pwm_off, which is async-signal-safe (constant paths, no formatting through the C library,
// no locks) and may run inside the handler of SIGINT and SIGTERM. Nothing is allocated.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The one gesture profile the system uses: the 3-second exit gesture.
constexpr int32_t PWM_PROFILE_EXIT = 1;

// Owned by the caller, handed to the gesture operations. A profile other than PWM_PROFILE_EXIT
// makes a silent gesture (only the switching off is done).
struct PwmGesture {
    int32_t profile = 0;
};

// Exports the channel (already exported, EBUSY, counts as success) and switches it off.
// Returns 0, or -1 when the channel cannot be exported: the output then stays silent for the
// whole run. Call once at start-up.
int pwm_init();

// Switches the output off: "0" to duty_cycle, then "0" to enable. Writes even when the channel
// was never exported. Async-signal-safe.
void pwm_off();

// Runs the output at hz with 50 % duty; hz 0, or a channel that was not exported, does nothing.
void pwm_set_freq(int32_t hz);

// Stores the profile and starts the output at 400 Hz.
void pwm_gesture_start(PwmGesture &gesture, int32_t profile);

// The frequency for elapsed_ms since the gesture started: 400 + min(elapsed, 3000) * 1100 / 3000.
void pwm_gesture_progress(PwmGesture &gesture, uint32_t elapsed_ms);

// Switches the output off if it is running.
void pwm_gesture_cancel();

// The completion burst: off, 1700 Hz for 100 ms, off. Blocks about 100 ms.
void pwm_gesture_finish(PwmGesture &gesture);

// ---- the parts of the output ------------------------------------------------------------------

// The sysfs files the output writes.
enum PwmFile : int32_t {
    PWM_FILE_EXPORT = 0,
    PWM_FILE_PERIOD = 1,
    PWM_FILE_DUTY = 2,
    PWM_FILE_ENABLE = 3,
};

// The path of each file, indexed by PwmFile; fixed at build time so that the signal handler
// never has to form one.
extern const char *const PWM_PATHS[4];

// What the output does outside its own decisions: write one file, sleep.
struct PwmIo {
    // One open, write, close. Returns 0 when the text was written, -1 with errno (of the open
    // or of the write) when not.
    int (*write_file)(PwmFile file, const char *text, size_t length);
    void (*sleep_us)(uint32_t us);
};

// The output's state. current_hz is also written by the signal handler, hence atomic.
struct PwmOutput {
    bool ready = false;                  // the channel is exported
    std::atomic<uint32_t> current_hz{0}; // 0: off
};

// Every operation above, on the given output and io; the public ones use the process's output
// and the real files.
int pwm_output_init(PwmOutput &out, const PwmIo &io);
void pwm_output_off(PwmOutput &out, const PwmIo &io);
void pwm_output_set_freq(PwmOutput &out, const PwmIo &io, int32_t hz);
void pwm_output_gesture_start(PwmOutput &out, const PwmIo &io, PwmGesture &gesture,
                              int32_t profile);
void pwm_output_gesture_progress(PwmOutput &out, const PwmIo &io, PwmGesture &gesture,
                                 uint32_t elapsed_ms);
void pwm_output_gesture_cancel(PwmOutput &out, const PwmIo &io);
void pwm_output_gesture_finish(PwmOutput &out, const PwmIo &io, PwmGesture &gesture);

// Formats v as unsigned decimal into buf (at least 11 bytes), NUL-terminated, and returns the
// number of digits. Async-signal-safe, unlike snprintf.
size_t pwm_format_u32(char *buf, uint32_t v);
