// The baseband's command channel: one ioctl per exchange on "/dev/baseband", passing a
// BasebandCommand that points to a 520-byte BasebandMessage. The driver reads the request from
// the buffer and leaves its reply in the same buffer before the call returns.
//
// Used by the sweep worker only (the display-mode gate reuses the record and BB_IOCTL on its
// own device). Nothing here allocates. baseband_request blocks for as long as the driver takes;
// everything else is pure and never blocks.
#pragma once

#include <cstdint>
#include <sys/ioctl.h>

// The ioctl argument. The driver is 32-bit and expects { u32, u32, 32-bit address } = 12 bytes.
// The address field is pointer-sized, so on a 64-bit build (the host, where the emulator
// stands in for the driver) the record is 16 bytes and BB_IOCTL encodes that size the way the
// kernel's _IOWR does; on the goggles both are exactly what the driver takes.
struct BasebandCommand {
    uint32_t command; // command word: BB_CMD_WORD on the baseband
    uint32_t length;  // bytes behind buffer
    void *buffer;
};

constexpr unsigned long BB_IOCTL = _IOWR('A', 0x10, BasebandCommand);
static_assert(sizeof(void *) != 4 || (sizeof(BasebandCommand) == 12 && BB_IOCTL == 0xc00c4110u),
              "the goggles' driver takes a 12-byte record with request 0xc00c4110");

constexpr uint32_t BB_CMD_WORD = 0x0604003c;
constexpr int32_t BB_MESSAGE_BYTES = 520;
constexpr uint16_t BB_MESSAGE_TAG = 316; // bytes 4..5 of every request

// Sub-commands (byte 8 of a request).
constexpr uint8_t BB_STATUS = 3;
constexpr uint8_t BB_TRIGGER = 5;
constexpr uint8_t BB_RESULT = 6;
constexpr uint8_t BB_LIVE_TABLE = 7;

// Body lengths; the message length in bytes 0..1 is 8 more.
constexpr int32_t BB_STATUS_BODY = 34;
constexpr int32_t BB_QUERY_BODY = 484; // BB_LIVE_TABLE and BB_RESULT
constexpr int32_t BB_TRIGGER_BODY = 164;

// A trigger message has room for this many frequencies.
constexpr int32_t BB_TRIGGER_MAX_POINTS = 40;

// Request and reply buffer; multi-byte fields are little-endian whatever the host.
struct BasebandMessage {
    alignas(4) uint8_t bytes[BB_MESSAGE_BYTES];
};

// Opens "/dev/baseband" with O_RDWR (flags exactly that, nothing more). Returns the
// descriptor, or -1 with errno set. The descriptor is meant to stay open for good.
int baseband_open();

// Rewrites the whole message as a request: all zero except body_length + 8 in bytes 0..1,
// BB_MESSAGE_TAG in bytes 4..5, code in byte 8 and, when count >= 1, count in byte 10 and
// values[i] as u32 at 12 + 4i. count is held to 0..BB_TRIGGER_MAX_POINTS so that a bad count
// can never write past the message; values may be null when count is 0.
void baseband_build_request(BasebandMessage &message, uint8_t code, const uint32_t *values,
                            int32_t count, int32_t body_length);

// One timed exchange: builds the request (as above), issues BB_IOCTL with
// { BB_CMD_WORD, 520, &message } and stores the time the ioctl took (now_us before and after)
// in duration_us. Returns the ioctl's result: 0 when the driver carried the exchange out, else
// its failure (normally -1) with errno as the ioctl left it. Never retries; the reply is left
// in message uninterpreted. Blocks for the length of the ioctl; worker thread.
int baseband_request(int fd, uint8_t code, const uint32_t *values, int32_t count,
                     int32_t body_length, BasebandMessage &message, int64_t &duration_us);

// Reply fields.
uint8_t baseband_reply_result(const BasebandMessage &m);           // byte 8; 0 = success
uint16_t baseband_reply_count(const BasebandMessage &m);           // bytes 10..11
uint8_t baseband_reply_state(const BasebandMessage &m);            // byte 19 (status reply)
uint16_t baseband_reply_rssi(const BasebandMessage &m);            // bytes 20..21 (status reply)
int32_t baseband_reply_level(const BasebandMessage &m, int32_t i); // 12 + 4i, i in 0..126
