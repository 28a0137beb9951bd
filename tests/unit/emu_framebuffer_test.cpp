// The emulated fbdev driver on its own: the records it reports, and every request it must
// refuse the way a driver does — pans outside the virtual screen, mode changes, mappings that
// are private or too long, unreadable records — plus the faults a scenario injects.
#include "emu/framebuffer.h"
#include "emu/harness.h"
#include "tests/unit/emu_fb_calls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Drives the framebuffer model inside the test process: scenario text sets it up, /dev/fb0 is
// opened, and requests, mappings and pans go to the model's own functions, which answer -errno on
// refusal as a driver would. The fixture struct parses, initialises and opens in that order. Tests
// then check the return value and what stayed behind, through the next screen record,
// framebuffer_observe() or the pictures written. That state belongs to the process and not to a
// descriptor, so constructing another fixture starts the model over. Where pixels are written, the
// descriptor is also mapped with the system's mmap.
constexpr size_t SMEM = 24883200;

// A model set up from scenario text, with one descriptor open read-write.
struct Fb {
    // Keeps the result of framebuffer_open as it came, so a refused open leaves -errno here, and a
    // negative value means there is nothing to close.
    int fd = -1;
    // The scenario has to reach framebuffer_init before the open, because it can make the open
    // itself fail. The checks are EXPECT_ and not ASSERT_, since ASSERT_ returns from the
    // enclosing function and gtest does not allow that in a constructor; a failed setup is
    // therefore reported while the test runs on.
    explicit Fb(const char *text = "", int flags = O_RDWR, const char *shots = nullptr) {
        emu::Scenario s = emu::scenario_default();
        char err[128] = "";
        EXPECT_EQ(emu::scenario_parse(text, s, err, sizeof err), 0) << err;
        EXPECT_EQ(emu::framebuffer_init(s, shots), 0);
        fd = emu::framebuffer_open("/dev/fb0", flags);
    }
    ~Fb() {
        if (fd >= 0) close(fd);
    }
    fb_var_screeninfo var() const { return emu_fb_var(fd); }
    int pan(uint32_t yoffset, uint32_t xoffset = 0) const {
        return emu_fb_pan(fd, yoffset, xoffset);
    }
    // Starts from the current record and alters one field, so that a refusal comes from the height
    // alone: a record with another xres or depth would be refused too.
    int put_yres_virtual(uint32_t rows) const {
        fb_var_screeninfo v = var();
        v.yres_virtual = rows;
        return emu::framebuffer_ioctl(fd, FBIOPUT_VSCREENINFO, &v);
    }
};

TEST(EmuFramebuffer, ReportsTheHealthyGogglesLayout) {
    Fb fb;
    ASSERT_GE(fb.fd, 0);
    const fb_var_screeninfo v = fb.var();
    EXPECT_EQ(v.xres, 1920u);
    EXPECT_EQ(v.yres, 1080u);
    EXPECT_EQ(v.xres_virtual, 1920u);
    // Two pages of 1080 rows, although the memory has room for three; the third cannot be panned
    // to until the virtual height is raised to 3240.
    EXPECT_EQ(v.yres_virtual, 2160u);
    EXPECT_EQ(v.yoffset, 0u);
    EXPECT_EQ(v.bits_per_pixel, 32u);
    // Offsets count bits from the low end of the 32-bit pixel, so 0xff123456 is alpha ff, red 12,
    // green 34, blue 56. On a little-endian machine alpha is then the last of the pixel's four
    // bytes.
    EXPECT_EQ(v.red.offset, 16u);
    EXPECT_EQ(v.green.offset, 8u);
    EXPECT_EQ(v.blue.offset, 0u);
    EXPECT_EQ(v.transp.offset, 24u);
    EXPECT_EQ(v.transp.length, 8u);
    fb_fix_screeninfo f{};
    ASSERT_EQ(emu::framebuffer_ioctl(fb.fd, FBIOGET_FSCREENINFO, &f), 0);
    EXPECT_EQ(std::string(f.id), "arfb");
    // 24883200 bytes are 3240 rows of 7680, and a row is 1920 pixels of 4 bytes.
    EXPECT_EQ(f.smem_len, SMEM);
    EXPECT_EQ(f.line_length, 7680u);
    EXPECT_EQ(f.type, static_cast<uint32_t>(FB_TYPE_PACKED_PIXELS));
    EXPECT_EQ(f.visual, static_cast<uint32_t>(FB_VISUAL_TRUECOLOR));
}

TEST(EmuFramebuffer, PansOnlyInsideTheVirtualScreen) {
    Fb fb;
    // A pan fits while yoffset + 1080 stays within the 2160 virtual rows: 1080 just fits, 1081
    // would end at 2161. The virtual width equals the visible one, so even an xoffset of 1 is
    // refused.
    const struct {
        uint32_t yoffset;
        uint32_t xoffset;
        int rc;
    } before_unlock[] = {
        {1080, 0, 0}, {0, 0, 0}, {1081, 0, -EINVAL}, {2160, 0, -EINVAL}, {1080, 1, -EINVAL}};
    for (const auto &c : before_unlock)
        EXPECT_EQ(fb.pan(c.yoffset, c.xoffset), c.rc) << c.yoffset << "," << c.xoffset;
    EXPECT_EQ(emu::framebuffer_observe().shown_yoffset, 0u); // refused pans change nothing
    // Raising the height moves the last good offset to 2160, because 2160 + 1080 = 3240.
    ASSERT_EQ(fb.put_yres_virtual(3240), 0);
    EXPECT_EQ(fb.pan(2160), 0);
    EXPECT_EQ(fb.pan(2161), -EINVAL);
    const emu::FbObservation o = emu::framebuffer_observe();
    EXPECT_EQ(o.shown_yoffset, 2160u);
    // Accepted are 1080, 0 and 2160; refused are 1081, the early 2160, the sideways pan and 2161.
    // The early and the late 2160 differ only in the virtual height at the time.
    EXPECT_EQ(o.pans_ok, 3);
    EXPECT_EQ(o.pans_failed, 4);
}

TEST(EmuFramebuffer, VirtualHeightChangeFollowsThePolicy) {
    // The answer and the height read back are checked separately because "put report 2160" returns
    // 0 and still reads back 2160: success alone does not prove that the height was taken. 3241
    // rows would need 24890880 bytes, one row more than the memory has.
    const struct {
        const char *scenario;
        uint32_t rows;
        int rc;
        uint32_t reads_back;
    } cases[] = {
        {"", 3240, 0, 3240},
        {"fb0 put refuse EPERM", 3240, -EPERM, 2160},
        {"fb0 put report 2160", 3240, 0, 2160},
        {"", 3241, -EINVAL, 2160},                  // beyond the video memory
        {"fb0 smem 16588800", 3240, -EINVAL, 2160}, // two pages only
        {"", 1079, -EINVAL, 2160},                  // below the visible height
    };
    for (const auto &c : cases) {
        // Setting the model up again keeps a height accepted in one case from being the starting
        // point of the next.
        Fb fb(c.scenario);
        EXPECT_EQ(fb.put_yres_virtual(c.rows), c.rc) << c.scenario << " " << c.rows;
        EXPECT_EQ(fb.var().yres_virtual, c.reads_back) << c.scenario << " " << c.rows;
    }
}

TEST(EmuFramebuffer, RefusesAModeChange) {
    Fb fb;
    fb_var_screeninfo v = fb.var();
    v.xres = 1280;
    v.yres = 720;
    EXPECT_EQ(emu::framebuffer_ioctl(fb.fd, FBIOPUT_VSCREENINFO, &v), -EINVAL);
    // The record is read afresh so that the depth is the one difference; with the 1280x720 left
    // in, the size would already explain the refusal.
    v = fb.var();
    v.bits_per_pixel = 16;
    EXPECT_EQ(emu::framebuffer_ioctl(fb.fd, FBIOPUT_VSCREENINFO, &v), -EINVAL);
    EXPECT_EQ(fb.var().xres, 1920u);
}

TEST(EmuFramebuffer, AcceptedChangeShowsTheRequestedOffset) {
    // The virtual screen starts at 3240 rows, so the requested offset 2160 fits without a height
    // change first.
    Fb fb("fb0 virtual 1920x3240");
    fb_var_screeninfo v = fb.var();
    v.yoffset = 2160;
    ASSERT_EQ(emu::framebuffer_ioctl(fb.fd, FBIOPUT_VSCREENINFO, &v), 0);
    EXPECT_EQ(fb.var().yoffset, 2160u);
    // This sets the shared model up again while the first descriptor is still open, so fb must not
    // be used for checks from here on. The request below carries offset 0, yet 720 is shown: a
    // program has to read the offset back after a change.
    Fb moved("fb0 put_shows 720");
    ASSERT_EQ(moved.put_yres_virtual(3240), 0);
    EXPECT_EQ(moved.var().yoffset, 720u);
}

TEST(EmuFramebuffer, ChecksMappingsLikeTheDriver) {
    // framebuffer_mmap gives a verdict, 0 or -errno, and no address, so the loop has nothing to
    // unmap. Offset and length count together: "last page" ends exactly at SMEM, while "past the
    // end" has a good length but starts 4096 bytes in. The odd size is one byte short of 4050
    // pages of 4096.
    const struct {
        const char *name;
        const char *scenario;
        int open_flags;
        size_t len;
        int prot;
        int flags;
        int64_t offset;
        int rc;
    } cases[] = {
        {"whole memory", "", O_RDWR, SMEM, PROT_READ | PROT_WRITE, MAP_SHARED, 0, 0},
        {"first page", "", O_RDWR, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, 0, 0},
        {"last page", "", O_RDWR, 4096, PROT_READ, MAP_SHARED, SMEM - 4096, 0},
        {"private", "", O_RDWR, SMEM, PROT_READ | PROT_WRITE, MAP_PRIVATE, 0, -EINVAL},
        {"one page too long", "", O_RDWR, SMEM + 4096, PROT_READ, MAP_SHARED, 0, -EINVAL},
        {"past the end", "", O_RDWR, SMEM, PROT_READ, MAP_SHARED, 4096, -EINVAL},
        {"unaligned offset", "", O_RDWR, 4096, PROT_READ, MAP_SHARED, 100, -EINVAL},
        {"empty", "", O_RDWR, 0, PROT_READ, MAP_SHARED, 0, -EINVAL},
        {"writable on a read-only open", "", O_RDONLY, SMEM, PROT_READ | PROT_WRITE, MAP_SHARED, 0,
         -EACCES},
        {"readable on a read-only open", "", O_RDONLY, SMEM, PROT_READ, MAP_SHARED, 0, 0},
        // The last, partial page of an odd size still maps whole.
        {"odd size", "fb0 smem 16588799", O_RDWR, 16588799, PROT_READ, MAP_SHARED, 0, 0},
        {"scenario fault", "fb0 fail mmap ENOMEM", O_RDWR, SMEM, PROT_READ, MAP_SHARED, 0, -ENOMEM},
    };
    for (const auto &c : cases) {
        Fb fb(c.scenario, c.open_flags);
        EXPECT_EQ(emu::framebuffer_mmap(fb.fd, c.len, c.prot, c.flags, c.offset), c.rc) << c.name;
    }
}

TEST(EmuFramebuffer, UnreadableRecordsFailWithEfault) {
    Fb fb;
    // An address in the lowest page, which Linux normally leaves unmapped. The model has to find
    // that out before it copies, or the test would crash and not see -EFAULT.
    void *bad = reinterpret_cast<void *>(8);
    for (unsigned long request :
         {FBIOGET_VSCREENINFO, FBIOGET_FSCREENINFO, FBIOPUT_VSCREENINFO, FBIOPAN_DISPLAY})
        EXPECT_EQ(emu::framebuffer_ioctl(fb.fd, request, bad), -EFAULT) << request;
    // This record is readable, so -ENOTTY can come from the request number alone.
    fb_var_screeninfo v{};
    EXPECT_EQ(emu::framebuffer_ioctl(fb.fd, 0x4680, &v), -ENOTTY);
}

TEST(EmuFramebuffer, ScenarioFaults) {
    {
        // The count is used up by failed pans: two are refused, the third goes through and moves
        // the picture.
        Fb fb("at 0 fb0 pan_fail 2 EBUSY");
        EXPECT_EQ(fb.pan(1080), -EBUSY);
        EXPECT_EQ(fb.pan(1080), -EBUSY);
        EXPECT_EQ(fb.pan(1080), 0);
        EXPECT_EQ(emu::framebuffer_observe().shown_yoffset, 1080u);
    }
    {
        Fb fb("fb0 pan_fail_from 0");
        // Sixty tries show that this fault does not wear off after a few pans, unlike the counted
        // one above.
        for (int i = 0; i < 60; ++i) EXPECT_EQ(fb.pan(1080), -EIO);
        EXPECT_EQ(emu::framebuffer_observe().shown_yoffset, 0u);
    }
    {
        // Here the number picks one call and is not a count: "vget 2" fails the second read alone,
        // with the first and third succeeding. The ioctls are made directly because var() expects
        // 0 and would report the wanted failure as an error.
        Fb fb("fb0 fail vget 2 EIO\nfb0 fail fget 1 EINVAL");
        fb_var_screeninfo v{};
        fb_fix_screeninfo f{};
        EXPECT_EQ(emu::framebuffer_ioctl(fb.fd, FBIOGET_VSCREENINFO, &v), 0);
        EXPECT_EQ(emu::framebuffer_ioctl(fb.fd, FBIOGET_VSCREENINFO, &v), -EIO);
        EXPECT_EQ(emu::framebuffer_ioctl(fb.fd, FBIOGET_VSCREENINFO, &v), 0);
        EXPECT_EQ(emu::framebuffer_ioctl(fb.fd, FBIOGET_FSCREENINFO, &f), -EINVAL);
        EXPECT_EQ(emu::framebuffer_ioctl(fb.fd, FBIOGET_FSCREENINFO, &f), 0);
    }
    {
        // The memory shrinks under the program: reported from the second read on, and mapped
        // no further; never beyond the memory there is.
        Fb fb("fb0 smem 16588800\nfb0 fget 2 smem 8294400");
        fb_fix_screeninfo f{};
        EXPECT_EQ(emu::framebuffer_ioctl(fb.fd, FBIOGET_FSCREENINFO, &f), 0);
        EXPECT_EQ(f.smem_len, 16588800u);
        for (int read = 2; read <= 3; ++read) {
            EXPECT_EQ(emu::framebuffer_ioctl(fb.fd, FBIOGET_FSCREENINFO, &f), 0);
            EXPECT_EQ(f.smem_len, 8294400u) << "read " << read;
        }
        // The length from the first read is now one page of 8294400 bytes too long; a program that
        // kept the old smem_len is refused here.
        EXPECT_EQ(emu::framebuffer_mmap(fb.fd, 16588800, PROT_READ, MAP_SHARED, 0), -EINVAL);
        EXPECT_EQ(emu::framebuffer_mmap(fb.fd, 8294400, PROT_READ, MAP_SHARED, 0), 0);
    }
    {
        // Asks for more than the 24883200 bytes of the model, so the report stays at the real
        // size.
        Fb fb("fb0 fget 1 smem 30000000");
        fb_fix_screeninfo f{};
        EXPECT_EQ(emu::framebuffer_ioctl(fb.fd, FBIOGET_FSCREENINFO, &f), 0);
        EXPECT_EQ(f.smem_len, 24883200u);
    }
    {
        Fb fb("fb0 fail open EBUSY");
        EXPECT_EQ(fb.fd, -EBUSY);
        fb.fd = -1;
    }
}

TEST(EmuFramebuffer, TellsWhetherTheVideoMemoryWasWritten) {
    Fb fb;
    auto *mem =
        static_cast<uint8_t *>(mmap(nullptr, SMEM, PROT_READ | PROT_WRITE, MAP_SHARED, fb.fd, 0));
    ASSERT_NE(mem, MAP_FAILED);
    // -1 means that no write has been found, which leaves 0 free as a real offset.
    EXPECT_EQ(emu::framebuffer_observe().first_written, -1);
    // Every open shares the one video memory.
    const int second = emu::framebuffer_open("/dev/fb0", O_RDWR);
    auto *again =
        static_cast<uint8_t *>(mmap(nullptr, SMEM, PROT_READ | PROT_WRITE, MAP_SHARED, second, 0));
    ASSERT_NE(again, MAP_FAILED);
    // 8294400 + 20 + 3 = 8294423, counted in bytes from the start of the memory.
    const size_t at = 1080 * 7680 + 4 * 5 + 3; // alpha byte of pixel 5 of page 1080
    // Flipping a bit changes the byte whatever it held, and the change is made through the second
    // mapping to be seen through the first.
    again[at] ^= 0x01;
    EXPECT_EQ(mem[at], again[at]);
    EXPECT_EQ(emu::framebuffer_observe().first_written, static_cast<long>(at));
    munmap(again, SMEM);
    munmap(mem, SMEM);
    close(second);
}

// A program that pans back to the start page as it ends leaves its last frame on the page it
// showed before: asked to, the end takes that page as "last" beside "exit", which shows what
// the goggles show. A run that ends on a page of its own, or never panned, has no "last".
TEST(EmuFramebuffer, KeepsTheProgramsLastFrameWhenItPansBack) {
    // pans and exit_page are row offsets: 1080 is the second page. last_page tells whether
    // last.png must exist.
    const struct {
        const char *name;
        std::vector<uint32_t> pans;
        uint32_t exit_page;
        int last_page; // -1: no "last" picture
    } cases[] = {
        {"back_to_start", {1080, 0}, 0, 1080},
        {"two_pages_then_back", {1080, 0, 1080, 0}, 0, 1080},
        {"ends_on_its_own_page", {1080}, 1080, -1},
        {"never_panned", {}, 0, -1},
    };
    // The process id keeps test processes running side by side out of each other's pictures.
    const std::string base = testing::TempDir() + "fb_last_" + std::to_string(getpid());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = base + "_" + c.name;
        std::filesystem::create_directories(dir);
        {
            Fb fb("", O_RDWR, dir.c_str());
            emu::framebuffer_shots_style(false, true);
            auto *mem = static_cast<uint32_t *>(
                mmap(nullptr, SMEM, PROT_READ | PROT_WRITE, MAP_SHARED, fb.fd, 0));
            ASSERT_NE(mem, MAP_FAILED);
            mem[1080 * 1920 + 7] = 0xff123456u; // a pixel only the program's page holds
            for (const uint32_t y : c.pans) ASSERT_EQ(fb.pan(y), 0) << y;
            // Called by hand, because the test process does not end here, and while the mapping
            // and the descriptor are still in place.
            emu::framebuffer_at_exit();
            munmap(mem, SMEM);
        }
        const emu::Image exit = emu::read_png(dir + "/exit.png");
        ASSERT_EQ(exit.width, 1920);
        // Pixel 1080 * 1920 + 7 in memory is pixel 7 of the top row once page 1080 is shown, so
        // the marker must be in the exit picture for that page and absent for page 0.
        EXPECT_EQ(exit.at(7, 0) == 0xff123456u, c.exit_page == 1080);
        EXPECT_EQ(std::filesystem::exists(dir + "/last.png"), c.last_page >= 0);
        if (c.last_page >= 0) {
            const emu::Image last = emu::read_png(dir + "/last.png");
            ASSERT_EQ(last.width, 1920);
            EXPECT_EQ(last.at(7, 0), 0xff123456u);
        }
        std::filesystem::remove_all(dir);
    }
}

} // namespace
