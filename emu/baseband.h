// The goggles' baseband as its driver presents it at "/dev/baseband": one ioctl per exchange,
// whose record points to a 520-byte message holding the request and, on return, the reply.
//
// The model reads every request the way the driver must — command word, buffer length, the
// message length field, the 316 field, the sub-command, and for a trigger the point count and
// the frequency list — and refuses anything malformed with EINVAL (and an unreadable record or
// buffer with EFAULT), each logged with its reason. Sweeps take virtual time like the real
// radio's; the levels come from the scenario's RF field; faults are injected at scenario times.
//
// The functions below are the model's DeviceModel entries; unit tests call them directly.
// No allocation; the emulator's own I/O uses raw system calls.
#pragma once

#include "emu/devices.h"
#include "emu/scenario.h"

#include <cstdint>

namespace emu {

// Takes the scenario's baseband and field setup, forgets every earlier sweep, starts the
// scenario's fault clock now and registers the model for DeviceId::baseband.
void baseband_init(const Scenario &scenario);

// Returns a descriptor (memfd-backed), or -errno.
int baseband_open(const char *path, int flags);
// One exchange. Returns 0, or -errno.
int baseband_ioctl(int fd, unsigned long request, void *arg);
void baseband_close(int fd);

} // namespace emu
