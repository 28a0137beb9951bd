// Monotonic clocks shared by both threads.
//
// Both read CLOCK_MONOTONIC, never block and are safe from any thread. They cannot fail on
// Linux; should clock_gettime ever fail they read as 0.
#pragma once

#include <cstdint>

// Milliseconds as a wrapping signed 32-bit value: (s * 1000000 + ns / 1000) / 1000, reduced
// modulo 2^32. Compare two readings only through elapsed_ms, never with < or >.
int32_t now_ms();

// Microseconds, s * 1000000 + ns / 1000, as a signed 64-bit value (never wraps in practice).
int64_t now_us();

// now - then as a 32-bit difference of two now_ms readings; right across the wrap as long as
// the interval itself is shorter than about 24 days.
inline int32_t elapsed_ms(int32_t now, int32_t then) {
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then));
}
