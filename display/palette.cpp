/*
 * Expands a short list of colour stops into the full ramp at compile time, so nothing is left to
 * work out at run time.
 */
#include "display/palette.h"

#include <cstddef>

namespace {

struct Stop {
    int32_t index;
    uint32_t colour;
};

// The indices must rise strictly from 0 to 255: two equal ones would make den zero, and a gap at
// either end would leave entries at 0.
constexpr Stop STOPS[] = {
    {0, 0xFF000000},   {17, 0xFF050834},  {35, 0xFF0B1677},  {56, 0xFF1730C8},  {79, 0xFF4A38E8},
    {102, 0xFF8A28D8}, {125, 0xFFC81888}, {148, 0xFFE83040}, {171, 0xFFFF7A18}, {193, 0xFFFFBE20},
    {196, 0xFFFEC526}, {217, 0xFFF8F061}, {237, 0xFFFFF8D7}, {255, 0xFFFFFFFF},
};

constexpr int32_t channel(uint32_t colour, int32_t shift) {
    return static_cast<int32_t>((colour >> shift) & 0xFF);
}

// a + (b - a) * num / den, rounded to the nearest integer, halves away from zero.
constexpr int32_t lerp(int32_t a, int32_t b, int32_t num, int32_t den) {
    // From 0 to 5 over 17 steps, step 1 gives (10 + 17) / 34 = 0 and step 2 gives (20 + 17) / 34 =
    // 1.
    const int32_t q = (b - a) * num;
    return a + (2 * q + (q >= 0 ? den : -den)) / (2 * den);
}

constexpr std::array<uint32_t, PALETTE_SIZE> build() {
    std::array<uint32_t, PALETTE_SIZE> out{};
    for (std::size_t s = 0; s + 1 < std::size(STOPS); ++s) {
        const Stop a = STOPS[s];
        const Stop b = STOPS[s + 1];
        const int32_t den = b.index - a.index;
        // Neighbouring segments both write the stop they share, with the same value; the inclusive
        // end is what fills entry 255.
        for (int32_t i = a.index; i <= b.index; ++i) {
            uint32_t c = 0xFF000000u;
            for (int32_t shift = 0; shift <= 16; shift += 8) {
                const int32_t v =
                    lerp(channel(a.colour, shift), channel(b.colour, shift), i - a.index, den);
                c |= static_cast<uint32_t>(v) << shift;
            }
            out[static_cast<std::size_t>(i)] = c;
        }
    }
    return out;
}

} // namespace

constexpr std::array<uint32_t, PALETTE_SIZE> palette = build();

static_assert(palette[0] == 0xFF000000 && palette[148] == 0xFFE83040 && palette[255] == 0xFFFFFFFF);
