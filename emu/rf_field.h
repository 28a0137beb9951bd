// The radio field the emulated baseband measures: a noise floor and transmitters (analog video
// carriers, wide digital links, bursty Wi-Fi-like interferers), each with its own on/off
// schedule. Levels are a pure function of the setup, the frequency, the time and the
// measurement's identity, so a run is reproducible from its seed. Integer arithmetic only:
// host and goggles builds must see the same levels.
#pragma once

#include "emu/scenario.h"

#include <cstdint>

namespace emu {

// The level in whole dBm, held to -150..20, that a measurement at `freq_khz` made at
// `at_us` (virtual µs since the start) reads. `sweep` and `point` name the measurement: the
// same pair always reads the same jitter and the same Wi-Fi bursts.
int32_t rf_level_dbm(const RfFieldSetup &field, uint32_t freq_khz, int64_t at_us, uint32_t sweep,
                     int32_t point);

// Whether a transmitter is on the air for that measurement.
bool rf_tx_on(const RfFieldSetup &field, int tx, int64_t at_us, uint32_t sweep, int32_t point);

// The deterministic mixer behind every random choice: a well-spread hash of its inputs.
uint64_t rf_hash(uint64_t seed, uint64_t a, uint64_t b, uint64_t c);

} // namespace emu
