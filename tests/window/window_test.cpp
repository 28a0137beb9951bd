// The desktop window onto the emulated goggles, driven as a user drives it, on a private Xvfb
// display: the window opens and shows rfscan's live screen (read back from the X server), a
// real key press reaches rfscan (the level scale moves), and the window closes the way a window
// manager closes it (WM_DELETE_WINDOW), ending rfscan with status 0; holding P ends rfscan by
// its exit gesture, which closes the window, with the tone reported on and then off.
//
// Every wait polls against a deadline; the grabs are kept in window-out/ to look at.
#include "emu/png_out.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// After gtest: Xlib's macros (None, Bool, Status) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The screen's colours and places at 1280 x 720, where a design pixel is a device pixel.
constexpr uint32_t BOX_FRAME = 0x1e6e78;
constexpr uint32_t GRAPH_BACKGROUND = 0x030a0c;
constexpr uint32_t CURRENT_TRACE = 0x46ff6e;
constexpr uint32_t GOGGLES_OWN_SCREEN = 0x1c2833; // the emulator's page 0 before rfscan
// The level scale's labels and "dBm", left of the graph box.
constexpr int LEVEL_X0 = 0, LEVEL_X1 = 90, LEVEL_Y0 = 60, LEVEL_Y1 = 400;

const std::string OUT_DIR = WINDOW_TEST_OUT;

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool poll_until(int timeout_ms, const std::function<bool()> &done) {
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    for (;;) {
        if (done()) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
}

// A child process, its status once it has ended.
struct Child {
    pid_t pid = -1;
    int status = 0;
    bool ended = false;

    bool spawn(const std::vector<std::string> &args, const std::vector<std::string> &env_add,
               const std::string &out_path, int keep_fd = -1) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&fa, keep_fd, 3);
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), env_add.begin(), env_add.end());
        std::vector<char *> envp;
        for (std::string &s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> a = args;
        std::vector<char *> argv;
        for (std::string &s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) pid = -1;
        return rc == 0;
    }
    bool wait_for(int timeout_ms) {
        return poll_until(timeout_ms, [&] {
            if (!ended && pid > 0 && waitpid(pid, &status, WNOHANG) == pid) ended = true;
            return ended;
        });
    }
    void stop(int sig) {
        if (pid > 0 && !ended) {
            kill(pid, sig);
            if (!wait_for(5000)) {
                kill(pid, SIGKILL);
                wait_for(5000);
            }
        }
    }
};

int g_x_errors = 0;
int count_x_error(Display *, XErrorEvent *) {
    ++g_x_errors;
    return 0;
}

// The window's content as 0xRRGGBB words.
struct Grab {
    int w = 0;
    int h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
    int count(int x0, int y0, int x1, int y1, const std::function<bool(uint32_t)> &f) const {
        int n = 0;
        for (int y = y0; y < y1 && y < h; ++y)
            for (int x = x0; x < x1 && x < w; ++x) n += f(at(x, y)) ? 1 : 0;
        return n;
    }
    std::vector<uint32_t> region(int x0, int y0, int x1, int y1) const {
        std::vector<uint32_t> r;
        for (int y = y0; y < y1 && y < h; ++y)
            for (int x = x0; x < x1 && x < w; ++x) r.push_back(at(x, y));
        return r;
    }
    void save(const std::string &name) const {
        std::vector<uint32_t> argb(px.size());
        for (size_t i = 0; i < px.size(); ++i) argb[i] = 0xff000000u | px[i];
        emu::png_write_argb((OUT_DIR + "/" + name).c_str(),
                            reinterpret_cast<const uint8_t *>(argb.data()), w, h,
                            static_cast<size_t>(w) * 4);
    }
};

class GogglesWindow : public testing::Test {
  protected:
    void SetUp() override {
        mkdir(OUT_DIR.c_str(), 0755);
        name_ = testing::UnitTest::GetInstance()->current_test_info()->name();
        // One folder per run: runs of the same test may overlap.
        dir_ = OUT_DIR + "/" + name_ + "-" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0755);
        start_xvfb();
        if (display_.empty()) return;
        dpy_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(dpy_, nullptr) << "cannot open the Xvfb display " << display_;
        XSetErrorHandler(count_x_error);
    }

    void TearDown() override {
        viewer_.stop(SIGKILL);
        if (dpy_) XCloseDisplay(dpy_);
        xvfb_.stop(SIGTERM);
        std::error_code ec;
        if (!HasFailure()) std::filesystem::remove_all(dir_, ec);
    }

    // Xvfb picks a free display number itself and writes it to descriptor 3.
    void start_xvfb() {
        if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not there";
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        ASSERT_TRUE(xvfb_.spawn(
            {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x900x24", "-nolisten", "tcp"}, {},
            dir_ + "/xvfb.log", p[1]));
        close(p[1]);
        std::string number;
        const auto deadline = Clock::now() + milliseconds(15000);
        while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd pfd{p[0], POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) continue;
            char buf[32];
            const ssize_t n = read(p[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
        }
        close(p[0]);
        ASSERT_NE(number.find('\n'), std::string::npos)
            << "Xvfb did not start: " << read_file(dir_ + "/xvfb.log");
        display_ = ":" + number.substr(0, number.find('\n'));
    }

    // rfscan on 1280 x 720 goggles in real time, a field with something to show; the duration
    // only bounds a run the test has lost.
    void start_viewer() {
        const std::string scene = dir_ + "/scene.scn";
        std::ofstream(scene) << "clock realtime\n"
                                "fb0 res 1280x720\n"
                                "adc noise 0\n"
                                "field seed 7\n"
                                "field tx analog 5695 -50 20\n"
                                "field tx digital 5840 -60 40\n"
                                "duration 40s\n";
        events_ = dir_ + "/events.log";
        ASSERT_TRUE(viewer_.spawn(
            {GOGGLES_WINDOW_BIN, "--log", dir_ + "/rfscan.log", "--events", events_, RFSCAN_BIN,
             EMU_LIB, scene},
            // Plain X11 images: no OpenGL emulated on the CPU, slow to start on a busy machine.
            {"DISPLAY=" + display_, "SDL_AUDIODRIVER=dummy", "SDL_RENDER_DRIVER=software",
             "SDL_FRAMEBUFFER_ACCELERATION=0"},
            dir_ + "/viewer.out"));
    }

    std::string viewer_out() const { return read_file(dir_ + "/viewer.out"); }
    std::string events() const { return read_file(events_); }

    // The top-level window of the viewer's process, or 0.
    Window find_window() {
        const Atom pid_atom = XInternAtom(dpy_, "_NET_WM_PID", False);
        Window root_ret, parent;
        Window *kids = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &kids, &n)) return 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(dpy_, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &data) == Success &&
                data && items == 1 &&
                *reinterpret_cast<unsigned long *>(data) ==
                    static_cast<unsigned long>(viewer_.pid)) {
                XWindowAttributes a;
                if (XGetWindowAttributes(dpy_, kids[i], &a) && a.map_state == IsViewable)
                    found = kids[i];
            }
            if (data) XFree(data);
        }
        if (kids) XFree(kids);
        return found;
    }

    bool grab(Grab &g) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy_, win_, &a)) return false;
        XImage *im = XGetImage(dpy_, win_, 0, 0, static_cast<unsigned>(a.width),
                               static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (!im) return false;
        g.w = a.width;
        g.h = a.height;
        g.px.resize(static_cast<size_t>(g.w) * g.h);
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x)
                g.px[static_cast<size_t>(y) * g.w + x] =
                    static_cast<uint32_t>(XGetPixel(im, x, y)) & 0xffffffu;
        XDestroyImage(im);
        return true;
    }

    // The window open and showing rfscan's scanning screen: its graph box and a trace.
    void wait_for_screen(Grab &g) {
        ASSERT_TRUE(poll_until(15000, [&] { return (win_ = find_window()) != 0; }))
            << "no window; viewer said:\n"
            << viewer_out();
        const bool shown = poll_until(15000, [&] {
            return grab(g) && g.w == 1280 && g.h == 720 && g.at(92, 200) == BOX_FRAME &&
                   g.at(1159, 200) == BOX_FRAME && g.at(700, 90) == GRAPH_BACKGROUND &&
                   g.count(93, 85, 1159, 383, [](uint32_t p) { return p == CURRENT_TRACE; }) > 200;
        });
        g.save(name_ + "-first.png");
        ASSERT_TRUE(shown) << "the window (" << g.w << "x" << g.h
                           << ") never showed a scanning screen; see " << dir_
                           << "; the viewer said:\n"
                           << viewer_out();
        EXPECT_EQ(g.count(0, 0, g.w, g.h, [](uint32_t p) { return p == GOGGLES_OWN_SCREEN; }), 0);
    }

    void focus() {
        XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
        XWarpPointer(dpy_, None, win_, 0, 0, 0, 0, 640, 360);
        XSync(dpy_, False);
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, sym), down ? True : False, CurrentTime);
        XSync(dpy_, False);
    }

    void close_like_a_window_manager() {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = win_;
        e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, win_, False, NoEventMask, &e);
        XSync(dpy_, False);
    }

    // The last PWM write the emulator logged.
    std::string last_pwm_line() const {
        std::istringstream in(events());
        std::string line, last;
        while (std::getline(in, line))
            if (line.find(" write pwm pwm") != std::string::npos) last = line;
        return last;
    }

    std::string name_, dir_, display_, events_;
    Child xvfb_, viewer_;
    Display *dpy_ = nullptr;
    Window win_ = 0;
};

TEST_F(GogglesWindow, ShowsTheLiveScreenTakesKeysAndEndsRfscanWhenClosed) {
    start_viewer();
    Grab before;
    wait_for_screen(before);
    if (HasFatalFailure()) return;
    const std::vector<uint32_t> level_before =
        before.region(LEVEL_X0, LEVEL_Y0, LEVEL_X1, LEVEL_Y1);
    EXPECT_GT(before.count(LEVEL_X0, LEVEL_Y0, LEVEL_X1, LEVEL_Y1,
                           [](uint32_t p) { return p == 0x9ac8f8; }),
              100)
        << "no level labels";

    // A short press of Up: held until the emulator's converter has seen it, then a few
    // conversions more (rfscan takes a key after three), well below the 0.45 s of a long press.
    focus();
    Grab after;
    bool moved = false;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
        key(XK_Up, true);
        const bool seen = poll_until(5000, [&] {
            return events().find("adc ladder key UP 800 mV (viewer)") != std::string::npos;
        });
        std::this_thread::sleep_for(milliseconds(150));
        key(XK_Up, false);
        ASSERT_TRUE(seen) << "the key never reached the emulator; viewer said:\n" << viewer_out();
        moved = poll_until(5000, [&] {
            return grab(after) && after.w == 1280 && after.h == 720 &&
                   after.region(LEVEL_X0, LEVEL_Y0, LEVEL_X1, LEVEL_Y1) != level_before;
        });
    }
    after.save(name_ + "-level-up.png");
    EXPECT_TRUE(moved) << "the level scale never moved";
    EXPECT_NE(events().find("adc ladder key none 0 mV"), std::string::npos);

    close_like_a_window_manager();
    ASSERT_TRUE(viewer_.wait_for(15000)) << "the viewer did not end; it said:\n" << viewer_out();
    ASSERT_TRUE(WIFEXITED(viewer_.status));
    EXPECT_EQ(WEXITSTATUS(viewer_.status), 0) << viewer_out();
    const std::string out = viewer_out();
    EXPECT_NE(out.find("window closed: SIGTERM to rfscan"), std::string::npos) << out;
    EXPECT_NE(out.find("rfscan ended with status 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("rfscan's log: " + dir_ + "/rfscan.log"), std::string::npos) << out;
    EXPECT_NE(events().find(" exit 0"), std::string::npos);
    EXPECT_NE(last_pwm_line().find("| pwm7 off"), std::string::npos) << last_pwm_line();
    EXPECT_EQ(find_window(), 0u);
}

TEST_F(GogglesWindow, HoldingPPlaysTheToneEndsRfscanAndClosesTheWindow) {
    start_viewer();
    Grab first;
    wait_for_screen(first);
    if (HasFatalFailure()) return;

    focus();
    key(XK_p, true);
    const bool tone =
        poll_until(10000, [&] { return viewer_out().find("tone: pwm7 on ") != std::string::npos; });
    // rfscan ends 3 s after it has taken the press; the key stays down until then.
    const bool ended = viewer_.wait_for(15000);
    key(XK_p, false);
    EXPECT_TRUE(tone) << viewer_out();
    ASSERT_TRUE(ended) << "the viewer did not end; it said:\n" << viewer_out();
    ASSERT_TRUE(WIFEXITED(viewer_.status));
    EXPECT_EQ(WEXITSTATUS(viewer_.status), 0) << viewer_out();
    const std::string out = viewer_out();
    const size_t on = out.find("tone: pwm7 on ");
    EXPECT_NE(out.find("tone: pwm7 off", on == std::string::npos ? 0 : on), std::string::npos)
        << out;
    EXPECT_NE(out.find("rfscan ended with status 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("window closed"), std::string::npos) << out;
    EXPECT_NE(events().find("adc ladder key PLAY 400 mV (viewer)"), std::string::npos);
    EXPECT_NE(events().find("| pwm7 on 1700 Hz"), std::string::npos) << "no completion burst";
    EXPECT_NE(events().find(" exit 0"), std::string::npos);
    EXPECT_NE(last_pwm_line().find("| pwm7 off"), std::string::npos) << last_pwm_line();
    EXPECT_EQ(find_window(), 0u);
}

} // namespace
