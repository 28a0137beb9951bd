#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Descriptor 2 itself is pointed at a memory file while capturing, so that every way the
// product writes a line (its own write, or the C library's vdprintf for a long one) is caught.
int capture_fd = -1;
int saved_fd = -1;
char captured[256 * 1024];
size_t captured_len = 0;
size_t captured_total = 0;

void read_back() {
    const off_t size = lseek(capture_fd, 0, SEEK_END);
    captured_total = size > 0 ? static_cast<size_t>(size) : 0;
    size_t at = 0;
    while (at < sizeof captured && at < captured_total) {
        const ssize_t n =
            pread(capture_fd, captured + at, sizeof captured - at, static_cast<off_t>(at));
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    captured_len = at;
}

} // namespace

void stderr_capture_begin() {
    if (capture_fd < 0) capture_fd = memfd_create("fuzz-stderr", MFD_CLOEXEC);
    FUZZ_CHECK(capture_fd >= 0, "memfd_create failed");
    FUZZ_CHECK(ftruncate(capture_fd, 0) == 0, "ftruncate failed");
    lseek(capture_fd, 0, SEEK_SET);
    std::fflush(stderr);
    saved_fd = dup(2);
    dup2(capture_fd, 2);
    captured_len = 0;
    captured_total = 0;
}

void stderr_capture_end() {
    if (saved_fd < 0) return;
    dup2(saved_fd, 2);
    close(saved_fd);
    saved_fd = -1;
    read_back();
}

std::string_view stderr_captured() {
    if (saved_fd >= 0) read_back();
    return {captured, captured_len};
}

size_t stderr_captured_total() {
    return captured_total;
}
