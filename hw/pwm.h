// The PWM feedback output: channel 7 of /sys/class/pwm/pwmchip0, a 50 % duty square wave
// that rises from 400 to 1500 Hz while PLAY is held for the exit gesture, plays 1700 Hz for
// 100 ms when the gesture completes, and is off otherwise.
//
// Every sysfs write is best effort: open O_WRONLY, one write of the plain decimal text without
// a newline, close; results are not looked at (but pwm_off tries its writes twice) and nothing
// is printed. Main thread, except pwm_off, which is async-signal-safe (constant paths, no
// formatting through the C library, no locks) and runs inside the program's signal handlers.
// Nothing is allocated.
#pragma once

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

// Switches the output off: "0" to duty_cycle, then "0" to enable, each written once more when
// it fails (but for a file that does not exist). Writes even when the channel was never
// exported. Async-signal-safe.
void pwm_off();

// Runs the output at hz with 50 % duty; hz 0 or below, or a channel that was not exported, does
// nothing.
void pwm_set_freq(int32_t hz);

// Stores the profile and starts the output at 400 Hz.
void pwm_gesture_start(PwmGesture &gesture, int32_t profile);

// The frequency for elapsed_ms since the gesture started: 400 + min(elapsed, 3000) * 1100 / 3000.
void pwm_gesture_progress(PwmGesture &gesture, uint32_t elapsed_ms);

// Switches the output off if it is running.
void pwm_gesture_cancel();

// The completion burst: off, 1700 Hz for 100 ms, off. Blocks about 100 ms.
void pwm_gesture_finish(PwmGesture &gesture);

// ---- the output's pure parts ------------------------------------------------------------------

// The texts that run the output at hz: the period in ns (1000000000 / hz, rounded down) and
// half of it as the duty, plain decimal and NUL-terminated.
struct PwmFreqTexts {
    char period[11];
    char duty[11];
};

// Fills texts for hz and returns true; returns false, and leaves texts alone, for hz <= 0,
// which is not a frequency the output can run at. Async-signal-safe.
bool pwm_freq_texts(int32_t hz, PwmFreqTexts &texts);

// The exit gesture's frequency after elapsed_ms: 400 + min(elapsed, 3000) * 1100 / 3000 Hz.
uint32_t pwm_gesture_hz(uint32_t elapsed_ms);

// Formats v as unsigned decimal into buf (at least 11 bytes), NUL-terminated, and returns the
// number of digits. Async-signal-safe, unlike snprintf.
size_t pwm_format_u32(char *buf, uint32_t v);
