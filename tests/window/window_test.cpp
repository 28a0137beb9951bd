// The desktop window onto the emulated goggles, driven as a user drives it, on a private Xvfb
// display: the window opens and shows rfscan's live screen (read back from the X server), a
// real key press reaches rfscan (the level scale moves), and the window closes the way a window
// manager closes it (WM_DELETE_WINDOW), ending rfscan with status 0; holding P ends rfscan by
// its exit gesture, which closes the window, with the tone reported on and then off and a bar
// filling the window's foot meanwhile. A quick tap and a long hold each become one short press;
// S saves the screen. A scene's duration running out is an orderly end (status 0), and a
// missing sound card is told once. Through scripts/demo: the keys pressed in the window are
// recorded as a key script that the headless demo replays. Without a reachable display the
// window refuses to start (status 69) instead of running unseen.
//
// Every wait polls against a deadline; the grabs are kept in window-out/ to look at.
#include "emu/harness.h"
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
constexpr uint32_t HOLD_BAR = 0xff8c00;           // the window's PLAY hold bar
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
        // The added variables replace inherited ones of the same name (DISPLAY, SDL's); a name
        // without '=' removes it.
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string var = *e;
            bool replaced = false;
            for (const std::string &a : env_add) {
                const std::string key = a.substr(0, a.find('=')) + '=';
                replaced = replaced || var.compare(0, key.size(), key) == 0;
            }
            if (!replaced) env.push_back(var);
        }
        for (const std::string &a : env_add)
            if (a.find('=') != std::string::npos) env.push_back(a);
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

// SDL's own silent sound device: the window's tone plays into nothing.
const std::vector<std::string> QUIET_SOUND = {"SDL_AUDIODRIVER=dummy"};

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
    void start_viewer(const std::string &duration = "40s",
                      const std::vector<std::string> &audio = QUIET_SOUND) {
        const std::string scene = dir_ + "/scene.scn";
        std::ofstream(scene) << "clock realtime\n"
                                "fb0 res 1280x720\n"
                                "adc noise 0\n"
                                "field seed 7\n"
                                "field tx analog 5695 -50 20\n"
                                "field tx digital 5840 -60 40\n"
                                "duration "
                             << duration << "\n";
        events_ = dir_ + "/events.log";
        ASSERT_TRUE(viewer_.spawn({GOGGLES_WINDOW_BIN, "--log", dir_ + "/rfscan.log", "--events",
                                   events_, "--save-dir", dir_, RFSCAN_BIN, EMU_LIB, scene},
                                  window_env(audio), dir_ + "/viewer.out"));
    }

    // Plain X11 images: no OpenGL emulated on the CPU, slow to start on a busy machine.
    std::vector<std::string> window_env(const std::vector<std::string> &audio = QUIET_SOUND) const {
        std::vector<std::string> env = {"DISPLAY=" + display_, "SDL_RENDER_DRIVER=software",
                                        "SDL_FRAMEBUFFER_ACCELERATION=0"};
        env.insert(env.end(), audio.begin(), audio.end());
        return env;
    }

    // ALSA, the sound library of a desktop without a card, configured with no device at all:
    // the card is missing on any machine, and ALSA complains on standard error as it opens.
    std::vector<std::string> no_sound_card() const {
        const std::string conf = dir_ + "/no-sound-card.conf";
        std::ofstream(conf) << "# no PCM device defined, not even the default one\n";
        return {"SDL_AUDIODRIVER=alsa", "ALSA_CONFIG_PATH=" + conf};
    }

    // The ladder's changes from the window: (time µs, key name or "none").
    std::vector<std::pair<long long, std::string>> ladder() const {
        std::vector<std::pair<long long, std::string>> out;
        std::istringstream in(events());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream w(line);
            long long t = 0;
            std::string kind, what, key_word, name;
            if (w >> t >> kind >> what >> key_word >> name && kind == "adc" && what == "ladder" &&
                key_word == "key")
                out.emplace_back(t, name);
        }
        return out;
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
                (any_window_ || *reinterpret_cast<unsigned long *>(data) ==
                                    static_cast<unsigned long>(viewer_.pid))) {
                XWindowAttributes a;
                if (XGetWindowAttributes(dpy_, kids[i], &a) && a.map_state == IsViewable)
                    found = kids[i];
            }
            if (data) XFree(data);
        }
        if (kids) XFree(kids);
        return found;
    }

    // Any top-level window (the one of the demo's window, a grandchild), not only the viewer's.
    bool any_window_ = false;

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

    const auto bar_pixels = [](const Grab &g) {
        return g.count(0, 690, g.w, g.h, [](uint32_t p) { return p == HOLD_BAR; });
    };
    EXPECT_EQ(bar_pixels(first), 0) << "a hold bar before any hold";
    focus();
    key(XK_p, true);
    const bool tone =
        poll_until(10000, [&] { return viewer_out().find("tone: pwm7 on ") != std::string::npos; });
    // The bar fills the foot of the window while PLAY is held: seen, and longer later.
    Grab early, later;
    int early_bar = 0;
    int later_bar = 0;
    const bool bar =
        poll_until(3000, [&] { return grab(early) && (early_bar = bar_pixels(early)) > 0; });
    std::this_thread::sleep_for(milliseconds(600));
    if (grab(later)) later_bar = bar_pixels(later);
    later.save(name_ + "-hold-bar.png");
    // rfscan ends 3 s after it has taken the press; the key stays down until then.
    const bool ended = viewer_.wait_for(15000);
    key(XK_p, false);
    EXPECT_TRUE(tone) << viewer_out();
    EXPECT_TRUE(bar) << "no hold bar while PLAY is held";
    EXPECT_GT(later_bar, early_bar) << "the hold bar does not grow";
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

// A tap far shorter than the three conversions the goggles need, and a hold far longer than a
// short press may last, each become one short press on the ladder (held 200..350 ms) that moves
// the level; S saves the goggles' screen where --save-dir says.
TEST_F(GogglesWindow, TapsAndLongHoldsAreOneShortPressAndSKeySavesTheScreen) {
    start_viewer();
    Grab before;
    wait_for_screen(before);
    if (HasFatalFailure()) return;
    focus();
    std::vector<uint32_t> level = before.region(LEVEL_X0, LEVEL_Y0, LEVEL_X1, LEVEL_Y1);
    const struct {
        const char *name;
        int key_ms;
    } strokes[] = {{"tap", 15}, {"long_hold", 1200}};
    for (const auto &st : strokes) {
        SCOPED_TRACE(st.name);
        const size_t seen_before = ladder().size();
        key(XK_Up, true);
        std::this_thread::sleep_for(milliseconds(st.key_ms));
        key(XK_Up, false);
        std::vector<std::pair<long long, std::string>> steps;
        ASSERT_TRUE(poll_until(5000,
                               [&] {
                                   steps = ladder();
                                   return steps.size() >= seen_before + 2;
                               }))
            << "the press never reached the emulator; viewer said:\n"
            << viewer_out();
        EXPECT_EQ(steps[seen_before].second, "UP");
        EXPECT_EQ(steps[seen_before + 1].second, "none");
        const long long held_us = steps[seen_before + 1].first - steps[seen_before].first;
        // The window's 200 ms at least, less its 10 ms turn and the lateness of the turn that
        // logs the press (rfscan's threads take turns only when they get a processor, and on a
        // loaded machine the press can be seen tens of ms late while the release is seen at
        // once): far above a 15 ms tap. At most what still is a short press.
        EXPECT_GE(held_us, 150000);
        EXPECT_LE(held_us, 450000);
        Grab after;
        EXPECT_TRUE(poll_until(5000, [&] {
            return grab(after) && after.w == 1280 &&
                   after.region(LEVEL_X0, LEVEL_Y0, LEVEL_X1, LEVEL_Y1) != level;
        })) << "the level scale did not move";
        level = after.region(LEVEL_X0, LEVEL_Y0, LEVEL_X1, LEVEL_Y1);
    }

    key(XK_s, true);
    key(XK_s, false);
    const std::string saved = dir_ + "/screen-001.png";
    ASSERT_TRUE(poll_until(5000, [&] {
        return viewer_out().find("screen saved: " + saved) != std::string::npos;
    })) << viewer_out();
    const emu::Image shot = emu::read_png(saved);
    ASSERT_EQ(shot.width, 1280);
    ASSERT_EQ(shot.height, 720);
    EXPECT_EQ(shot.at(92, 200), 0xff000000u | BOX_FRAME);
    EXPECT_EQ(shot.at(700, 90), 0xff000000u | GRAPH_BACKGROUND);
}

// The scene's duration running out ends the run in order: status 0, no signal reported. Without
// a sound card the sound libraries' own complaints stay off the terminal: one line says so.
TEST_F(GogglesWindow, TheScenesDurationEndsTheRunInOrder) {
    start_viewer("4s", no_sound_card());
    ASSERT_TRUE(viewer_.wait_for(30000)) << "the viewer did not end; it said:\n" << viewer_out();
    ASSERT_TRUE(WIFEXITED(viewer_.status));
    const std::string out = viewer_out();
    EXPECT_EQ(WEXITSTATUS(viewer_.status), 0) << out;
    EXPECT_NE(out.find("the scene's duration (4000 ms) is over: the emulator ended rfscan"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("signal"), std::string::npos) << out;
    EXPECT_NE(events().find(" end duration 4000000 us"), std::string::npos);
    const size_t no_sound = out.find("no sound device");
    EXPECT_NE(no_sound, std::string::npos) << out;
    EXPECT_EQ(out.find("no sound device", no_sound + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("ALSA lib"), std::string::npos) << out;
}

// Through the demo: a tap in the window is written as a key script; the headless demo replays
// it, the same press at the same time on the emulator's clock.
TEST_F(GogglesWindow, TheDemoRecordsTheWindowsKeysForAHeadlessReplay) {
    const std::string out_dir = dir_ + "/out";
    const std::string keys = dir_ + "/keys.txt";
    events_ = out_dir + "/events.log";
    any_window_ = true;
    ASSERT_TRUE(
        viewer_.spawn({"bash", DEMO_SCRIPT, "--no-build", "--build-dir", BUILD_DIR, "--out",
                       out_dir, "--res", "1280x720", "--duration", "8s", "--record-keys", keys},
                      window_env(), dir_ + "/viewer.out"));
    Grab first;
    wait_for_screen(first);
    if (HasFatalFailure()) return;
    focus();
    key(XK_Up, true);
    key(XK_Up, false);
    ASSERT_TRUE(poll_until(5000, [&] { return ladder().size() >= 2; })) << viewer_out();
    const auto steps = ladder();
    ASSERT_TRUE(viewer_.wait_for(30000)) << "the demo did not end; it said:\n" << viewer_out();
    ASSERT_TRUE(WIFEXITED(viewer_.status));
    EXPECT_EQ(WEXITSTATUS(viewer_.status), 0) << viewer_out();

    const std::string script = read_file(keys);
    std::ostringstream want;
    want << "at " << steps[0].first << "us key press UP\nat " << steps[1].first
         << "us key release\n";
    EXPECT_NE(script.find(want.str()), std::string::npos) << script;
    // The replay's command as written: the window run's display mode and length, and a folder
    // of its own beside the window run's logs.
    const std::string lead = "# replay: scripts/demo --headless --scene ";
    const size_t at = script.find(lead);
    ASSERT_NE(at, std::string::npos) << script;
    const std::string line = script.substr(at, script.find('\n', at) - at);
    for (const std::string &part :
         {std::string(" --res 1280x720 "), " --keys " + keys + " ", std::string(" --duration 8s "),
          " --out " + out_dir + "/replay"})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;

    // Run as written (with this build's binaries, and no frames).
    Child replay;
    ASSERT_TRUE(replay.spawn(
        {"bash", "-c",
         std::string(DEMO_SCRIPT) +
             line.substr(lead.find("scripts/demo") + std::string("scripts/demo").size()) +
             " --no-build --build-dir " + BUILD_DIR + " --frame-every 0"},
        {}, dir_ + "/replay.out"));
    ASSERT_TRUE(replay.wait_for(30000)) << read_file(dir_ + "/replay.out");
    ASSERT_TRUE(WIFEXITED(replay.status));
    EXPECT_EQ(WEXITSTATUS(replay.status), 0) << read_file(dir_ + "/replay.out");
    EXPECT_NE(read_file(out_dir + "/replay/scene.scn").find("fb0 res 1280x720"), std::string::npos);
    EXPECT_NE(read_file(out_dir + "/replay/events.log").find("1280x720"), std::string::npos);
    // The window run's own logs are still the window run's.
    EXPECT_NE(read_file(out_dir + "/events.log").find("(viewer)"), std::string::npos);
    // The replay's ladder changes at the recorded times; the log shows each at the emulator's
    // next turn, at most one pass of rfscan's loop (20 ms, 29 ms with a button down) later.
    events_ = out_dir + "/replay/events.log";
    const auto replayed = ladder();
    ASSERT_EQ(replayed.size(), 2u) << events();
    EXPECT_EQ(replayed[0].second, "UP");
    EXPECT_EQ(replayed[1].second, "none");
    for (int i = 0; i < 2; ++i) {
        EXPECT_GE(replayed[i].first, steps[i].first) << replayed[i].second;
        EXPECT_LE(replayed[i].first, steps[i].first + 30000) << replayed[i].second;
    }
}

// Without a display server SDL would fall back to a video driver nobody sees (offscreen, or
// dummy when asked for): the window refuses with status 69 before it starts rfscan, so that the
// demo can point to --headless. No X server is needed for this one.
TEST(GogglesWindowWithoutDisplay, RefusesToRunUnseen) {
    const std::string dir = OUT_DIR + "/no-display-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string scene = dir + "/scene.scn";
    std::ofstream(scene) << "clock realtime\nduration 5s\n";
    // Without XDG_RUNTIME_DIR no Wayland display can be found: X11 alone is tried, without
    // libwayland's own complaint on the terminal.
    const struct {
        const char *name;
        std::vector<std::string> env;
        const char *said;
    } cases[] = {
        {"no_x_server",
         {"DISPLAY=:4093", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "XDG_RUNTIME_DIR=" + dir},
         "offers only its \"offscreen\" video driver"},
        {"dummy_asked_for",
         {"DISPLAY=:4093", "SDL_VIDEODRIVER=dummy", "XDG_RUNTIME_DIR=" + dir},
         "offers only its \"dummy\" video driver"},
        {"no_runtime_dir",
         {"DISPLAY=:4093", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "XDG_RUNTIME_DIR"},
         "goggles_window: no display to show the window on (DISPLAY=:4093)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Child viewer;
        const std::string out = dir + "/" + c.name + ".out";
        std::vector<std::string> env = c.env;
        env.emplace_back("SDL_AUDIODRIVER=dummy");
        ASSERT_TRUE(viewer.spawn(
            {GOGGLES_WINDOW_BIN, "--log", dir + "/rfscan.log", RFSCAN_BIN, EMU_LIB, scene}, env,
            out));
        if (!viewer.wait_for(15000)) viewer.stop(SIGKILL);
        ASSERT_TRUE(viewer.ended && WIFEXITED(viewer.status)) << read_file(out);
        EXPECT_EQ(WEXITSTATUS(viewer.status), 69) << read_file(out);
        const std::string said = read_file(out);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("XDG_RUNTIME_DIR"), std::string::npos) << said;
        EXPECT_EQ(said.find("rfscan (pid"), std::string::npos) << said;
    }
    std::error_code ec;
    if (!testing::Test::HasFailure()) std::filesystem::remove_all(dir, ec);
}

} // namespace
