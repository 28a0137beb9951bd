// The display-mode gate: the program runs only while the goggles are in display mode NORMAL.
// The mode is read from three registers of the LT8668 display chip (I2C bus 1, slave 0x43)
// through the goggles' I2C transport device "/dev/remote_i2c", which takes the baseband's
// command record (BasebandCommand) with the same request, BB_IOCTL.
//
// Main thread, once at start-up, before any other thread exists. Nothing is allocated; the
// transport descriptor lives only inside one mode_gate call.
#pragma once

#include <cstdint>

// Display modes.
constexpr int32_t MODE_UNKNOWN = 0;
constexpr int32_t MODE_NORMAL = 1;
constexpr int32_t MODE_HDMI = 2;
constexpr int32_t MODE_AV = 3;

// Transport command words.
constexpr uint32_t I2C_CMD_SETUP = 1;
constexpr uint32_t I2C_CMD_WRITE = 2;
constexpr uint32_t I2C_CMD_WRITE_READ = 3;

// Payload lengths in bytes.
constexpr uint32_t I2C_SETUP_BYTES = 16;
constexpr uint32_t I2C_WRITE_BYTES = 14;
constexpr uint32_t I2C_WRITE_READ_BYTES = 18;
constexpr uint32_t I2C_READ_BYTE_AT = 17; // where the driver leaves the byte read

// The chip and its registers.
constexpr uint32_t LT8668_BUS = 1;
constexpr uint32_t LT8668_SLAVE = 0x43;
constexpr uint8_t LT8668_REG_BANK = 0xFF; // written LT8668_BANK_MODE before every reading
constexpr uint8_t LT8668_BANK_MODE = 0xE0;
constexpr uint8_t LT8668_REG_MODE = 0xB7; // 1 NORMAL, 2 HDMI or AV
constexpr uint8_t LT8668_REG_AD = 0xAD;   // with 0xAC, tells AV from HDMI
constexpr uint8_t LT8668_REG_AC = 0xAC;

// Asks the chip, at most three times with 600 ms between readings while the mode reads 0.
// Returns 1 when the mode equals required, 0 to refuse, after printing the refusal:
// "mode_gate: brak transportu i2c — ODMOWA" without the device, else the "ODMOWA:" line with
// both modes. Prints one "mode:" line per reading. Blocks up to 1.2 s.
int mode_gate(int32_t required);

// One reading: the bank write, then registers 0xB7, 0xAD and 0xAC (a failed read leaves 0),
// the "mode:" line with the three bytes, and the mode they give. Never fails.
int32_t mode_read(int fd);

// The display mode the three register bytes give; AD and AC count only when B7 is 2.
int32_t mode_from_registers(uint8_t b7, uint8_t ad, uint8_t ac);

// Opens "/dev/remote_i2c" O_RDWR | O_NONBLOCK: the descriptor, or -1 with errno set.
int remote_i2c_open();

// The three transfers; each is one BB_IOCTL. They return the ioctl's result (0 when the
// transfer worked), except i2c_write: 0 or -1.
int i2c_setup(int fd, uint32_t bus, uint32_t slave);
int i2c_write(int fd); // the one fixed write: bank register 0xFF <- 0xE0 on the chip
// Stores the byte read in *value only when the ioctl returns 0.
int i2c_write_read(int fd, uint8_t reg, uint8_t *value);

// Payloads: u32 words little-endian, as the driver reads them.
struct I2cSetupPayload {
    alignas(4) uint8_t bytes[I2C_SETUP_BYTES];
};
struct I2cWritePayload {
    alignas(4) uint8_t bytes[I2C_WRITE_BYTES];
};
struct I2cWriteReadPayload {
    alignas(4) uint8_t bytes[I2C_WRITE_READ_BYTES];
};

// { bus, 0, slave, 0 }
void i2c_build_setup(I2cSetupPayload &p, uint32_t bus, uint32_t slave);
// { bus 1, slave 0x43, 2 bytes } then 0xFF, 0xE0
void i2c_build_write(I2cWritePayload &p);
// { bus 1, slave 0x43, 1 byte written, 1 byte read } then reg and the byte read (0 here)
void i2c_build_write_read(I2cWriteReadPayload &p, uint8_t reg);
