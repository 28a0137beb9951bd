// A termination signal while the main thread's frame pan is inside a display driver that blocks
// in it. The pan is made with the signals open, so the ending is not held off by the driver: a
// signal sent to the process lands on whichever thread the kernel picks, the program's handler
// shape passes it on to the main thread (the only one that pans), and the main thread's handler
// runs inside the driver's wait, gives page 0 back exactly when a frame is on show, and ends.
// The emulator runs one thread at a time and its driver is a model; here the program's own
// fb_present and fb_restore meet a stand-in driver with real threads: this program's open and
// ioctl replace the C library's at link time and answer for /dev/fb0 like a three-page fbdev
// driver. Each case runs in a child process of its own, so the framebuffer's process-wide
// record starts afresh and the test can be repeated (--gtest_repeat).
#include "display/framebuffer.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t SMEM = 1920u * 4u * 3240u;
constexpr uint32_t START_PAGE = 2160; // the first frame then goes to 1080

int fb_fd = -1;
uint32_t yres_virtual = 2160;
std::atomic<uint32_t> shown{START_PAGE}; // the page on show

// What the driver does with the frame pan the case is about.
enum Hold { BEFORE_IT_TAKES_EFFECT, AFTER_IT_TOOK_EFFECT };
Hold hold = BEFORE_IT_TAKES_EFFECT;
int held_pan = 0; // the frame pan (1 = first) that blocks
int frame_pans = 0;

// Pans in the order the driver took them (yoffset); reported to the parent at the end.
std::atomic<int> pan_count{0};
std::atomic<uint32_t> pans[8];
std::atomic<bool> in_driver{false}; // the held pan is blocking
pthread_t main_thread;
int report_fd = -1;

void sleep_ms(long ms) {
    timespec t{0, ms * 1000000L};
    nanosleep(&t, nullptr); // a signal cuts it short, as it would the driver's wait
}

void take(uint32_t yoffset) {
    shown.store(yoffset);
    pans[pan_count.fetch_add(1)].store(yoffset);
}

int pan(const fb_var_screeninfo *v) {
    if (v->yoffset == 0 || ++frame_pans != held_pan) {
        take(v->yoffset);
        return 0;
    }
    if (hold == AFTER_IT_TOOK_EFFECT) take(v->yoffset);
    in_driver.store(true);
    for (int i = 0; i < 5000; ++i) sleep_ms(1); // 5 s: the ending must not wait for it
    if (hold == BEFORE_IT_TAKES_EFFECT) take(v->yoffset);
    return 0;
}

// The end of the child: what the driver did, then _exit as the program's exit path does.
[[noreturn]] void report_and_exit(int status) {
    uint32_t out[10] = {};
    const int n = pan_count.load();
    out[0] = static_cast<uint32_t>(n);
    out[1] = shown.load();
    for (int i = 0; i < n && i < 8; ++i) out[2 + i] = pans[i].load();
    if (write(report_fd, out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(3);
    _exit(status);
}

// The program's handler shape: another thread passes the signal on to the main thread, which
// gives the display back and ends.
void on_term(int signo) {
    if (pthread_equal(pthread_self(), main_thread) == 0) {
        pthread_kill(main_thread, signo);
        return;
    }
    fb_restore();
    report_and_exit(0);
}

void *idle_thread(void *) {
    for (;;) pause();
    return nullptr;
}

// Sends SIGTERM to the process once the held pan blocks; the kernel picks the thread.
void *sender_thread(void *) {
    while (!in_driver.load()) sleep_ms(1);
    sleep_ms(20);
    kill(getpid(), SIGTERM);
    for (;;) pause();
    return nullptr;
}

// The child's course: take the display over, then present frames until the held one.
[[noreturn]] void run_case() {
    fb_fd = memfd_create("fb0", MFD_CLOEXEC);
    if (fb_fd < 0 || ftruncate(fb_fd, SMEM) != 0) _exit(10);
    Surface surface{};
    if (fb_setup(surface) != 0) _exit(11);
    main_thread = pthread_self();
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &sa, nullptr) != 0) _exit(12);
    pthread_t idle;
    pthread_t sender;
    if (pthread_create(&idle, nullptr, idle_thread, nullptr) != 0 ||
        pthread_create(&sender, nullptr, sender_thread, nullptr) != 0)
        _exit(13);
    for (int i = 0; i < held_pan; ++i) fb_present();
    report_and_exit(14); // the held pan returned: the ending waited for the driver
}

} // namespace

// The driver: /dev/fb0 is a memory file of three pages; every other path and descriptor goes
// to the kernel unchanged.
extern "C" int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list ap;
        va_start(ap, flags);
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (std::strcmp(path, "/dev/fb0") == 0) return dup(fb_fd);
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    struct stat mine {};
    struct stat theirs {};
    const bool is_fb = fb_fd >= 0 && fstat(fd, &theirs) == 0 && fstat(fb_fd, &mine) == 0 &&
                       mine.st_ino == theirs.st_ino && mine.st_dev == theirs.st_dev;
    if (!is_fb) return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    switch (request) {
    case FBIOGET_VSCREENINFO: {
        fb_var_screeninfo v{};
        v.xres = 1920;
        v.yres = 1080;
        v.xres_virtual = 1920;
        v.yres_virtual = yres_virtual;
        v.yoffset = shown.load();
        v.bits_per_pixel = 32;
        v.red = {16, 8, 0};
        v.green = {8, 8, 0};
        v.blue = {0, 8, 0};
        v.transp = {24, 8, 0};
        std::memcpy(arg, &v, sizeof v);
        return 0;
    }
    case FBIOGET_FSCREENINFO: {
        fb_fix_screeninfo f{};
        std::memcpy(f.id, "arfb", 4);
        f.smem_len = SMEM;
        f.type = FB_TYPE_PACKED_PIXELS;
        f.line_length = 7680;
        std::memcpy(arg, &f, sizeof f);
        return 0;
    }
    case FBIOPUT_VSCREENINFO:
        yres_virtual = static_cast<const fb_var_screeninfo *>(arg)->yres_virtual;
        return 0;
    case FBIOPAN_DISPLAY:
        return pan(static_cast<const fb_var_screeninfo *>(arg));
    default:
        errno = ENOTTY;
        return -1;
    }
}

namespace {

struct PanCase {
    const char *name;
    int held_pan;
    Hold hold;
    std::vector<uint32_t> pans; // as the driver took them
    uint32_t shown;             // at the end
};

void PrintTo(const PanCase &c, std::ostream *os) {
    *os << c.name;
}

class PanSignal : public testing::TestWithParam<PanCase> {};

TEST_P(PanSignal, TheEndingComesInsideTheDriversWait) {
    const PanCase &c = GetParam();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        report_fd = fds[1];
        held_pan = c.held_pan;
        hold = c.hold;
        run_case();
    }
    close(fds[1]);
    uint32_t got[10] = {};
    const ssize_t n = read(fds[0], got, sizeof got);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "14: the ending waited for the driver";
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof got));
    const std::vector<uint32_t> pans_taken(got + 2, got + 2 + std::min<uint32_t>(got[0], 8));
    EXPECT_EQ(pans_taken, c.pans);
    EXPECT_EQ(got[1], c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, PanSignal,
    testing::Values(
        // The first frame's pan cut short before the driver took it: the start page stays.
        PanCase{"first_pan_before_it_takes_effect", 1, BEFORE_IT_TAKES_EFFECT, {}, START_PAGE},
        // ... after it took it: the frame is on show, so page 0 comes back.
        PanCase{"first_pan_after_it_took_effect", 1, AFTER_IT_TOOK_EFFECT, {1080, 0}, 0},
        // A later pan cut short: a frame was on show already.
        PanCase{"second_pan_before_it_takes_effect", 2, BEFORE_IT_TAKES_EFFECT, {1080, 0}, 0}),
    [](const testing::TestParamInfo<PanCase> &info) { return std::string(info.param.name); });

} // namespace
