// The goggles' PWM outputs as the Linux sysfs PWM class presents them under
// "/sys/class/pwm/pwmchip0": eight channels, each appearing as the directory pwmN with its
// "period", "duty_cycle" and "enable" files once N has been written to "export".
//
// Each write is one value, parsed the way the kernel does: unsigned decimal with at most one
// trailing newline, else EINVAL. Exporting a channel twice answers EBUSY; a duty above the
// period, a period below the duty, or enabling with no period answers EINVAL, and the state is
// left as it was. A channel's files do not exist (ENOENT) until it is exported. The scenario
// may have channel 7 exported already by an earlier run (left running at 1000 Hz), or make
// every export fail.
//
// Every write is logged with its exact text, its result and the channel's state after it:
//   write pwm pwm7/period "2500000" -> 7 | pwm7 on 400 Hz duty 1250000
//   write pwm pwm7/enable "0" -> 1 | pwm7 off period 2500000 duty 0
// The functions below are the model's DeviceModel entries; unit tests call them directly.
// No allocation; the emulator's own I/O uses raw system calls.
#pragma once

#include "emu/devices.h"
#include "emu/scenario.h"

#include <cstddef>

namespace emu {

// Takes the scenario's PWM setup, resets every channel (unexported, off) and registers the
// model for DeviceId::pwm.
void pwm_model_init(const Scenario &scenario);

// Returns a descriptor for one of the chip's files, or -errno (-ENOENT for a file that does
// not exist now).
int pwm_model_open(const char *path, int flags);
// One write of a value. Returns the bytes taken, or -errno.
long pwm_model_write(int fd, const void *buf, size_t len);
void pwm_model_close(int fd);

} // namespace emu
