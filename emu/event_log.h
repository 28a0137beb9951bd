// Event log: one line per observable event, "<virtual µs since start> <kind> <details>",
// written as it happens with one write per line (the program may end with _exit at any
// moment). Uses raw system calls only, so it never re-enters the interposed functions.
#pragma once

#include <cstddef>

namespace emu {

// Opens (truncates) the log file; without one, events are dropped. Call once at start.
void log_open(const char *path);

// Formats one line after the time stamp. Lines longer than 1 KiB are cut.
void log_event(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Logs `kind` followed by `len` bytes of text, whole (no length limit), as one line.
void log_text(const char *kind, const char *text, size_t len);

} // namespace emu
