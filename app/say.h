// Diagnostic lines on standard error.
//
// Every product message goes through here, never through stdio: a line is formatted on the
// stack and handed to the kernel in one write(2) call, so lines of the main thread and the
// sweep worker never interleave and each arrives as one unit. Safe from either thread; not
// async-signal-safe (it formats with the C library). Nothing is allocated.
//
// A line longer than the stack buffer (512 bytes) is still written whole, by the C library's
// vdprintf, possibly in several writes; only the start-up argument can make one that long,
// while the worker does not exist. Write errors are ignored: there is nowhere left to report
// them. errno is preserved.
#pragma once

// printf-style; the caller supplies the trailing newline.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The perror form for a failed system call: "prefix: <text for errno>\n", or only the text
// when prefix is null or empty. Reads errno at entry; leaves it unchanged.
void say_perror(const char *prefix);
