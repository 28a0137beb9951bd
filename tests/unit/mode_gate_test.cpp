#include "hw/mode_gate.h"

#include "stderr_capture.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> bytes_of(const uint8_t *p, size_t n) {
    return std::vector<uint8_t>(p, p + n);
}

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
    struct Word {
        uint32_t command;
        uint32_t length;
    };
    struct Case {
        const char *name;
        Word built;
        std::vector<uint8_t> payload;
        Word expected;
        std::vector<uint8_t> expected_payload;
    };
    const Case cases[] = {
        {"setup",
         {I2C_CMD_SETUP, I2C_SETUP_BYTES},
         bytes_of(setup.bytes, sizeof setup.bytes),
         {1, 16},
         {1, 0, 0, 0, 0, 0, 0, 0, 0x43, 0, 0, 0, 0, 0, 0, 0}},
        {"write",
         {I2C_CMD_WRITE, I2C_WRITE_BYTES},
         bytes_of(write.bytes, sizeof write.bytes),
         {2, 14},
         {1, 0, 0, 0, 0x43, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xE0}},
        {"read B7",
         {I2C_CMD_WRITE_READ, I2C_WRITE_READ_BYTES},
         bytes_of(reads[0].bytes, sizeof reads[0].bytes),
         {3, 18},
         {1, 0, 0, 0, 0x43, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xB7, 0}},
        {"read AD",
         {I2C_CMD_WRITE_READ, I2C_WRITE_READ_BYTES},
         bytes_of(reads[1].bytes, sizeof reads[1].bytes),
         {3, 18},
         {1, 0, 0, 0, 0x43, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xAD, 0}},
        {"read AC",
         {I2C_CMD_WRITE_READ, I2C_WRITE_READ_BYTES},
         bytes_of(reads[2].bytes, sizeof reads[2].bytes),
         {3, 18},
         {1, 0, 0, 0, 0x43, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xAC, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built.command, c.expected.command);
        EXPECT_EQ(c.built.length, c.expected.length);
        EXPECT_EQ(c.payload, c.expected_payload);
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
