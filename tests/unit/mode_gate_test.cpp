#include "hw/mode_gate.h"

#include "goggles_record.h"
#include "stderr_capture.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> bytes_of(const uint8_t *p, size_t n) {
    return std::vector<uint8_t>(p, p + n);
}

// The transport as the gate's calls reach it. This file's ioctl takes the C library's place at
// link time: on the descriptor of a live FakeTransport it records each call as the driver
// would read it (request, command word, length, payload) and answers a read with the chip's
// register; every other descriptor goes to the kernel as before.
struct TransportCall {
    unsigned long request;
    uint32_t command;
    uint32_t length;
    std::vector<uint8_t> payload;
};

struct FakeTransport;
FakeTransport *transport = nullptr;

struct FakeTransport {
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    uint8_t registers[256] = {};
    std::vector<TransportCall> calls;

    FakeTransport() { transport = this; }
    ~FakeTransport() {
        transport = nullptr;
        close(fd);
    }
    FakeTransport(const FakeTransport &) = delete;
    FakeTransport &operator=(const FakeTransport &) = delete;
};

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (transport == nullptr || fd != transport->fd)
        return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    const Record &record = *static_cast<const Record *>(arg);
    auto *payload = static_cast<uint8_t *>(record.buffer);
    // No transfer is longer than 18 bytes: a wrong length shows in the record, never reads far.
    transport->calls.push_back({request, record.command, record.length,
                                bytes_of(payload, std::min<uint32_t>(record.length, 32))});
    // A write_read's register is its byte 16; the driver leaves the value read in byte 17.
    if (request == REQUEST && record.command == 3 && record.length == 18)
        payload[17] = transport->registers[payload[16]];
    return 0;
}

namespace {

TEST(ModeGate, TransportCommandBytes) {
    // Every payload starts out as garbage: each byte must be set by the builder.
    I2cSetupPayload setup;
    memset(&setup, 0xAA, sizeof setup);
    i2c_build_setup(setup, 1, 0x43);
    I2cWritePayload write;
    memset(&write, 0xAA, sizeof write);
    i2c_build_write(write);
    I2cWriteReadPayload reads[3];
    const uint8_t regs[3] = {0xB7, 0xAD, 0xAC};
    for (int i = 0; i < 3; ++i) {
        memset(&reads[i], 0xAA, sizeof reads[i]);
        i2c_build_write_read(reads[i], regs[i]);
    }

    // One reading, as the transport sees its five calls.
    FakeTransport chip;
    chip.registers[0xB7] = 2;
    chip.registers[0xAD] = 2;
    chip.registers[0xAC] = 1;
    {
        StderrCapture err;
        EXPECT_EQ(mode_read(chip.fd), MODE_AV);
        EXPECT_EQ(err.text(), "mode: LT8668 B7=0x02 AD=0x02 AC=0x01\n");
    }

    struct Case {
        const char *name;
        std::vector<uint8_t> built; // by the builder, over garbage
        uint32_t command;
        uint32_t length;
        std::vector<uint8_t> payload;
    };
    const Case cases[] = {
        {"setup",
         bytes_of(setup.bytes, sizeof setup.bytes),
         1,
         16,
         {1, 0, 0, 0, 0, 0, 0, 0, 0x43, 0, 0, 0, 0, 0, 0, 0}},
        {"write",
         bytes_of(write.bytes, sizeof write.bytes),
         2,
         14,
         {1, 0, 0, 0, 0x43, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xE0}},
        {"read B7",
         bytes_of(reads[0].bytes, sizeof reads[0].bytes),
         3,
         18,
         {1, 0, 0, 0, 0x43, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xB7, 0}},
        {"read AD",
         bytes_of(reads[1].bytes, sizeof reads[1].bytes),
         3,
         18,
         {1, 0, 0, 0, 0x43, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xAD, 0}},
        {"read AC",
         bytes_of(reads[2].bytes, sizeof reads[2].bytes),
         3,
         18,
         {1, 0, 0, 0, 0x43, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xAC, 0}},
    };
    ASSERT_EQ(chip.calls.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const TransportCall &call = chip.calls[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built, c.payload);
        EXPECT_EQ(call.request, REQUEST);
        EXPECT_EQ(call.command, c.command);
        EXPECT_EQ(call.length, c.length);
        EXPECT_EQ(call.payload, c.payload);
    }
}

TEST(ModeGate, ModeFromTheThreeRegisters) {
    struct Case {
        uint8_t b7, ad, ac;
        int32_t mode;
    };
    const Case cases[] = {
        {1, 0, 0, 1},    {1, 2, 1, 1},    {1, 0xFF, 0xFF, 1}, // NORMAL whatever AD and AC
        {2, 2, 1, 3},                                         // AV
        {2, 0, 0, 2},    {2, 2, 0, 2},    {2, 1, 1, 2},       // HDMI
        {2, 1, 2, 2},    {2, 2, 2, 2},    {2, 0xFF, 1, 2},    //
        {0, 2, 1, 0},    {0, 0, 0, 0},    {3, 2, 1, 0},       // not recognised
        {0x81, 0, 0, 0}, {0xFF, 2, 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mode_from_registers(c.b7, c.ad, c.ac), c.mode)
            << "B7 " << +c.b7 << " AD " << +c.ad << " AC " << +c.ac;
}

TEST(ModeGate, TransportThatFailsEveryTransfer) {
    // /dev/null takes no ioctl: every transfer fails as a broken driver's would.
    const int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(i2c_setup(fd, 1, 0x43), 0);
    EXPECT_EQ(i2c_write(fd), -1);
    uint8_t value = 0x5A;
    EXPECT_NE(i2c_write_read(fd, 0xB7, &value), 0);
    EXPECT_EQ(value, 0x5A) << "a failed read must not store";

    StderrCapture err;
    EXPECT_EQ(mode_read(fd), 0);
    EXPECT_EQ(err.text(), "mode: LT8668 B7=0x00 AD=0x00 AC=0x00\n");
    close(fd);
}

TEST(ModeGate, RefusesAtOnceWithoutTheTransport) {
    if (access("/dev/remote_i2c", F_OK) == 0) GTEST_SKIP() << "this machine has the device";
    StderrCapture err;
    EXPECT_EQ(mode_gate(1), 0);
    EXPECT_EQ(err.text(), "mode_gate: brak transportu i2c \xE2\x80\x94 ODMOWA\n");
}

} // namespace
