// The ioctl argument that the goggles' baseband and I2C transport drivers both take: command
// word, buffer length, buffer address. The address is pointer-sized, so the record is 12 bytes
// on the goggles and 16 on a 64-bit host, and the request number follows from its size.
#pragma once

#include <cstdint>
#include <sys/ioctl.h>

namespace emu {

struct GogglesRecord {
    uint32_t command;
    uint32_t length;
    void *buffer;
};

constexpr unsigned long GOGGLES_REQUEST = _IOWR('A', 0x10, GogglesRecord);
#if defined(__x86_64__)
static_assert(sizeof(GogglesRecord) == 16 && GOGGLES_REQUEST == 0xc0104110UL);
#elif defined(__arm__)
static_assert(sizeof(GogglesRecord) == 12 && GOGGLES_REQUEST == 0xc00c4110UL);
#endif

} // namespace emu
