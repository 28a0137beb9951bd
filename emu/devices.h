// The devices the emulator stands in for, and the descriptors it hands out for them.
//
// A model answers the calls the program makes on its descriptors the way the goggles'
// driver would. Descriptors are real ones (e.g. from memfd_create), so close, dup and
// fcntl just work. A device without a model, or one the scenario declares absent, makes
// open fail with ENOENT. Called from the interposed wrappers; no allocation.
#pragma once

#include "emu/scenario.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace emu {

struct DeviceModel {
    // Returns a descriptor, or -errno.
    int (*open)(const char *path, int flags);
    // Returns the ioctl's result, or -errno.
    int (*ioctl)(int fd, unsigned long request, void *arg);
    // Returns the bytes taken, or -errno.
    long (*write)(int fd, const void *buf, size_t len);
    // Checks a mapping request; returns 0 or -errno. The mapping itself is the real one.
    int (*mmap)(int fd, size_t len, int prot, int flags, int64_t offset);
    void (*close)(int fd);
};

void devices_init(const Scenario &scenario);
void device_set_model(DeviceId id, const DeviceModel *model);

// The emulated device a path names, or -1 for every other path.
int device_for_path(const char *path);
// The device behind a descriptor, or -1.
int device_of_fd(int fd);

// open on an emulated path: a descriptor, or -1 with errno set. Logged.
int device_open(int dev, const char *path, int flags);
// The calls on a descriptor of device_of_fd(fd) >= 0: result, or -1 with errno set. Logged.
int device_ioctl(int fd, unsigned long request, void *arg);
long device_write(int fd, const void *buf, size_t len);
int device_mmap_check(int fd, size_t len, int prot, int flags, int64_t offset);
void device_closed(int fd);

} // namespace emu
