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
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
int __vdprintf_chk(int fd, int flag, const char *fmt, va_list ap);
int __dprintf_chk(int fd, int flag, const char *fmt, ...);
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

// Each line the program wrote on standard error becomes an event: `stderr` when the write
// took it, `stderr_failed ERRNO` when the write failed (a closed pipe, a full disk), so that
// nothing the program said is missing from the log. A line cut by a partial write or written in
// pieces is logged piece by piece.
void log_stderr(const void *buf, size_t len, int err) {
    const char *p = static_cast<const char *>(buf);
    const char *end = p + len;
    char kind[48] = "stderr";
    if (err != 0) std::snprintf(kind, sizeof kind, "stderr_failed %s", strerrorname_np(err));
    while (p < end) {
        const char *nl =
            static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *stop = nl ? nl : end;
        log_text(kind, p, static_cast<size_t>(stop - p));
        p = nl ? nl + 1 : end;
    }
}

// Whether the program's write on fd is to be logged as standard error.
bool logged_stderr(int fd) {
    return fd == 2 && !tls_in_emu && sched_registered();
}

// The real write on standard error, its outcome logged; errno as the write left it.
ssize_t write_stderr(const void *buf, size_t len) {
    const ssize_t n = EMU_REAL(write)(2, buf, len);
    const int saved = errno;
    if (n > 0)
        log_stderr(buf, static_cast<size_t>(n), 0);
    else if (n < 0 && len > 0)
        log_stderr(buf, len, saved);
    errno = saved;
    return n;
}

// vdprintf on standard error, formatted here so that its text is seen: the C library's own
// writes it from inside, out of reach of the write wrapper. A text longer than the stack buffer
// is formatted into an anonymous mapping of its size (no heap), given back at once. Writes it
// all as vdprintf does; returns the length, or -1 with errno when a write failed.
int stderr_printf(const char *fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    char small[4096];
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): the caller's, started by it
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return n;
    }
    char *text = small;
    size_t mapped = 0;
    if (static_cast<size_t>(n) >= sizeof small) {
        mapped = static_cast<size_t>(n) + 1;
        void *const m = raw_mmap(mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
        if (m == MAP_FAILED) {
            va_end(again);
            errno = ENOMEM;
            return -1;
        }
        text = static_cast<char *>(m);
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): copied above
        std::vsnprintf(text, mapped, fmt, again);
    }
    va_end(again);
    int rc = n;
    for (size_t done = 0; done < static_cast<size_t>(n);) {
        const ssize_t w = write_stderr(text + done, static_cast<size_t>(n) - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            rc = -1;
            break;
        }
        done += static_cast<size_t>(w);
    }
    if (mapped != 0) {
        const int saved = errno;
        syscall(SYS_munmap, text, mapped);
        errno = saved;
    }
    return rc;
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
    if (logged_stderr(fd)) return write_stderr(buf, len);
    return EMU_REAL(write)(fd, buf, len);
}

EXPORT int vdprintf(int fd, const char *fmt, va_list ap) {
    const CallPoint point("vdprintf");
    if (!logged_stderr(fd)) return EMU_REAL(vdprintf)(fd, fmt, ap);
    return stderr_printf(fmt, ap);
}

EXPORT int __vdprintf_chk(int fd, int flag, const char *fmt, va_list ap) {
    const CallPoint point("__vdprintf_chk");
    if (!logged_stderr(fd)) return EMU_REAL(__vdprintf_chk)(fd, flag, fmt, ap);
    return stderr_printf(fmt, ap);
}

EXPORT int dprintf(int fd, const char *fmt, ...) {
    const CallPoint point("dprintf");
    va_list ap;
    va_start(ap, fmt);
    const int rc = logged_stderr(fd) ? stderr_printf(fmt, ap) : EMU_REAL(vdprintf)(fd, fmt, ap);
    va_end(ap);
    return rc;
}

EXPORT int __dprintf_chk(int fd, int flag, const char *fmt, ...) {
    const CallPoint point("__dprintf_chk");
    va_list ap;
    va_start(ap, fmt);
    const int rc =
        logged_stderr(fd) ? stderr_printf(fmt, ap) : EMU_REAL(__vdprintf_chk)(fd, flag, fmt, ap);
    va_end(ap);
    return rc;
}
