#include "app/say.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Comfortably longer than every fixed-format message of the program.
constexpr size_t SAY_LINE_BYTES = 512;

void write_all(const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(2, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// strerror_r comes in a GNU and an XSI flavour; accept whichever the C library declares.
[[maybe_unused]] const char *error_text(int rc, const char *buf) {
    return rc == 0 ? buf : "Unknown error";
}
[[maybe_unused]] const char *error_text(const char *text, const char *) {
    return text;
}

} // namespace

void say(const char *fmt, ...) {
    const int saved = errno;
    char line[SAY_LINE_BYTES];
    va_list ap;
    va_list again;
    va_start(ap, fmt);
    va_copy(again, ap);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
    const int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < sizeof line)
        write_all(line, static_cast<size_t>(n));
    else if (n >= 0)
        vdprintf(2, fmt, again); // too long for the buffer: the C library writes it in pieces
    va_end(again);
    errno = saved;
}

void say_perror(const char *prefix) {
    const int err = errno;
    char buf[128];
    buf[0] = '\0';
    const char *text = error_text(strerror_r(err, buf, sizeof buf), buf);
    if (prefix != nullptr && prefix[0] != '\0')
        say("%s: %s\n", prefix, text);
    else
        say("%s\n", text);
    errno = err;
}
