// What the device models share when they answer an ioctl: copies from and to the program's
// memory that fail like a driver's instead of crashing, and a bounded line for the event log.
// No allocation; raw system calls only.
#pragma once

#include <cstddef>

namespace emu {

// Copies `len` bytes through the memfd `fd` (written, then read back), so a bad address on
// either side fails with EFAULT as the driver's copy from or to user memory would.
// Returns 0 or -errno.
int user_copy(int fd, const void *from, void *to, size_t len);

// One event-log line built piece by piece; silently stops at its end.
struct LogText {
    char buf[900] = "";
    size_t used = 0;
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace emu
