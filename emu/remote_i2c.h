// The goggles' I2C transport as its driver presents it at "/dev/remote_i2c", with the LT8668
// display chip on bus 1 at slave address 0x43 behind it.
//
// One ioctl per transfer, with the same request number and record as the baseband's
// ({u32 command; u32 length; buffer address}, 0xc00c4110 on 32-bit ARM, 0xc0104110 on x86-64).
// The record's buffer holds the payload of one of three commands, in native-order u32 words:
//   1 setup       length 16: bus, 0, slave, 0
//   2 write       length 12 + K: bus, slave, K, then the K bytes (register, values...)
//   3 write_read  length 16 + 1 + R: bus, slave, 1, R, the register, then R bytes the driver
//                 fills in from that register on
// Anything else — another request number, an unknown command, a length that disagrees with the
// counts, non-zero reserved words — is refused with EINVAL; a bus other than 1 with ENODEV and
// a slave nobody answers on with ENXIO, each logged with its reason. A record or payload the
// program cannot hand over fails with EFAULT.
//
// The chip: register 0xFF selects the register bank; the display-mode registers 0xB7, 0xAD and
// 0xAC live in bank 0xE0 and read as the scenario's display mode at the moment of the read.
// Other registers, and bank 0xE0's before the bank is selected, read a fixed pattern. The bank
// survives between transfers and descriptors, as the chip's does. Transfers take no time.
#pragma once

#include "emu/devices.h"
#include "emu/scenario.h"

namespace emu {

// Takes the scenario's display modes and transfer faults, starts its clock now, powers the
// chip up (bank 0) and registers the model for DeviceId::remote_i2c.
void remote_i2c_init(const Scenario &scenario);

// Returns a descriptor (memfd-backed), or -errno.
int remote_i2c_open(const char *path, int flags);
// One transfer. Returns 0, or -errno.
int remote_i2c_ioctl(int fd, unsigned long request, void *arg);
void remote_i2c_close(int fd);

} // namespace emu
