#include "tests/fuzz/fuzz_support.h"

#include <cerrno>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

thread_local bool capturing = false;
char captured[256 * 1024];
size_t captured_len = 0;
size_t captured_total = 0;

} // namespace

void stderr_capture_begin() {
    captured_len = 0;
    captured_total = 0;
    capturing = true;
}

void stderr_capture_end() {
    capturing = false;
}

std::string_view stderr_captured() {
    return {captured, captured_len};
}

size_t stderr_captured_total() {
    return captured_total;
}

// Takes the place of the C library's write for the whole process (the sanitizers' own
// interceptor is a weak alias): everything but a captured descriptor 2 goes to the kernel.
extern "C" ssize_t write(int fd, const void *buf, size_t n) {
    if (fd == 2 && capturing) {
        const size_t room = sizeof captured - captured_len;
        const size_t k = n < room ? n : room;
        std::memcpy(captured + captured_len, buf, k);
        captured_len += k;
        captured_total += n;
        return static_cast<ssize_t>(n);
    }
    return syscall(SYS_write, fd, buf, n);
}
