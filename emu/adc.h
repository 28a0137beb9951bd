// The goggles' button ADC as the program reaches it through "/dev/mem": one register page of
// 4096 bytes at physical address 0x60632000, mapped shared. Any other offset or size is refused
// (EPERM / EINVAL), and so is a private mapping, which would never see the converter; each
// refusal is logged.
//
// The page is a memfd that the emulator maps too. The program reads and writes the registers
// by plain memory access, which cannot be intercepted, so the model brings the page up to date
// on every turn of the scheduler (adc_tick): the program can only see a change after it has
// slept or waited, and that is exactly when the hardware's conversion would have finished.
// What the converter does on a turn, as far as memory shows it:
//   - it converts while the program has started it (0x800 low byte 6) with the channel set
//     up (0x038 low byte 6, sample time 0x040 = 140): the ladder voltage of the scenario's key
//     script at that moment, with a little deterministic noise, goes into 0x810 as counts
//     (1020 counts = 1800 mV, at most 1023); a page the program never set up reads 0;
//   - a good conversion leaves the low byte of 0x018 at 6 and sets its "done" bit 8; inside a
//     scenario discard window it clears 0x018, so a program that reads 0x018 after waiting
//     for a second result sees the conversion spoilt.
//
// The functions below are the model's DeviceModel entries; unit tests call them directly.
// No allocation; the emulator's own I/O uses raw system calls.
#pragma once

#include "emu/scenario.h"

#include <cstddef>
#include <cstdint>

namespace emu {

// Takes the scenario's key script and discard windows, starts its clock now, clears the
// register page and registers the model for DeviceId::mem and its turn hook.
void adc_init(const Scenario &scenario);

// Returns a descriptor onto the register page's memfd, or -errno.
int adc_open(const char *path, int flags);
// Checks a mapping request: 0, or -errno (logged either way).
int adc_mmap(int fd, size_t len, int prot, int flags, int64_t offset);
void adc_close(int fd);

// Brings the register page up to the current virtual time. Safe to call from two threads at
// once (one of them then skips).
void adc_tick();

// The emulator's own mapping of the register page, as 32-bit words; nullptr before the first
// open.
volatile uint32_t *adc_registers();

} // namespace emu
