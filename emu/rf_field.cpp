#include "emu/rf_field.h"

namespace emu {
namespace {

// 10·log10(1 + 10^(-d/10)) in tenths of a dB for d = 0..20 dB: what a weaker signal d dB
// below a stronger one adds to it.
const int32_t POWER_SUM_BUMP[] = {30, 25, 21, 18, 15, 12, 10, 8, 6, 5, 4,
                                  3,  3,  2,  2,  1,  1,  1,  1, 1, 0};

uint64_t splitmix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Uniform in [-span, span].
int32_t spread(uint64_t h, int32_t span) {
    if (span <= 0) return 0;
    return static_cast<int32_t>(h % static_cast<uint64_t>(2 * span + 1)) - span;
}

// Levels in tenths of a dBm, summed as powers.
int32_t power_sum(int32_t a, int32_t b) {
    const int32_t hi = a > b ? a : b;
    const int32_t d = (a > b ? a - b : b - a) / 10;
    return hi + (d < 20 ? POWER_SUM_BUMP[d] : 0);
}

constexpr int32_t FLOOR_TENTHS = -2000; // far below anything measurable
constexpr int32_t MAX_ATTEN = 900;

// How far below its centre level a transmitter reads at `offset` kHz from its centre, in
// tenths of a dB.
int32_t attenuation(const Transmitter &tx, int64_t offset, uint64_t ripple) {
    const int64_t half = tx.bandwidth_khz / 2 > 0 ? tx.bandwidth_khz / 2 : 1;
    int64_t a;
    if (tx.kind == TxKind::analog) {
        // FM video: a carrier peak that falls off across the channel, 12 dB down at its edge.
        a = offset <= half ? 120 * offset * offset / (half * half)
                           : 120 + 300 * (offset - half) / half;
    } else {
        // OFDM: a flat top with a little ripple and steep skirts.
        const int64_t shoulder = half * 8 / 10;
        if (offset <= shoulder)
            a = spread(ripple, 10);
        else if (offset <= half)
            a = 60 * (offset - shoulder) / (half - shoulder);
        else
            a = 60 + 400 * (offset - half) / half;
        if (a < 0) a = 0;
    }
    return a > MAX_ATTEN ? MAX_ATTEN : static_cast<int32_t>(a);
}

} // namespace

uint64_t rf_hash(uint64_t seed, uint64_t a, uint64_t b, uint64_t c) {
    return splitmix(splitmix(splitmix(splitmix(seed) ^ a) ^ b) ^ c);
}

bool rf_tx_on(const RfFieldSetup &field, int i, int64_t at_us, uint32_t sweep, int32_t point) {
    const Transmitter &tx = field.tx[i];
    if (at_us < tx.from_us || (tx.until_us >= 0 && at_us >= tx.until_us)) return false;
    if (tx.on_us > 0 && (at_us - tx.from_us) % (tx.on_us + tx.off_us) >= tx.on_us) return false;
    if (tx.duty_pct >= 100) return true;
    const uint64_t h = rf_hash(field.seed, 0x7478u + static_cast<uint64_t>(i), sweep,
                               static_cast<uint64_t>(point));
    return static_cast<int32_t>(h % 100) < tx.duty_pct;
}

int32_t rf_level_dbm(const RfFieldSetup &field, uint32_t freq_khz, int64_t at_us, uint32_t sweep,
                     int32_t point) {
    const uint64_t h = rf_hash(field.seed, 0x6e6fu, sweep, static_cast<uint64_t>(point));
    int32_t tenths = field.noise_dbm * 10 + spread(h, field.noise_jitter_db * 10);
    for (int i = 0; i < field.tx_count; ++i) {
        if (!rf_tx_on(field, i, at_us, sweep, point)) continue;
        const Transmitter &tx = field.tx[i];
        const int64_t offset = freq_khz > tx.freq_khz ? int64_t{freq_khz} - tx.freq_khz
                                                      : int64_t{tx.freq_khz} - freq_khz;
        const uint64_t ripple = rf_hash(field.seed, 0x7269u + static_cast<uint64_t>(i), sweep,
                                        static_cast<uint64_t>(point));
        const int32_t level = tx.level_dbm * 10 - attenuation(tx, offset, ripple);
        if (level > FLOOR_TENTHS) tenths = power_sum(tenths, level);
    }
    // Round to whole dBm, halves away from zero.
    int32_t dbm = tenths >= 0 ? (tenths + 5) / 10 : -((-tenths + 5) / 10);
    if (dbm < -150) dbm = -150;
    if (dbm > 20) dbm = 20;
    return dbm;
}

} // namespace emu
