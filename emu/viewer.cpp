/*
 * Keeps the newest page and PWM state in atomics and sends it as fixed-size records over a
 * non-blocking socket, while storing the last key received. viewer_page and viewer_pwm store their
 * values, raise a due flag and run flush through exclusive; viewer_tick runs receive and then
 * flush the same way. A record that does not fit gets its flag raised again, so a later call sends
 * whatever is newest by then. viewer_init comes first, and pan records wait until a hello has gone
 * out.
 */
#include "emu/viewer.h"

#include "emu/event_log.h"
#include "emu/viewer_channel.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace emu {
namespace {

constexpr int CHANNELS = 8;

struct Pwm {
    std::atomic<bool> due{false};
    std::atomic<uint32_t> enabled{0};
    std::atomic<uint32_t> period_ns{0};
    std::atomic<uint32_t> duty_ns{0};
};

// -1 while no viewer is attached. It keeps its number after a hang-up, which g_gone records
// instead.
std::atomic<int> g_fd{-1};
std::atomic<bool> g_gone{false};
// Tested but not waited for, so a signal handler that interrupts the holder on the same thread
// cannot deadlock.
std::atomic_flag g_busy = ATOMIC_FLAG_INIT;

int g_video_fd = -1;
uint32_t g_video_len = 0;
std::atomic<bool> g_hello_due{false};
bool g_hello_sent = false;

std::atomic<bool> g_page_due{false};
std::atomic<uint32_t> g_page[6]; // yoffset, xres, yres, stride, bits per pixel, pans

Pwm g_pwm[CHANNELS];

std::atomic<int> g_key{-1};

// Saturates instead of wrapping: 5000000000 becomes 4294967295, where a plain cast would give
// 705032704.
uint32_t clamp32(uint64_t v) {
    return v > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(v);
}

ViewerRecord page_record(uint32_t kind) {
    ViewerRecord r{};
    r.kind = kind;
    r.yoffset = g_page[0].load();
    r.xres = g_page[1].load();
    r.yres = g_page[2].load();
    r.stride = g_page[3].load();
    r.bits_per_pixel = g_page[4].load();
    r.pans = g_page[5].load();
    r.video_len = g_video_len;
    return r;
}

// The exchange lets only the first caller through, so a hang-up is logged once per viewer_init.
// The key is released here because no further record will do it.
void hang_up() {
    if (g_gone.exchange(true)) return;
    g_key.store(-1);
    log_event("viewer hung up");
}

// One record, with a descriptor when `pass_fd` >= 0. True when it went out; false when it
// did not fit now (or the viewer is gone).
bool send_record(int fd, const ViewerRecord &r, int pass_fd) {
    iovec iov{const_cast<ViewerRecord *>(&r), sizeof r};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (pass_fd >= 0) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
    }
    // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE, which by default
    // would end the program.
    const long n = syscall(SYS_sendmsg, fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<long>(sizeof r)) return true;
    // These four errors are passing conditions, so the caller may try again; with any other the
    // channel is given up.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ENOBUFS)
        hang_up();
    return false;
}

// Sends what is due, the hello first. Each flag is cleared before its state is read, so a
// change made meanwhile leaves it due again.
void flush(int fd) {
    if (g_hello_due.exchange(false)) {
        if (!send_record(fd, page_record(VIEWER_HELLO), g_video_fd)) {
            g_hello_due.store(true);
            return;
        }
        g_hello_sent = true;
        g_page_due.store(false); // the hello carries the page
    }
    // The order of the tests matters: before the hello is out, the exchange is not reached and a
    // page change keeps its flag.
    if (g_hello_sent && g_page_due.exchange(false) &&
        !send_record(fd, page_record(VIEWER_PAN), -1)) {
        g_page_due.store(true);
        return;
    }
    for (int i = 0; i < CHANNELS; ++i) {
        Pwm &p = g_pwm[i];
        if (!p.due.exchange(false)) continue;
        ViewerRecord r{};
        r.kind = VIEWER_PWM;
        r.channel = static_cast<uint32_t>(i);
        r.enabled = p.enabled.load();
        r.period_ns = p.period_ns.load();
        r.duty_ns = p.duty_ns.load();
        if (!send_record(fd, r, -1)) {
            p.due.store(true);
            // The channels not yet reached keep their flags for the next flush.
            return;
        }
    }
}

// Drains the socket, so of several waiting key records the last one counts.
void receive(int fd) {
    for (;;) {
        ViewerRecord r{};
        const long n = syscall(SYS_recvfrom, fd, &r, sizeof r, MSG_DONTWAIT, nullptr, nullptr);
        if (n == 0) {
            hang_up();
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) hang_up();
            return;
        }
        // A short record or one of another kind is skipped without ending the loop.
        if (n != static_cast<long>(sizeof r) || r.kind != VIEWER_KEY) continue;
        // Code 6 is stored as 6; code 8 or above becomes -1, no key.
        g_key.store(r.code < VIEWER_KEY_NONE ? static_cast<int>(r.code) : -1);
    }
}

// Runs `work` unless another call is at it (that one, or the next, sends what is due).
template <typename F> void exclusive(F work) {
    const int fd = g_fd.load();
    if (fd < 0 || g_gone.load() || g_busy.test_and_set(std::memory_order_acquire)) return;
    // The system calls in `work` may change errno, which the calling or interrupted code must find
    // as it left it.
    const int saved = errno;
    work(fd);
    errno = saved;
    g_busy.clear(std::memory_order_release);
}

} // namespace

// The state is reset before `env` is looked at, so a rejected value leaves no viewer attached.
int viewer_init(const char *env) {
    g_fd.store(-1);
    g_gone.store(false);
    g_video_fd = -1;
    g_video_len = 0;
    g_hello_due.store(false);
    g_hello_sent = false;
    g_page_due.store(false);
    for (std::atomic<uint32_t> &v : g_page) v.store(0);
    for (Pwm &p : g_pwm) {
        p.due.store(false);
        p.enabled.store(0);
        p.period_ns.store(0);
        p.duty_ns.store(0);
    }
    g_key.store(-1);
    if (!env || !*env) return 0;
    long fd = 0;
    for (const char *p = env; *p; ++p) {
        // The bound is tested before the digit is added, so fd reaches at most 655359 and cannot
        // overflow.
        if (*p < '0' || *p > '9' || fd > 65535) return -1;
        fd = fd * 10 + (*p - '0');
    }
    const int saved = errno;
    int type = 0;
    socklen_t len = sizeof type;
    const bool seqpacket = syscall(SYS_getsockopt, fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 &&
                           type == SOCK_SEQPACKET;
    if (seqpacket) syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
    errno = saved;
    if (!seqpacket) return -1;
    g_fd.store(static_cast<int>(fd));
    log_event("viewer fd %ld", fd);
    return 0;
}

// Sends nothing itself. Clearing g_hello_sent holds pan records back until the new descriptor has
// been delivered.
void viewer_video(int fd, uint32_t len) {
    g_video_fd = fd;
    g_video_len = len;
    g_hello_sent = false;
    g_hello_due.store(true);
}

void viewer_page(uint32_t yoffset, uint32_t xres, uint32_t yres, uint32_t stride,
                 uint32_t bits_per_pixel, uint32_t pans) {
    if (g_fd.load() < 0) return;
    g_page[0].store(yoffset);
    g_page[1].store(xres);
    g_page[2].store(yres);
    g_page[3].store(stride);
    g_page[4].store(bits_per_pixel);
    g_page[5].store(pans);
    // Raised after the values are stored. The other way round, a flush on another thread could
    // clear it, send the old values and leave nothing due.
    g_page_due.store(true);
    exclusive(flush);
}

void viewer_pwm(int channel, bool enabled, uint64_t period_ns, uint64_t duty_ns) {
    if (g_fd.load() < 0 || channel < 0 || channel >= CHANNELS) return;
    Pwm &p = g_pwm[channel];
    p.enabled.store(enabled ? 1 : 0);
    p.period_ns.store(clamp32(period_ns));
    p.duty_ns.store(clamp32(duty_ns));
    p.due.store(true);
    exclusive(flush);
}

void viewer_end(int64_t duration_us) {
    const int fd = g_fd.load();
    if (fd < 0 || g_gone.load()) return;
    ViewerRecord r{};
    r.kind = VIEWER_END;
    // A negative duration counts as 0, and the division truncates: 2500999 us is sent as 2500 ms.
    r.duration_ms = clamp32(static_cast<uint64_t>(duration_us < 0 ? 0 : duration_us) / 1000);
    const int saved = errno;
    const timespec pause{0, 1000000};
    // Does not go through exclusive, so a flush at work elsewhere cannot turn this record away. A
    // hang-up met by a failed try ends the loop early.
    for (int tries = 0; tries < 100 && !g_gone.load(); ++tries) {
        if (send_record(fd, r, -1)) break;
        syscall(SYS_nanosleep, &pause, nullptr);
    }
    errno = saved;
}

int viewer_key() {
    return g_key.load(std::memory_order_relaxed);
}

// When another call holds g_busy, waiting key records stay in the socket until a later tick.
void viewer_tick() {
    exclusive([](int fd) {
        receive(fd);
        flush(fd);
    });
}

} // namespace emu
