// A desktop window onto the emulated goggles. Starts the unmodified rfscan under the emulator
// (libemu.so preloaded, a scene that should run in real time: `clock realtime`) and shows the
// page on show of the goggles' display, at its real size or scaled down to fit, updated on
// every pan. The keyboard works the goggles' buttons and the PWM output plays as a tone.
//
//   goggles_window [--log FILE] [--events FILE] [--shots DIR] [--save-dir DIR]
//                  RFSCAN LIBEMU SCENE [ARG...]
//
//   --log FILE      rfscan's standard error (default rfscan.log)
//   --events FILE   the emulator's event log (EMU_LOG; default none)
//   --shots DIR     the emulator's screenshots (EMU_SHOTS; default none)
//   --save-dir DIR  where S saves the screen (default the current folder)
//   ARG...          passed to rfscan, e.g. the sweep list 5645:5945:20
//
// Keys: Up / Down = UP / DOWN, Space or Enter = MIDDLE, P held = PLAY (3 s ends rfscan),
// S = save the goggles' screen as DIR/screen-NNN.png. A stroke of Up, Down or Enter/Space is one
// short press of the button: held as long as the key, but at least PRESS_MIN_MS (a quick tap
// would end before the goggles' three conversions have seen it) and at most PRESS_MAX_MS (a
// press held longer than 450 ms does nothing). P holds PLAY as long as the key is down (at
// least PRESS_MIN_MS). Strokes made during a press follow it, each after a pause with no key.
// While PLAY is held, a bar fills along the foot of the window over the 3 s of the gesture.
// Closing the window sends SIGTERM to rfscan and waits for it (SIGKILL after 5 s); rfscan
// ending by itself closes the window; so does the end of the scene's duration, where the
// emulator sends SIGTERM. The exit status is rfscan's (128 + N when signal N ended it, 0 for
// its orderly end); 64 for a usage error, 69 when the window or rfscan
// could not be started (also when SDL finds no display and offers only its offscreen or dummy
// video driver, where nobody would see the window).
//
// The emulator hands over the video memory and every pan through the channel described in
// emu/viewer_channel.h.
#include "emu/png_out.h"
#include "emu/viewer_channel.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int EXIT_USAGE = 64;
constexpr int EXIT_UNAVAILABLE = 69;
constexpr const char *TITLE = "rfscan \xe2\x80\x94 \xe2\x86\x91/\xe2\x86\x93 level \xc2\xb7 "
                              "Space pause \xc2\xb7 hold P 3 s to exit \xc2\xb7 S save";
constexpr const char *HELP = "keys: Up/Down = level, Space or Enter = pause, hold P for 3 s = "
                             "exit rfscan, S = save the screen; closing the window ends rfscan "
                             "(SIGTERM)";
// A button press made from the keyboard: long enough for three conversions of the goggles'
// ADC (one per pass of rfscan's loop, 29 ms and more while a button is down), short enough to
// stay a short press (450 ms) whatever the loop's timing adds to the held time it measures.
constexpr int PRESS_MIN_MS = 200;
constexpr int PRESS_MAX_MS = 350;
// No button between two presses: three conversions of "no key" end the first one.
constexpr int PRESS_GAP_MS = 150;
constexpr int GESTURE_MS = 3000;
constexpr uint32_t HOLD_BAR_COLOUR = 0xff8c00;
constexpr int TERM_GRACE_MS = 5000;
constexpr int PWM_CHANNELS = 8;

struct Options {
    std::string log = "rfscan.log";
    std::string events;
    std::string shots;
    std::string save_dir = ".";
    std::string rfscan;
    std::string libemu;
    std::string scene;
    std::vector<std::string> args;
};

void usage(FILE *to) {
    std::fprintf(to, "usage: goggles_window [--log FILE] [--events FILE] [--shots DIR] "
                     "[--save-dir DIR] RFSCAN LIBEMU SCENE [ARG...]\n");
}

bool parse_options(int argc, char **argv, Options &o) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        std::string *value = a == "--log"        ? &o.log
                             : a == "--events"   ? &o.events
                             : a == "--shots"    ? &o.shots
                             : a == "--save-dir" ? &o.save_dir
                                                 : nullptr;
        if (a == "--") {
            ++i;
            break;
        }
        if (!value) break;
        if (i + 1 >= argc) return false;
        *value = argv[++i];
    }
    if (argc - i < 3) return false;
    o.rfscan = argv[i];
    o.libemu = argv[i + 1];
    o.scene = argv[i + 2];
    for (int k = i + 3; k < argc; ++k) o.args.emplace_back(argv[k]);
    return true;
}

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- rfscan under the emulator ----------------------------------------------------------------

// Starts rfscan with the emulator preloaded and `child_end` as its end of the channel.
pid_t spawn_rfscan(const Options &o, int child_end) {
    const int log_fd = open(o.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) {
        std::fprintf(stderr, "goggles_window: cannot write %s: %s\n", o.log.c_str(),
                     std::strerror(errno));
        return -1;
    }
    // Everything exec needs is made before fork: the child only calls dup2, fcntl and execve.
    std::vector<std::string> env;
    static const char *const OURS[] = {
        "LD_PRELOAD=", "EMU_SCENARIO=", "EMU_LOG=", "EMU_SHOTS=", "EMU_VIEWER="};
    for (char **e = environ; *e; ++e) {
        bool skip = false;
        for (const char *p : OURS) skip = skip || std::strncmp(*e, p, std::strlen(p)) == 0;
        if (!skip) env.emplace_back(*e);
    }
    env.push_back("LD_PRELOAD=" + o.libemu);
    env.push_back("EMU_SCENARIO=" + o.scene);
    env.push_back(std::string(emu::VIEWER_ENV) + "=" + std::to_string(child_end));
    if (!o.events.empty()) env.push_back("EMU_LOG=" + o.events);
    if (!o.shots.empty()) env.push_back("EMU_SHOTS=" + o.shots);
    std::vector<char *> envp;
    for (std::string &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{o.rfscan};
    args.insert(args.end(), o.args.begin(), o.args.end());
    std::vector<char *> argv;
    for (std::string &s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(log_fd, 2);
        fcntl(child_end, F_SETFD, 0);
        execve(argv[0], argv.data(), envp.data());
        static const char msg[] = "goggles_window: cannot start rfscan\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(127);
    }
    close(log_fd);
    if (pid < 0) std::perror("goggles_window: fork");
    return pid;
}

// rfscan's status as the viewer's exit status, told on the terminal. `duration_ms` >= 0: the
// emulator said the scene's duration was over and sent rfscan SIGTERM, as closing the window
// does.
int report_status(int status, const Options &o, int64_t duration_ms) {
    int code;
    if (duration_ms >= 0)
        std::printf("the scene's duration (%lld ms) is over: the emulator ended rfscan with "
                    "SIGTERM\n",
                    static_cast<long long>(duration_ms));
    if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
        std::printf("rfscan ended with status %d\n", code);
    } else {
        const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
        code = 128 + sig;
        std::printf("rfscan was ended by signal %s (%d)\n", sigabbrev_np(sig), sig);
    }
    std::printf("rfscan's log: %s\n", o.log.c_str());
    if (!o.events.empty()) std::printf("event log: %s\n", o.events.c_str());
    std::fflush(stdout);
    return code;
}

// ---- the tone ---------------------------------------------------------------------------------

struct ToneChannel {
    std::atomic<uint32_t> enabled{0};
    std::atomic<uint32_t> period_ns{0};
    std::atomic<uint32_t> duty_ns{0};
    double phase = 0; // audio thread only
};
ToneChannel g_tone[PWM_CHANNELS];
int g_sample_rate = 48000;

// Square waves of every running channel, at their frequency and duty.
void play(void *, Uint8 *stream, int len) {
    int16_t *out = reinterpret_cast<int16_t *>(stream);
    const int n = len / 2;
    for (int i = 0; i < n; ++i) out[i] = 0;
    for (ToneChannel &c : g_tone) {
        const uint32_t period = c.period_ns.load(std::memory_order_relaxed);
        if (!c.enabled.load(std::memory_order_relaxed) || period == 0) continue;
        const double step = 1e9 / period / g_sample_rate;
        const double high = static_cast<double>(c.duty_ns.load(std::memory_order_relaxed)) / period;
        for (int i = 0; i < n; ++i) {
            c.phase += step;
            c.phase -= std::floor(c.phase);
            out[i] = static_cast<int16_t>(out[i] + (c.phase < high ? 3000 : -3000));
        }
    }
}

SDL_AudioDeviceID open_audio_quietly() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    want.callback = play;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) return 0;
    g_sample_rate = have.freq;
    SDL_PauseAudioDevice(dev, 0);
    return dev;
}

// Without a sound card the sound libraries under SDL (ALSA's above all) write lines of their
// own on standard error while SDL tries them: it points at /dev/null meanwhile, and the window
// says once that there is no sound.
SDL_AudioDeviceID open_audio() {
    std::fflush(stderr);
    const int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null_fd >= 0) dup2(null_fd, 2);
    const SDL_AudioDeviceID dev = open_audio_quietly();
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    if (null_fd >= 0) close(null_fd);
    if (dev == 0)
        std::printf("no sound device (%s): the PWM output stays silent; a bar at the foot of "
                    "the window shows the PLAY hold\n",
                    SDL_GetError());
    return dev;
}

// ---- the window -------------------------------------------------------------------------------

struct Screen {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    const uint8_t *video = nullptr; // the program's video memory, mapped read-only
    size_t video_len = 0;
    emu::ViewerRecord page{}; // the page on show
    bool dirty = false;
    int64_t play_since_ms = -1; // when PLAY went down on the ladder, -1: it is up
    int64_t duration_ms = -1;   // the scene's duration once the emulator said it is over
};

// The real size, or smaller to fit the desktop, aspect kept.
void initial_size(int xres, int yres, int &w, int &h) {
    w = xres;
    h = yres;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return;
    const double fit = std::min(usable.w * 0.95 / xres, usable.h * 0.9 / yres);
    if (fit < 1) {
        w = static_cast<int>(xres * fit);
        h = static_cast<int>(yres * fit);
    }
}

bool ensure_texture(Screen &s) {
    const int xres = static_cast<int>(s.page.xres);
    const int yres = static_cast<int>(s.page.yres);
    if (xres <= 0 || yres <= 0) return false;
    if (!s.window) {
        int w = 0;
        int h = 0;
        initial_size(xres, yres, w, h);
        s.window = SDL_CreateWindow(TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                    SDL_WINDOW_RESIZABLE);
        if (!s.window) return false;
        s.renderer = SDL_CreateRenderer(s.window, -1, 0);
        if (!s.renderer) return false;
        std::printf("window open: the goggles' %dx%d screen at %dx%d\n", xres, yres, w, h);
        std::fflush(stdout);
    }
    int tw = 0;
    int th = 0;
    if (s.texture) SDL_QueryTexture(s.texture, nullptr, nullptr, &tw, &th);
    if (!s.texture || tw != xres || th != yres) {
        if (s.texture) SDL_DestroyTexture(s.texture);
        s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_RGB888,
                                      SDL_TEXTUREACCESS_STREAMING, xres, yres);
        if (!s.texture) return false;
        SDL_RenderSetLogicalSize(s.renderer, xres, yres);
    }
    return true;
}

// Shows the page on show: 32-bit pixels 0xAARRGGBB, the alpha byte ignored as the goggles'
// display does.
void present(Screen &s) {
    s.dirty = false;
    if (!s.renderer || !s.texture) return;
    const emu::ViewerRecord &p = s.page;
    const uint64_t first = static_cast<uint64_t>(p.yoffset) * p.stride;
    const bool inside =
        s.video && p.bits_per_pixel == 32 && p.stride >= p.xres * 4ull && p.yres > 0 &&
        first + static_cast<uint64_t>(p.yres - 1) * p.stride + p.xres * 4ull <= s.video_len;
    SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
    SDL_RenderClear(s.renderer);
    if (inside) {
        SDL_UpdateTexture(s.texture, nullptr, s.video + first, static_cast<int>(p.stride));
        SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr);
    }
    if (s.play_since_ms >= 0) {
        // The PLAY hold, drawn over the picture (never into the goggles' memory): it fills the
        // foot of the window in the 3 s the gesture takes.
        const int64_t held = std::min<int64_t>(now_ms() - s.play_since_ms, GESTURE_MS);
        const int h = std::max(4, static_cast<int>(p.yres) / 60);
        const SDL_Rect bar{0, static_cast<int>(p.yres) - h,
                           std::max(1, static_cast<int>(p.xres * held / GESTURE_MS)), h};
        SDL_SetRenderDrawColor(s.renderer, (HOLD_BAR_COLOUR >> 16) & 0xff,
                               (HOLD_BAR_COLOUR >> 8) & 0xff, HOLD_BAR_COLOUR & 0xff, 255);
        SDL_RenderFillRect(s.renderer, &bar);
    }
    SDL_RenderPresent(s.renderer);
}

// Writes the page on show as DIR/screen-NNN.png, NNN one above the highest there (by trying).
void save_screen(const Screen &s, const Options &o) {
    const emu::ViewerRecord &p = s.page;
    const uint64_t first = static_cast<uint64_t>(p.yoffset) * p.stride;
    if (!s.video || p.bits_per_pixel != 32 || p.xres == 0 || p.yres == 0 ||
        first + static_cast<uint64_t>(p.yres - 1) * p.stride + p.xres * 4ull > s.video_len) {
        std::printf("no screen to save yet\n");
        std::fflush(stdout);
        return;
    }
    std::string path;
    for (int n = 1; n < 1000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/screen-%03d.png", n);
        path = o.save_dir + name;
        if (access(path.c_str(), F_OK) != 0) break;
    }
    if (emu::png_write_argb(path.c_str(), s.video + first, static_cast<int>(p.xres),
                            static_cast<int>(p.yres), p.stride, true) == 0)
        std::printf("screen saved: %s\n", path.c_str());
    else
        std::printf("cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    std::fflush(stdout);
}

void close_window(Screen &s) {
    if (s.texture) SDL_DestroyTexture(s.texture);
    if (s.renderer) SDL_DestroyRenderer(s.renderer);
    if (s.window) SDL_DestroyWindow(s.window);
    s.texture = nullptr;
    s.renderer = nullptr;
    s.window = nullptr;
}

// ---- the channel ------------------------------------------------------------------------------

// Takes every record waiting; false once the emulator has hung up.
bool receive(int sock, Screen &s) {
    for (;;) {
        emu::ViewerRecord r{};
        iovec iov{&r, sizeof r};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(sock, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        int passed = -1;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
        if (n != static_cast<ssize_t>(sizeof r)) {
            if (passed >= 0) close(passed);
            continue;
        }
        if (r.kind == emu::VIEWER_HELLO && passed < 0)
            std::fprintf(stderr, "goggles_window: the emulator's hello carried no video memory\n");
        if (r.kind == emu::VIEWER_HELLO && passed >= 0 && !s.video) {
            void *m = mmap(nullptr, r.video_len, PROT_READ, MAP_SHARED, passed, 0);
            if (m != MAP_FAILED) {
                s.video = static_cast<const uint8_t *>(m);
                s.video_len = r.video_len;
            } else {
                std::perror("goggles_window: mapping the video memory");
            }
        }
        if (passed >= 0) close(passed);
        if (r.kind == emu::VIEWER_HELLO || r.kind == emu::VIEWER_PAN) {
            s.page = r;
            s.dirty = true;
        } else if (r.kind == emu::VIEWER_END) {
            s.duration_ms = r.duration_ms;
        } else if (r.kind == emu::VIEWER_PWM && r.channel < PWM_CHANNELS) {
            ToneChannel &c = g_tone[r.channel];
            const bool was = c.enabled.load() != 0;
            c.period_ns.store(r.period_ns);
            c.duty_ns.store(r.duty_ns);
            c.enabled.store(r.enabled);
            if (r.enabled && !was && r.period_ns > 0)
                std::printf("tone: pwm%u on %u Hz\n", r.channel,
                            (1000000000u + r.period_ns / 2) / r.period_ns);
            else if (!r.enabled && was)
                std::printf("tone: pwm%u off\n", r.channel);
            std::fflush(stdout);
        }
    }
}

// The goggles' button a key stands for, or -1.
int button_of(SDL_Keycode k) {
    switch (k) {
    case SDLK_UP:
        return static_cast<int>(emu::VIEWER_KEY_UP);
    case SDLK_DOWN:
        return static_cast<int>(emu::VIEWER_KEY_DOWN);
    case SDLK_SPACE:
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return static_cast<int>(emu::VIEWER_KEY_MIDDLE);
    case SDLK_p:
        return static_cast<int>(emu::VIEWER_KEY_PLAY);
    default:
        return -1;
    }
}

// The keyboard's strokes as presses of the goggles' buttons. The ladder holds one voltage: one
// button at a time, each stroke a press of its own (see the top of this file), the strokes
// waiting their turn in order.
class Keys {
  public:
    void down(SDL_Keycode k, int64_t now) {
        const int b = button_of(k);
        if (b < 0 || count_ == QUEUE) return;
        queue_[(first_ + count_) % QUEUE] = Stroke{k, b, now, -1};
        ++count_;
    }
    void up(SDL_Keycode k, int64_t now) {
        for (int i = 0; i < count_; ++i) {
            Stroke &s = at(i);
            if (s.key == k && s.up_ms < 0) s.up_ms = now;
        }
    }
    // Every key counts as up (the window lost the keyboard).
    void release_all(int64_t now) {
        for (int i = 0; i < count_; ++i)
            if (at(i).up_ms < 0) at(i).up_ms = now;
    }
    // Moves the ladder on: ends the press that is due, starts the next after the gap. Returns
    // when PLAY went down on the ladder, -1 while it is not held.
    int64_t tick(int sock, int64_t now) {
        if (pressed_at_ >= 0) {
            Stroke &s = at(0);
            // A stroke waiting behind a held PLAY ends the hold, as moving to another button
            // does on the goggles.
            if (s.button == static_cast<int>(emu::VIEWER_KEY_PLAY) && s.up_ms < 0 && count_ > 1)
                s.up_ms = now;
            if (now - pressed_at_ >= hold_ms(s)) {
                send(sock, emu::VIEWER_KEY_NONE);
                pressed_at_ = -1;
                released_at_ = now;
                first_ = (first_ + 1) % QUEUE;
                --count_;
            }
        }
        if (pressed_at_ < 0 && count_ > 0 && now - released_at_ >= PRESS_GAP_MS) {
            pressed_at_ = now;
            send(sock, static_cast<uint32_t>(at(0).button));
        }
        flush(sock);
        return pressed_at_ >= 0 && at(0).button == static_cast<int>(emu::VIEWER_KEY_PLAY)
                   ? pressed_at_
                   : -1;
    }

  private:
    struct Stroke {
        SDL_Keycode key;
        int button;
        int64_t down_ms;
        int64_t up_ms; // -1: the key is still down
    };
    static constexpr int QUEUE = 16;

    Stroke &at(int i) { return queue_[(first_ + i) % QUEUE]; }

    // How long the button stays down from its press on the ladder.
    static int64_t hold_ms(const Stroke &s) {
        const int64_t key_ms = s.up_ms < 0 ? INT64_MAX / 2 : s.up_ms - s.down_ms;
        if (s.button == static_cast<int>(emu::VIEWER_KEY_PLAY))
            return std::max<int64_t>(key_ms, PRESS_MIN_MS);
        return std::clamp<int64_t>(key_ms, PRESS_MIN_MS, PRESS_MAX_MS);
    }

    void send(int sock, uint32_t code) {
        pending_ = static_cast<int>(code);
        flush(sock);
    }
    // A code not sent yet (the emulator's end was full) goes on the next tick.
    void flush(int sock) {
        if (pending_ < 0 || sock < 0) return;
        emu::ViewerRecord r{};
        r.kind = emu::VIEWER_KEY;
        r.code = static_cast<uint32_t>(pending_);
        if (::send(sock, &r, sizeof r, MSG_DONTWAIT | MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof r))
            pending_ = -1;
    }

    Stroke queue_[QUEUE] = {};
    int first_ = 0;
    int count_ = 0;
    int64_t pressed_at_ = -1;
    int64_t released_at_ = INT64_MIN / 2;
    int pending_ = -1;
};

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        usage(stdout);
        return 0;
    }
    if (!parse_options(argc, argv, o)) {
        usage(stderr);
        return EXIT_USAGE;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    // Without XDG_RUNTIME_DIR no Wayland display can be found by name, and libwayland would
    // print its own complaint while SDL tries: go straight to X11 (unless a driver is asked for).
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    const char *runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!asked || !*asked) && (!runtime_dir || !*runtime_dir) && (!wayland || wayland[0] != '/'))
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        const char *display = std::getenv("DISPLAY");
        std::fprintf(stderr, "goggles_window: no display to show the window on (DISPLAY=%s): %s\n",
                     display ? display : "", SDL_GetError());
        return EXIT_UNAVAILABLE;
    }
    // SDL falls back to these when it reaches no display server: a window there would run
    // unseen for ever.
    const char *driver = SDL_GetCurrentVideoDriver();
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        const char *display = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "goggles_window: no display to show the window on (DISPLAY=%s); SDL "
                     "offers only its \"%s\" video driver, where nobody would see it\n",
                     display ? display : "", driver);
        SDL_Quit();
        return EXIT_UNAVAILABLE;
    }
    const SDL_AudioDeviceID audio = open_audio();

    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        std::perror("goggles_window: socketpair");
        return EXIT_UNAVAILABLE;
    }
    int sock = ends[0];
    const pid_t child = spawn_rfscan(o, ends[1]);
    close(ends[1]);
    if (child < 0) return EXIT_UNAVAILABLE;
    std::printf("%s\nrfscan (pid %d) on the emulated goggles, scene %s\n", HELP,
                static_cast<int>(child), o.scene.c_str());
    std::fflush(stdout);

    Screen screen;
    Keys keys;
    int64_t term_at = -1;
    bool killed = false;
    bool no_window = false;
    int status = 0;
    for (;;) {
        if (sock >= 0) {
            pollfd p{sock, POLLIN, 0};
            poll(&p, 1, 10);
            if (!receive(sock, screen)) {
                close(sock);
                sock = -1;
            }
        } else {
            SDL_Delay(10);
        }
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT && term_at < 0) {
                std::printf("window closed: SIGTERM to rfscan\n");
                std::fflush(stdout);
                kill(child, SIGTERM);
                term_at = now_ms();
            } else if (e.type == SDL_KEYDOWN && !e.key.repeat) {
                if (e.key.keysym.sym == SDLK_s)
                    save_screen(screen, o);
                else
                    keys.down(e.key.keysym.sym, now_ms());
            } else if (e.type == SDL_KEYUP) {
                keys.up(e.key.keysym.sym, now_ms());
            } else if (e.type == SDL_WINDOWEVENT) {
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) keys.release_all(now_ms());
                screen.dirty = true;
            }
        }
        const int64_t play_since = keys.tick(sock, now_ms());
        // The hold bar moves with the clock, not with the pictures.
        if (play_since >= 0 || screen.play_since_ms >= 0) screen.dirty = true;
        screen.play_since_ms = play_since;
        if (screen.dirty && screen.page.xres > 0) {
            if (!ensure_texture(screen)) {
                std::fprintf(stderr, "goggles_window: cannot open the window: %s\n",
                             SDL_GetError());
                if (term_at < 0) kill(child, SIGTERM);
                term_at = term_at < 0 ? now_ms() : term_at;
                screen.page.xres = 0;
                no_window = true;
            }
            present(screen);
        }
        const pid_t w = waitpid(child, &status, WNOHANG);
        if (w == child) break;
        if (term_at >= 0 && !killed && now_ms() - term_at > TERM_GRACE_MS) {
            std::printf("rfscan did not end within %d ms of SIGTERM: SIGKILL\n", TERM_GRACE_MS);
            kill(child, SIGKILL);
            killed = true;
        }
    }
    // What the emulator sent before it ended the run (the end of the scene's duration).
    if (sock >= 0) receive(sock, screen);
    close_window(screen);
    if (audio) SDL_CloseAudioDevice(audio);
    if (sock >= 0) close(sock);
    SDL_Quit();
    const int code = report_status(status, o, screen.duration_ms);
    return no_window ? EXIT_UNAVAILABLE : code;
}
