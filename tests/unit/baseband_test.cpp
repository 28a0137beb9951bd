#include "radio/baseband.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// The default plan's 22 frequencies, 5640000..6060000 kHz, as the driver sees them.
const std::vector<uint8_t> DEFAULT_FREQ_BYTES = {
    0x40, 0x0f, 0x56, 0x00, 0x60, 0x5d, 0x56, 0x00, 0x80, 0xab, 0x56, 0x00, 0xa0, 0xf9, 0x56,
    0x00, 0xc0, 0x47, 0x57, 0x00, 0xe0, 0x95, 0x57, 0x00, 0x00, 0xe4, 0x57, 0x00, 0x20, 0x32,
    0x58, 0x00, 0x40, 0x80, 0x58, 0x00, 0x60, 0xce, 0x58, 0x00, 0x80, 0x1c, 0x59, 0x00, 0xa0,
    0x6a, 0x59, 0x00, 0xc0, 0xb8, 0x59, 0x00, 0xe0, 0x06, 0x5a, 0x00, 0x00, 0x55, 0x5a, 0x00,
    0x20, 0xa3, 0x5a, 0x00, 0x40, 0xf1, 0x5a, 0x00, 0x60, 0x3f, 0x5b, 0x00, 0x80, 0x8d, 0x5b,
    0x00, 0xa0, 0xdb, 0x5b, 0x00, 0xc0, 0x29, 0x5c, 0x00, 0xe0, 0x77, 0x5c, 0x00,
};

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint32_t> default_freqs() {
    std::vector<uint32_t> f;
    for (uint32_t i = 0; i < 22; ++i) f.push_back(5640000 + 20000 * i);
    return f;
}

// Every request is the given leading bytes followed by zeros up to byte 519.
void expect_message(const BasebandMessage &m, const std::vector<uint8_t> &head) {
    for (size_t i = 0; i < sizeof m.bytes; ++i) {
        const uint8_t want = i < head.size() ? head[i] : 0;
        ASSERT_EQ(m.bytes[i], want) << "byte " << i;
    }
}

TEST(Baseband, RequestBytes) {
    struct Case {
        const char *name;
        uint8_t code;
        std::vector<uint32_t> values;
        int32_t count;
        int32_t body;
        std::vector<uint8_t> head;
    };
    std::vector<uint32_t> many(50);
    for (uint32_t i = 0; i < 50; ++i) many[i] = 0x01010101u * (i + 1);
    std::vector<uint8_t> forty_freqs;
    for (uint8_t i = 1; i <= 40; ++i) forty_freqs.insert(forty_freqs.end(), {i, i, i, i});

    const Case cases[] = {
        {"status", 3, {}, 0, 34, {0x2a, 0x00, 0x00, 0x00, 0x3c, 0x01, 0x00, 0x00, 0x03}},
        {"live table", 7, {}, 0, 484, {0xec, 0x01, 0x00, 0x00, 0x3c, 0x01, 0x00, 0x00, 0x07}},
        {"result", 6, {}, 0, 484, {0xec, 0x01, 0x00, 0x00, 0x3c, 0x01, 0x00, 0x00, 0x06}},
        {"trigger, default plan", 5, default_freqs(), 22, 164,
         concat({0xac, 0x00, 0x00, 0x00, 0x3c, 0x01, 0x00, 0x00, 0x05, 0x00, 0x16, 0x00},
                DEFAULT_FREQ_BYTES)},
        {"trigger, every byte of a value in place",
         5,
         {0x01020304u, 0xfffffffeu},
         2,
         164,
         {0xac, 0x00, 0x00, 0x00, 0x3c, 0x01, 0x00, 0x00, 0x05, 0x00,
          0x02, 0x00, 0x04, 0x03, 0x02, 0x01, 0xfe, 0xff, 0xff, 0xff}},
        // More values than the message has room for: the first 40 only, nothing past them.
        {"trigger, count held to 40", 5, many, 50, 164,
         concat({0xac, 0x00, 0x00, 0x00, 0x3c, 0x01, 0x00, 0x00, 0x05, 0x00, 0x28, 0x00},
                forty_freqs)},
        {"negative count writes no values",
         5,
         many,
         -3,
         164,
         {0xac, 0x00, 0x00, 0x00, 0x3c, 0x01, 0x00, 0x00, 0x05}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BasebandMessage m;
        memset(m.bytes, 0xa5, sizeof m.bytes); // an earlier reply must not leak into a request
        baseband_build_request(m, c.code, c.values.empty() ? nullptr : c.values.data(), c.count,
                               c.body);
        expect_message(m, c.head);
    }
}

TEST(Baseband, ReplyFields) {
    BasebandMessage m{};
    const std::vector<uint8_t> reply = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, // not read
        0x80, 0xff,                                     // result byte, then a byte not read
        0x01, 0x01,                                     // count 257: both bytes count
        0x6a, 0xff, 0xff, 0xff,                         // level 0: -150
        0x14, 0x00, 0x00,                               // level 1 at 16..19: 0x02000014;
        0x02,                                           // byte 19 is also the status reply's state
        0x34, 0x12,                                     // rssi 0x1234 at 20..21
    };
    memcpy(m.bytes, reply.data(), reply.size());
    EXPECT_EQ(baseband_reply_result(m), 0x80);
    EXPECT_EQ(baseband_reply_count(m), 257);
    EXPECT_EQ(baseband_reply_level(m, 0), -150);
    EXPECT_EQ(baseband_reply_level(m, 1), 0x02000014);
    EXPECT_EQ(baseband_reply_state(m), 0x02); // byte 19, read as the status reply's state
    EXPECT_EQ(baseband_reply_rssi(m), 0x1234);

    m.bytes[19] = 0xfe;
    m.bytes[12 + 4 * 21] = 0x01;
    m.bytes[12 + 4 * 21 + 3] = 0x80;
    EXPECT_EQ(baseband_reply_state(m), 0xfe);
    EXPECT_EQ(baseband_reply_level(m, 21), INT32_MIN + 1);
}

TEST(Baseband, IoctlRecordPerBuild) {
    EXPECT_EQ(sizeof(BasebandMessage), 520u);
    EXPECT_EQ(offsetof(BasebandCommand, command), 0u);
    EXPECT_EQ(offsetof(BasebandCommand, length), 4u);
    EXPECT_EQ(offsetof(BasebandCommand, buffer), 8u);
    if (sizeof(void *) == 4) {
        EXPECT_EQ(sizeof(BasebandCommand), 12u);
        EXPECT_EQ(BB_IOCTL, 0xc00c4110ul);
    } else {
        EXPECT_EQ(sizeof(BasebandCommand), 16u);
        EXPECT_EQ(BB_IOCTL, 0xc0104110ul);
    }
}

// A descriptor that is no baseband: the ioctl's own failure comes back, with the errno the
// same ioctl gives when made directly (the kernel's ENOTTY; qemu-user answers ENOSYS), and the
// request was built all the same.
TEST(Baseband, FailedExchangeIsReportedAsIs) {
    const int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    BasebandMessage m;
    memset(m.bytes, 0x5a, sizeof m.bytes);
    BasebandCommand direct = {BB_CMD_WORD, BB_MESSAGE_BYTES, m.bytes};
    errno = 0;
    ASSERT_EQ(ioctl(fd, BB_IOCTL, &direct), -1);
    const int want_errno = errno;
    ASSERT_NE(want_errno, 0);

    int64_t duration_us = -1;
    errno = 0;
    const int ret = baseband_request(fd, BB_STATUS, nullptr, 0, BB_STATUS_BODY, m, duration_us);
    const int err = errno;
    close(fd);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(err, want_errno);
    EXPECT_GE(duration_us, 0);
    expect_message(m, {0x2a, 0x00, 0x00, 0x00, 0x3c, 0x01, 0x00, 0x00, 0x03});
}

TEST(Baseband, OpenWithoutTheDevice) {
    if (access("/dev/baseband", F_OK) == 0) GTEST_SKIP() << "this machine has a baseband";
    errno = 0;
    EXPECT_EQ(baseband_open(), -1);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
