#include "emu/framebuffer.h"

#include "emu/user_copy.h"

#include "emu/devices.h"
#include "emu/event_log.h"
#include "emu/meters.h"
#include "emu/png_out.h"
#include "emu/scheduler.h"
#include "emu/viewer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace emu {
namespace {

// Where the driver says the video memory lives: only reported, never used.
constexpr unsigned long SMEM_START = 0x7e000000UL;
constexpr size_t PAGE = 4096;
constexpr int MAX_FD = 1024;

FbSetup g_setup;
fb_var_screeninfo g_var;
fb_fix_screeninfo g_fix;
int g_mem_fd = -1;     // the video memory, shared by every open
int g_scratch_fd = -1; // the model's copies to and from the program's memory go through it
uint8_t *g_mem = nullptr;
size_t g_mem_len = 0;
int g_vget_calls = 0;
int g_fget_calls = 0;
int32_t g_fault_left[SCENARIO_MAX_FB_FAULTS];
int32_t g_hold_left[SCENARIO_MAX_FB_HOLDS];
int g_pans_ok = 0;
int g_pans_failed = 0;
int g_shots = 0;
bool g_ended = false;
// The last page the program showed other than the start page, or -1: a program that pans back
// to the start page as it ends leaves its last frame there.
int64_t g_last_own_page = -1;
char g_shots_dir[512] = "";
bool g_shots_opaque = false;
bool g_shot_last = false;
bool g_read_only[MAX_FD];
std::atomic_flag g_shooting = ATOMIC_FLAG_INIT;

} // namespace
} // namespace emu

// ThreadSanitizer, when the program runs under it, sees the memcpy calls libpng makes into the
// shared picture arena but not this library's own lock (the library is not instrumented): the
// lock tells it. Weak, so that they are null everywhere else.
extern "C" void __tsan_acquire(void *addr) __attribute__((weak));
extern "C" void __tsan_release(void *addr) __attribute__((weak));

namespace emu {
namespace {

// One screenshot at a time: real-time threads may both find one due.
void lock_shots() {
    while (g_shooting.test_and_set(std::memory_order_acquire)) syscall(SYS_sched_yield);
    if (__tsan_acquire) __tsan_acquire(&g_shooting);
}

void unlock_shots() {
    if (__tsan_release) __tsan_release(&g_shooting);
    g_shooting.clear(std::memory_order_release);
}
// The rectangles scribbled so far, in rows of the video memory: the check at the end expects
// their pixels to hold the scribble rather than the start picture.
struct Scribbled {
    uint64_t top;
    PageRect r;
};
Scribbled g_scribbled[SCENARIO_MAX_EVENTS];
std::atomic<int> g_scribble_count{0};
// In real-time mode two threads may each make a scribble that has fallen due.
std::atomic_flag g_scribbling = ATOMIC_FLAG_INIT;

// The page meter: what every row of the video memory held when it was last on show. The
// copies live in a memfd of their own that is never mapped, so they add nothing to the resident
// memory the meters report for the program; they are read and written a chunk of rows at a
// time through one static buffer.
constexpr size_t METER_ROWS = 16384; // rows tracked; a page reaching past them is not metered
int g_shown_fd = -1;
bool g_row_shown[METER_ROWS];
std::atomic_flag g_metering = ATOMIC_FLAG_INIT;
PageChange g_last_change{-1, -1, 0, 0};

void shoot(const char *name, uint32_t yoffset);

const DeviceModel MODEL = {framebuffer_open, framebuffer_ioctl, nullptr, framebuffer_mmap,
                           framebuffer_close};

// ---- the start picture ------------------------------------------------------------------------

// Page 0 shows the goggles' own screen; the pages behind it hold older frames of it. A grid
// every 60 pixels keeps any plain colour the program might draw from matching by chance.
uint32_t start_pixel(size_t row, size_t col) {
    static const uint32_t PAGE_COLOURS[3] = {0xff1c2833, 0xff33281c, 0xff1c3328};
    const uint32_t c = PAGE_COLOURS[(row / 1080) % 3];
    return (row % 60 == 0 || col % 60 == 0) ? c + 0x00202020 : c;
}

constexpr size_t MAX_STRIDE = 65536;

// Rows of the start picture: the driver's line length, when it is a usable one.
size_t stride_of_memory() {
    const size_t l = g_setup.line_length;
    return l >= 4 && l <= MAX_STRIDE ? l : 7680;
}

// One row of the start picture, built once per kind of row (page colour, grid or not): the
// whole video memory is filled and compared row by row with it.
uint8_t g_row[MAX_STRIDE];
long g_row_key = -1;

const uint8_t *start_row(size_t row, size_t stride) {
    const long key = static_cast<long>((row / 1080) % 3 * 2 + (row % 60 == 0 ? 1 : 0));
    if (key != g_row_key || stride > MAX_STRIDE) {
        for (size_t i = 0; i < stride && i < MAX_STRIDE; ++i)
            g_row[i] = static_cast<uint8_t>(start_pixel(row, i / 4) >> (8 * (i % 4)));
        g_row_key = key;
    }
    return g_row;
}

void fill_start_picture() {
    const size_t stride = stride_of_memory();
    g_row_key = -1;
    for (size_t row = 0; row * stride < g_mem_len; ++row) {
        const size_t left = g_mem_len - row * stride;
        std::memcpy(g_mem + row * stride, start_row(row, stride), left < stride ? left : stride);
    }
}

// Whether byte i of row `row` lies in a scribbled rectangle and still holds the scribble.
bool holds_scribble(size_t row, size_t i, uint8_t have) {
    const int n = g_scribble_count.load(std::memory_order_acquire);
    for (int k = 0; k < n; ++k) {
        const Scribbled &s = g_scribbled[k];
        if (row < s.top || row >= s.top + s.r.h || i / 4 < s.r.x || i / 4 >= s.r.x + s.r.w)
            continue;
        return have == static_cast<uint8_t>(SCRIBBLE_PIXEL >> (8 * (i % 4)));
    }
    return false;
}

long first_written() {
    if (!g_mem) return -1;
    const size_t stride = stride_of_memory();
    g_row_key = -1;
    for (size_t row = 0; row * stride < g_mem_len; ++row) {
        const size_t left = g_mem_len - row * stride;
        const size_t n = left < stride ? left : stride;
        const uint8_t *want = start_row(row, stride);
        const uint8_t *have = g_mem + row * stride;
        if (std::memcmp(have, want, n) == 0) continue;
        for (size_t i = 0; i < n; ++i)
            if (have[i] != want[i] && !holds_scribble(row, i, have[i]))
                return static_cast<long>(row * stride + i);
    }
    return -1;
}

// ---- the emulator's own I/O -------------------------------------------------------------------

// Copies between the program's memory and the model's through a scratch memfd.
int copy_through(const void *from, void *to, size_t len) {
    return user_copy(g_scratch_fd, from, to, len);
}

void *map_shared(int fd, size_t len) {
#if defined(SYS_mmap2)
    const long r = syscall(SYS_mmap2, nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0L);
#else
    const long r = syscall(SYS_mmap, nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0L);
#endif
    return static_cast<unsigned long>(r) > static_cast<unsigned long>(-4096L)
               ? nullptr
               : reinterpret_cast<void *>(r);
}

const char *err_name(int e) {
    return strerrorname_np(e);
}

// ---- the page meter ---------------------------------------------------------------------------

// The meter's own static memory is resident and counted with the program's: kept small.
constexpr size_t CHUNK_BYTES = 32768;
constexpr size_t CHUNK_ROWS = 64;
uint8_t g_chunk[CHUNK_BYTES];    // rows of the copies, as read back
uint64_t g_row_hash[METER_ROWS]; // of each row's copy

bool seek_shown(size_t at) {
    return syscall(SYS_lseek, g_shown_fd, static_cast<long>(at), SEEK_SET) == static_cast<long>(at);
}

// A row's 64-bit hash, so that only rows that changed need their copies read. Four lanes of
// (h ^ word) * odd, each step a bijection of the lane, mixed by steps that are bijections of
// each lane in turn: a change confined to one 8-byte word always changes the hash; any other
// change goes unseen with a chance of about 2^-64. n is a multiple of 4.
uint64_t row_hash(const uint8_t *p, size_t n) {
    constexpr uint64_t K = 0x9e3779b97f4a7c15ull;
    uint64_t lane[4] = {1, 2, 3, 4};
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (size_t l = 0; l < 4; ++l) {
            uint64_t w;
            std::memcpy(&w, p + i + 8 * l, 8);
            lane[l] = (lane[l] ^ w) * K;
        }
    for (; i + 4 <= n; i += 4) {
        uint32_t w;
        std::memcpy(&w, p + i, 4);
        lane[0] = (lane[0] ^ w) * K;
    }
    uint64_t h = lane[0];
    for (size_t l = 1; l < 4; ++l) h = ((h ^ (h >> 29)) * K) ^ lane[l];
    return h ^ (h >> 32);
}

// Pixels that differ between two rows of n pixels.
long differing(const uint8_t *a, const uint8_t *b, size_t n) {
    long d = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t x;
        uint32_t y;
        std::memcpy(&x, a + 4 * i, 4);
        std::memcpy(&y, b + 4 * i, 4);
        d += x != y ? 1 : 0;
    }
    return d;
}

// Why the page at yoffset cannot be metered, or nullptr.
const char *unmetered(uint32_t yoffset) {
    const size_t stride = g_setup.line_length;
    if (!g_mem) return "no video memory";
    if (g_shown_fd < 0) return "no memory for its copies";
    if (g_var.bits_per_pixel != 32) return "not 32 bits per pixel";
    if (g_var.xres == 0 || stride < g_var.xres * 4ull || stride > CHUNK_BYTES)
        return "line length outside the meter's range";
    const uint64_t end = static_cast<uint64_t>(yoffset) + g_var.yres;
    if (end > METER_ROWS || end * stride > g_mem_len) return "page outside the meter's range";
    return nullptr;
}

// Compares the page at yoffset, row by row, with what those rows held when they were last on
// show, and keeps it as their new copy. Rows never on show before count apart. A row whose hash
// matches its copy's is unchanged; the copies of the others are read and rewritten in runs.
PageChange meter_page(uint32_t yoffset) {
    PageChange c{0, 0, 0, yoffset};
    const size_t stride = g_setup.line_length;
    const size_t per_chunk = CHUNK_BYTES / stride < CHUNK_ROWS ? CHUNK_BYTES / stride : CHUNK_ROWS;
    const size_t px = g_var.xres;
    const size_t end = static_cast<size_t>(yoffset) + g_var.yres;
    const auto hash = [&](size_t row) { return row_hash(g_mem + row * stride, px * 4); };
    size_t row = yoffset;
    uint64_t h = row < end ? hash(row) : 0;
    while (row < end) {
        if (g_row_shown[row] && h == g_row_hash[row]) {
            c.compared += static_cast<long>(px);
            ++row;
            if (row < end) h = hash(row);
            continue;
        }
        // A run of rows that changed or were never on show, up to a chunk.
        uint64_t fresh[CHUNK_ROWS];
        size_t rows = 0;
        for (;;) {
            fresh[rows++] = h;
            if (row + rows >= end) break;
            h = hash(row + rows);
            if (rows == per_chunk || (g_row_shown[row + rows] && h == g_row_hash[row + rows]))
                break;
        }
        const size_t bytes = rows * stride;
        if (!seek_shown(row * stride) ||
            syscall(SYS_read, g_shown_fd, g_chunk, bytes) != static_cast<long>(bytes))
            return PageChange{-1, -1, 0, yoffset};
        for (size_t r = 0; r < rows; ++r) {
            if (g_row_shown[row + r]) {
                c.changed += differing(g_mem + (row + r) * stride, g_chunk + r * stride, px);
                c.compared += static_cast<long>(px);
            } else {
                c.first += static_cast<long>(px);
            }
        }
        if (!seek_shown(row * stride) ||
            syscall(SYS_write, g_shown_fd, g_mem + row * stride, bytes) != static_cast<long>(bytes))
            return PageChange{-1, -1, 0, yoffset};
        for (size_t r = 0; r < rows; ++r) {
            g_row_shown[row + r] = true;
            g_row_hash[row + r] = fresh[r];
        }
        row += rows; // h already holds the hash of this row
    }
    return c;
}

// The page at yoffset has just come on show: meters it, and with `log` writes the line.
void page_shown(uint32_t yoffset, bool log) {
    if (!g_setup.page_meter) return;
    if (const char *why = unmetered(yoffset)) {
        g_last_change = PageChange{-1, -1, 0, yoffset};
        if (log) log_event("page @%u not metered (%s)", yoffset, why);
        return;
    }
    // A pan made by a signal handler on another thread while this one meters (real time
    // only) goes unmetered rather than waiting.
    if (g_metering.test_and_set(std::memory_order_acquire)) {
        if (log) log_event("page @%u not metered (busy)", yoffset);
        return;
    }
    const PageChange c = meter_page(yoffset);
    g_last_change = c;
    g_metering.clear(std::memory_order_release);
    if (!log) return;
    if (c.changed < 0) {
        log_event("page @%u not metered (copy failed)", yoffset);
    } else if (c.compared == 0) {
        log_event("page @%u first shown (%ld px)", yoffset, c.first);
    } else {
        const long tenths = c.changed * 1000 / c.compared;
        char first[64] = "";
        if (c.first > 0) std::snprintf(first, sizeof first, "; %ld px first shown", c.first);
        log_event("page @%u changed %ld of %ld px (%ld.%ld %%) since its last show%s", yoffset,
                  c.changed, c.compared, tenths / 10, tenths % 10, first);
    }
}

// ---- the driver's records ---------------------------------------------------------------------

void fill_records() {
    g_var = fb_var_screeninfo{};
    g_var.xres = g_setup.xres;
    g_var.yres = g_setup.yres;
    g_var.xres_virtual = g_setup.xres_virtual;
    g_var.yres_virtual = g_setup.yres_virtual;
    g_var.xoffset = g_setup.xoffset;
    g_var.yoffset = g_setup.yoffset;
    g_var.bits_per_pixel = g_setup.bits_per_pixel;
    const auto channel = [](const FbChannel &c) {
        return fb_bitfield{c.offset, c.length, c.msb_right};
    };
    g_var.red = channel(g_setup.red);
    g_var.green = channel(g_setup.green);
    g_var.blue = channel(g_setup.blue);
    g_var.transp = channel(g_setup.transp);
    g_var.vmode = g_setup.vmode;
    g_var.height = 0xffffffffu; // size in mm unknown, as most drivers say
    g_var.width = 0xffffffffu;
    g_var.pixclock = 6734; // 148.5 MHz, 1080p60
    g_fix = fb_fix_screeninfo{};
    std::memcpy(g_fix.id, g_setup.id, sizeof g_fix.id);
    g_fix.smem_start = SMEM_START;
    g_fix.smem_len = g_setup.smem_len;
    g_fix.type = g_setup.type;
    g_fix.visual = FB_VISUAL_TRUECOLOR;
    g_fix.xpanstep = 0;
    g_fix.ypanstep = 1;
    g_fix.line_length = g_setup.line_length;
}

// The id as logged: its 16 bytes up to the first NUL, unprintable bytes as '?'.
void id_text(char out[17]) {
    int i = 0;
    for (; i < 16 && g_fix.id[i]; ++i) {
        const char c = g_fix.id[i];
        out[i] = (c > ' ' && c < 127) ? c : '?';
    }
    out[i] = '\0';
}

int pan_fault(int64_t t) {
    for (int i = 0; i < g_setup.pan_fault_count; ++i) {
        const FbPanFault &f = g_setup.pan_faults[i];
        if (t < f.from_us || g_fault_left[i] == 0) continue;
        if (g_fault_left[i] > 0) --g_fault_left[i];
        return f.err;
    }
    return 0;
}

// The hold due for a pan at t, or 0; -1 for ever.
int64_t pan_hold(int64_t t, bool after) {
    for (int i = 0; i < g_setup.pan_hold_count; ++i) {
        const FbPanHold &h = g_setup.pan_holds[i];
        if (t < h.from_us || h.after != after || g_hold_left[i] == 0) continue;
        --g_hold_left[i];
        return h.hold_us;
    }
    return 0;
}

// A driver that waits inside the pan, as for a vertical blank that is late or never comes.
// The wait is interruptible: a signal's handler runs inside it, as it would in the driver's
// wait, and a handler that returns finds the pan waiting on (the kernel restarts the call).
void hold_pan(int fd, uint32_t yoffset, bool after) {
    const int64_t hold = pan_hold(sched_elapsed_us(), after);
    if (hold == 0) return;
    char how[32];
    if (hold < 0)
        std::snprintf(how, sizeof how, "for ever");
    else
        std::snprintf(how, sizeof how, "%lld us", static_cast<long long>(hold));
    log_event("ioctl fb0 fd %d FBIOPAN_DISPLAY yoffset %u held %s %s (scenario)", fd, yoffset, how,
              after ? "after it took effect" : "before it takes effect");
    const int64_t chunk = 3600LL * 1000000;
    const int64_t until = hold < 0 ? -1 : sched_now_us() + hold;
    for (;;) {
        const int64_t now = sched_now_us();
        if (until >= 0 && now >= until) return;
        const int saved = errno;
        sched_sleep_until(until < 0 || until - now > chunk ? now + chunk : until);
        errno = saved;
    }
}

// A live viewer follows the page on show.
void show_page() {
    viewer_page(g_var.yoffset, g_var.xres, g_var.yres, g_fix.line_length, g_var.bits_per_pixel,
                static_cast<uint32_t>(g_pans_ok));
}

// ---- requests ---------------------------------------------------------------------------------

int get_var(int fd, void *arg) {
    ++g_vget_calls;
    if (g_vget_calls == g_setup.fail_vget_call) {
        log_event("ioctl fb0 fd %d FBIOGET_VSCREENINFO -> %s (scenario, call %d)", fd,
                  err_name(g_setup.fail_vget_errno), g_vget_calls);
        return -g_setup.fail_vget_errno;
    }
    const int rc = copy_through(&g_var, arg, sizeof g_var);
    if (rc != 0) {
        log_event("ioctl fb0 fd %d FBIOGET_VSCREENINFO -> %s (record not writable)", fd,
                  err_name(-rc));
        return rc;
    }
    log_event("ioctl fb0 fd %d FBIOGET_VSCREENINFO -> 0 %ux%u virt %ux%u offset %u,%u bpp %u "
              "rgba %u/%u/%u,%u/%u/%u,%u/%u/%u,%u/%u/%u vmode 0x%x",
              fd, g_var.xres, g_var.yres, g_var.xres_virtual, g_var.yres_virtual, g_var.xoffset,
              g_var.yoffset, g_var.bits_per_pixel, g_var.red.offset, g_var.red.length,
              g_var.red.msb_right, g_var.green.offset, g_var.green.length, g_var.green.msb_right,
              g_var.blue.offset, g_var.blue.length, g_var.blue.msb_right, g_var.transp.offset,
              g_var.transp.length, g_var.transp.msb_right, g_var.vmode);
    return 0;
}

int get_fix(int fd, void *arg) {
    ++g_fget_calls;
    if (g_fget_calls == g_setup.fail_fget_call) {
        log_event("ioctl fb0 fd %d FBIOGET_FSCREENINFO -> %s (scenario, call %d)", fd,
                  err_name(g_setup.fail_fget_errno), g_fget_calls);
        return -g_setup.fail_fget_errno;
    }
    // A driver whose memory shrank (a mode change elsewhere) says so from now on and maps no
    // more; the memory itself, and what the end check reads, stay as they were.
    if (g_fget_calls == g_setup.fget_smem_call)
        g_fix.smem_len = g_setup.fget_smem_len < g_mem_len ? g_setup.fget_smem_len
                                                           : static_cast<uint32_t>(g_mem_len);
    const int rc = copy_through(&g_fix, arg, sizeof g_fix);
    if (rc != 0) {
        log_event("ioctl fb0 fd %d FBIOGET_FSCREENINFO -> %s (record not writable)", fd,
                  err_name(-rc));
        return rc;
    }
    char id[17];
    id_text(id);
    log_event("ioctl fb0 fd %d FBIOGET_FSCREENINFO -> 0 id \"%s\" smem %u stride %u type %u "
              "visual %u",
              fd, id, g_fix.smem_len, g_fix.line_length, g_fix.type, g_fix.visual);
    return 0;
}

// What a driver's check_var refuses: a mode change it cannot make, or a virtual screen that
// does not fit the video memory or the visible one.
const char *put_problem(const fb_var_screeninfo &v) {
    if (v.xres != g_var.xres || v.yres != g_var.yres) return "mode change not supported";
    if (v.bits_per_pixel != g_var.bits_per_pixel) return "depth change not supported";
    if (v.xres_virtual < v.xres || v.yres_virtual < v.yres) return "virtual smaller than visible";
    if (static_cast<uint64_t>(v.xres_virtual) * 4 > g_fix.line_length)
        return "virtual width beyond the line length";
    if (static_cast<uint64_t>(v.yres_virtual) * g_fix.line_length > g_fix.smem_len)
        return "virtual height beyond the video memory";
    if (v.xoffset + static_cast<uint64_t>(v.xres) > v.xres_virtual ||
        v.yoffset + static_cast<uint64_t>(v.yres) > v.yres_virtual)
        return "offset outside the virtual screen";
    return nullptr;
}

int put_var(int fd, void *arg) {
    fb_var_screeninfo v;
    int rc = copy_through(arg, &v, sizeof v);
    if (rc != 0) {
        log_event("ioctl fb0 fd %d FBIOPUT_VSCREENINFO -> %s (record not readable)", fd,
                  err_name(-rc));
        return rc;
    }
    if (g_setup.put == FbPutPolicy::refuse) {
        log_event("ioctl fb0 fd %d FBIOPUT_VSCREENINFO yres_virtual %u -> %s (scenario)", fd,
                  v.yres_virtual, err_name(g_setup.put_errno));
        return -g_setup.put_errno;
    }
    if (const char *why = put_problem(v)) {
        log_event("ioctl fb0 fd %d FBIOPUT_VSCREENINFO %ux%u virt %ux%u offset %u,%u bpp %u -> "
                  "EINVAL (%s)",
                  fd, v.xres, v.yres, v.xres_virtual, v.yres_virtual, v.xoffset, v.yoffset,
                  v.bits_per_pixel, why);
        return -EINVAL;
    }
    const bool test_only = (v.activate & FB_ACTIVATE_MASK) == FB_ACTIVATE_TEST;
    if (!test_only) {
        g_var.xres_virtual = v.xres_virtual;
        g_var.yres_virtual =
            g_setup.put == FbPutPolicy::report ? g_setup.put_yres_virtual : v.yres_virtual;
        // Setting the variable information pans to its offsets, as fb_set_var does.
        g_var.xoffset = v.xoffset;
        g_var.yoffset =
            g_setup.put_shows >= 0 ? static_cast<uint32_t>(g_setup.put_shows) : v.yoffset;
        show_page();
        page_shown(g_var.yoffset, false);
    }
    log_event("ioctl fb0 fd %d FBIOPUT_VSCREENINFO yres_virtual %u%s -> 0 reads back %u, "
              "showing %u",
              fd, v.yres_virtual, test_only ? " (test)" : "", g_var.yres_virtual, g_var.yoffset);
    return 0;
}

int pan(int fd, void *arg) {
    fb_var_screeninfo v;
    int rc = copy_through(arg, &v, sizeof v);
    if (rc != 0) {
        log_event("ioctl fb0 fd %d FBIOPAN_DISPLAY -> %s (record not readable)", fd, err_name(-rc));
        ++g_pans_failed;
        return rc;
    }
    // The checks of fb_pan_display, against the driver's own current geometry.
    const char *why = nullptr;
    const bool ywrap = (g_var.vmode & FB_VMODE_YWRAP) != 0;
    if (v.xoffset != 0)
        why = "xoffset without horizontal panning";
    else if (ywrap ? v.yoffset >= g_var.yres_virtual
                   : v.yoffset + static_cast<uint64_t>(g_var.yres) > g_var.yres_virtual)
        why = "yoffset beyond the virtual height";
    if (why) {
        ++g_pans_failed;
        log_event("ioctl fb0 fd %d FBIOPAN_DISPLAY xoffset %u yoffset %u -> EINVAL (%s), "
                  "showing %u",
                  fd, v.xoffset, v.yoffset, why, g_var.yoffset);
        return -EINVAL;
    }
    hold_pan(fd, v.yoffset, false);
    if (const int e = pan_fault(sched_elapsed_us())) {
        ++g_pans_failed;
        log_event("ioctl fb0 fd %d FBIOPAN_DISPLAY yoffset %u -> %s (scenario), showing %u", fd,
                  v.yoffset, err_name(e), g_var.yoffset);
        return -e;
    }
    g_var.xoffset = v.xoffset;
    g_var.yoffset = v.yoffset;
    if (v.yoffset != g_setup.yoffset) g_last_own_page = v.yoffset;
    ++g_pans_ok;
    meters_first_frame();
    log_event("ioctl fb0 fd %d FBIOPAN_DISPLAY yoffset %u -> 0, showing %u", fd, v.yoffset,
              g_var.yoffset);
    show_page();
    page_shown(g_var.yoffset, true);
    if (g_setup.shot_every_pan) {
        char name[32];
        std::snprintf(name, sizeof name, "pan-%04d", g_pans_ok);
        framebuffer_screenshot(name);
    }
    hold_pan(fd, v.yoffset, true);
    return 0;
}

} // namespace

int framebuffer_init(const Scenario &scenario, const char *shots_dir) {
    g_setup = scenario.fb;
    fill_records();
    for (int i = 0; i < SCENARIO_MAX_FB_FAULTS; ++i)
        g_fault_left[i] = i < g_setup.pan_fault_count ? g_setup.pan_faults[i].count : 0;
    for (int i = 0; i < SCENARIO_MAX_FB_HOLDS; ++i)
        g_hold_left[i] = i < g_setup.pan_hold_count ? g_setup.pan_holds[i].count : 0;
    g_vget_calls = g_fget_calls = 0;
    g_pans_ok = g_pans_failed = g_shots = 0;
    g_ended = false;
    g_shooting.clear();
    g_shots_opaque = false;
    g_shot_last = false;
    g_last_own_page = -1;
    g_scribble_count.store(0);
    std::memset(g_read_only, 0, sizeof g_read_only);
    g_shots_dir[0] = '\0';
    if (shots_dir && std::strlen(shots_dir) < sizeof g_shots_dir)
        std::memcpy(g_shots_dir, shots_dir, std::strlen(shots_dir) + 1);
    if (g_mem) syscall(SYS_munmap, g_mem, g_mem_len);
    if (g_mem_fd >= 0) syscall(SYS_close, g_mem_fd);
    if (g_shown_fd >= 0) syscall(SYS_close, g_shown_fd);
    std::memset(g_row_shown, 0, sizeof g_row_shown);
    g_last_change = PageChange{-1, -1, 0, 0};
    if (g_scratch_fd < 0)
        g_scratch_fd = static_cast<int>(syscall(SYS_memfd_create, "fb0-copy", MFD_CLOEXEC));
    g_mem = nullptr;
    g_mem_len = g_setup.smem_len;
    g_mem_fd = static_cast<int>(syscall(SYS_memfd_create, "fb0", MFD_CLOEXEC));
    g_shown_fd = static_cast<int>(syscall(SYS_memfd_create, "fb0-shown", MFD_CLOEXEC));
    device_set_model(DeviceId::fb0, &MODEL);
    if (g_mem_fd < 0 || g_scratch_fd < 0 ||
        syscall(SYS_ftruncate, g_mem_fd, static_cast<long>(g_mem_len)) != 0)
        return -1;
    // Without its copies the meter says so on every pan; the model works on.
    if (g_shown_fd >= 0 && syscall(SYS_ftruncate, g_shown_fd, static_cast<long>(g_mem_len)) != 0) {
        syscall(SYS_close, g_shown_fd);
        g_shown_fd = -1;
    }
    if (g_mem_len > 0) {
        g_mem = static_cast<uint8_t *>(map_shared(g_mem_fd, g_mem_len));
        if (!g_mem) return -1;
        fill_start_picture();
        viewer_video(g_mem_fd, g_mem_len);
        show_page();
        page_shown(g_var.yoffset, false); // the start picture is on show
    }
    return 0;
}

int framebuffer_open(const char *, int flags) {
    if (g_setup.fail_open) return -g_setup.fail_open;
    if (g_mem_fd < 0) return -ENODEV;
    const long fd =
        syscall(SYS_fcntl, g_mem_fd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
    if (fd < 0) return -errno;
    if (fd < MAX_FD) g_read_only[fd] = (flags & O_ACCMODE) == O_RDONLY;
    return static_cast<int>(fd);
}

void framebuffer_close(int) {}

int framebuffer_ioctl(int fd, unsigned long request, void *arg) {
    const int saved = errno;
    int rc;
    switch (request) {
    case FBIOGET_VSCREENINFO:
        rc = get_var(fd, arg);
        break;
    case FBIOGET_FSCREENINFO:
        rc = get_fix(fd, arg);
        break;
    case FBIOPUT_VSCREENINFO:
        rc = put_var(fd, arg);
        break;
    case FBIOPAN_DISPLAY:
        rc = pan(fd, arg);
        break;
    default:
        log_event("ioctl fb0 fd %d request 0x%lx -> ENOTTY", fd, request);
        rc = -ENOTTY;
        break;
    }
    errno = saved;
    return rc;
}

int framebuffer_mmap(int fd, size_t len, int prot, int flags, int64_t offset) {
    const int saved = errno;
    const size_t limit = (static_cast<size_t>(g_fix.smem_len) + PAGE - 1) & ~(PAGE - 1);
    const size_t pages = (len + PAGE - 1) & ~(PAGE - 1);
    const char *why = nullptr;
    int rc = 0;
    if (g_setup.fail_mmap) {
        why = "scenario";
        rc = -g_setup.fail_mmap;
    } else if ((flags & MAP_TYPE) != MAP_SHARED) {
        why = "not shared: the display would never see the pixels";
        rc = -EINVAL;
    } else if (offset < 0 || static_cast<size_t>(offset) % PAGE != 0) {
        why = "offset not page aligned";
        rc = -EINVAL;
    } else if (len == 0 || pages > limit || static_cast<size_t>(offset) > limit - pages) {
        why = "beyond the video memory";
        rc = -EINVAL;
    } else if ((prot & PROT_WRITE) && fd < MAX_FD && fd >= 0 && g_read_only[fd]) {
        why = "writable mapping of a read-only open";
        rc = -EACCES;
    }
    log_event("mmap fb0 fd %d len %zu prot 0x%x flags 0x%x offset %lld -> %s%s%s%s", fd, len,
              static_cast<unsigned>(prot), static_cast<unsigned>(flags),
              static_cast<long long>(offset), rc == 0 ? "0" : err_name(-rc), why ? " (" : "",
              why ? why : "", why ? ")" : "");
    errno = saved;
    return rc;
}

namespace {

// Writes page `yoffset` as NAME.png, one picture at a time: in real-time mode a scenario's shot
// may fall due on the worker while the main thread pans (the PNG writer has one arena).
void shoot_page(const char *name, uint32_t yoffset) {
    if (!g_mem || !g_shots_dir[0]) return;
    lock_shots();
    shoot(name, yoffset);
    unlock_shots();
}

} // namespace

void framebuffer_shots_style(bool opaque, bool last_frame) {
    g_shots_opaque = opaque;
    g_shot_last = last_frame;
}

void framebuffer_screenshot(const char *name) {
    shoot_page(name, g_var.yoffset);
}

void framebuffer_screenshot_page(const char *name, int page) {
    shoot_page(name, static_cast<uint32_t>(page) * g_var.yres);
}

void framebuffer_scribble(int page, const PageRect &r) {
    const uint64_t stride = g_setup.line_length;
    const uint64_t page_top = static_cast<uint64_t>(page) * g_var.yres;
    const uint64_t top = page_top + r.y;
    const uint64_t end = (top + r.h - 1) * stride + (static_cast<uint64_t>(r.x) + r.w) * 4;
    const char *why = nullptr;
    if (!g_mem)
        why = "no video memory";
    else if (g_var.bits_per_pixel != 32)
        why = "not 32 bits per pixel";
    else if (stride < g_var.xres * 4ull)
        why = "line length shorter than a row";
    else if (page < 0 || page >= SCENARIO_FB_PAGES ||
             static_cast<uint64_t>(r.x) + r.w > g_var.xres ||
             static_cast<uint64_t>(r.y) + r.h > g_var.yres)
        why = "outside the visible page";
    else if (page_top + g_var.yres > g_var.yres_virtual)
        why = "page beyond the virtual height";
    else if (end > g_mem_len)
        why = "beyond the video memory";
    if (why) {
        log_event("scribble page %d @%llu at %u,%u %ux%u not written (%s)", page,
                  static_cast<unsigned long long>(page_top), r.x, r.y, r.w, r.h, why);
        return;
    }
    for (uint64_t row = top; row < top + r.h; ++row) {
        uint8_t *p = g_mem + row * stride + r.x * 4ull;
        for (uint32_t i = 0; i < r.w; ++i) std::memcpy(p + 4ull * i, &SCRIBBLE_PIXEL, 4);
    }
    while (g_scribbling.test_and_set(std::memory_order_acquire)) syscall(SYS_sched_yield);
    const int k = g_scribble_count.load(std::memory_order_relaxed);
    if (k < SCENARIO_MAX_EVENTS) {
        g_scribbled[k] = Scribbled{top, r};
        g_scribble_count.store(k + 1, std::memory_order_release);
    }
    g_scribbling.clear(std::memory_order_release);
    log_event("scribble page %d @%llu at %u,%u %ux%u (%llu px)", page,
              static_cast<unsigned long long>(page_top), r.x, r.y, r.w, r.h,
              static_cast<unsigned long long>(r.w) * r.h);
}

void framebuffer_event(const ScenarioEvent &ev) {
    if (ev.kind == EventKind::scribble)
        framebuffer_scribble(ev.page, ev.rect);
    else if (ev.kind == EventKind::screenshot && ev.page >= 0)
        framebuffer_screenshot_page(ev.name, ev.page);
    else if (ev.kind == EventKind::screenshot)
        framebuffer_screenshot(ev.name);
}

namespace {

void shoot(const char *name, uint32_t yoffset) {
    const uint32_t stride = g_setup.line_length;
    const uint64_t first = static_cast<uint64_t>(yoffset) * stride + g_var.xoffset * 4ull;
    uint64_t rows = g_var.yres;
    // The part of the page that lies inside the video memory.
    while (rows > 0 && first + (rows - 1) * stride + g_var.xres * 4ull > g_mem_len) --rows;
    char path[640];
    std::snprintf(path, sizeof path, "%s/%s.png", g_shots_dir, name);
    const bool drawable = g_var.bits_per_pixel == 32 && stride >= g_var.xres * 4 && rows > 0;
    const int rc = drawable ? png_write_argb(path, g_mem + first, static_cast<int>(g_var.xres),
                                             static_cast<int>(rows), stride, g_shots_opaque)
                            : -1;
    ++g_shots;
    log_event("shot %s yoffset %u %ux%llu%s", name, yoffset, g_var.xres,
              static_cast<unsigned long long>(rows), rc == 0 ? "" : " not written");
}

} // namespace

void framebuffer_at_exit() {
    if (g_ended) return;
    g_ended = true;
    // The run ends with these pictures: no other shot begins after them, since the end would cut
    // it short (in real-time mode another thread may be taking one that fell due just now; it
    // finishes first). The process ends with the lock held.
    lock_shots();
    if (g_mem && g_shots_dir[0]) {
        shoot("exit", g_var.yoffset);
        // The page is still intact: the program draws only into the page not on show.
        if (g_shot_last && g_last_own_page >= 0 && g_var.yoffset != g_last_own_page)
            shoot("last", static_cast<uint32_t>(g_last_own_page));
    }
    const long w = first_written();
    if (w < 0)
        log_event("fb0 video memory untouched, showing %u", g_var.yoffset);
    else
        log_event("fb0 video memory written (first at byte %ld, page @%ld), showing %u", w,
                  w / static_cast<long>(stride_of_memory()) / 1080 * 1080, g_var.yoffset);
}

FbObservation framebuffer_observe() {
    return FbObservation{g_var.yoffset, g_var.yres_virtual, g_pans_ok,
                         g_pans_failed, first_written(),    g_last_change};
}

} // namespace emu
