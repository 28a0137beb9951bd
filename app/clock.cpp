#include "app/clock.h"

#include <ctime>

int64_t now_us() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    // time_t is 32-bit on older ARM C libraries: widen before multiplying.
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int32_t now_ms() {
    // Truncate through unsigned so the wrap is modular arithmetic, not signed overflow.
    const uint64_t ms = static_cast<uint64_t>(now_us()) / 1000;
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}
