// Shared by the fuzz targets: a failed check that libFuzzer records as a crash, and the
// target's own write(2) so that the product's stderr lines can be read back (and kept off the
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
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d): ", #cond, __FILE__, __LINE__);    \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fprintf(stderr, "\n");                                                            \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// While capturing (on the calling thread), writes to descriptor 2 are collected here instead
// of reaching the console. Up to 256 KiB; more is counted but dropped.
void stderr_capture_begin();
void stderr_capture_end();
std::string_view stderr_captured();
size_t stderr_captured_total();
