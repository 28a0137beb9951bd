// The emulator's end of the live viewer channel, with the test as the viewer: the hello that
// hands over the video memory, a record per successful pan, the PWM output's changes, keys
// that become ladder voltages in the ADC's result register, a viewer that hangs up, and a
// viewer too slow to read that never holds the program up but still gets the newest page, and
// the end of the scene's duration told as the run's last record.
#include "emu/adc.h"
#include "emu/event_log.h"
#include "emu/framebuffer.h"
#include "emu/pwm.h"
#include "emu/scenario.h"
#include "emu/scheduler.h"
#include "emu/viewer.h"
#include "emu/viewer_channel.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The test holds the viewer's end; the emulator's end is named to viewer_init by number.
class EmuViewer : public testing::Test {
  protected:
    void start(const std::string &text) {
        s_ = emu::scenario_default();
        char err[256] = "";
        ASSERT_EQ(emu::scenario_parse(text.c_str(), s_, err, sizeof err), 0) << err;
        emu::sched_init(s_);
        log_path_ = testing::TempDir() + "emu_viewer_" +
                    testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                    std::to_string(getpid()) + ".log";
        emu::log_open(log_path_.c_str());
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        viewer_ = ends[0];
        emu_end_ = ends[1];
        ASSERT_EQ(emu::viewer_init(std::to_string(emu_end_).c_str()), 0);
        t0_ = emu::sched_now_us();
    }
    void TearDown() override {
        emu::viewer_init(nullptr);
        for (int fd : {viewer_, emu_end_, fb_fd_})
            if (fd >= 0) close(fd);
        if (video_) munmap(video_, video_len_);
        emu::log_open("/dev/null");
        if (!log_path_.empty()) unlink(log_path_.c_str());
    }

    // The next record, with the descriptor it carried (or -1); false when none is waiting.
    bool next(emu::ViewerRecord &r, int *passed = nullptr) {
        iovec iov{&r, sizeof r};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(viewer_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) return false;
        EXPECT_EQ(n, static_cast<ssize_t>(sizeof r));
        int fd = -1;
        if (cmsghdr *c = CMSG_FIRSTHDR(&msg); c && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        if (passed)
            *passed = fd;
        else if (fd >= 0)
            close(fd);
        return true;
    }
    void send_key(uint32_t code) {
        emu::ViewerRecord r{};
        r.kind = emu::VIEWER_KEY;
        r.code = code;
        ASSERT_EQ(send(viewer_, &r, sizeof r, MSG_DONTWAIT), static_cast<ssize_t>(sizeof r));
    }

    // The framebuffer model, its hello taken and the video memory mapped as a viewer maps it.
    void start_fb(const std::string &text) {
        start(text);
        ASSERT_EQ(emu::framebuffer_init(s_, nullptr), 0);
        emu::ViewerRecord hello{};
        int passed = -1;
        ASSERT_TRUE(next(hello, &passed));
        ASSERT_EQ(hello.kind, emu::VIEWER_HELLO);
        ASSERT_GE(passed, 0);
        video_len_ = hello.video_len;
        video_ = mmap(nullptr, video_len_, PROT_READ, MAP_SHARED, passed, 0);
        close(passed);
        ASSERT_NE(video_, MAP_FAILED);
        hello_ = hello;
        fb_fd_ = emu::framebuffer_open("/dev/fb0", O_RDWR);
        ASSERT_GE(fb_fd_, 0);
    }
    int pan(uint32_t yoffset) {
        fb_var_screeninfo v{};
        EXPECT_EQ(emu::framebuffer_ioctl(fb_fd_, FBIOGET_VSCREENINFO, &v), 0);
        v.yoffset = yoffset;
        return emu::framebuffer_ioctl(fb_fd_, FBIOPAN_DISPLAY, &v);
    }
    uint32_t video_word(size_t byte) const {
        uint32_t w;
        std::memcpy(&w, static_cast<const uint8_t *>(video_) + byte, sizeof w);
        return w;
    }

    std::string log_text() const {
        std::ifstream in(log_path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    emu::Scenario s_;
    int viewer_ = -1;
    int emu_end_ = -1;
    int fb_fd_ = -1;
    void *video_ = nullptr;
    size_t video_len_ = 0;
    emu::ViewerRecord hello_{};
    int64_t t0_ = 0;
    std::string log_path_;
};

TEST_F(EmuViewer, EnvironmentMustNameAnInheritedSeqpacketSocket) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int stream[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, stream), 0);
    const struct {
        std::string env;
        int rc;
    } cases[] = {
        {"", 0},                         // no viewer
        {"abc", -1},                     // not a number
        {"7x", -1},                      //
        {"99999999999", -1},             // far beyond any descriptor
        {"900", -1},                     // not open
        {std::to_string(p[0]), -1},      // a pipe
        {std::to_string(stream[0]), -1}, // a socket of the wrong type
    };
    for (const auto &c : cases) EXPECT_EQ(emu::viewer_init(c.env.c_str()), c.rc) << c.env;
    EXPECT_EQ(emu::viewer_init(nullptr), 0);
    for (int fd : {p[0], p[1], stream[0], stream[1]}) close(fd);
}

TEST_F(EmuViewer, HelloHandsOverTheVideoMemoryAndEveryPanFollows) {
    start_fb("fb0 res 1280x720\n");
    EXPECT_EQ(hello_.yoffset, 0u);
    EXPECT_EQ(hello_.xres, 1280u);
    EXPECT_EQ(hello_.yres, 720u);
    EXPECT_EQ(hello_.stride, 7680u);
    EXPECT_EQ(hello_.bits_per_pixel, 32u);
    EXPECT_EQ(hello_.video_len, 24883200u);
    EXPECT_EQ(hello_.pans, 0u);
    // The start picture: page 0 dark blue-grey, a lighter grid line on row 0.
    EXPECT_EQ(video_word(7680 + 4), 0xff1c2833u);
    EXPECT_EQ(video_word(0), 0xff3c4853u);
    // The program's mapping and the viewer's are the same memory.
    void *program = mmap(nullptr, 24883200, PROT_READ | PROT_WRITE, MAP_SHARED, fb_fd_, 0);
    ASSERT_NE(program, MAP_FAILED);
    static_cast<uint32_t *>(program)[1080 * 1920 + 5] = 0xff112233u;
    EXPECT_EQ(video_word(1080 * 7680 + 20), 0xff112233u);
    munmap(program, 24883200);

    emu::ViewerRecord r{};
    EXPECT_FALSE(next(r)) << "nothing before a pan";
    ASSERT_EQ(pan(1080), 0);
    ASSERT_TRUE(next(r));
    EXPECT_EQ(r.kind, emu::VIEWER_PAN);
    EXPECT_EQ(r.yoffset, 1080u);
    EXPECT_EQ(r.xres, 1280u);
    EXPECT_EQ(r.yres, 720u);
    EXPECT_EQ(r.stride, 7680u);
    EXPECT_EQ(r.bits_per_pixel, 32u);
    EXPECT_EQ(r.pans, 1u);
    // A refused pan shows nothing new.
    EXPECT_EQ(pan(1441), -EINVAL);
    EXPECT_FALSE(next(r));
    // Enlarging the virtual screen pans too, as the kernel does.
    fb_var_screeninfo v{};
    ASSERT_EQ(emu::framebuffer_ioctl(fb_fd_, FBIOGET_VSCREENINFO, &v), 0);
    v.yres_virtual = 3240;
    v.yoffset = 2160;
    ASSERT_EQ(emu::framebuffer_ioctl(fb_fd_, FBIOPUT_VSCREENINFO, &v), 0);
    ASSERT_TRUE(next(r));
    EXPECT_EQ(r.kind, emu::VIEWER_PAN);
    EXPECT_EQ(r.yoffset, 2160u);
    ASSERT_EQ(pan(0), 0);
    ASSERT_TRUE(next(r));
    EXPECT_EQ(r.yoffset, 0u);
    EXPECT_EQ(r.pans, 2u);
}

TEST_F(EmuViewer, AViewerTooSlowToReadNeverHoldsTheProgramUpAndGetsTheNewestPage) {
    start_fb("");
    // The emulator's end holds only a few records.
    const int small = 1;
    ASSERT_EQ(setsockopt(emu_end_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    constexpr int PANS = 500;
    for (int i = 1; i <= PANS; ++i) ASSERT_EQ(pan(i % 2 ? 1080 : 0), 0);
    int arrived = 0;
    emu::ViewerRecord r{};
    while (next(r)) ++arrived;
    EXPECT_GT(arrived, 0);
    EXPECT_LT(arrived, PANS) << "the socket never filled up";
    // The next turn of the scheduler sends what was left due: the newest page.
    emu::viewer_tick();
    ASSERT_TRUE(next(r));
    EXPECT_EQ(r.kind, emu::VIEWER_PAN);
    EXPECT_EQ(r.pans, static_cast<uint32_t>(PANS));
    EXPECT_EQ(r.yoffset, 0u);
    EXPECT_FALSE(next(r));
    // Nothing more is due.
    emu::viewer_tick();
    EXPECT_FALSE(next(r));
}

TEST_F(EmuViewer, PwmChangesOfTheOutputAreReported) {
    start("");
    emu::pwm_model_init(s_);
    const auto write = [](const char *file, const char *text) {
        const int fd =
            emu::pwm_model_open((std::string("/sys/class/pwm/pwmchip0/") + file).c_str(), O_WRONLY);
        EXPECT_GE(fd, 0) << file;
        const long rc = emu::pwm_model_write(fd, text, std::strlen(text));
        emu::pwm_model_close(fd);
        close(fd);
        return rc;
    };
    struct Want {
        uint32_t enabled, period, duty;
    };
    const struct {
        const char *file;
        const char *text;
        bool reported;
        Want want;
    } steps[] = {
        {"export", "7", false, {}},
        {"pwm7/enable", "0", false, {}},       // already off
        {"pwm7/period", "2500000", false, {}}, // off: nothing to hear
        {"pwm7/duty_cycle", "1250000", false, {}},
        {"pwm7/enable", "1", true, {1, 2500000, 1250000}},       // 400 Hz
        {"pwm7/period", "2439024", true, {1, 2439024, 1250000}}, // 410 Hz
        {"pwm7/duty_cycle", "1219512", true, {1, 2439024, 1219512}},
        {"pwm7/duty_cycle", "1219512", false, {}}, // no change
        {"pwm7/duty_cycle", "9999999", false, {}}, // refused: above the period
        {"pwm7/duty_cycle", "0", true, {1, 2439024, 0}},
        {"pwm7/enable", "0", true, {0, 2439024, 0}},
    };
    for (const auto &s : steps) {
        write(s.file, s.text);
        emu::ViewerRecord r{};
        ASSERT_EQ(next(r), s.reported) << s.file << " " << s.text;
        if (!s.reported) continue;
        EXPECT_EQ(r.kind, emu::VIEWER_PWM);
        EXPECT_EQ(r.channel, 7u);
        EXPECT_EQ(r.enabled, s.want.enabled) << s.file << " " << s.text;
        EXPECT_EQ(r.period_ns, s.want.period) << s.file << " " << s.text;
        EXPECT_EQ(r.duty_ns, s.want.duty) << s.file << " " << s.text;
    }
}

TEST_F(EmuViewer, AnOutputLeftRunningByAnEarlierRunIsReportedAtStart) {
    start("pwm export busy\n");
    emu::pwm_model_init(s_);
    emu::ViewerRecord r{};
    ASSERT_TRUE(next(r));
    EXPECT_EQ(r.kind, emu::VIEWER_PWM);
    EXPECT_EQ(r.channel, 7u);
    EXPECT_EQ(r.enabled, 1u);
    EXPECT_EQ(r.period_ns, 1000000u); // 1000 Hz
    EXPECT_EQ(r.duty_ns, 500000u);
}

// The ADC page with the converter started, as the goggles' key reader leaves it.
class EmuViewerKeys : public EmuViewer {
  protected:
    void open_page(const std::string &text) {
        start(text);
        emu::adc_init(s_);
        adc_fd_ = emu::adc_open("/dev/mem", O_RDWR | O_SYNC);
        ASSERT_GE(adc_fd_, 0);
        void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, adc_fd_, 0x60632000);
        ASSERT_NE(p, MAP_FAILED);
        page_ = static_cast<volatile uint32_t *>(p);
    }
    void TearDown() override {
        if (page_) munmap(const_cast<uint32_t *>(page_), 4096);
        if (adc_fd_ >= 0) close(adc_fd_);
        EmuViewer::TearDown();
    }
    // One turn at `us`: the viewer's records taken (the scheduler's hook), then a conversion.
    uint32_t convert_at(int64_t us) {
        page_[0x018 / 4] = 6;
        page_[0x800 / 4] = 6;
        page_[0x040 / 4] = 140;
        page_[0x038 / 4] = 6;
        emu::viewer_tick();
        emu::sched_sleep_until(t0_ + us);
        return page_[0x810 / 4];
    }
    int adc_fd_ = -1;
    volatile uint32_t *page_ = nullptr;
};

TEST_F(EmuViewerKeys, KeysHeldInTheViewerBecomeLadderVoltages) {
    open_page("adc noise 0\n");
    const struct {
        uint32_t code;
        uint32_t counts; // 1020 counts = 1800 mV
        const char *log;
    } keys[] = {
        {0, 453, "adc ladder key UP 800 mV (viewer)"},
        {8, 0, "adc ladder key none 0 mV"},
        {1, 907, "adc ladder key DOWN 1600 mV (viewer)"},
        {4, 793, "adc ladder key MIDDLE 1400 mV (viewer)"}, // straight from DOWN
        {6, 227, "adc ladder key PLAY 400 mV (viewer)"},
        {8, 0, "adc ladder key none 0 mV"},
    };
    int64_t t = 0;
    for (const auto &k : keys) {
        send_key(k.code);
        t += 20000;
        EXPECT_EQ(convert_at(t), k.counts) << "code " << k.code;
        EXPECT_NE(log_text().find(k.log), std::string::npos) << k.log;
    }
}

TEST_F(EmuViewerKeys, AViewerKeyOverridesTheKeyScriptWhileItIsDown) {
    open_page("adc noise 0\nat 0 key press DOWN\n");
    EXPECT_EQ(convert_at(20000), 907u);
    send_key(0);
    EXPECT_EQ(convert_at(40000), 453u);
    send_key(8);
    EXPECT_EQ(convert_at(60000), 907u);
}

TEST_F(EmuViewerKeys, AViewerThatHangsUpLetsItsKeyGo) {
    open_page("adc noise 0\n");
    send_key(6);
    EXPECT_EQ(convert_at(20000), 227u);
    close(viewer_);
    viewer_ = -1;
    // A report to a viewer that is gone finds it gone, without SIGPIPE.
    emu::viewer_pwm(7, true, 2500000, 1250000);
    EXPECT_NE(log_text().find("viewer hung up"), std::string::npos);
    EXPECT_EQ(emu::viewer_key(), -1);
    EXPECT_EQ(convert_at(40000), 0u);
}

// The end of the run goes out as its last record. It is the one record that waits for room: a
// full socket that the viewer (a real second thread here) drains a little later still gets it;
// one that nobody drains does not hold the end up for ever.
TEST_F(EmuViewer, TheDurationsEndIsTheLastRecordAndWaitsALittleForRoom) {
    start("");
    emu::viewer_end(4000000);
    emu::ViewerRecord r{};
    ASSERT_TRUE(next(r));
    EXPECT_EQ(r.kind, emu::VIEWER_END);
    EXPECT_EQ(r.duration_ms, 4000u);

    const int small = 1;
    ASSERT_EQ(setsockopt(emu_end_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    int filled = 0;
    for (; filled < 10000; ++filled) {
        emu::ViewerRecord pad{};
        pad.kind = emu::VIEWER_PWM;
        if (send(emu_end_, &pad, sizeof pad, MSG_DONTWAIT) < 0) break;
    }
    ASSERT_LT(filled, 10000) << "the socket never filled up";
    std::thread drain([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        emu::ViewerRecord pad{};
        for (int i = 0; i < filled; ++i) ASSERT_TRUE(next(pad));
    });
    emu::viewer_end(2500000);
    drain.join();
    ASSERT_TRUE(next(r));
    EXPECT_EQ(r.kind, emu::VIEWER_END);
    EXPECT_EQ(r.duration_ms, 2500u);

    for (int i = 0; i < filled; ++i) {
        emu::ViewerRecord pad{};
        pad.kind = emu::VIEWER_PWM;
        ASSERT_EQ(send(emu_end_, &pad, sizeof pad, MSG_DONTWAIT), static_cast<ssize_t>(sizeof pad));
    }
    emu::viewer_end(1000000); // returns, with nothing sent
    int left = 0;
    for (; next(r); ++left) EXPECT_NE(r.kind, emu::VIEWER_END);
    EXPECT_EQ(left, filled);
}

} // namespace
