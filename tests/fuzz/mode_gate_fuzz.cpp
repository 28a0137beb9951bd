// The display-mode gate on arbitrary chip bytes: the I2C transport's answers (a transfer that
// fails, or the byte a read returns) come from the fuzz input, through this file's own open,
// ioctl and usleep, which take the C library's place at link time. A used-up input fails
// every further transfer.
//
// Checked from the chip's rules, independently of the product's code: every transfer carries
// exactly the protocol's payload, in the reading's order (set-up, bank write, 0xB7, 0xAD,
// 0xAC); a read that fails counts as 0 even when the driver scribbled on the buffer; readings
// repeat, 600 ms apart, only while the registers mean "not recognised", three at most; the
// gate lets the program go exactly when the last reading means NORMAL (0xB7 = 1), prints one
// "mode:" line per reading and, on refusal, the "ODMOWA:" line with both modes; the
// descriptor is closed again.
#include "hw/mode_gate.h"
#include "tests/fuzz/fuzz_support.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The transport's request on this (64-bit) build: _IOWR('A', 0x10, 16-byte record).
constexpr unsigned long REQUEST = 0xc0104110ul;

struct Record {
    uint32_t command;
    uint32_t length;
    uint8_t *buffer;
};

struct Run {
    const uint8_t *data;
    size_t left;
    int fd;
    int transfers;   // in the current reading, 0..5
    int readings;    // readings started
    uint8_t regs[3]; // B7, AD, AC as the gate must see them in the current reading
    int mode;        // of the latest complete reading
    int sleeps;
    std::string lines; // what the gate must print
};

thread_local bool active = false;
Run run{.fd = -1};

uint8_t next_byte(bool &exhausted) {
    if (run.left == 0) {
        exhausted = true;
        return 0;
    }
    --run.left;
    return *run.data++;
}

uint32_t get_u32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The display mode by the chip's rules: AV needs 0xB7 = 2 with 0xAD = 2 and 0xAC = 1.
int mode_of(const uint8_t regs[3]) {
    if (regs[0] == 2 && regs[1] == 2 && regs[2] == 1) return 3;
    if (regs[0] == 1) return 1;
    if (regs[0] == 2) return 2;
    return 0;
}

void check_payload(const Record &rec, int step) {
    const uint8_t *p = rec.buffer;
    FUZZ_CHECK(p != nullptr, "no payload");
    switch (step) {
    case 0:
        FUZZ_CHECK(rec.command == 1 && rec.length == 16, "set-up as %u/%u", rec.command,
                   rec.length);
        FUZZ_CHECK(get_u32(p) == 1 && get_u32(p + 4) == 0 && get_u32(p + 8) == 0x43 &&
                       get_u32(p + 12) == 0,
                   "set-up payload");
        break;
    case 1:
        FUZZ_CHECK(rec.command == 2 && rec.length == 14, "bank write as %u/%u", rec.command,
                   rec.length);
        FUZZ_CHECK(get_u32(p) == 1 && get_u32(p + 4) == 0x43 && get_u32(p + 8) == 2 &&
                       p[12] == 0xFF && p[13] == 0xE0,
                   "bank write payload");
        break;
    default: {
        static constexpr uint8_t REGS[3] = {0xB7, 0xAD, 0xAC};
        FUZZ_CHECK(rec.command == 3 && rec.length == 18, "read as %u/%u", rec.command, rec.length);
        FUZZ_CHECK(get_u32(p) == 1 && get_u32(p + 4) == 0x43 && get_u32(p + 8) == 1 &&
                       get_u32(p + 12) == 1 && p[16] == REGS[step - 2] && p[17] == 0,
                   "read %d payload: register %#x", step - 2, p[16]);
        break;
    }
    }
}

} // namespace

extern "C" int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (!active || std::string_view(path) != "/dev/remote_i2c")
        return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
    FUZZ_CHECK(flags == (O_RDWR | O_NONBLOCK), "transport opened with flags %#x", flags);
    FUZZ_CHECK(run.fd < 0, "transport opened twice");
    bool exhausted = false;
    if (next_byte(exhausted) == 0xff) {
        errno = ENOENT;
        return -1;
    }
    run.fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR | O_CLOEXEC));
    return run.fd;
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!active || fd != run.fd || run.fd < 0)
        return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    FUZZ_CHECK(request == REQUEST, "request %#lx", request);
    const Record rec = *static_cast<const Record *>(arg);
    if (run.transfers == 0) {
        FUZZ_CHECK(run.readings == 0 || run.mode == 0, "a reading after mode %d", run.mode);
        FUZZ_CHECK(run.readings < 3, "a fourth reading");
        FUZZ_CHECK(run.sleeps == run.readings, "%d sleeps before reading %d", run.sleeps,
                   run.readings + 1);
        ++run.readings;
        std::memset(run.regs, 0, sizeof run.regs);
    }
    const int step = run.transfers;
    check_payload(rec, step);

    // Control byte: low two bits 0 fail the transfer; a read then takes the next byte.
    bool exhausted = false;
    const uint8_t c = next_byte(exhausted);
    int ret = 0;
    if (exhausted || (c & 3) == 0) {
        ret = -1;
        errno = (c & 4) ? ETIMEDOUT : EIO;
        if (step >= 2) rec.buffer[17] = static_cast<uint8_t>(c >> 2); // a driver's leftovers
    } else if (step >= 2) {
        const uint8_t value = next_byte(exhausted);
        rec.buffer[17] = value;
        run.regs[step - 2] = value;
    }
    if (++run.transfers == 5) {
        run.transfers = 0;
        run.mode = mode_of(run.regs);
        char line[64];
        std::snprintf(line, sizeof line, "mode: LT8668 B7=0x%02x AD=0x%02x AC=0x%02x\n",
                      run.regs[0], run.regs[1], run.regs[2]);
        run.lines += line;
    }
    return ret;
}

extern "C" int usleep(useconds_t usec) {
    if (!active) {
        const struct timespec t = {static_cast<time_t>(usec / 1000000),
                                   static_cast<long>(usec % 1000000 * 1000)};
        return static_cast<int>(syscall(SYS_nanosleep, &t, nullptr));
    }
    FUZZ_CHECK(usec == 600000, "slept %u us", usec);
    FUZZ_CHECK(run.transfers == 0 && run.mode == 0, "slept after mode %d", run.mode);
    ++run.sleeps;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    run = Run{};
    run.fd = -1;
    run.data = data;
    run.left = size;

    stderr_capture_begin();
    active = true;
    const int verdict = mode_gate(1);
    active = false;
    stderr_capture_end();

    if (run.fd < 0) {
        FUZZ_CHECK(verdict == 0, "went on without the transport");
        FUZZ_CHECK(run.readings == 0 && run.sleeps == 0, "readings without the transport");
        FUZZ_CHECK(stderr_captured() == "mode_gate: brak transportu i2c \xe2\x80\x94 ODMOWA\n",
                   "line \"%.*s\"", static_cast<int>(stderr_captured().size()),
                   stderr_captured().data());
        return 0;
    }
    FUZZ_CHECK(fcntl(run.fd, F_GETFD) == -1 && errno == EBADF, "transport left open");
    FUZZ_CHECK(run.transfers == 0 && run.readings >= 1, "%d transfers into reading %d",
               run.transfers, run.readings);
    FUZZ_CHECK(run.mode != 0 || run.readings == 3, "gave up after %d readings", run.readings);
    FUZZ_CHECK(run.sleeps == run.readings - 1, "%d sleeps, %d readings", run.sleeps, run.readings);
    FUZZ_CHECK(verdict == (run.mode == 1 ? 1 : 0), "verdict %d for mode %d", verdict, run.mode);
    if (verdict == 0) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "ODMOWA: tryb gogli=%d, apka wymaga=1 (0=? 1=NORMAL 2=HDMI 3=AV)\n",
                      run.mode);
        run.lines += line;
    }
    FUZZ_CHECK(stderr_captured() == run.lines, "lines \"%.*s\", want \"%s\"",
               static_cast<int>(stderr_captured().size()), stderr_captured().data(),
               run.lines.c_str());
    run.fd = -1;
    return 0;
}
