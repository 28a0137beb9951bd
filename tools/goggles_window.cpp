// A desktop window onto the emulated goggles. Starts the unmodified rfscan under the emulator
// (libemu.so preloaded, a scene that should run in real time: `clock realtime`) and shows the
// page on show of the goggles' display, at its real size or scaled down to fit, updated on
// every pan. The keyboard works the goggles' buttons and the PWM output plays as a tone.
//
//   goggles_window [--log FILE] [--events FILE] [--shots DIR] RFSCAN LIBEMU SCENE [ARG...]
//
//   --log FILE     rfscan's standard error (default rfscan.log)
//   --events FILE  the emulator's event log (EMU_LOG; default none)
//   --shots DIR    the emulator's screenshots (EMU_SHOTS; default none)
//   ARG...         passed to rfscan, e.g. the sweep list 5645:5945:20
//
// Keys: Up / Down = UP / DOWN, Space or Enter = MIDDLE, P held = PLAY (3 s ends rfscan).
// Closing the window sends SIGTERM to rfscan and waits for it (SIGKILL after 5 s); rfscan
// ending by itself closes the window. The exit status is rfscan's (128 + N when signal N ended
// it); 64 for a usage error, 69 when the window or rfscan could not be started.
//
// The emulator hands over the video memory and every pan through the channel described in
// emu/viewer_channel.h.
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
                              "Space pause \xc2\xb7 hold P 3 s to exit";
constexpr const char *HELP = "keys: Up/Down = level, Space or Enter = pause, hold P for 3 s = "
                             "exit rfscan; closing the window ends rfscan (SIGTERM)";
constexpr int TERM_GRACE_MS = 5000;
constexpr int PWM_CHANNELS = 8;

struct Options {
    std::string log = "rfscan.log";
    std::string events;
    std::string shots;
    std::string rfscan;
    std::string libemu;
    std::string scene;
    std::vector<std::string> args;
};

void usage(FILE *to) {
    std::fprintf(to, "usage: goggles_window [--log FILE] [--events FILE] [--shots DIR] RFSCAN "
                     "LIBEMU SCENE [ARG...]\n");
}

bool parse_options(int argc, char **argv, Options &o) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        std::string *value = a == "--log"      ? &o.log
                             : a == "--events" ? &o.events
                             : a == "--shots"  ? &o.shots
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

// rfscan's status as the viewer's exit status, told on the terminal.
int report_status(int status, const Options &o) {
    int code;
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

SDL_AudioDeviceID open_audio() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::printf("no sound (%s): the PWM output stays silent\n", SDL_GetError());
        return 0;
    }
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    want.callback = play;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        std::printf("no sound device (%s): the PWM output stays silent\n", SDL_GetError());
        return 0;
    }
    g_sample_rate = have.freq;
    SDL_PauseAudioDevice(dev, 0);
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
    SDL_RenderPresent(s.renderer);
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

// The ladder holds one voltage: the newest key down wins; its release lets every button go.
struct Keys {
    SDL_Keycode held = SDLK_UNKNOWN;
    int pending = -1; // a code not sent yet (the emulator's end was full)

    void send(int sock, uint32_t code) {
        pending = static_cast<int>(code);
        flush(sock);
    }
    void flush(int sock) {
        if (pending < 0 || sock < 0) return;
        emu::ViewerRecord r{};
        r.kind = emu::VIEWER_KEY;
        r.code = static_cast<uint32_t>(pending);
        if (send_record(sock, r)) pending = -1;
    }
    static bool send_record(int sock, const emu::ViewerRecord &r) {
        return ::send(sock, &r, sizeof r, MSG_DONTWAIT | MSG_NOSIGNAL) ==
               static_cast<ssize_t>(sizeof r);
    }
    void down(int sock, SDL_Keycode k) {
        const int b = button_of(k);
        if (b < 0) return;
        held = k;
        send(sock, static_cast<uint32_t>(b));
    }
    void up(int sock, SDL_Keycode k) {
        if (k != held) return;
        release(sock);
    }
    void release(int sock) {
        if (held == SDLK_UNKNOWN) return;
        held = SDLK_UNKNOWN;
        send(sock, emu::VIEWER_KEY_NONE);
    }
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
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "goggles_window: no display: %s\n", SDL_GetError());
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
                keys.down(sock, e.key.keysym.sym);
            } else if (e.type == SDL_KEYUP) {
                keys.up(sock, e.key.keysym.sym);
            } else if (e.type == SDL_WINDOWEVENT) {
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) keys.release(sock);
                screen.dirty = true;
            }
        }
        keys.flush(sock);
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
    close_window(screen);
    if (audio) SDL_CloseAudioDevice(audio);
    if (sock >= 0) close(sock);
    SDL_Quit();
    const int code = report_status(status, o);
    return no_window ? EXIT_UNAVAILABLE : code;
}
