/*
 * Runs a program in a child process with a scenario and turns what it leaves behind into a result
 * that tests can query. Each run gets a fresh temporary directory: the scenario is written there,
 * settings passed to the child point at it, and the event log and screenshots are read back from
 * it. Standard error comes through a pipe, whose end of file also tells the parent that the child
 * is done. The log is parsed only after the child has been reaped, and the result shares ownership
 * of the directory, so screenshots can be decoded later.
 */
#include "emu/harness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <png.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace emu {
namespace {

// A file that cannot be opened reads as an empty string, so a run that left no event log gives no
// events instead of an error.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits on whitespace only, with no quoting, so a runner path that contains a space would become
// two arguments. Empty text gives no words.
std::vector<std::string> split_words(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// Empty lines are kept, but a final newline adds no extra one: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

} // namespace

struct RunDir {
    std::string path;
    bool keep = false;
    RunDir() {
        const char *base = getenv("TMPDIR");
        // mkdtemp overwrites the six X characters in place, hence the writable string.
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/rfscan-run-XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
        if (mkdir((path + "/shots").c_str(), 0755) != 0)
            throw std::runtime_error("mkdir shots failed");
    }
    ~RunDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!keep) std::filesystem::remove_all(path, ec);
    }
    // A copy would remove the same directory a second time, while the other owner may still need
    // it; sharing goes through shared_ptr.
    RunDir(const RunDir &) = delete;
    RunDir &operator=(const RunDir &) = delete;
};

Image read_png(const std::string &path) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        throw std::runtime_error("cannot read " + path + ": " + img.message);
    // BGRA bytes are a little-endian 0xAARRGGBB word.
    img.format = PNG_FORMAT_BGRA;
    Image out;
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    // A row stride of 0 means tightly packed rows, which matches the buffer of exactly width *
    // height words that Image::at indexes.
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&img);
        throw std::runtime_error("cannot decode " + path + ": " + img.message);
    }
    return out;
}

Image RunResult::screenshot(const std::string &name) const {
    if (dir.empty()) throw std::runtime_error("no run directory");
    return read_png(dir + "/shots/" + name + ".png");
}

// "1500 shot exit yoffset 0" becomes t_us 1500, kind "shot" and text "exit yoffset 0". With no
// second space, as in "1500 end", the text is empty; a line without any space is skipped.
std::vector<Event> parse_event_log(const std::string &text) {
    std::vector<Event> out;
    for (const std::string &line : split_lines(text)) {
        const size_t sp1 = line.find(' ');
        if (sp1 == std::string::npos) continue;
        Event e;
        e.t_us = std::strtoll(line.c_str(), nullptr, 10);
        const size_t sp2 = line.find(' ', sp1 + 1);
        e.kind = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
        e.text = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
        out.push_back(e);
    }
    return out;
}

std::vector<Event> RunResult::of(const std::string &kind) const {
    std::vector<Event> out;
    for (const Event &e : events)
        if (e.kind == kind) out.push_back(e);
    return out;
}

std::vector<std::string> RunResult::lines_starting(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const std::string &l : stderr_lines)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

std::string RunResult::describe() const {
    std::ostringstream s;
    s << "exited=" << exited << " status=" << exit_status << " signal=" << term_signal
      << " timed_out=" << timed_out << " scenario_ended=" << scenario_ended
      << " real=" << real_seconds << "s\n--- stderr ---\n"
      << stderr_text << "--- event log (last 40 lines) ---\n";
    const std::vector<std::string> lines = split_lines(log_text);
    // The sizes are unsigned, so a log of 40 lines or fewer must start at 0 instead of wrapping
    // around. With 100 lines, output starts at index 60.
    const size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
    for (size_t i = from; i < lines.size(); ++i) s << lines[i] << "\n";
    return s.str();
}

RunResult run_program(const RunOptions &options) {
    // Held by shared_ptr from the start, so an exception below also removes the directory unless
    // keep_dir is set.
    auto dir = std::make_shared<RunDir>();
    dir->keep = options.keep_dir;
    const std::string scenario_path = dir->path + "/scenario";
    const std::string log_path = dir->path + "/events.log";
    {
        // The enclosing block closes, and so flushes, the file before the child is started to read
        // it.
        std::ofstream out(scenario_path);
        out << options.scenario;
    }

    // Command line: [runner...] rfscan args. Under qemu-arm the preload and the emulator's
    // settings must reach the target's loader through -E, not qemu's own environment.
    std::vector<std::string> argv = split_words(EMU_RUNNER);
    // Any non-empty runner is treated as qemu and is given the -E options.
    const bool qemu = !argv.empty();
    std::string preload = EMU_PRELOAD_LIB;
    if (std::strlen(EMU_SANITIZER_RUNTIME) > 0)
        preload = std::string(EMU_SANITIZER_RUNTIME) + ":" + preload;
    const std::vector<std::string> settings = {
        "LD_PRELOAD=" + preload, "EMU_SCENARIO=" + scenario_path, "EMU_LOG=" + log_path,
        "EMU_SHOTS=" + dir->path + "/shots"};
    std::vector<std::string> env;
    // Inherited copies are dropped because they would stand ahead of the harness's own settings in
    // the environment, where getenv finds the first match.
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "EMU_", 4) != 0)
            env.emplace_back(*e);
    }
    if (qemu) {
        for (const std::string &s : settings) {
            argv.emplace_back("-E");
            argv.push_back(s);
        }
    } else {
        env.insert(env.end(), settings.begin(), settings.end());
    }
    // Added after the filter above, so names it would have dropped still get through here.
    env.insert(env.end(), options.extra_env.begin(), options.extra_env.end());
    argv.insert(argv.end(), options.wrapper.begin(), options.wrapper.end());
    argv.emplace_back(options.program == Program::rfscan ? EMU_RFSCAN_BIN : EMU_PROBE_BIN);
    argv.insert(argv.end(), options.args.begin(), options.args.end());

    // These arrays point into the strings of argv and env, which must not be changed or resized
    // from here until exec.
    std::vector<char *> cargv;
    cargv.reserve(argv.size() + 1);
    for (std::string &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<char *> cenv;
    cenv.reserve(env.size() + 1);
    for (std::string &e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int pipefd[2];
    // Close-on-exec keeps both original ends out of the program. The duplicate that dup2 makes as
    // descriptor 2 does not inherit the flag and survives exec.
    if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(pipefd[1], 2);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        // F_DUPFD picks the lowest free descriptor from 100 up, without close-on-exec. Without it
        // the pipe would reach end of file at exec, not when the program ends.
        if (options.std_streams != StdStreams::normal) {
            // Kept open, out of the way, so that the harness still sees when the program ends.
            fcntl(pipefd[1], F_DUPFD, 100);
            if (options.std_streams == StdStreams::closed) {
                close(0);
                close(1);
                close(2);
            } else {
                int broken[2];
                if (pipe(broken) == 0) {
                    // Once both originals are closed, descriptor 2 is the only end left, and a
                    // write to it raises SIGPIPE, or fails with EPIPE if that signal is ignored.
                    dup2(broken[1], 2);
                    close(broken[0]);
                    close(broken[1]);
                }
            }
        }
        execvpe(cargv[0], cargv.data(), cenv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. A status of 127
        // thus also appears when exec itself fails.
        _exit(127);
    }
    // While the parent held a writing end, read could never report end of file.
    close(pipefd[1]);

    RunResult r;
    const auto deadline = started + std::chrono::duration<double>(options.real_timeout_s);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so less than 1 ms left already counts as
        // expired.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            r.timed_out = true;
            break;
        }
        pollfd p{pipefd[0], POLLIN, 0};
        const int pr = poll(&p, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR) continue;
        // A poll that timed out goes back to the deadline check, which does the killing.
        if (pr == 0) continue;
        // Zero bytes means that every writing end is closed, including those held by the program's
        // own children.
        const ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n <= 0) break;
        r.stderr_text.append(buf, static_cast<size_t>(n));
    }
    // Drain what is left after a kill, without blocking on grandchildren.
    fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
        r.stderr_text.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);

    int status = 0;
    // Reaps the child on both ways out of the loop; only an interrupted wait is retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.real_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (WIFEXITED(status)) {
        r.exited = true;
        r.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.term_signal = WTERMSIG(status);
    }
    r.stderr_lines = split_lines(r.stderr_text);
    r.log_text = read_file(log_path);
    r.events = parse_event_log(r.log_text);
    for (const Event &e : r.events) {
        // For the text "exit yoffset 0 640x480" the name kept is "exit", which is what
        // RunResult::screenshot takes.
        if (e.kind == "end") r.scenario_ended = true;
        // "shot NAME yoffset Y WxH", with " not written" when the file could not be made.
        if (e.kind == "shot" && e.text.find(" not written") == std::string::npos)
            r.screenshots.push_back(e.text.substr(0, e.text.find(' ')));
    }
    r.dir = dir->path;
    // The directory lasts as long as any copy of the result, so screenshot() can still open its
    // files after this function returns.
    r.dir_owner = dir;
    return r;
}

} // namespace emu
