/*
 * Builds request messages byte by byte, sends them with one ioctl and picks fields out of the
 * reply. baseband_request is the path through it: it fills the caller's message and hands its
 * address to the driver, after which the same bytes are read as the reply. No state is kept
 * between calls.
 */
#include "radio/baseband.h"

#include "app/clock.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>

namespace {

void put_u16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Low half first: 0x00012345 is laid out as 45 23 01 00.
void put_u32(uint8_t *p, uint32_t v) {
    put_u16(p, v);
    put_u16(p + 2, v >> 16);
}

uint16_t get_u16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

} // namespace

int baseband_open() {
    return open("/dev/baseband", O_RDWR);
}

void baseband_build_request(BasebandMessage &message, uint8_t code, const uint32_t *values,
                            int32_t count, int32_t body_length) {
    uint8_t *m = message.bytes;
    // A reused buffer still holds the previous reply, so every byte is cleared before the fields
    // go in.
    memset(m, 0, sizeof message.bytes);
    put_u16(m, static_cast<uint32_t>(body_length + 8));
    put_u16(m + 4, BB_MESSAGE_TAG);
    m[8] = code;
    // Forty values end at byte 12 + 4 * 40 = 172, inside the 520. A negative count passes here but
    // fails the next test, so values is never read.
    if (count > BB_TRIGGER_MAX_POINTS) count = BB_TRIGGER_MAX_POINTS;
    if (count >= 1) {
        m[10] = static_cast<uint8_t>(count);
        for (int32_t i = 0; i < count; ++i)
            put_u32(m + 12 + static_cast<ptrdiff_t>(4) * i, values[i]);
    }
}

int baseband_request(int fd, uint8_t code, const uint32_t *values, int32_t count,
                     int32_t body_length, BasebandMessage &message, int64_t &duration_us) {
    baseband_build_request(message, code, values, count, body_length);
    BasebandCommand cmd = {
        .command = BB_CMD_WORD,
        .length = BB_MESSAGE_BYTES,
        .buffer = message.bytes,
    };
    const int64_t t0 = now_us();
    const int ret = ioctl(fd, BB_IOCTL, &cmd);
    // The caller reports the ioctl's errno; reading the clock must not disturb it.
    const int err = errno;
    duration_us = now_us() - t0;
    errno = err;
    return ret;
}

uint8_t baseband_reply_result(const BasebandMessage &m) {
    return m.bytes[8];
}

uint16_t baseband_reply_count(const BasebandMessage &m) {
    return get_u16(m.bytes + 10);
}

uint8_t baseband_reply_state(const BasebandMessage &m) {
    return m.bytes[19];
}

uint16_t baseband_reply_rssi(const BasebandMessage &m) {
    return get_u16(m.bytes + 20);
}

int32_t baseband_reply_level(const BasebandMessage &m, int32_t i) {
    // i is not checked: 126 reads bytes 516..519, the last four. Bytes 9C FF FF FF give -100.
    const uint8_t *p = m.bytes + 12 + static_cast<ptrdiff_t>(4) * i;
    const uint32_t v = static_cast<uint32_t>(get_u16(p)) | static_cast<uint32_t>(get_u16(p + 2))
                                                               << 16;
    return static_cast<int32_t>(v);
}
