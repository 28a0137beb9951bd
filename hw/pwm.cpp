#include "hw/pwm.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "the signal handler writes the current frequency");

namespace {

// Fixed at build time so that the signal handler never has to form a path.
constexpr char PATH_EXPORT[] = "/sys/class/pwm/pwmchip0/export";
constexpr char PATH_PERIOD[] = "/sys/class/pwm/pwmchip0/pwm7/period";
constexpr char PATH_DUTY[] = "/sys/class/pwm/pwmchip0/pwm7/duty_cycle";
constexpr char PATH_ENABLE[] = "/sys/class/pwm/pwmchip0/pwm7/enable";
constexpr char CHANNEL_TEXT[] = "7"; // the channel of the paths above

// Profile 1: the exit gesture.
constexpr uint32_t GESTURE_FROM_HZ = 400;
constexpr uint32_t GESTURE_TO_HZ = 1500;
constexpr uint32_t GESTURE_MS = 3000;
constexpr int32_t BURST_HZ = 1700;
constexpr uint32_t BURST_US = 100000;

constexpr uint32_t NS_PER_S = 1000000000;

// The channel is exported: written once by pwm_init, before the handler is installed.
bool ready;
// The frequency the output runs at, 0 when off; the signal handler writes it too.
std::atomic<uint32_t> current_hz{0};

// One open, write, close: all three are async-signal-safe. Returns 0 when the text was
// written, -1 with errno (of the open or of the write) when not.
int put_text(const char *path, const char *text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    const int fd = open(path, O_WRONLY);
    if (fd < 0) return -1;
    const ssize_t w = write(fd, text, n);
    const int err = errno;
    close(fd);
    errno = err;
    return w < 0 ? -1 : 0;
}

// The switching off may not be lost to one failed write: a tone left sounding is what the
// pilot would hear. Once more, unless the file is not there at all (no channel to switch off).
void put_off_text(const char *path) {
    if (put_text(path, "0") != 0 && errno != ENOENT) put_text(path, "0");
}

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

bool pwm_freq_texts(int32_t hz, PwmFreqTexts &texts) {
    if (hz <= 0) return false;
    const uint32_t period = NS_PER_S / static_cast<uint32_t>(hz);
    pwm_format_u32(texts.period, period);
    pwm_format_u32(texts.duty, period / 2);
    return true;
}

uint32_t pwm_gesture_hz(uint32_t elapsed_ms) {
    const uint32_t e = elapsed_ms < GESTURE_MS ? elapsed_ms : GESTURE_MS;
    return GESTURE_FROM_HZ + e * (GESTURE_TO_HZ - GESTURE_FROM_HZ) / GESTURE_MS;
}

int pwm_init() {
    // EBUSY, at the open or at the write: exported by an earlier run, which is as good.
    if (put_text(PATH_EXPORT, CHANNEL_TEXT) != 0 && errno != EBUSY) return -1;
    put_text(PATH_ENABLE, "0");
    put_text(PATH_DUTY, "0");
    ready = true;
    return 0;
}

void pwm_off() {
    const int err = errno;
    put_off_text(PATH_DUTY);
    put_off_text(PATH_ENABLE);
    current_hz.store(0, std::memory_order_relaxed);
    errno = err;
}

void pwm_set_freq(int32_t hz) {
    PwmFreqTexts texts;
    if (!ready || !pwm_freq_texts(hz, texts)) return;
    put_text(PATH_PERIOD, texts.period);
    put_text(PATH_DUTY, texts.duty);
    // Re-enabling a running channel would restart its period: only when starting from off.
    if (current_hz.load(std::memory_order_relaxed) == 0) put_text(PATH_ENABLE, "1");
    current_hz.store(static_cast<uint32_t>(hz), std::memory_order_relaxed);
}

void pwm_gesture_start(PwmGesture &gesture, int32_t profile) {
    gesture.profile = profile;
    if (profile == PWM_PROFILE_EXIT) pwm_set_freq(static_cast<int32_t>(GESTURE_FROM_HZ));
}

void pwm_gesture_progress(PwmGesture &gesture, uint32_t elapsed_ms) {
    if (!ready || gesture.profile != PWM_PROFILE_EXIT) return;
    pwm_set_freq(static_cast<int32_t>(pwm_gesture_hz(elapsed_ms)));
}

void pwm_gesture_cancel() {
    if (current_hz.load(std::memory_order_relaxed) != 0) pwm_off();
}

void pwm_gesture_finish(PwmGesture &gesture) {
    if (current_hz.load(std::memory_order_relaxed) != 0) pwm_off();
    if (!ready || gesture.profile != PWM_PROFILE_EXIT) return;
    pwm_set_freq(BURST_HZ);
    usleep(BURST_US);
    pwm_off();
}
