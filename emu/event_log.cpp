/*
 * Stamps each event with the scheduler's elapsed time and hands it to the log descriptor in a
 * single writev. log_open sets that descriptor; while it is negative, because no path was given or
 * the open failed, both log functions return before formatting anything.
 */
#include "emu/event_log.h"

#include "emu/scheduler.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace emu {
namespace {

int g_log_fd = -1;

void write_all(const iovec *iov, int n) {
    // One writev per line keeps concurrent lines whole (O_APPEND).
    syscall(SYS_writev, g_log_fd, iov, n);
}

} // namespace

void log_open(const char *path) {
    if (!path || !*path) return;
    g_log_fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path,
                                        O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
}

void log_event(const char *fmt, ...) {
    if (g_log_fd < 0) return;
    char line[1024];
    int n = std::snprintf(line, sizeof line, "%" PRId64 " ", sched_elapsed_us());
    va_list ap;
    va_start(ap, fmt);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
    const int m = std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n), fmt, ap);
    va_end(ap);
    n = m < 0 ? n : n + m;
    // vsnprintf returns the length it wanted, not what fitted: a 5-byte stamp and 2000 bytes of
    // text give 2005, cut to 1022, so the newline lands inside the 1024-byte buffer.
    if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    iovec iov{line, static_cast<size_t>(n)};
    write_all(&iov, 1);
}

void log_text(const char *kind, const char *text, size_t len) {
    if (g_log_fd < 0) return;
    char head[64];
    const int n = std::snprintf(head, sizeof head, "%" PRId64 " %s ", sched_elapsed_us(), kind);
    char nl = '\n';
    iovec iov[3] = {{head, static_cast<size_t>(n)}, {const_cast<char *>(text), len}, {&nl, 1}};
    write_all(iov, 3);
}

} // namespace emu
