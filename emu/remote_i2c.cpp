/*
 * Plays the driver and the display chip of one I2C transport, so a program's ioctls get the
 * answers and failures the scenario sets. remote_i2c_init copies the setup, restarts the clock and
 * registers the model; each ioctl then copies in the record and payload, hands the payload to one
 * of three command handlers, and copies it back after a successful read. The bank, the payload
 * buffer and the remaining fault counts are file-wide state shared by every descriptor. Each
 * handler also appends to the text that is logged once per call.
 */
#include "emu/remote_i2c.h"

#include "emu/goggles_ioctl.h"
#include "emu/user_copy.h"

#include "emu/event_log.h"
#include "emu/scheduler.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace emu {
namespace {

// ---- the transport as its driver defines it ----------------------------------------------------

using Record = GogglesRecord;
constexpr unsigned long REQUEST = GOGGLES_REQUEST;

constexpr uint32_t CMD_SETUP = 1;
constexpr uint32_t CMD_WRITE = 2;
constexpr uint32_t CMD_WRITE_READ = 3;
constexpr uint32_t MAX_PAYLOAD = 64;
constexpr uint32_t BUS = 1;
constexpr uint32_t CHIP_SLAVE = 0x43;

// ---- the LT8668
// ----------------------------------------------------------------------------------

constexpr uint8_t REG_BANK = 0xFF;
constexpr uint8_t MODE_BANK = 0xE0;
constexpr uint8_t REG_B7 = 0xB7;
constexpr uint8_t REG_AD = 0xAD;
constexpr uint8_t REG_AC = 0xAC;

RemoteI2cSetup g_setup;
// Uses left for each entry of g_setup.faults: negative means unlimited, 0 means spent. Kept apart
// from the setup so init can refill it.
int32_t g_fault_left[SCENARIO_MAX_HW_WINDOWS];
int64_t g_origin_us = 0;
uint8_t g_bank = 0;
// Holds the payload of the current transfer; do_write_read puts its answer here too, behind the
// register byte.
uint8_t g_payload[MAX_PAYLOAD];

// The entries are positional, so their order must follow DeviceModel's fields.
const DeviceModel MODEL = {remote_i2c_open, remote_i2c_ioctl, nullptr, nullptr, remote_i2c_close};

// Time since remote_i2c_init, the scale on which mode steps and fault windows are written.
int64_t now() {
    return sched_elapsed_us() - g_origin_us;
}

uint32_t get32(const uint8_t *p, int at) {
    return static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 |
           static_cast<uint32_t>(p[at + 2]) << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
}

// Picks the last step whose time has come, and relies on the steps being sorted by time. Before
// the first step it falls back to entry 0.
const DisplayModeStep &mode_at(int64_t t) {
    int found = 0;
    for (int i = 0; i < g_setup.mode_count && g_setup.modes[i].at_us <= t; ++i) found = i;
    return g_setup.modes[found];
}

uint8_t chip_read(uint8_t reg, int64_t t) {
    if (g_bank == MODE_BANK) {
        const DisplayModeStep &m = mode_at(t);
        if (reg == REG_B7) return m.b7;
        if (reg == REG_AD) return m.ad;
        if (reg == REG_AC) return m.ac;
    }
    if (reg == REG_BANK) return g_bank;
    // Something a misdirected read cannot mistake for a display mode.
    return static_cast<uint8_t>(0xA5 ^ reg ^ g_bank);
}

// The first open fault that matches `kind`, consumed; its errno, or 0.
int take_fault(I2cFaultKind kind, int64_t t) {
    for (int i = 0; i < g_setup.fault_count; ++i) {
        const HwWindow &w = g_setup.faults[i];
        if (w.kind != kind && w.kind != I2cFaultKind::any) continue;
        // The window includes from_us and excludes until_us; a negative until_us leaves it open.
        // With from 1000 and until 2000, a transfer at 2000 passes.
        if (t < w.from_us || (w.until_us >= 0 && t >= w.until_us) || g_fault_left[i] == 0) continue;
        // A count given by the scenario runs down to 0, while -1 stays as it is and keeps the
        // fault alive for its whole window.
        if (g_fault_left[i] > 0) --g_fault_left[i];
        return w.err;
    }
    return 0;
}

// Bus and slave of a write or write_read: 0, or -errno with the reason added.
int check_target(uint32_t bus, uint32_t slave, LogText &t) {
    if (bus != BUS) {
        t.add("-> ENODEV (no bus %u)", bus);
        return -ENODEV;
    }
    if (slave != CHIP_SLAVE) {
        t.add("-> ENXIO (no answer from slave 0x%02x)", slave);
        return -ENXIO;
    }
    return 0;
}

int do_setup(const uint8_t *p, uint32_t len, LogText &t) {
    t.add("SETUP ");
    if (len != 16) {
        t.add("-> EINVAL (length %u, expected 16)", len);
        return -EINVAL;
    }
    const uint32_t bus = get32(p, 0), slave = get32(p, 8);
    t.add("bus %u slave 0x%02x ", bus, slave);
    if (get32(p, 4) != 0 || get32(p, 12) != 0) {
        t.add("-> EINVAL (words 4 and 12 hold %u and %u, expected 0)", get32(p, 4), get32(p, 12));
        return -EINVAL;
    }
    if (bus != BUS) {
        t.add("-> ENODEV (no bus %u)", bus);
        return -ENODEV;
    }
    // Setup takes any 7-bit slave address, whether or not a chip answers there; check_target does
    // that test in the transfers.
    if (slave > 0x7f) {
        t.add("-> EINVAL (slave address above 0x7f)");
        return -EINVAL;
    }
    if (const int err = take_fault(I2cFaultKind::setup, now())) {
        t.add("-> %s (scenario)", strerrorname_np(err));
        return -err;
    }
    t.add("-> 0");
    return 0;
}

int do_write(const uint8_t *p, uint32_t len, LogText &t) {
    t.add("WRITE ");
    if (len < 13) {
        t.add("-> EINVAL (length %u, below 13)", len);
        return -EINVAL;
    }
    const uint32_t bus = get32(p, 0), slave = get32(p, 4), count = get32(p, 8);
    t.add("bus %u slave 0x%02x count %u", bus, slave, count);
    // The length is at least 13 here, so the equation holds only for count = length - 12, and the
    // loops below stay inside the payload.
    if (count < 1 || 12 + count != len) {
        t.add(" -> EINVAL (length %u does not hold 12 + %u bytes)", len, count);
        return -EINVAL;
    }
    t.add(" bytes");
    for (uint32_t i = 0; i < count; ++i) t.add(" %02x", p[12 + i]);
    t.add(" ");
    // The target is checked before a fault is taken, so a transfer to the wrong bus or slave does
    // not use up a counted fault.
    if (const int rc = check_target(bus, slave, t)) return rc;
    if (const int err = take_fault(I2cFaultKind::write, now())) {
        t.add("-> %s (scenario)", strerrorname_np(err));
        return -err;
    }
    // The first byte addresses a register; the chip takes the rest from there on. Only the
    // bank register is writable in this model.
    for (uint32_t i = 1; i < count; ++i)
        if (static_cast<uint8_t>(p[12] + i - 1) == REG_BANK) g_bank = p[12 + i];
    t.add("-> 0 bank 0x%02x", g_bank);
    return 0;
}

int do_write_read(uint8_t *p, uint32_t len, LogText &t) {
    t.add("WRITE_READ ");
    if (len < 17) {
        t.add("-> EINVAL (length %u, below 17)", len);
        return -EINVAL;
    }
    const uint32_t bus = get32(p, 0), slave = get32(p, 4), wcount = get32(p, 8),
                   rcount = get32(p, 12);
    t.add("bus %u slave 0x%02x write %u read %u", bus, slave, wcount, rcount);
    if (wcount != 1) {
        t.add(" -> EINVAL (the chip takes a one-byte register address, not %u bytes)", wcount);
        return -EINVAL;
    }
    // One register byte makes the fixed part 17 bytes long, so a length of 20 must come with a
    // read count of 3.
    if (rcount < 1 || 16 + wcount + rcount != len) {
        t.add(" -> EINVAL (length %u does not hold 16 + %u + %u bytes)", len, wcount, rcount);
        return -EINVAL;
    }
    const uint8_t reg = p[16];
    t.add(" reg 0x%02x ", reg);
    if (const int rc = check_target(bus, slave, t)) return rc;
    if (const int err = take_fault(I2cFaultKind::read, now())) {
        t.add("-> %s (scenario)", strerrorname_np(err));
        return -err;
    }
    t.add("-> 0 bytes");
    for (uint32_t i = 0; i < rcount; ++i) {
        // The register number wraps at 8 bits, and the chip is asked for each byte separately. Two
        // bytes from 0xAC in the mode bank give ac, then ad.
        p[17 + i] = chip_read(static_cast<uint8_t>(reg + i), now());
        t.add(" %02x", p[17 + i]);
    }
    return 0;
}

} // namespace

void remote_i2c_init(const Scenario &scenario) {
    g_setup = scenario.i2c;
    for (int i = 0; i < SCENARIO_MAX_HW_WINDOWS; ++i)
        g_fault_left[i] = i < g_setup.fault_count ? g_setup.faults[i].times : 0;
    g_origin_us = sched_elapsed_us();
    g_bank = 0;
    device_set_model(DeviceId::remote_i2c, &MODEL);
}

int remote_i2c_open(const char *, int flags) {
    const int saved = errno;
    // O_CLOEXEC is the one open flag that is honoured.
    const unsigned mfd = (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0u;
    const long fd = syscall(SYS_memfd_create, "remote_i2c", mfd);
    // errno has to be read before the caller's value is put back on the next line.
    const int rc = fd < 0 ? -errno : static_cast<int>(fd);
    errno = saved;
    return rc;
}

// Nothing to release: the state belongs to the chip, not to a descriptor.
void remote_i2c_close(int) {}

int remote_i2c_ioctl(int fd, unsigned long request, void *arg) {
    const int saved = errno;
    LogText t;
    int rc = 0;
    Record rec{};
    if (request != REQUEST) {
        t.add("-> EINVAL (request 0x%lx, expected 0x%lx)", request, REQUEST);
        rc = -EINVAL;
    } else if ((rc = user_copy(fd, arg, &rec, sizeof rec)) != 0) {
        t.add("-> %s (record not readable)", strerrorname_np(-rc));
    } else if (rec.command < CMD_SETUP || rec.command > CMD_WRITE_READ) {
        t.add("-> EINVAL (unknown command %u)", rec.command);
        rc = -EINVAL;
    } else if (rec.length > MAX_PAYLOAD) {
        // This test must come before the payload copy, since MAX_PAYLOAD is the size of g_payload.
        t.add("-> EINVAL (length %u above %u)", rec.length, MAX_PAYLOAD);
        rc = -EINVAL;
    } else if ((rc = user_copy(fd, rec.buffer, g_payload, rec.length)) != 0) {
        t.add("-> %s (payload not readable)", strerrorname_np(-rc));
    } else {
        if (rec.command == CMD_SETUP)
            rc = do_setup(g_payload, rec.length, t);
        else if (rec.command == CMD_WRITE)
            rc = do_write(g_payload, rec.length, t);
        else
            rc = do_write_read(g_payload, rec.length, t);
        // A refused or failed transfer leaves the caller's payload untouched. If the copy back
        // fails, its error replaces the success.
        if (rc == 0 && rec.command == CMD_WRITE_READ &&
            (rc = user_copy(fd, g_payload, rec.buffer, rec.length)) != 0)
            t.add(" (payload not writable: %s)", strerrorname_np(-rc));
    }
    log_event("ioctl remote_i2c fd %d %s", fd, t.buf);
    errno = saved;
    return rc;
}

} // namespace emu
