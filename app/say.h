// Diagnostic lines on standard error.
//
// Every product message goes through here, never through stdio: a line is formatted on the
// stack and handed to the kernel in one write(2) call, so lines of the main thread and the
// sweep worker never interleave and each arrives as one unit. Safe from either thread; not
// async-signal-safe (it formats with the C library). Nothing is allocated.
//
// A line longer than the stack buffer is still written whole, but as several consecutive
// writes; only the start-up argument can make one that long, while the worker does not exist.
// Write errors are ignored: there is nowhere left to report them. errno is preserved.
#pragma once

// printf-style; the caller supplies the trailing newline. Positional arguments (%1$d) and %m
// are not supported. In a long line, a single numeric field wider than 511 characters is cut
// and marked "[...]"; strings are never cut.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The perror form for a failed system call: "prefix: <text for errno>\n", or only the text
// when prefix is null or empty. Reads errno at entry; leaves it unchanged.
void say_perror(const char *prefix);
