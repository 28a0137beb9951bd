#include "display/framebuffer.h"

#include "app/say.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uint32_t PAGE_1080 = 1080;
constexpr uint32_t PAGE_2160 = 2160;
constexpr int32_t PAN_FAILURES_TOLERATED = 49;

// Owned by the main thread. fd, presented and pan_target are also read by fb_restore from a
// signal handler, hence atomics; screen is complete before any handler exists.
struct Framebuffer {
    std::atomic<int> fd{-1};
    uint8_t *base = nullptr;
    size_t length = 0;
    int32_t xres = 0;
    int32_t yres = 0;
    double scale = 0;
    bool three_page = false;
    bool three_page_memory = false; // smem_len seen at step 5 holds three pages
    fb_var_screeninfo screen{};
    uint32_t back_yoffset = PAGE_1080;
    std::atomic<bool> presented{false};
    // The page of a frame pan under way, its outcome not yet recorded; 0 when none is. Never the
    // page on show at the start (the first back page is chosen so), so a driver showing it
    // has taken the pan.
    std::atomic<uint32_t> pan_target{0};
    int32_t pan_failures = 0;
};

Framebuffer fb;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "fb_restore reads them inside a signal handler");

bool known_page(uint32_t yoffset) {
    return yoffset == 0 || yoffset == PAGE_1080 || yoffset == PAGE_2160;
}

bool channel_is(const fb_bitfield &f, uint32_t offset) {
    return f.offset == offset && f.length == 8 && f.msb_right == 0;
}

// Both records, in the order given; prints the perror line under prefix on failure.
bool read_info(int fd, fb_var_screeninfo &var, fb_fix_screeninfo &fix, bool fix_first,
               const char *prefix) {
    bool ok;
    if (fix_first)
        ok = ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0 && ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0;
    else
        ok = ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0 && ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0;
    if (!ok) say_perror(prefix);
    return ok;
}

int refuse(int fd) {
    close(fd);
    return -1;
}

} // namespace

bool fb_layout_ok(const fb_fix_screeninfo &fix, const fb_var_screeninfo &var) {
    const bool mode =
        (var.xres == 1920 && var.yres == 1080) || (var.xres == 1280 && var.yres == 720);
    return mode && strncmp(fix.id, "arfb", sizeof fix.id) == 0 &&
           fix.type == FB_TYPE_PACKED_PIXELS && var.bits_per_pixel == 32 && var.xoffset == 0 &&
           (var.vmode & FB_VMODE_YWRAP) == 0 && var.xres_virtual >= var.xres &&
           var.xres_virtual <= 1920 && var.yres_virtual >= 2160 &&
           fix.line_length == static_cast<uint32_t>(FB_ROW_BYTES) && channel_is(var.red, 16) &&
           channel_is(var.green, 8) && channel_is(var.blue, 0) && channel_is(var.transp, 24);
}

void fb_report_layout(const fb_fix_screeninfo &fix, const fb_var_screeninfo &var) {
    say("unsupported fb0 layout: id=%.16s %ux%u virt=%ux%u bpp=%u stride=%u smem=%u (need arfb, "
        "1280x720 or 1920x1080, stride=7680, yvirt>=2160, ARGB8888)\n",
        fix.id, var.xres, var.yres, var.xres_virtual, var.yres_virtual, var.bits_per_pixel,
        fix.line_length, fix.smem_len);
    say("(capacity for this mode needs smem >= %u bytes)\n",
        fb.three_page_memory ? FB_SMEM_THREE_PAGES : FB_SMEM_TWO_PAGES);
}

int fb_setup(Surface &surface) {
    fb.three_page_memory = false;
    const int fd = open("/dev/fb0", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        say_perror("fb0");
        return -1;
    }

    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    if (!read_info(fd, var, fix, false, "ioctl fb0")) return refuse(fd);
    if (!fb_layout_ok(fix, var)) {
        fb_report_layout(fix, var);
        return refuse(fd);
    }
    if (!known_page(var.yoffset)) {
        say("refusing: unknown pan offset (yoffset=%d)\n", static_cast<int>(var.yoffset));
        return refuse(fd);
    }
    fb.three_page_memory = fix.smem_len >= FB_SMEM_THREE_PAGES;
    if (fix.smem_len < FB_SMEM_TWO_PAGES) {
        fb_report_layout(fix, var);
        return refuse(fd);
    }

    bool single = fix.smem_len < FB_SMEM_THREE_PAGES;
    if (!single) {
        fb_var_screeninfo unlock = var;
        unlock.yres_virtual = FB_YRES_VIRTUAL_THREE;
        if (ioctl(fd, FBIOPUT_VSCREENINFO, &unlock) != 0) {
            say("FBIOPUT yvirt=3240 failed errno=%d - SAFE FALLBACK: single page @1080\n", errno);
            single = true;
        }
    }

    if (!read_info(fd, var, fix, true, "ioctl re-get")) return refuse(fd);
    // Whatever the mode, the mapping must hold the page at 1080: a driver that now reports
    // less video memory would otherwise have every frame written past the mapping.
    const bool memory_short =
        single ? fix.smem_len < FB_SMEM_TWO_PAGES
               : fix.smem_len < FB_SMEM_THREE_PAGES || var.yres_virtual != FB_YRES_VIRTUAL_THREE;
    if (!fb_layout_ok(fix, var) || memory_short) {
        fb_report_layout(fix, var);
        say("post-unlock layout unusable - refusing without writing\n");
        return refuse(fd);
    }
    if (!known_page(var.yoffset)) {
        say("refusing: unknown pan offset after unlock (yoffset=%d)\n",
            static_cast<int>(var.yoffset));
        return refuse(fd);
    }
    const uint32_t start_yoffset = var.yoffset;

    fb.three_page = !single;
    fb.screen = var;
    fb.xres = static_cast<int32_t>(var.xres);
    fb.yres = static_cast<int32_t>(var.yres);
    fb.scale = static_cast<double>(var.xres) / 1280.0;

    void *map = mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        say_perror("mmap fb0");
        fb.base = nullptr;
        return refuse(fd);
    }
    fb.base = static_cast<uint8_t *>(map);
    fb.length = fix.smem_len;

    // Never the page on show: with three pages the other free one, else the only one (moved
    // off below when it is on show).
    fb.back_yoffset = fb.three_page && start_yoffset == PAGE_1080 ? PAGE_2160 : PAGE_1080;

    fb.fd.store(fd);
    surface.pixels = nullptr;
    surface.pitch = FB_PITCH_PIXELS;
    surface.width = fb.xres;
    surface.height = fb.yres;
    surface.scale = fb.scale;

    if (!fb.three_page && start_yoffset == PAGE_1080) {
        fb_var_screeninfo pan = fb.screen;
        pan.xoffset = 0;
        pan.yoffset = 0;
        if (ioctl(fd, FBIOPAN_DISPLAY, &pan) != 0) {
            say("refusing: cannot move GUI off @1080 (PAN0 errno=%d)\n", errno);
            fb.fd.store(-1);
            munmap(fb.base, fb.length);
            fb.base = nullptr;
            return refuse(fd);
        }
    }

    say("fb0: %dx%d scale=%.2f mode=%s start_yoff=%d\n", fb.xres, fb.yres, fb.scale,
        fb.three_page ? "dual @1080/@2160" : "single @1080", static_cast<int>(start_yoffset));
    return 0;
}

uint32_t *fb_back_pixels() {
    return reinterpret_cast<uint32_t *>(fb.base + size_t{fb.back_yoffset} * FB_ROW_BYTES);
}

FbPresent fb_present() {
    fb_var_screeninfo pan = fb.screen;
    pan.xoffset = 0;
    if (fb.three_page) {
        pan.yres_virtual = FB_YRES_VIRTUAL_THREE;
        pan.yoffset = fb.back_yoffset;
    } else {
        pan.yoffset = PAGE_1080;
    }
    // The signals stay open during the pan, so that a driver that blocks in it cannot hold
    // the end off: an ending that cuts in finds the pan under way in pan_target and asks the
    // driver whether it took effect (fb_restore). presented is set before pan_target is
    // cleared, so no moment has both saying nothing.
    fb.pan_target.store(pan.yoffset);
    const bool shown = ioctl(fb.fd.load(), FBIOPAN_DISPLAY, &pan) == 0;
    if (shown) fb.presented.store(true);
    fb.pan_target.store(0);

    if (shown) {
        fb.pan_failures = 0;
        if (fb.three_page) fb.back_yoffset = fb.back_yoffset == PAGE_1080 ? PAGE_2160 : PAGE_1080;
        return FB_PRESENTED;
    }
    const bool give_up = fb.pan_failures >= PAN_FAILURES_TOLERATED;
    ++fb.pan_failures;
    return give_up ? FB_GIVE_UP : FB_FAILED;
}

void fb_restore() {
    const int saved = errno; // a handler must leave errno as it found it
    const int fd = fb.fd.load();
    bool give_back = fd >= 0 && fb.presented.load();
    const uint32_t target = fb.pan_target.load();
    if (fd >= 0 && !give_back && target != 0) {
        // The ending cut into the first frame pan: it may or may not have taken effect. The
        // driver knows which page it shows; one it cannot tell counts as shown.
        fb_var_screeninfo now{};
        give_back = ioctl(fd, FBIOGET_VSCREENINFO, &now) != 0 || now.yoffset == target;
    }
    if (give_back) {
        fb_var_screeninfo pan = fb.screen;
        pan.yoffset = 0;
        ioctl(fd, FBIOPAN_DISPLAY, &pan);
    }
    errno = saved;
}
