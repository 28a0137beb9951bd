// The goggles' buttons: a resistor ladder on one input of an ADC whose registers are mapped
// from physical memory through /dev/mem. One conversion per poll, decoded to a key code,
// debounced, reported as press and release events.
//
// Main thread only; no locks. keys_open is called once at start-up; keys_poll once per loop
// pass. Nothing is allocated after keys_open. A conversion makes no system call except one
// 9 ms sleep while a key is down (raw result 115 or more).
#pragma once

#include <cstdint>

// Key codes: 0..7 are the ladder's positions, 8 is no key. The system reacts to these four.
constexpr int32_t KEY_UP = 0;
constexpr int32_t KEY_DOWN = 1;
constexpr int32_t KEY_MIDDLE = 4;
constexpr int32_t KEY_PLAY = 6;
constexpr int32_t KEY_NONE = 8;

// Maps the ADC register page (4096 bytes at physical 0x60632000, shared, read/write) through
// /dev/mem opened O_RDWR | O_SYNC; the descriptor is closed again, the mapping stays for the
// life of the process. Returns 0, or -1 when the open or the mapping fails (the keys then stay
// dead: every conversion reads no key). Does not print.
int keys_open();

// One conversion and decode: a key code 0..7, KEY_NONE (also while the page is not mapped),
// or -1 when the ADC discarded the conversion. Blocks 9 ms when a key is down.
int32_t keys_read_code();

// One conversion, debounced. Returns 0 (no event; *held_ms untouched), code + 1 for a press
// (*held_ms := 0), or ~code for a release (*held_ms := ms from the press event to now, right
// across the wrap of the 32-bit millisecond clock). held_ms may be null.
int32_t keys_poll(int32_t *held_ms);

// ---- the parts of a poll ----------------------------------------------------------------------

// Byte offsets of the registers one conversion uses, from the page base.
constexpr uint32_t ADC_PAGE_PHYS = 0x60632000;
constexpr uint32_t ADC_PAGE_BYTES = 4096;
constexpr uint32_t ADC_REG_CTRL = 0x018;   // written 6; must still read 6 after the result
constexpr uint32_t ADC_REG_MODE = 0x038;   // kept at 6
constexpr uint32_t ADC_REG_TIMING = 0x040; // written 140
constexpr uint32_t ADC_REG_START = 0x800;  // written 6
constexpr uint32_t ADC_REG_DATA = 0x810;   // raw result; 1020 counts are 1800 mV

// A raw result at or above this means a key is down: the first result is then not yet
// settled, and a second one is read after ADC_SETTLE_US.
constexpr uint32_t ADC_SETTLE_RAW = 115;
constexpr uint32_t ADC_SETTLE_US = 9000;

// Millivolts of a raw result: raw * 1800 / 1020 in unsigned 32-bit arithmetic, truncated.
uint32_t keys_millivolts(uint32_t raw);

// The key code for a ladder voltage: the ladder entry whose band nominal - 100 <= mV <
// nominal + 100 holds, KEY_NONE outside 200..1900 mV and between the bands.
int32_t keys_code_for_mv(uint32_t mv);

// One conversion on a mapped register page (32-bit volatile accesses, register offsets above),
// sleeping through sleep_us for the settle time. Returns the key code, or -1 when the
// conversion was discarded.
int32_t keys_convert(volatile uint32_t *page, void (*sleep_us)(uint32_t us));

// Debounce state: a code is accepted on the third valid conversion in a row that yields it.
struct KeyPoll {
    int32_t candidate = KEY_NONE; // code of the latest valid conversion
    int32_t repeats = 0;          // further conversions agreeing with it, held at 2
    int32_t stable = KEY_NONE;    // last reported code; KEY_NONE: no key down
    int32_t press_ms = 0;         // clock at the last press event
};

// Feeds one keys_convert result (-1: discarded, changes nothing) and returns the event as
// keys_poll does. Reads clock_ms only when it reports an event.
int32_t keys_debounce(KeyPoll &poll, int32_t code, int32_t (*clock_ms)(), int32_t *held_ms);
