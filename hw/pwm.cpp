#include "hw/pwm.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "the signal handler writes the current frequency");

const char *const PWM_PATHS[4] = {
    "/sys/class/pwm/pwmchip0/export",
    "/sys/class/pwm/pwmchip0/pwm7/period",
    "/sys/class/pwm/pwmchip0/pwm7/duty_cycle",
    "/sys/class/pwm/pwmchip0/pwm7/enable",
};

namespace {

constexpr char CHANNEL_TEXT[] = "7"; // the channel of the paths above

// Profile 1: the exit gesture.
constexpr uint32_t GESTURE_FROM_HZ = 400;
constexpr uint32_t GESTURE_TO_HZ = 1500;
constexpr uint32_t GESTURE_MS = 3000;
constexpr int32_t BURST_HZ = 1700;
constexpr uint32_t BURST_US = 100000;

constexpr uint32_t NS_PER_S = 1000000000;

void put_text(const PwmIo &io, PwmFile file, const char *text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    io.write_file(file, text, n);
}

void put_number(const PwmIo &io, PwmFile file, uint32_t v) {
    char text[16];
    const size_t n = pwm_format_u32(text, v);
    io.write_file(file, text, n);
}

// open, write and close only: all three are async-signal-safe.
int write_file_real(PwmFile file, const char *text, size_t length) {
    const int fd = open(PWM_PATHS[file], O_WRONLY);
    if (fd < 0) return -1;
    const ssize_t w = write(fd, text, length);
    const int err = errno;
    close(fd);
    errno = err;
    return w < 0 ? -1 : 0;
}

void sleep_real(uint32_t us) {
    usleep(us);
}

constexpr PwmIo REAL_IO = {write_file_real, sleep_real};
PwmOutput output;

} // namespace

size_t pwm_format_u32(char *buf, uint32_t v) {
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i) buf[i] = digits[n - 1 - i];
    buf[n] = '\0';
    return n;
}

int pwm_output_init(PwmOutput &out, const PwmIo &io) {
    // EBUSY, at the open or at the write: exported by an earlier run, which is as good.
    if (io.write_file(PWM_FILE_EXPORT, CHANNEL_TEXT, sizeof CHANNEL_TEXT - 1) != 0 &&
        errno != EBUSY)
        return -1;
    put_text(io, PWM_FILE_ENABLE, "0");
    put_text(io, PWM_FILE_DUTY, "0");
    out.ready = true;
    return 0;
}

void pwm_output_off(PwmOutput &out, const PwmIo &io) {
    const int err = errno;
    put_text(io, PWM_FILE_DUTY, "0");
    put_text(io, PWM_FILE_ENABLE, "0");
    out.current_hz.store(0, std::memory_order_relaxed);
    errno = err;
}

void pwm_output_set_freq(PwmOutput &out, const PwmIo &io, int32_t hz) {
    if (hz <= 0 || !out.ready) return;
    const uint32_t period = NS_PER_S / static_cast<uint32_t>(hz);
    put_number(io, PWM_FILE_PERIOD, period);
    put_number(io, PWM_FILE_DUTY, period / 2);
    // Re-enabling a running channel would restart its period: only when starting from off.
    if (out.current_hz.load(std::memory_order_relaxed) == 0) put_text(io, PWM_FILE_ENABLE, "1");
    out.current_hz.store(static_cast<uint32_t>(hz), std::memory_order_relaxed);
}

void pwm_output_gesture_start(PwmOutput &out, const PwmIo &io, PwmGesture &gesture,
                              int32_t profile) {
    gesture.profile = profile;
    if (profile == PWM_PROFILE_EXIT) pwm_output_set_freq(out, io, GESTURE_FROM_HZ);
}

void pwm_output_gesture_progress(PwmOutput &out, const PwmIo &io, PwmGesture &gesture,
                                 uint32_t elapsed_ms) {
    if (!out.ready || gesture.profile != PWM_PROFILE_EXIT) return;
    const uint32_t e = elapsed_ms < GESTURE_MS ? elapsed_ms : GESTURE_MS;
    const uint32_t hz = GESTURE_FROM_HZ + e * (GESTURE_TO_HZ - GESTURE_FROM_HZ) / GESTURE_MS;
    pwm_output_set_freq(out, io, static_cast<int32_t>(hz));
}

void pwm_output_gesture_cancel(PwmOutput &out, const PwmIo &io) {
    if (out.current_hz.load(std::memory_order_relaxed) != 0) pwm_output_off(out, io);
}

void pwm_output_gesture_finish(PwmOutput &out, const PwmIo &io, PwmGesture &gesture) {
    if (out.current_hz.load(std::memory_order_relaxed) != 0) pwm_output_off(out, io);
    if (!out.ready || gesture.profile != PWM_PROFILE_EXIT) return;
    pwm_output_set_freq(out, io, BURST_HZ);
    io.sleep_us(BURST_US);
    pwm_output_off(out, io);
}

int pwm_init() {
    return pwm_output_init(output, REAL_IO);
}

void pwm_off() {
    pwm_output_off(output, REAL_IO);
}

void pwm_set_freq(int32_t hz) {
    pwm_output_set_freq(output, REAL_IO, hz);
}

void pwm_gesture_start(PwmGesture &gesture, int32_t profile) {
    pwm_output_gesture_start(output, REAL_IO, gesture, profile);
}

void pwm_gesture_progress(PwmGesture &gesture, uint32_t elapsed_ms) {
    pwm_output_gesture_progress(output, REAL_IO, gesture, elapsed_ms);
}

void pwm_gesture_cancel() {
    pwm_output_gesture_cancel(output, REAL_IO);
}

void pwm_gesture_finish(PwmGesture &gesture) {
    pwm_output_gesture_finish(output, REAL_IO, gesture);
}
