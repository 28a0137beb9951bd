// Start and end of the program under the emulator: the scenario is loaded and the clock
// started before the program's main runs; every way out is logged with its status.
#include "emu/adc.h"
#include "emu/baseband.h"
#include "emu/call_points.h"
#include "emu/devices.h"
#include "emu/event_log.h"
#include "emu/framebuffer.h"
#include "emu/meters.h"
#include "emu/pwm.h"
#include "emu/real.h"
#include "emu/remote_i2c.h"
#include "emu/scenario.h"
#include "emu/scheduler.h"
#include "emu/viewer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace emu {
namespace {

using MainFn = int (*)(int, char **, char **);
MainFn g_main = nullptr;

constexpr int EXIT_BAD_SCENARIO = 125;

// The emulator reports its own trouble on standard error with an "emu: " prefix.
[[noreturn]] void die(const char *what, const char *detail) {
    char line[512];
    const int n = std::snprintf(line, sizeof line, "emu: %s%s%s\n", what, detail ? ": " : "",
                                detail ? detail : "");
    syscall(SYS_write, 2, line, static_cast<size_t>(n));
    syscall(SYS_exit_group, EXIT_BAD_SCENARIO);
    __builtin_unreachable();
}

// Room for a day-long soak's key script; pages never read into cost nothing.
char g_scenario_text[1024 * 1024];

// Every way the run can end: the exit screenshot and video memory check, then the meters. The
// program has ended by now, so a deadline it armed with alarm() is disarmed first: the
// emulator's own work here (a screenshot is slow under valgrind) takes no time on the goggles.
void run_end() {
    const itimerval off{};
    syscall(SYS_setitimer, ITIMER_REAL, &off, nullptr);
    framebuffer_at_exit();
    meters_at_end();
}

void load_scenario(Scenario &out) {
    out = scenario_default();
    const char *path = getenv("EMU_SCENARIO");
    if (!path || !*path) return;
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) die("cannot open scenario", path);
    size_t used = 0;
    for (;;) {
        const long n =
            syscall(SYS_read, fd, g_scenario_text + used, sizeof g_scenario_text - 1 - used);
        if (n <= 0) break;
        used += static_cast<size_t>(n);
        if (used == sizeof g_scenario_text - 1) die("scenario too large", path);
    }
    syscall(SYS_close, fd);
    g_scenario_text[used] = '\0';
    char err[256];
    if (scenario_parse(g_scenario_text, out, err, sizeof err) != 0) die(path, err);
}

// A program started with 0, 1 or 2 closed must find them closed: the emulator's own files
// (log, video memory) would otherwise take them. They are held on /dev/null while it sets up.
void hold_closed_std(bool held[3]) {
    for (int fd = 0; fd < 3; ++fd) {
        held[fd] = syscall(SYS_fcntl, fd, F_GETFD) == -1 && errno == EBADF &&
                   syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY) == fd;
    }
}

void release_std(const bool held[3]) {
    for (int fd = 0; fd < 3; ++fd)
        if (held[fd]) syscall(SYS_close, fd);
}

int emulated_main(int argc, char **argv, char **envp) {
    static Scenario scenario;
    {
        InEmu guard;
        bool held[3];
        hold_closed_std(held);
        load_scenario(scenario);
        // EMU_CHECK: only read the scenario (status 125 and the reason when it is refused).
        const char *check = getenv("EMU_CHECK");
        if (check && *check) syscall(SYS_exit_group, 0);
        log_open(getenv("EMU_LOG"));
        devices_init(scenario);
        // Before the models that report to a live viewer, and before the ADC's turn hook, so
        // that a key the viewer sends is converted on the same turn.
        if (viewer_init(getenv("EMU_VIEWER")) != 0)
            die("EMU_VIEWER is not the number of an inherited SOCK_SEQPACKET socket",
                getenv("EMU_VIEWER"));
        sched_add_turn_hook(viewer_tick);
        // Before the clock starts: filling the video memory takes real time.
        if (framebuffer_init(scenario, getenv("EMU_SHOTS")) != 0)
            die("cannot make the framebuffer's video memory", nullptr);
        const char *opaque = getenv("EMU_SHOTS_OPAQUE");
        const char *last = getenv("EMU_SHOTS_LAST");
        framebuffer_shots_style(opaque && *opaque, last && *last);
        sched_init(scenario);
        calls_init(scenario);
        baseband_init(scenario);
        sched_set_hooks(framebuffer_event, run_end);
        adc_init(scenario);
        remote_i2c_init(scenario);
        pwm_model_init(scenario);
        alloc_interpose_init();
        meters_init(scenario);
        char args[512] = "";
        size_t n = 0;
        for (int i = 1; i < argc && n + 4 < sizeof args; ++i)
            n += static_cast<size_t>(std::snprintf(args + n, sizeof args - n, " \"%s\"", argv[i]));
        log_event("start clock %s argc %d%s",
                  scenario.clock == ClockMode::virtual_time ? "virtual" : "realtime", argc, args);
        sched_arm_signals();
        release_std(held);
    }
    const int rc = g_main(argc, argv, envp);
    run_end();
    log_event("exit %d (main returned)", rc);
    return rc;
}

} // namespace
} // namespace emu

using namespace emu;

extern "C" int __libc_start_main(MainFn main_fn, int argc, char **argv, void (*init)(),
                                 void (*fini)(), void (*rtld_fini)(), void *stack_end);

// Every dynamically linked program starts here; taking it over lets the emulator set up
// before main and see main's return value.
EXPORT int __libc_start_main(MainFn main_fn, int argc, char **argv, void (*init)(), void (*fini)(),
                             void (*rtld_fini)(), void *stack_end) {
    g_main = main_fn;
    return EMU_REAL(__libc_start_main)(emulated_main, argc, argv, init, fini, rtld_fini, stack_end);
}

EXPORT void exit(int status) {
    run_end();
    log_event("exit %d", status);
    EMU_REAL(exit)(status);
    __builtin_unreachable();
}

EXPORT void _exit(int status) {
    run_end();
    log_event("exit %d", status);
    EMU_REAL(_exit)(status);
    __builtin_unreachable();
}

EXPORT void _Exit(int status) {
    run_end();
    log_event("exit %d", status);
    EMU_REAL(_Exit)(status);
    __builtin_unreachable();
}
