/*
 * Stands in for the sysfs files of a PWM chip with eight channels. Opening a path yields a memfd,
 * and a table indexed by descriptor tells which file and channel it means. A write looks that
 * entry up, parses the text, applies scenario faults and range checks, and updates the channel. It
 * then leaves one log line, and a change in the output also goes to the viewer. pwm_model_init has
 * to run first, because it marks the table's entries as unused and registers the model.
 */
#include "emu/pwm.h"

#include "emu/event_log.h"
#include "emu/scheduler.h"
#include "emu/viewer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace emu {
namespace {

constexpr const char *CHIP_DIR = "/sys/class/pwm/pwmchip0/";
constexpr int CHANNELS = 8;
constexpr int MAX_FD = 1024;

// The values from EXPORT on index FILE_NAMES, and the loop in pwm_model_open runs from PERIOD to
// ENABLE, so both lists must keep the same order.
enum File : int8_t { NONE = -1, EXPORT, PERIOD, DUTY, ENABLE };
const char *const FILE_NAMES[] = {"export", "period", "duty_cycle", "enable"};

struct Channel {
    bool exported;
    bool enabled;
    uint64_t period_ns;
    uint64_t duty_ns;
};

struct Open {
    File file;
    int8_t channel;
};

PwmSetup g_setup;
int32_t g_fault_left[SCENARIO_MAX_PWM_FAULTS]; // writes left to a `times K` fault; -1: all
Channel g_ch[CHANNELS];
Open g_fds[MAX_FD];

const DeviceModel MODEL = {pwm_model_open, nullptr, pwm_model_write, nullptr, pwm_model_close};

// Unsigned decimal with at most one trailing newline, as the kernel's kstrtou64 takes it.
bool parse_value(const char *p, size_t len, uint64_t &out) {
    if (len > 0 && p[len - 1] == '\n') --len;
    // Nineteen digits reach at most 9999999999999999999, which still fits in 64 bits, so the sum
    // below can't overflow.
    if (len == 0 || len > 19) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < len; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(p[i] - '0');
    }
    out = v;
    return true;
}

// The text as written, quoted, with newlines and other bytes escaped.
void quote(const char *p, size_t len, char *out, size_t size) {
    size_t o = 0;
    out[o++] = '"';
    // Six bytes cover the longest step: a four-character escape, the closing quote and the
    // terminator. Longer text is cut without a mark; a 96-byte buffer holds at most 89 plain
    // characters.
    for (size_t i = 0; i < len && o + 6 < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '\n') {
            out[o++] = '\\';
            out[o++] = 'n';
        } else if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            o += static_cast<size_t>(std::snprintf(out + o, size - o, "\\x%02x", c));
        } else {
            out[o++] = static_cast<char>(c);
        }
    }
    out[o++] = '"';
    out[o] = '\0';
}

// Rounded to the nearest hertz: 370000 ns gives 2703, where plain division would give 2702.
uint64_t hz_of(uint64_t period_ns) {
    return period_ns == 0 ? 0 : (1000000000u + period_ns / 2) / period_ns;
}

// Keeps duty at or below the period, and an enabled channel's period above zero; a refused value
// changes nothing. The order of writes therefore matters: with period 1000000 and duty 500000, a
// period of 400000 is refused until the duty is 400000 or less.
int store(Channel &c, File f, uint64_t v) {
    switch (f) {
    case PERIOD:
        if (v < c.duty_ns || (c.enabled && v == 0)) return -EINVAL;
        c.period_ns = v;
        return 0;
    case DUTY:
        if (v > c.period_ns) return -EINVAL;
        c.duty_ns = v;
        return 0;
    case ENABLE:
        if (v > 1 || (v == 1 && c.period_ns == 0)) return -EINVAL;
        c.enabled = v == 1;
        return 0;
    default:
        return -EINVAL;
    }
}

// The errno a scenario fault gives this write to file f, or 0.
int write_fault(File f) {
    const int64_t t = sched_elapsed_us();
    for (int i = 0; i < g_setup.fault_count; ++i) {
        const PwmFault &x = g_setup.faults[i];
        const bool names = x.file == PWM_FILE_ANY || (x.file == PWM_FILE_PERIOD && f == PERIOD) ||
                           (x.file == PWM_FILE_DUTY && f == DUTY) ||
                           (x.file == PWM_FILE_ENABLE && f == ENABLE);
        if (!names || t < x.from_us || g_fault_left[i] == 0) continue;
        // The first fault that matches wins. One with a count of 2 fails two writes and is then
        // passed over, so a later entry can apply; -1 is never counted down.
        if (g_fault_left[i] > 0) --g_fault_left[i];
        return x.err;
    }
    return 0;
}

} // namespace

void pwm_model_init(const Scenario &scenario) {
    g_setup = scenario.pwm;
    for (Channel &c : g_ch) c = Channel{};
    // Zeroed entries wouldn't do: 0 is EXPORT, so an unused descriptor would pass for the export
    // file.
    for (Open &o : g_fds) o = Open{NONE, -1};
    for (int i = 0; i < SCENARIO_MAX_PWM_FAULTS; ++i)
        g_fault_left[i] = i < g_setup.fault_count ? g_setup.faults[i].times : 0;
    // An earlier run exported channel 7 and left it running.
    if (g_setup.export_state == PwmExport::busy) {
        g_ch[7] = Channel{true, true, 1000000, 500000};
        viewer_pwm(7, true, 1000000, 500000);
    }
    device_set_model(DeviceId::pwm, &MODEL);
}

int pwm_model_open(const char *path, int flags) {
    const size_t dir_len = std::strlen(CHIP_DIR);
    if (std::strncmp(path, CHIP_DIR, dir_len) != 0) return -EISDIR; // the chip's directory
    const char *name = path + dir_len;
    Open o{NONE, -1};
    if (std::strcmp(name, "export") == 0) {
        o.file = EXPORT;
    } else if (std::strncmp(name, "pwm", 3) == 0 && name[3] >= '0' && name[3] < '0' + CHANNELS &&
               name[4] == '/') {
        o.channel = static_cast<int8_t>(name[3] - '0');
        for (int f = PERIOD; f <= ENABLE; ++f)
            if (std::strcmp(name + 5, FILE_NAMES[f]) == 0) o.file = static_cast<File>(f);
        if (!g_ch[o.channel].exported) o.file = NONE;
    }
    if (o.file == NONE) return -ENOENT;
    const int saved = errno;
    const unsigned mfd = (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0u;
    const long fd = syscall(SYS_memfd_create, "pwm", mfd);
    const int rc = fd < 0 ? -errno : static_cast<int>(fd);
    errno = saved;
    if (rc >= 0 && rc < MAX_FD) g_fds[rc] = o;
    return rc;
}

long pwm_model_write(int fd, const void *buf, size_t len) {
    if (fd < 0 || fd >= MAX_FD || g_fds[fd].file == NONE) return -EBADF;
    const Open o = g_fds[fd];
    const char *text = static_cast<const char *>(buf);
    char quoted[96];
    quote(text, len, quoted, sizeof quoted);
    uint64_t v = 0;
    long rc = parse_value(text, len, v) ? static_cast<long>(len) : -EINVAL;
    char what[32];
    int injected = 0;
    if (o.file == EXPORT) {
        std::snprintf(what, sizeof what, "export");
        if (rc >= 0 && g_setup.export_state == PwmExport::fail)
            rc = -g_setup.export_errno;
        else if (rc >= 0 && v >= CHANNELS)
            rc = -EINVAL;
        else if (rc >= 0 && g_ch[v].exported)
            rc = -EBUSY;
        else if (rc >= 0)
            g_ch[v].exported = true;
    } else {
        std::snprintf(what, sizeof what, "pwm%d/%s", o.channel, FILE_NAMES[o.file]);
        // Only a well-formed value asks for a fault, so a malformed write uses up none of its
        // count. An injected error skips store and leaves the channel as it was.
        injected = rc >= 0 ? write_fault(o.file) : 0;
        if (injected != 0) rc = -injected;
        if (rc >= 0) {
            Channel &c = g_ch[o.channel];
            // Kept to tell whether the output changed: new settings on a disabled channel aren't
            // reported until it is enabled, and then go out together.
            const Channel before = c;
            const int err = store(c, o.file, v);
            if (err != 0) rc = err;
            // A live viewer plays what the output does.
            if (c.enabled != before.enabled ||
                (c.enabled && (c.period_ns != before.period_ns || c.duty_ns != before.duty_ns)))
                viewer_pwm(o.channel, c.enabled, c.period_ns, c.duty_ns);
        }
    }
    char result[24];
    if (rc >= 0)
        std::snprintf(result, sizeof result, "%ld", rc);
    else
        std::snprintf(result, sizeof result, "%s%s", strerrorname_np(static_cast<int>(-rc)),
                      injected != 0 ? " (scenario)" : "");
    if (o.file == EXPORT) {
        log_event("write pwm %s %s -> %s", what, quoted, result);
    } else {
        // Read after the write, so a refused one shows the old settings. Duty is in nanoseconds,
        // not a percentage: period 1000000 with duty 500000 logs as 1000 Hz duty 500000.
        const Channel &c = g_ch[o.channel];
        if (c.enabled)
            log_event("write pwm %s %s -> %s | pwm%d on %llu Hz duty %llu", what, quoted, result,
                      o.channel, static_cast<unsigned long long>(hz_of(c.period_ns)),
                      static_cast<unsigned long long>(c.duty_ns));
        else
            log_event("write pwm %s %s -> %s | pwm%d off period %llu duty %llu", what, quoted,
                      result, o.channel, static_cast<unsigned long long>(c.period_ns),
                      static_cast<unsigned long long>(c.duty_ns));
    }
    return rc;
}

void pwm_model_close(int fd) {
    // The kernel can give the same number to an unrelated file after the close, so the entry
    // mustn't outlive it.
    if (fd >= 0 && fd < MAX_FD) g_fds[fd] = Open{NONE, -1};
}

} // namespace emu
