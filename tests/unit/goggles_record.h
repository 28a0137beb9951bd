// The ioctl record of the goggles' baseband and I2C transport drivers, written out by hand from
// the protocol for the emulator's model tests: command word, length, pointer-sized address.
#pragma once

#include <cstdint>

struct Record {
    uint32_t command;
    uint32_t length;
    void *buffer;
};

#if defined(__x86_64__)
constexpr unsigned long REQUEST = 0xc0104110UL;
constexpr unsigned long OTHER_WIDTH_REQUEST = 0xc00c4110UL;
#else
constexpr unsigned long REQUEST = 0xc00c4110UL;
constexpr unsigned long OTHER_WIDTH_REQUEST = 0xc0104110UL;
#endif
