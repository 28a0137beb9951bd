// The waterfall's 256-colour ramp: black through deep blue, violet, magenta, red, orange and
// yellow to white; entry 0 stands for the lowest level, 255 for the highest.
//
// A constant table fixed when the program is built; readable from any thread.
#pragma once

#include <array>
#include <cstdint>

constexpr int32_t PALETTE_SIZE = 256;

// Opaque 0xAARRGGBB colours: exact at the ramp's stops, each channel linear in between
// (rounded to the nearest unit, halves away from zero).
extern const std::array<uint32_t, PALETTE_SIZE> palette;
