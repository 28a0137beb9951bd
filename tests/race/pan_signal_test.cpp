// A termination signal sent to the whole process while the main thread's frame pan is inside
// the driver. The panning thread holds the signal off, so the kernel hands it to the other
// thread, whose handler runs truly alongside the pan: it must still put page 0 back once the
// frame is on show. The emulator runs one thread at a time and cannot make this interleaving,
// so this program stands in for the driver itself: its open and ioctl replace the C library's
// at link time and answer for /dev/fb0 like a three-page fbdev driver.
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
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint32_t SMEM = 1920u * 4u * 3240u;

int fb_fd = -1;
uint32_t yres_virtual = 2160;
uint32_t shown = 0; // the page on show

// Pans in the order the driver took them (yoffset); written by both threads, read at the end.
std::atomic<int> pan_count{0};
std::atomic<uint32_t> pans[8];

std::atomic<bool> handler_entered{false};
std::atomic<bool> handler_done{false};
std::atomic<bool> signal_in_pan{false}; // the next frame pan sends SIGTERM to the process

void sleep_ms(long ms) {
    timespec t{0, ms * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

int pan(const fb_var_screeninfo *v) {
    if (v->yoffset != 0 && signal_in_pan.exchange(false)) {
        // The driver has not answered yet: the signal lands while the pan is under way.
        kill(getpid(), SIGTERM);
        for (int i = 0; i < 2000 && !handler_entered.load(); ++i) sleep_ms(1);
        sleep_ms(30); // give a handler that does not wait the time to act too early
    }
    shown = v->yoffset;
    pans[pan_count.fetch_add(1)].store(v->yoffset);
    return 0;
}

void on_term(int) {
    handler_entered.store(true);
    fb_restore();
    handler_done.store(true);
}

void *idle_thread(void *) {
    for (;;) pause();
    return nullptr;
}

} // namespace

// The driver: /dev/fb0 is a memory file of three pages; every other path and descriptor goes
// to the kernel unchanged.
extern "C" int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list ap;
        va_start(ap, flags);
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
    const bool is_fb = fstat(fd, &theirs) == 0 && fstat(fb_fd, &mine) == 0 &&
                       mine.st_ino == theirs.st_ino && mine.st_dev == theirs.st_dev;
    if (!is_fb) return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    switch (request) {
    case FBIOGET_VSCREENINFO: {
        fb_var_screeninfo v{};
        v.xres = 1920;
        v.yres = 1080;
        v.xres_virtual = 1920;
        v.yres_virtual = yres_virtual;
        v.yoffset = shown;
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

TEST(PanSignal, HandlerOnTheOtherThreadWaitsForThePanAndGivesPageZeroBack) {
    fb_fd = memfd_create("fb0", MFD_CLOEXEC);
    ASSERT_GE(fb_fd, 0);
    ASSERT_EQ(ftruncate(fb_fd, SMEM), 0);

    Surface surface{};
    ASSERT_EQ(fb_setup(surface), 0);

    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGTERM, &sa, nullptr), 0);
    pthread_t other;
    ASSERT_EQ(pthread_create(&other, nullptr, idle_thread, nullptr), 0);

    signal_in_pan.store(true);
    EXPECT_EQ(fb_present(), FB_PRESENTED);
    for (int i = 0; i < 2000 && !handler_done.load(); ++i) sleep_ms(1);
    ASSERT_TRUE(handler_done.load()) << "the signal never reached the other thread";

    ASSERT_EQ(pan_count.load(), 2) << "the handler gave nothing back";
    EXPECT_EQ(pans[0].load(), 1080u); // the frame
    EXPECT_EQ(pans[1].load(), 0u);    // then page 0, after the frame, not before it
    EXPECT_EQ(shown, 0u);
}
