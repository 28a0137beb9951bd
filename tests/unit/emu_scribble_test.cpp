// The framebuffer model's scribbles, as an outside writer makes them: exactly the rectangle of
// the named page filled with the scribble colour and logged, or nothing written and the reason
// logged; the end's check that takes a scribble for no write of the program's; screenshots of
// a page that is not on show. Driven straight through the model, single-threaded.
#include "emu/event_log.h"
#include "emu/framebuffer.h"
#include "emu/harness.h"
#include "tests/unit/emu_fb_calls.h"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// A model set up from scenario text, its video memory mapped, its event log and screenshots in
// a directory of the test's own.
class Scribble : public testing::Test {
  protected:
    void start(const char *text) {
        stop();
        emu::Scenario s = emu::scenario_default();
        char err[128] = "";
        ASSERT_EQ(emu::scenario_parse(text, s, err, sizeof err), 0) << err;
        dir_ = testing::TempDir() + "emu_scribble_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir_);
        emu::log_open((dir_ + "/events.log").c_str());
        ASSERT_EQ(emu::framebuffer_init(s, dir_.c_str()), 0);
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
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        mem_ = nullptr;
        fd_ = -1;
        dir_.clear();
    }
    void TearDown() override { stop(); }

    uint32_t px(uint64_t row, uint32_t col) const { return mem_[row * stride_ + col]; }
    void set_px(uint64_t row, uint32_t col, uint32_t v) { mem_[row * stride_ + col] = v; }

    // The unlock a program makes for three pages.
    void unlock() {
        fb_var_screeninfo v = emu_fb_var(fd_);
        v.yres_virtual = 3240;
        ASSERT_EQ(emu::framebuffer_ioctl(fd_, FBIOPUT_VSCREENINFO, &v), 0);
    }

    // The details of the log's lines of one kind.
    std::vector<std::string> lines(const std::string &kind) const {
        std::ifstream in(dir_ + "/events.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(' ') + 1;
            if (line.compare(at, kind.size() + 1, kind + " ") == 0)
                out.push_back(line.substr(at + kind.size() + 1));
        }
        return out;
    }

    std::string dir_;
    int fd_ = -1;
    uint32_t *mem_ = nullptr;
    size_t len_ = 0;
    size_t stride_ = 0;
};

// Each case scribbles once into a freshly set-up model. A written rectangle holds the scribble
// colour and the pixels around it keep the start picture; a refused one leaves the page as it
// was.
TEST_F(Scribble, FillsExactlyItsRectangleOfThePage) {
    const struct {
        const char *name;
        const char *scenario;
        bool unlock; // the program's three-page unlock first
        int page;
        emu::PageRect r;
        uint64_t page_top; // the page's first row of video memory
        const char *log;   // the scribble line's details
    } cases[] = {
        {"back_page",
         "",
         true,
         1,
         {100, 200, 30, 20},
         1080,
         "page 1 @1080 at 100,200 30x20 (600 px)"},
        {"third_page_corner",
         "",
         true,
         2,
         {1919, 1079, 1, 1},
         2160,
         "page 2 @2160 at 1919,1079 1x1 (1 px)"},
        {"start_page_whole",
         "",
         false,
         0,
         {0, 0, 1920, 1080},
         0,
         "page 0 @0 at 0,0 1920x1080 (2073600 px)"},
        {"small_mode_pages_of_its_height",
         "fb0 res 1280x720",
         true,
         2,
         {0, 0, 1280, 720},
         1440,
         "page 2 @1440 at 0,0 1280x720 (921600 px)"},
        {"before_the_unlock",
         "",
         false,
         2,
         {0, 0, 10, 10},
         2160,
         "page 2 @2160 at 0,0 10x10 not written (page beyond the virtual height)"},
        {"past_the_visible_page",
         "fb0 res 1280x720",
         true,
         1,
         {1200, 0, 100, 1},
         720,
         "page 1 @720 at 1200,0 100x1 not written (outside the visible page)"},
        {"past_the_video_memory",
         "fb0 virtual 1920x3240\nfb0 smem 16588800",
         false,
         2,
         {0, 0, 4, 4},
         2160,
         "page 2 @2160 at 0,0 4x4 not written (beyond the video memory)"},
        {"not_32_bits",
         "fb0 bpp 16",
         false,
         1,
         {0, 0, 4, 4},
         1080,
         "page 1 @1080 at 0,0 4x4 not written (not 32 bits per pixel)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scenario);
        if (c.unlock) unlock();
        const bool written = std::string(c.log).find("not written") == std::string::npos;
        const uint64_t top = c.page_top + c.r.y;
        // The rectangle and a rim of one pixel around it, as far as the memory reaches.
        std::vector<uint32_t> before;
        const auto rim = [&](auto visit) {
            for (uint64_t row = top == 0 ? 0 : top - 1; row <= top + c.r.h; ++row)
                for (uint32_t col = c.r.x == 0 ? 0 : c.r.x - 1; col <= c.r.x + c.r.w; ++col)
                    if (col < stride_ && (row * stride_ + col) * 4 < len_) visit(row, col);
        };
        rim([&](uint64_t row, uint32_t col) { before.push_back(px(row, col)); });
        emu::framebuffer_scribble(c.page, c.r);
        size_t i = 0;
        size_t wrong = 0;
        std::string first_wrong;
        rim([&](uint64_t row, uint32_t col) {
            const bool inside =
                row >= top && row < top + c.r.h && col >= c.r.x && col < c.r.x + c.r.w;
            const uint32_t want = written && inside ? emu::SCRIBBLE_PIXEL : before[i];
            if (px(row, col) != want && wrong++ == 0)
                first_wrong = "row " + std::to_string(row) + " col " + std::to_string(col);
            ++i;
        });
        EXPECT_EQ(wrong, 0u) << "first at " << first_wrong;
        EXPECT_EQ(lines("scribble"), std::vector<std::string>{c.log});
    }
}

// The check at the end tells the program's writes from a scribble's: a page that holds only
// scribbles is untouched; a pixel the program drew over a scribble is a write.
TEST_F(Scribble, IsNoWriteOfTheProgramsAtTheEnd) {
    start("");
    unlock();
    emu::framebuffer_scribble(1, emu::PageRect{10, 20, 5, 5});
    emu::framebuffer_scribble(2, emu::PageRect{0, 0, 1920, 1});
    EXPECT_EQ(emu::framebuffer_observe().first_written, -1);
    set_px(1080 + 22, 12, 0xff000000u);
    EXPECT_EQ(emu::framebuffer_observe().first_written, static_cast<long>((1102 * 1920 + 12) * 4));
    set_px(1080 + 22, 12, emu::SCRIBBLE_PIXEL);
    set_px(1079, 3, emu::SCRIBBLE_PIXEL); // the colour, but never scribbled there
    EXPECT_EQ(emu::framebuffer_observe().first_written, static_cast<long>((1079 * 1920 + 3) * 4));
}

// A screenshot of a page shows that page whatever is on show, and the log names its offset.
TEST_F(Scribble, PageScreenshotShowsAPageNotOnShow) {
    start("");
    unlock();
    ASSERT_EQ(emu_fb_pan(fd_, 1080), 0);
    emu::framebuffer_scribble(2, emu::PageRect{7, 9, 2, 1});
    emu::framebuffer_screenshot_page("third", 2);
    emu::framebuffer_screenshot("shown");
    const emu::Image third = emu::read_png(dir_ + "/third.png");
    ASSERT_EQ(third.width, 1920);
    ASSERT_EQ(third.height, 1080);
    EXPECT_EQ(third.at(7, 9), emu::SCRIBBLE_PIXEL);
    EXPECT_EQ(third.at(8, 9), emu::SCRIBBLE_PIXEL);
    EXPECT_EQ(third.at(9, 9), px(2160 + 9, 9));
    EXPECT_EQ(emu::read_png(dir_ + "/shown.png").at(7, 9), px(1080 + 9, 7));
    EXPECT_EQ(lines("shot"), (std::vector<std::string>{"third yoffset 2160 1920x1080",
                                                       "shown yoffset 1080 1920x1080"}));
}

} // namespace
