// Shared by the fuzz targets: a failed check that libFuzzer records as a crash, and a capture
// of descriptor 2 so that the product's stderr lines can be read back (and kept off the
// fuzzer's console) while an input runs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Aborts with the condition and a formatted reason; libFuzzer saves the input as a crash.
#define FUZZ_CHECK(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            stderr_capture_end(); /* the reason goes to the console */                             \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d): ", #cond, __FILE__, __LINE__);    \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fprintf(stderr, "\n");                                                            \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// While capturing, descriptor 2 itself points at a memory file: every write to it, from any
// thread and through any call (write, or the C library's own for a long line), is collected
// there instead of reaching the console. Up to 256 KiB is read back; more is counted.
// stderr_capture_end outside a capture does nothing.
void stderr_capture_begin();
void stderr_capture_end();
std::string_view stderr_captured();
size_t stderr_captured_total();
