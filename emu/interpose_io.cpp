// Wrappers for the file calls the program makes on the emulated paths: open and the
// variants glibc emits for it, close, ioctl, mmap, write. Every other path and descriptor
// goes straight to the C library.
#include "emu/call_points.h"
#include "emu/devices.h"
#include "emu/event_log.h"
#include "emu/real.h"
#include "emu/scheduler.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);
}

namespace emu {

__attribute__((tls_model("initial-exec"))) thread_local int tls_in_emu = 0;

namespace {

// The device an open call names, or -1 to pass it through.
int emulated(int dirfd, const char *path) {
    if (tls_in_emu || !path) return -1;
    if (path[0] != '/' && dirfd != AT_FDCWD) return -1;
    return device_for_path(path);
}

mode_t mode_arg(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// The product writes one whole line per write on standard error: each becomes an event.
void log_stderr(const void *buf, ssize_t len) {
    const char *p = static_cast<const char *>(buf);
    const char *end = p + len;
    while (p < end) {
        const char *nl =
            static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *stop = nl ? nl : end;
        log_text("stderr", p, static_cast<size_t>(stop - p));
        p = nl ? nl + 1 : end;
    }
}

bool ours(int fd) {
    return !tls_in_emu && device_of_fd(fd) >= 0;
}

} // namespace
} // namespace emu

using namespace emu;

EXPORT int open(const char *path, int flags, ...) {
    const CallPoint point("open");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    const int dev = emulated(AT_FDCWD, path);
    if (dev < 0) return EMU_REAL(open)(path, flags, mode);
    return device_open(dev, path, flags);
}

EXPORT int open64(const char *path, int flags, ...) {
    const CallPoint point("open64");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    const int dev = emulated(AT_FDCWD, path);
    if (dev < 0) return EMU_REAL(open64)(path, flags, mode);
    return device_open(dev, path, flags);
}

EXPORT int openat(int dirfd, const char *path, int flags, ...) {
    const CallPoint point("openat");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    const int dev = emulated(dirfd, path);
    if (dev < 0) return EMU_REAL(openat)(dirfd, path, flags, mode);
    return device_open(dev, path, flags);
}

EXPORT int openat64(int dirfd, const char *path, int flags, ...) {
    const CallPoint point("openat64");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    const int dev = emulated(dirfd, path);
    if (dev < 0) return EMU_REAL(openat64)(dirfd, path, flags, mode);
    return device_open(dev, path, flags);
}

// The fortified forms that glibc's headers emit for open calls without a mode.
EXPORT int __open_2(const char *path, int flags) {
    const CallPoint point("__open_2");
    const int dev = emulated(AT_FDCWD, path);
    return dev < 0 ? EMU_REAL(__open_2)(path, flags) : device_open(dev, path, flags);
}

EXPORT int __open64_2(const char *path, int flags) {
    const CallPoint point("__open64_2");
    const int dev = emulated(AT_FDCWD, path);
    return dev < 0 ? EMU_REAL(__open64_2)(path, flags) : device_open(dev, path, flags);
}

EXPORT int __openat_2(int dirfd, const char *path, int flags) {
    const CallPoint point("__openat_2");
    const int dev = emulated(dirfd, path);
    return dev < 0 ? EMU_REAL(__openat_2)(dirfd, path, flags) : device_open(dev, path, flags);
}

EXPORT int __openat64_2(int dirfd, const char *path, int flags) {
    const CallPoint point("__openat64_2");
    const int dev = emulated(dirfd, path);
    return dev < 0 ? EMU_REAL(__openat64_2)(dirfd, path, flags) : device_open(dev, path, flags);
}

EXPORT int close(int fd) {
    const CallPoint point("close");
    if (ours(fd)) {
        const int saved = errno;
        device_closed(fd);
        errno = saved;
    }
    return EMU_REAL(close)(fd);
}

EXPORT int ioctl(int fd, unsigned long request, ...) {
    const CallPoint point("ioctl");
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!ours(fd)) return EMU_REAL(ioctl)(fd, request, arg);
    return device_ioctl(fd, request, arg);
}

#if defined(__arm__)
// 32-bit glibc's entry for programs built with 64-bit time_t.
extern "C" int __ioctl_time64(int fd, unsigned long request, ...);
EXPORT int __ioctl_time64(int fd, unsigned long request, ...) {
    const CallPoint point("__ioctl_time64");
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!ours(fd)) return EMU_REAL(__ioctl_time64)(fd, request, arg);
    return device_ioctl(fd, request, arg);
}
#endif

EXPORT void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
    const CallPoint point("mmap");
    if (ours(fd) && device_mmap_check(fd, len, prot, flags, static_cast<int64_t>(offset)) != 0)
        return MAP_FAILED;
    return EMU_REAL(mmap)(addr, len, prot, flags, fd, offset);
}

EXPORT void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t offset) {
    const CallPoint point("mmap64");
    if (ours(fd) && device_mmap_check(fd, len, prot, flags, static_cast<int64_t>(offset)) != 0)
        return MAP_FAILED;
    return EMU_REAL(mmap64)(addr, len, prot, flags, fd, offset);
}

EXPORT ssize_t write(int fd, const void *buf, size_t len) {
    const CallPoint point("write");
    if (ours(fd)) return device_write(fd, buf, len);
    const ssize_t n = EMU_REAL(write)(fd, buf, len);
    if (fd == 2 && n > 0 && !tls_in_emu && sched_registered()) {
        const int saved = errno;
        log_stderr(buf, n);
        errno = saved;
    }
    return n;
}
