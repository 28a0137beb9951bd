/*
 * Routes calls on the emulated paths to the model registered for each device. A path is matched to
 * a device index, device_open asks that device's model for a descriptor and records it in a table,
 * and later calls find the model again through that table. Models report failure as a negative
 * errno, which becomes -1 with errno set here. Until devices_init has run, every descriptor lookup
 * answers -1 and every open fails.
 */
#include "emu/devices.h"

#include "emu/event_log.h"

#include <cerrno>
#include <cstring>

namespace emu {
namespace {

struct PathRule {
    const char *prefix;
    bool whole; // the path must equal the prefix
    DeviceId id;
};

// The trailing slash matters for pwm: /sys/class/pwm/pwmchip0/export matches the prefix rule and
// the bare directory the whole one, while /sys/class/pwm/pwmchip01 matches neither.
const PathRule PATHS[] = {
    {"/dev/fb0", true, DeviceId::fb0},
    {"/dev/baseband", true, DeviceId::baseband},
    {"/dev/remote_i2c", true, DeviceId::remote_i2c},
    {"/dev/mem", true, DeviceId::mem},
    {"/sys/class/pwm/pwmchip0/", false, DeviceId::pwm},
    {"/sys/class/pwm/pwmchip0", true, DeviceId::pwm},
};

constexpr int MAX_FD = 1024;
signed char g_fd_device[MAX_FD];
bool g_fd_table_ready = false;
const DeviceModel *g_models[static_cast<int>(DeviceId::count)] = {};
bool g_present[static_cast<int>(DeviceId::count)] = {};

void fd_table_init() {
    if (g_fd_table_ready) return;
    // Index 0 is a real device, so a zeroed table would claim every descriptor. This happens once
    // only: a repeated devices_init keeps the descriptors already recorded.
    std::memset(g_fd_device, -1, sizeof g_fd_device);
    g_fd_table_ready = true;
}

const DeviceModel *model_of_fd(int fd) {
    const int dev = device_of_fd(fd);
    return dev < 0 ? nullptr : g_models[dev];
}

int fail(int err) {
    errno = err;
    return -1;
}

} // namespace

void devices_init(const Scenario &scenario) {
    fd_table_init();
    for (int i = 0; i < static_cast<int>(DeviceId::count); ++i)
        g_present[i] = scenario.devices[i].present;
}

void device_set_model(DeviceId id, const DeviceModel *model) {
    g_models[static_cast<int>(id)] = model;
}

int device_for_path(const char *path) {
    if (!path) return -1;
    for (const PathRule &r : PATHS) {
        const size_t n = std::strlen(r.prefix);
        if (std::strncmp(path, r.prefix, n) == 0 && (!r.whole || path[n] == '\0'))
            return static_cast<int>(r.id);
    }
    return -1;
}

int device_of_fd(int fd) {
    if (!g_fd_table_ready || fd < 0 || fd >= MAX_FD) return -1;
    return g_fd_device[fd];
}

// dev indexes the tables unchecked, so the caller must filter out a -1 from device_for_path.
int device_open(int dev, const char *path, int flags) {
    const DeviceModel *m = g_models[dev];
    if (!g_present[dev] || !m || !m->open) {
        log_event("open %s flags 0x%x -> ENOENT (%s)", path, static_cast<unsigned>(flags),
                  g_present[dev] ? "no model" : "absent");
        return fail(ENOENT);
    }
    const int fd = m->open(path, flags);
    if (fd < 0) {
        log_event("open %s flags 0x%x -> %s", path, static_cast<unsigned>(flags),
                  strerrorname_np(-fd));
        return fail(-fd);
    }
    if (fd < MAX_FD) g_fd_device[fd] = static_cast<signed char>(dev);
    log_event("open %s flags 0x%x -> fd %d", path, static_cast<unsigned>(flags), fd);
    return fd;
}

int device_ioctl(int fd, unsigned long request, void *arg) {
    const DeviceModel *m = model_of_fd(fd);
    const int rc = (m && m->ioctl) ? m->ioctl(fd, request, arg) : -ENOTTY;
    return rc < 0 ? fail(-rc) : rc;
}

long device_write(int fd, const void *buf, size_t len) {
    const DeviceModel *m = model_of_fd(fd);
    const long rc = (m && m->write) ? m->write(fd, buf, len) : -EBADF;
    return rc < 0 ? fail(static_cast<int>(-rc)) : rc;
}

int device_mmap_check(int fd, size_t len, int prot, int flags, int64_t offset) {
    const DeviceModel *m = model_of_fd(fd);
    const int rc = (m && m->mmap) ? m->mmap(fd, len, prot, flags, offset) : -ENODEV;
    return rc < 0 ? fail(-rc) : 0;
}

void device_closed(int fd) {
    const DeviceModel *m = model_of_fd(fd);
    if (!m) return;
    log_event("close fd %d (%s)", fd, device_name(static_cast<DeviceId>(device_of_fd(fd))));
    if (m->close) m->close(fd);
    // Cleared last, because the log line above still reads this entry; afterwards a reused
    // descriptor number is not taken for the device.
    g_fd_device[fd] = -1;
}

} // namespace emu
