#include "emu/adc.h"

#include "emu/devices.h"
#include "emu/event_log.h"
#include "emu/rf_field.h"
#include "emu/scheduler.h"
#include "emu/viewer.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace emu {
namespace {

constexpr int64_t PAGE_ADDR = 0x60632000;
constexpr size_t PAGE_SIZE = 4096;

// Registers by word index (byte offset / 4).
constexpr int REG_CHANNEL = 0x018 / 4; // low byte 6 while the conversion is good
constexpr int REG_MUX = 0x038 / 4;     // input selection: 6 for the ladder
constexpr int REG_SAMPLE = 0x040 / 4;  // sample time: 140
constexpr int REG_START = 0x800 / 4;   // 6: converting
constexpr int REG_RESULT = 0x810 / 4;  // the result in counts
constexpr uint32_t CHANNEL_DONE = 0x100;

constexpr int32_t FULL_SCALE_COUNTS = 1023;

AdcSetup g_setup;
uint64_t g_seed = 1;
int64_t g_origin_us = 0;
int g_memfd = -1;
volatile uint32_t *g_page = nullptr;
std::atomic_flag g_busy = ATOMIC_FLAG_INIT;
int g_logged_step = -1; // ladder step last reported in the log
uint64_t g_conversions = 0;

const DeviceModel MODEL = {adc_open, nullptr, nullptr, adc_mmap, adc_close};

const char *const KEY_NAMES[9] = {"UP", "DOWN", "2", "3", "MIDDLE", "5", "PLAY", "7", "none"};

// The voltage each key pulls the ladder to, by key code, for a key held in a live viewer.
constexpr int32_t KEY_MV[8] = {800, 1600, 1000, 1200, 1400, 1800, 400, 600};
constexpr int LIVE_STEP = 1000; // logged ladder states of live keys: LIVE_STEP + code

int64_t now() {
    return sched_elapsed_us() - g_origin_us;
}

// The ladder step in force at `t`, or -1 before the first. The steps are sorted by time; a
// day-long script holds thousands, and every turn asks.
int step_at(int64_t t) {
    int lo = 0; // steps before lo are at or before t
    int hi = g_setup.step_count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (g_setup.steps[mid].at_us <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

bool discarding(int64_t t) {
    for (int i = 0; i < g_setup.discard_count; ++i) {
        const HwWindow &w = g_setup.discards[i];
        if (t >= w.from_us && (w.until_us < 0 || t < w.until_us)) return true;
    }
    return false;
}

int32_t counts_of(int32_t mv, int64_t t) {
    int32_t c = (mv * 1020 + 900) / 1800;
    const int32_t n = g_setup.noise_counts;
    if (n > 0) {
        const uint64_t h = rf_hash(g_seed, 0x616463u, static_cast<uint64_t>(t), g_conversions);
        c += static_cast<int32_t>(h % static_cast<uint64_t>(2 * n + 1)) - n;
    }
    return c < 0 ? 0 : c > FULL_SCALE_COUNTS ? FULL_SCALE_COUNTS : c;
}

bool create_page() {
    const long fd = syscall(SYS_memfd_create, "adc-page", MFD_CLOEXEC);
    if (fd < 0) return false;
    // Sparse: only the register page itself ever holds memory.
    if (syscall(SYS_ftruncate, fd, static_cast<long>(PAGE_ADDR + PAGE_SIZE)) != 0) {
        syscall(SYS_close, fd);
        return false;
    }
#if defined(SYS_mmap2)
    const long addr = syscall(SYS_mmap2, nullptr, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                              static_cast<long>(PAGE_ADDR / 4096));
#else
    const long addr = syscall(SYS_mmap, nullptr, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                              static_cast<long>(PAGE_ADDR));
#endif
    if (addr == -1) {
        syscall(SYS_close, fd);
        return false;
    }
    g_memfd = static_cast<int>(fd);
    g_page = reinterpret_cast<volatile uint32_t *>(addr);
    return true;
}

void clear_page() {
    if (!g_page) return;
    for (size_t i = 0; i < PAGE_SIZE / 4; ++i) g_page[i] = 0;
}

} // namespace

void adc_init(const Scenario &scenario) {
    g_setup = scenario.adc;
    g_seed = scenario.field.seed;
    g_origin_us = sched_elapsed_us();
    g_logged_step = -1;
    g_conversions = 0;
    clear_page();
    device_set_model(DeviceId::mem, &MODEL);
    sched_add_turn_hook(adc_tick);
}

int adc_open(const char *, int flags) {
    const int saved = errno;
    int rc = -ENOMEM;
    if (g_page || create_page()) {
        const long fd =
            syscall(SYS_fcntl, g_memfd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
        rc = fd < 0 ? -errno : static_cast<int>(fd);
    }
    errno = saved;
    return rc;
}

int adc_mmap(int fd, size_t len, int prot, int flags, int64_t offset) {
    int rc = 0;
    const char *why = "";
    const int type = flags & 0x0f; // MAP_TYPE
    if (offset != PAGE_ADDR) {
        rc = -EPERM;
        why = " (only the ADC page 0x60632000 may be mapped)";
    } else if (len != PAGE_SIZE) {
        rc = -EINVAL;
        why = " (the ADC page is 4096 bytes)";
    } else if (type != MAP_SHARED && type != MAP_SHARED_VALIDATE) {
        rc = -EINVAL;
        why = " (a private copy would never see the converter)";
    }
    log_event("mmap mem fd %d len %zu offset 0x%llx prot 0x%x flags 0x%x -> %s%s", fd, len,
              static_cast<unsigned long long>(offset), static_cast<unsigned>(prot),
              static_cast<unsigned>(flags), rc == 0 ? "0" : strerrorname_np(-rc), why);
    return rc;
}

void adc_close(int) {}

volatile uint32_t *adc_registers() {
    return g_page;
}

void adc_tick() {
    if (!g_page || g_busy.test_and_set(std::memory_order_acquire)) return;
    const int saved = errno;
    const int64_t t = now();
    const int step = step_at(t);
    // A key held in a live viewer overrides the key script while it is down.
    const int live = viewer_key();
    const int32_t mv = live >= 0 ? KEY_MV[live] : step < 0 ? 0 : g_setup.steps[step].mv;
    const int shown = live >= 0 ? LIVE_STEP + live : step;
    if (shown != g_logged_step) {
        g_logged_step = shown;
        const int code = step < 0 ? 8 : g_setup.steps[step].code;
        if (live >= 0)
            log_event("adc ladder key %s %d mV (viewer)", KEY_NAMES[live], mv);
        else if (code < 0)
            log_event("adc ladder level %d mV", mv);
        else
            log_event("adc ladder key %s %d mV", KEY_NAMES[code], mv);
    }
    volatile uint32_t *r = g_page;
    if ((r[REG_START] & 0xff) == 6 && (r[REG_MUX] & 0xff) == 6 && r[REG_SAMPLE] == 140) {
        r[REG_RESULT] = static_cast<uint32_t>(counts_of(mv, t));
        ++g_conversions;
        if (discarding(t))
            r[REG_CHANNEL] = 0;
        else
            r[REG_CHANNEL] = r[REG_CHANNEL] | CHANNEL_DONE;
    }
    errno = saved;
    g_busy.clear(std::memory_order_release);
}

} // namespace emu
