// Scenario: what the emulated goggles are and what happens to them, parsed from the
// line-based text format documented in emu/README.md. Fixed-size record, no allocation,
// so the preload library can parse it before the program's main runs.
#pragma once

#include <cerrno>
#include <cstdint>

namespace emu {

enum class ClockMode { virtual_time, real_time };

enum class DeviceId { fb0, baseband, remote_i2c, mem, pwm, count };

enum class EventKind { signal, screenshot, scribble };

constexpr int SCENARIO_NAME_SIZE = 48;

// ScenarioEvent::thread of a signal sent to the whole process (real-time mode only).
constexpr int SIGNAL_TO_PROCESS = -2;

// The framebuffer's pages a scribble or a screenshot may name: page P begins at row P × yres.
constexpr int SCENARIO_FB_PAGES = 3;

// A rectangle of a page in device pixels, from its top left corner.
struct PageRect {
    uint32_t x;
    uint32_t y;
    uint32_t w;
    uint32_t h;
};

struct ScenarioEvent {
    int64_t at_us; // virtual time since the start of the run
    EventKind kind;
    int signo;  // for EventKind::signal
    int thread; // 0 = main thread, 1 = first thread created, ...; SIGNAL_TO_PROCESS
    char name[SCENARIO_NAME_SIZE]; // for EventKind::screenshot: the picture's file name
    // For EventKind::scribble, and a screenshot of one page: that page (0..2); -1, a
    // screenshot of the page on show.
    int page;
    PageRect rect; // for EventKind::scribble
    int line;      // the scenario line it was written on
};

struct DeviceSetup {
    bool present;
};

constexpr int SCENARIO_MAX_EVENTS = 64;

// ---- the baseband and the RF field it measures -----------------------------------------------

// What a baseband fault does to the exchanges it matches.
enum class BbFaultKind {
    link,         // status replies carry state `a` and rssi `b` (an active link)
    fail_status,  // status query ioctl fails with errno `a`
    fail_live,    // live-table queries before a trigger fail with errno `a`
    fail_poll,    // live-table queries after a trigger fail with errno `a`
    fail_trigger, // trigger ioctl fails with errno `a`
    fail_result,  // result query ioctl fails with errno `a`
    refuse,       // trigger reply leaves the sub-command in the result byte
    no_start,     // an accepted trigger never shows its points in the live table
    stuck,        // the live table stays at N while the fault lasts
    result_count, // result reply carries `a` points
    result_code,  // result reply carries result byte `a`
    result_level, // result reply carries level `b` at point `a`
    slow,         // exchange `a` (a BbExchange) takes `b` µs instead of the latency
};

// The exchanges as a fault names them; a live-table query after a trigger is a poll.
enum BbExchange : int32_t { BB_EX_STATUS, BB_EX_LIVE, BB_EX_POLL, BB_EX_TRIGGER, BB_EX_RESULT };

struct BbFault {
    BbFaultKind kind;
    int64_t from_us;  // virtual time since the start of the run
    int64_t until_us; // end of the window; -1: no end
    int32_t times;    // matching exchanges it applies to; -1: every one in the window
    int32_t a;
    int32_t b;
};

constexpr int SCENARIO_MAX_BB_FAULTS = 128;

struct BasebandSetup {
    int64_t per_point_us = 39000;  // sweep time per point ...
    int64_t extra_us = 30000;      // ... plus this
    int64_t jitter_us = 4000;      // each sweep lasts up to this much more or less
    int64_t start_delay_us = 5000; // from the trigger until the live table shows N
    int64_t latency_us = 1000;     // virtual time every exchange takes
    int32_t idle_count = 0;        // live-table count while no sweep runs
    BbFault faults[SCENARIO_MAX_BB_FAULTS] = {};
    int fault_count = 0; // in file order
};

enum class TxKind { analog, digital, wifi };

struct Transmitter {
    TxKind kind;
    uint32_t freq_khz;
    uint32_t bandwidth_khz;
    int32_t level_dbm; // at the centre frequency
    int64_t from_us;   // on from here ...
    int64_t until_us;  // ... until here; -1: no end
    int64_t on_us;     // on/off cycle from `from_us`; 0: always on inside the window
    int64_t off_us;
    int32_t duty_pct; // chance (in %) that a measurement catches it on the air
};

constexpr int SCENARIO_MAX_TX = 16;

struct RfFieldSetup {
    int32_t noise_dbm = -95;     // noise floor
    int32_t noise_jitter_db = 2; // each measurement of it is up to this much off, either way
    uint64_t seed = 1;
    Transmitter tx[SCENARIO_MAX_TX] = {};
    int tx_count = 0;
};

// ---- the framebuffer ---------------------------------------------------------------------------

// One colour channel as the fbdev ABI describes it.
struct FbChannel {
    uint32_t offset;
    uint32_t length;
    uint32_t msb_right;
};

// What FBIOPUT_VSCREENINFO does with a valid request.
enum class FbPutPolicy {
    accept, // takes the requested virtual height
    refuse, // fails with `put_errno`
    report, // takes it, but reads back `put_yres_virtual` afterwards
};

// A scheduled run of failing pans: the next `count` pans from `from_us` on (-1: every one).
struct FbPanFault {
    int64_t from_us;
    int32_t count;
    int32_t err;
};

constexpr int SCENARIO_MAX_FB_FAULTS = 64;

// A driver that blocks in FBIOPAN_DISPLAY: the next `count` pans from `from_us` on wait
// `hold_us` (-1: for ever) before the pan takes effect, or, with `after`, once it has.
struct FbPanHold {
    int64_t from_us;
    int64_t hold_us;
    int32_t count;
    bool after;
};

constexpr int SCENARIO_MAX_FB_HOLDS = 16;

struct FbSetup {
    // Fixed information.
    char id[17] = "arfb";         // up to 16 characters, unterminated when all 16 are used
    uint32_t smem_len = 24883200; // three pages of 1920 × 1080 × 4
    uint32_t type = 0;            // FB_TYPE_PACKED_PIXELS
    uint32_t line_length = 7680;
    // Variable information as found at start.
    uint32_t xres = 1920;
    uint32_t yres = 1080;
    uint32_t xres_virtual = 1920;
    uint32_t yres_virtual = 2160;
    uint32_t xoffset = 0;
    uint32_t yoffset = 0; // the page on show at start
    uint32_t bits_per_pixel = 32;
    FbChannel red{16, 8, 0};
    FbChannel green{8, 8, 0};
    FbChannel blue{0, 8, 0};
    FbChannel transp{24, 8, 0};
    uint32_t vmode = 0;
    // Behaviour.
    FbPutPolicy put = FbPutPolicy::accept;
    int32_t put_errno = EINVAL;
    uint32_t put_yres_virtual = 0; // for FbPutPolicy::report
    // An accepted put leaves this yoffset on show; -1: the request's, as fb_set_var pans to it.
    int64_t put_shows = -1;
    int32_t fail_open = 0;       // errno for open, 0: it opens
    int32_t fail_vget_call = 0;  // the n-th FBIOGET_VSCREENINFO fails (1 = first) ...
    int32_t fail_vget_errno = 0; // ... with this errno
    int32_t fail_fget_call = 0;  // the same for FBIOGET_FSCREENINFO
    int32_t fail_fget_errno = 0;
    int32_t fget_smem_call = 0;  // from the n-th FBIOGET_FSCREENINFO on (1 = first) the ...
    uint32_t fget_smem_len = 0;  // ... driver has this much video memory (at most smem_len)
    int32_t fail_mmap = 0;       // errno for mmap, 0: it maps
    bool shot_every_pan = false; // a screenshot after every successful pan
    bool page_meter = true;      // a `page` line after every successful pan
    FbPanFault pan_faults[SCENARIO_MAX_FB_FAULTS] = {};
    int pan_fault_count = 0;
    FbPanHold pan_holds[SCENARIO_MAX_FB_HOLDS] = {};
    int pan_hold_count = 0;
};

// ---- the goggles' buttons (ADC ladder), display chip (I2C transport) and PWM output ---------

// One change of the ladder voltage: a key going down (its nominal voltage), going up (0 mV)
// or a plain level in mV.
struct LadderStep {
    int64_t at_us;
    int32_t mv;
    int32_t code; // key code 0..7 pressed, 8 released, -1 a plain level
};

// The LT8668's three mode registers as a reading finds them.
struct DisplayModeStep {
    int64_t at_us;
    uint8_t b7;
    uint8_t ad;
    uint8_t ac;
};

enum class I2cFaultKind { setup, write, read, any };

struct HwWindow {
    int64_t from_us;
    int64_t until_us; // -1: no end
    int32_t times;    // matching transfers it applies to; -1: every one in the window
    int32_t err;      // errno a failing transfer answers
    I2cFaultKind kind;
};

// Enough for a key pressed every 10 s for a day (a press and a release each).
constexpr int SCENARIO_MAX_LADDER_STEPS = 20000;
constexpr int SCENARIO_MAX_MODE_STEPS = 16;
constexpr int SCENARIO_MAX_HW_WINDOWS = 64;

struct AdcSetup {
    int32_t noise_counts = 2; // each conversion is up to this many counts off, either way
    LadderStep steps[SCENARIO_MAX_LADDER_STEPS] = {};
    int step_count = 0; // sorted by time, ties in file order
    HwWindow discards[SCENARIO_MAX_HW_WINDOWS] = {};
    int discard_count = 0;
};

struct RemoteI2cSetup {
    DisplayModeStep modes[SCENARIO_MAX_MODE_STEPS] = {{0, 1, 0, 0}}; // NORMAL
    int mode_count = 1;                                              // sorted by time
    HwWindow faults[SCENARIO_MAX_HW_WINDOWS] = {};
    int fault_count = 0;
};

enum class PwmExport { fresh, busy, fail };

// The files of a channel a write fault may name; PWM_FILE_ANY matches each of them.
enum PwmFile : int32_t { PWM_FILE_PERIOD, PWM_FILE_DUTY, PWM_FILE_ENABLE, PWM_FILE_ANY };

// The next `times` writes (-1: every one) from `from_us` on to that file of a channel fail
// with `err`, the channel unchanged.
struct PwmFault {
    int64_t from_us;
    int32_t file; // a PwmFile
    int32_t err;
    int32_t times;
};

constexpr int SCENARIO_MAX_PWM_FAULTS = 16;

struct PwmSetup {
    PwmExport export_state = PwmExport::fresh;
    int32_t export_errno = 0; // for PwmExport::fail
    PwmFault faults[SCENARIO_MAX_PWM_FAULTS] = {};
    int fault_count = 0;
};

// ---- the emulator's meters (emu/meters.h) -------------------------------------------------------

struct MeterSetup {
    int64_t rss_every_us = 0;   // an `rss` line every this many µs (and at the end); 0: none
    int64_t alloc_every_us = 0; // an `alloc` line every this many µs; 0: only at the end
};

// ---- signals raised at the program's own calls ----------------------------------------------

// A signal raised on thread `thread` at the `call`-th interposed call that thread makes (1 =
// first): on entry, before the call is carried out, or on its way back (`after`).
struct CallSignal {
    int32_t thread;
    int32_t call;
    int signo;
    bool after;
};

constexpr int SCENARIO_MAX_CALL_SIGNALS = 16;

// A real crash of a program thread, made by the emulator inside that thread's first counted
// call at or after `at_us`: the fault happens on the thread's own stack, in its own context.
enum class CrashKind {
    stack_overflow,      // recursion until the stack's guard page: SIGSEGV
    illegal_instruction, // an undefined instruction: SIGILL
    bad_address,         // a write to a page that may not be touched: SIGSEGV
    bus_error,           // a read of a file mapping past the file's end: SIGBUS
};

struct CrashEvent {
    int64_t at_us;
    int32_t thread;
    CrashKind kind;
};

constexpr int SCENARIO_MAX_CRASHES = 4;

struct CallSetup {
    CallSignal signals[SCENARIO_MAX_CALL_SIGNALS] = {};
    int signal_count = 0;
    bool trace = false; // log every counted call
    CrashEvent crashes[SCENARIO_MAX_CRASHES] = {};
    int crash_count = 0;
};

struct Scenario {
    ClockMode clock = ClockMode::virtual_time;
    int64_t clock_start_us = 100000000; // CLOCK_MONOTONIC at the start of the run
    int64_t duration_us = 0;            // 0: the run lasts until the program ends
    bool fail_thread_create = false;    // pthread_create answers EAGAIN
    DeviceSetup devices[static_cast<int>(DeviceId::count)] = {};
    ScenarioEvent events[SCENARIO_MAX_EVENTS] = {};
    int event_count = 0; // sorted by time, ties in file order
    BasebandSetup baseband;
    RfFieldSetup field;
    FbSetup fb;
    AdcSetup adc;
    RemoteI2cSetup i2c;
    PwmSetup pwm;
    MeterSetup meters;
    CallSetup calls;
};

// Parses `text` (NUL-terminated) into `out`, which starts from the healthy defaults.
// Returns 0, or -1 with a one-line reason ("line N: ...") in `err`.
int scenario_parse(const char *text, Scenario &out, char *err, int err_size);

// The healthy goggles: every device present, virtual clock, no end.
Scenario scenario_default();

const char *device_name(DeviceId id);
const char *signal_name(int signo);
const char *crash_name(CrashKind kind);
// Parses "25.5s", "250ms", "100us" or a bare 0. Returns 0 or -1.
int parse_duration_us(const char *text, int64_t &out);
// Error names the scenario may inject ("EIO", "EBUSY", ...), or -1.
int errno_from_name(const char *name);

} // namespace emu
