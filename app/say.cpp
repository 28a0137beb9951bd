#include "app/say.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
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

// ---- long lines: formatted conversion by conversion ---------------------------------------

// Output of an over-long line, gathered in a buffer that is written out whenever it fills.
struct Pieces {
    char buf[SAY_LINE_BYTES];
    size_t len;
};

void flush(Pieces &out) {
    write_all(out.buf, out.len);
    out.len = 0;
}

void put(Pieces &out, const char *p, size_t n) {
    if (out.len + n > sizeof out.buf) {
        flush(out);
        if (n > sizeof out.buf) {
            write_all(p, n); // a long argument goes out straight from its own storage
            return;
        }
    }
    memcpy(out.buf + out.len, p, n);
    out.len += n;
}

void put_blanks(Pieces &out, size_t n) {
    static constexpr char BLANKS[] = "                                ";
    while (n > 0) {
        const size_t k = n < sizeof BLANKS - 1 ? n : sizeof BLANKS - 1;
        put(out, BLANKS, k);
        n -= k;
    }
}

// One conversion of the format, spelled again with any '*' replaced by its value, so that it
// can be handed to snprintf on its own. Repeated flags are dropped, which bounds the length.
struct Conversion {
    char text[40];
    size_t len;
    bool left;     // '-' flag or a negative '*' width
    int width;     // -1: none
    int precision; // -1: none
    char length[3];
    char conv;
};

void spec_add(Conversion &c, char ch) {
    if (c.len + 1 < sizeof c.text) c.text[c.len++] = ch;
    c.text[c.len] = '\0';
}

void spec_add_number(Conversion &c, int v) {
    char digits[16];
    const int k = snprintf(digits, sizeof digits, "%d", v);
    for (int i = 0; i < k; ++i) spec_add(c, digits[i]);
}

int read_number(const char *&f) {
    long v = 0;
    for (; *f >= '0' && *f <= '9'; ++f) {
        v = v * 10 + (*f - '0');
        if (v > INT_MAX) v = INT_MAX;
    }
    return static_cast<int>(v);
}

// f points just behind the '%'; returns the position behind the conversion character.
const char *parse_conversion(const char *f, Conversion &c, va_list *ap) {
    c = Conversion{};
    c.width = -1;
    c.precision = -1;
    spec_add(c, '%');
    for (; *f != '\0' && strchr("-+ #0'", *f) != nullptr; ++f) {
        if (*f == '-') c.left = true;
        if (memchr(c.text, *f, c.len) == nullptr) spec_add(c, *f);
    }
    if (*f == '*') {
        ++f;
        const int w = va_arg(*ap, int);
        if (w < 0) c.left = true;
        c.width = w >= 0 ? w : (w == INT_MIN ? INT_MAX : -w);
    } else if (*f >= '0' && *f <= '9') {
        c.width = read_number(f);
    }
    if (c.left && memchr(c.text, '-', c.len) == nullptr) spec_add(c, '-');
    if (c.width >= 0) spec_add_number(c, c.width);
    if (*f == '.') {
        ++f;
        if (*f == '*') {
            ++f;
            const int p = va_arg(*ap, int);
            c.precision = p >= 0 ? p : -1; // negative: as if there were none
        } else {
            c.precision = read_number(f);
        }
        if (c.precision >= 0) {
            spec_add(c, '.');
            spec_add_number(c, c.precision);
        }
    }
    for (size_t n = 0; n < 2 && *f != '\0' && strchr("hlLqjzt", *f) != nullptr; ++n, ++f) {
        c.length[n] = *f;
        spec_add(c, *f);
    }
    c.conv = *f;
    if (*f != '\0') {
        spec_add(c, *f);
        ++f;
    }
    return f;
}

template <typename T> void put_formatted(Pieces &out, const Conversion &c, T value) {
    char tmp[512];
    const int k = snprintf(tmp, sizeof tmp, c.text, value);
    if (k < 0) return;
    if (static_cast<size_t>(k) < sizeof tmp) {
        put(out, tmp, static_cast<size_t>(k));
        return;
    }
    put(out, tmp, sizeof tmp - 1);
    put(out, "[...]", 5); // a numeric field this wide has no use here: mark the cut
}

void put_string(Pieces &out, const Conversion &c, const char *s) {
    if (s == nullptr) s = "(null)";
    const size_t n = c.precision >= 0 ? strnlen(s, static_cast<size_t>(c.precision)) : strlen(s);
    const size_t w = c.width > 0 ? static_cast<size_t>(c.width) : 0;
    if (!c.left && w > n) put_blanks(out, w - n);
    put(out, s, n);
    if (c.left && w > n) put_blanks(out, w - n);
}

bool has_length(const Conversion &c, const char *l) {
    return strcmp(c.length, l) == 0;
}

void put_signed(Pieces &out, const Conversion &c, va_list *ap) {
    if (has_length(c, "l")) return put_formatted(out, c, va_arg(*ap, long));
    if (has_length(c, "ll") || has_length(c, "q"))
        return put_formatted(out, c, va_arg(*ap, long long));
    if (has_length(c, "j")) return put_formatted(out, c, va_arg(*ap, intmax_t));
    if (has_length(c, "z")) return put_formatted(out, c, va_arg(*ap, ssize_t));
    if (has_length(c, "t")) return put_formatted(out, c, va_arg(*ap, ptrdiff_t));
    put_formatted(out, c, va_arg(*ap, int)); // hh and h arrive promoted to int
}

void put_unsigned(Pieces &out, const Conversion &c, va_list *ap) {
    if (has_length(c, "l")) return put_formatted(out, c, va_arg(*ap, unsigned long));
    if (has_length(c, "ll") || has_length(c, "q"))
        return put_formatted(out, c, va_arg(*ap, unsigned long long));
    if (has_length(c, "j")) return put_formatted(out, c, va_arg(*ap, uintmax_t));
    if (has_length(c, "z")) return put_formatted(out, c, va_arg(*ap, size_t));
    if (has_length(c, "t")) return put_formatted(out, c, va_arg(*ap, ptrdiff_t));
    put_formatted(out, c, va_arg(*ap, unsigned));
}

void say_pieces(const char *fmt, va_list *ap) {
    Pieces out;
    out.len = 0;
    const char *f = fmt;
    while (*f != '\0') {
        if (*f != '%') {
            const char *text = f;
            while (*f != '\0' && *f != '%') ++f;
            put(out, text, static_cast<size_t>(f - text));
            continue;
        }
        if (f[1] == '%') {
            put(out, "%", 1);
            f += 2;
            continue;
        }
        const char *start = f;
        Conversion c;
        f = parse_conversion(f + 1, c, ap);
        switch (c.conv) {
        case 's':
            if (has_length(c, "l"))
                put_formatted(out, c, va_arg(*ap, const wchar_t *));
            else
                put_string(out, c, va_arg(*ap, const char *));
            break;
        case 'c':
            if (has_length(c, "l"))
                put_formatted(out, c, va_arg(*ap, wint_t));
            else
                put_formatted(out, c, va_arg(*ap, int));
            break;
        case 'd':
        case 'i':
            put_signed(out, c, ap);
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            put_unsigned(out, c, ap);
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (has_length(c, "L"))
                put_formatted(out, c, va_arg(*ap, long double));
            else
                put_formatted(out, c, va_arg(*ap, double));
            break;
        case 'p':
            put_formatted(out, c, va_arg(*ap, void *));
            break;
        case 'n':
            (void)va_arg(*ap, void *); // never store through a diagnostic's arguments
            break;
        default:
            // Unknown to us (including %m): its argument type is unknown too, so show it as
            // written.
            put(out, start, static_cast<size_t>(f - start));
            break;
        }
    }
    flush(out);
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
    const int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < sizeof line)
        write_all(line, static_cast<size_t>(n));
    else
        say_pieces(fmt, &again);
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
