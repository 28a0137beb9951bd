// The framebuffer model's page meter on its own: on every successful pan it counts the pixels
// of the page that differ from what that page held when it was last on show, and logs the count
// as a `page` event. Driven straight through the model's ioctl entry, single-threaded.
#include "emu/event_log.h"
#include "emu/framebuffer.h"
#include "tests/unit/emu_fb_calls.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long PAGE_PX = 1920L * 1080;

// A model set up from scenario text, its video memory mapped, its event log in a file.
class PageMeter : public testing::Test {
  protected:
    void start(const char *text = "") {
        emu::Scenario s = emu::scenario_default();
        char err[128] = "";
        ASSERT_EQ(emu::scenario_parse(text, s, err, sizeof err), 0) << err;
        log_path_ = testing::TempDir() + "emu_page_meter_" +
                    testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                    std::to_string(getpid()) + ".log";
        emu::log_open(log_path_.c_str());
        ASSERT_EQ(emu::framebuffer_init(s, nullptr), 0);
        fd_ = emu::framebuffer_open("/dev/fb0", O_RDWR);
        ASSERT_GE(fd_, 0);
        len_ = s.fb.smem_len;
        stride_ = s.fb.line_length / 4;
        void *m = mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        ASSERT_NE(m, MAP_FAILED);
        mem_ = static_cast<uint32_t *>(m);
    }
    void stop() {
        if (mem_) munmap(mem_, len_);
        if (fd_ >= 0) close(fd_);
        emu::log_open("/dev/null");
        if (!log_path_.empty()) unlink(log_path_.c_str());
        mem_ = nullptr;
        fd_ = -1;
        log_path_.clear();
    }
    void TearDown() override { stop(); }

    uint32_t &px(uint32_t row, uint32_t col) { return mem_[size_t{row} * stride_ + col]; }

    fb_var_screeninfo var() const { return emu_fb_var(fd_); }
    int pan(uint32_t yoffset, uint32_t xoffset = 0) const {
        return emu_fb_pan(fd_, yoffset, xoffset);
    }
    emu::PageChange shown() const { return emu::framebuffer_observe().last_shown; }

    // The details of the `page` events logged so far.
    std::vector<std::string> page_lines() const {
        std::ifstream in(log_path_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            const size_t kind = line.find(' ') + 1;
            if (line.compare(kind, 5, "page ") == 0) out.push_back(line.substr(kind + 5));
        }
        return out;
    }

    int fd_ = -1;
    uint32_t *mem_ = nullptr;
    size_t len_ = 0;
    size_t stride_ = 0;
    std::string log_path_;
};

#define EXPECT_CHANGE(c, changed_, compared_, first_)                                              \
    do {                                                                                           \
        EXPECT_EQ((c).changed, changed_);                                                          \
        EXPECT_EQ((c).compared, compared_);                                                        \
        EXPECT_EQ((c).first, first_);                                                              \
    } while (0)

// Two back pages flipped in turn, as the program does: each page is compared with its own last
// show, pixel by pixel, whatever happened on the other page in between.
TEST_F(PageMeter, CountsThePixelsChangedSinceThePageWasLastShown) {
    start("fb0 virtual 1920x3240");
    ASSERT_EQ(pan(1080), 0);
    EXPECT_CHANGE(shown(), 0, 0, PAGE_PX); // never on show before

    // Corners, and two neighbours that share one 8-byte word.
    px(1080, 0) = 1;
    px(2159, 1919) = 2;
    px(2160, 0) = 9; // the other page
    px(1580, 8) = 3;
    px(1580, 9) = 4;
    // Twenty rows in one column: changed rows run across the meter's chunks of copies.
    for (uint32_t r = 1085; r < 1105; ++r) px(r, 700) = 5;
    ASSERT_EQ(pan(2160), 0);
    EXPECT_CHANGE(shown(), 0, 0, PAGE_PX);
    ASSERT_EQ(pan(1080), 0);
    EXPECT_CHANGE(shown(), 24, PAGE_PX, 0);

    // Written with the value it already had: stored, but not a change.
    px(1080, 0) = 1;
    ASSERT_EQ(pan(1080), 0);
    EXPECT_CHANGE(shown(), 0, PAGE_PX, 0);

    // Page 0 was on show at the start: its start picture is its last show. A pixel changed and
    // changed back in between counts for nothing.
    const uint32_t was = px(10, 10);
    px(10, 10) = 0;
    px(10, 10) = was;
    px(20, 20) = 0;
    ASSERT_EQ(pan(0), 0);
    EXPECT_CHANGE(shown(), 1, PAGE_PX, 0);

    const std::vector<std::string> lines = page_lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "@1080 first shown (2073600 px)");
    EXPECT_EQ(lines[2], "@1080 changed 24 of 2073600 px (0.0 %) since its last show");
    EXPECT_EQ(lines[3], "@1080 changed 0 of 2073600 px (0.0 %) since its last show");
}

// Only a successful pan puts a page on show: a refused pan is not metered, and the next
// successful one still counts from the last show. An accepted FBIOPUT_VSCREENINFO pans too: it
// is a show, kept silently.
TEST_F(PageMeter, OnlyShowsCount) {
    start("at 0 fb0 pan_fail 1 EBUSY");
    ASSERT_EQ(pan(1080), -EBUSY);
    EXPECT_TRUE(page_lines().empty());
    ASSERT_EQ(pan(1080), 0);
    for (uint32_t c = 0; c < 1000; ++c) px(1500, c) = 7;
    ASSERT_EQ(pan(1080, 1), -EINVAL);
    ASSERT_EQ(pan(1080), 0);
    EXPECT_CHANGE(shown(), 1000, PAGE_PX, 0);

    px(1200, 1) = 7; // shown by the put below
    fb_var_screeninfo v = var();
    v.yoffset = 1080;
    ASSERT_EQ(emu::framebuffer_ioctl(fd_, FBIOPUT_VSCREENINFO, &v), 0);
    px(1200, 2) = 7;
    ASSERT_EQ(pan(1080), 0);
    EXPECT_CHANGE(shown(), 1, PAGE_PX, 0);
    EXPECT_EQ(page_lines().size(), 3u); // the put logged none
}

// A page that overlaps rows shown before and rows never shown counts them apart; columns past
// the visible width (the line's padding) are not part of the page; switched off, the meter logs
// nothing; a layout it cannot read is logged as not metered.
TEST_F(PageMeter, PageGeometry) {
    {
        SCOPED_TRACE("half old, half new");
        start("fb0 virtual 1920x3240");
        px(600, 5) = 1;
        ASSERT_EQ(pan(540), 0);
        EXPECT_CHANGE(shown(), 1, PAGE_PX / 2, PAGE_PX / 2);
        const std::vector<std::string> lines = page_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "@540 changed 1 of 1036800 px (0.0 %) since its last show; 1036800 px "
                            "first shown");
        stop();
    }
    {
        SCOPED_TRACE("padded lines");
        start("fb0 stride 8192\nfb0 smem 26542080");
        ASSERT_EQ(pan(1080), 0);
        px(1100, 1920) = 1; // padding
        px(1100, 2047) = 1;
        px(1100, 1919) = 1; // the last visible column
        ASSERT_EQ(pan(1080), 0);
        EXPECT_CHANGE(shown(), 1, PAGE_PX, 0);
        stop();
    }
    {
        SCOPED_TRACE("switched off");
        start("fb0 page_meter off");
        ASSERT_EQ(pan(1080), 0);
        EXPECT_EQ(shown().changed, -1);
        EXPECT_TRUE(page_lines().empty());
        stop();
    }
    {
        SCOPED_TRACE("16 bits per pixel");
        start("fb0 bpp 16");
        ASSERT_EQ(pan(1080), 0);
        EXPECT_EQ(shown().changed, -1);
        const std::vector<std::string> lines = page_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "@1080 not metered (not 32 bits per pixel)");
    }
}

} // namespace
