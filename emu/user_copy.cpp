/*
 * Turns a bad pointer into an error code by copying through a descriptor, and appends formatted
 * text to a fixed buffer.
 */
#include "emu/user_copy.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

namespace emu {

int user_copy(int fd, const void *from, void *to, size_t len) {
    if (syscall(SYS_lseek, fd, 0L, SEEK_SET) < 0) return -errno;
    long n = syscall(SYS_write, fd, from, len);
    if (n < 0) return -errno;
    // A partial transfer sets no errno, so it gets its own code.
    if (static_cast<size_t>(n) != len) return -EFAULT;
    if (syscall(SYS_lseek, fd, 0L, SEEK_SET) < 0) return -errno;
    n = syscall(SYS_read, fd, to, len);
    if (n < 0) return -errno;
    return static_cast<size_t>(n) == len ? 0 : -EFAULT;
}

void LogText::add(const char *fmt, ...) {
    if (used >= sizeof buf - 1) return;
    va_list ap;
    va_start(ap, fmt);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
    const int n = std::vsnprintf(buf + used, sizeof buf - used, fmt, ap);
    va_end(ap);
    if (n > 0) used += static_cast<size_t>(n);
    // vsnprintf returns the untruncated length: 20 characters added at 890 give 910, pulled back
    // to 899.
    if (used > sizeof buf - 1) used = sizeof buf - 1;
}

} // namespace emu
