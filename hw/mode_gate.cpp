/*
 * Reads the display chip's registers through an I2C transport device and lets the program go on
 * only if they give the required mode. mode_gate opens the device and calls mode_read, which
 * writes the bank register, fetches three bytes and hands them to mode_from_registers. The build
 * functions lay out each payload byte by byte, and transfer passes it to the driver in a command
 * record.
 */
#include "hw/mode_gate.h"

#include "app/say.h"
#include "radio/baseband.h"

#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int32_t GATE_READINGS = 3;
constexpr useconds_t GATE_RETRY_US = 600000;

// Writes the low byte first whatever the host's byte order: 0x43 becomes 43 00 00 00.
void put_u32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

int transfer(int fd, uint32_t command, uint8_t *payload, uint32_t length) {
    BasebandCommand cmd = {
        .command = command,
        .length = length,
        .buffer = payload,
    };
    return ioctl(fd, BB_IOCTL, &cmd);
}

} // namespace

void i2c_build_setup(I2cSetupPayload &p, uint32_t bus, uint32_t slave) {
    // The payload arrives uninitialized, and the words at offsets 4 and 12 are not written below.
    memset(p.bytes, 0, sizeof p.bytes);
    put_u32(p.bytes, bus);
    put_u32(p.bytes + 8, slave);
}

void i2c_build_write(I2cWritePayload &p) {
    put_u32(p.bytes, LT8668_BUS);
    put_u32(p.bytes + 4, LT8668_SLAVE);
    put_u32(p.bytes + 8, 2);
    p.bytes[12] = LT8668_REG_BANK;
    p.bytes[13] = LT8668_BANK_MODE;
}

void i2c_build_write_read(I2cWriteReadPayload &p, uint8_t reg) {
    put_u32(p.bytes, LT8668_BUS);
    put_u32(p.bytes + 4, LT8668_SLAVE);
    put_u32(p.bytes + 8, 1);
    put_u32(p.bytes + 12, 1);
    p.bytes[16] = reg;
    p.bytes[I2C_READ_BYTE_AT] = 0;
}

int remote_i2c_open() {
    return open("/dev/remote_i2c", O_RDWR | O_NONBLOCK);
}

int i2c_setup(int fd, uint32_t bus, uint32_t slave) {
    I2cSetupPayload p;
    i2c_build_setup(p, bus, slave);
    return transfer(fd, I2C_CMD_SETUP, p.bytes, I2C_SETUP_BYTES);
}

int i2c_write(int fd) {
    I2cWritePayload p;
    i2c_build_write(p);
    return transfer(fd, I2C_CMD_WRITE, p.bytes, I2C_WRITE_BYTES) == 0 ? 0 : -1;
}

int i2c_write_read(int fd, uint8_t reg, uint8_t *value) {
    I2cWriteReadPayload p;
    i2c_build_write_read(p, reg);
    const int rc = transfer(fd, I2C_CMD_WRITE_READ, p.bytes, I2C_WRITE_READ_BYTES);
    if (rc == 0) *value = p.bytes[I2C_READ_BYTE_AT];
    return rc;
}

int32_t mode_from_registers(uint8_t b7, uint8_t ad, uint8_t ac) {
    // Must come before the plain test for 2, or AV would be taken for HDMI: 2, 2, 1 gives AV,
    // while 2, 2, 0 gives HDMI.
    if (b7 == 2 && ad == 2 && ac == 1) return MODE_AV;
    if (b7 == 1) return MODE_NORMAL;
    if (b7 == 2) return MODE_HDMI;
    return MODE_UNKNOWN;
}

int32_t mode_read(int fd) {
    uint8_t b7 = 0;
    uint8_t ad = 0;
    uint8_t ac = 0;
    // Set-up and bank write are best effort: a failure shows as zeros in the reads.
    i2c_setup(fd, LT8668_BUS, LT8668_SLAVE);
    i2c_write(fd);
    // If this read fails, b7 stays 0, which gives MODE_UNKNOWN and so makes mode_gate ask again.
    i2c_write_read(fd, LT8668_REG_MODE, &b7);
    i2c_write_read(fd, LT8668_REG_AD, &ad);
    i2c_write_read(fd, LT8668_REG_AC, &ac);
    say("mode: LT8668 B7=0x%02x AD=0x%02x AC=0x%02x\n", b7, ad, ac);
    return mode_from_registers(b7, ad, ac);
}

int mode_gate(int32_t required) {
    const int fd = remote_i2c_open();
    if (fd < 0) {
        say("mode_gate: brak transportu i2c — ODMOWA\n");
        return 0;
    }
    // Only an unreadable mode is asked again: any other answer is the goggles' real mode.
    int32_t mode = mode_read(fd);
    // The first reading is already done, so the loop adds at most two, each after its pause.
    for (int32_t readings = 1; mode == MODE_UNKNOWN && readings < GATE_READINGS; ++readings) {
        usleep(GATE_RETRY_US);
        mode = mode_read(fd);
    }
    close(fd);
    // A mode still unknown after the last reading is compared like the others, so a caller that
    // requires NORMAL is refused.
    if (mode == required) return 1;
    say("ODMOWA: tryb gogli=%d, apka wymaga=%d (0=? 1=NORMAL 2=HDMI 3=AV)\n", mode, required);
    return 0;
}
