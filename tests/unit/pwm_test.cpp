/*
 * Checks the arithmetic and the decimal texts behind a PWM output. A frequency becomes a period
 * and a duty written as text, a ramp turns elapsed time into a frequency, and a formatter writes
 * unsigned numbers. Buffers are filled with 'x' beforehand, so missing terminators and unwanted
 * writes show.
 */
#include "hw/pwm.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// The period is whole nanoseconds rounded down, the duty half of it rounded down.
TEST(Pwm, FrequencyTexts) {
    // For 401 Hz, 1000000000 / 401 gives 2493765, and half of that rounds down to 1246882.
    struct Case {
        int32_t hz;
        const char *period;
        const char *duty;
    };
    const Case cases[] = {
        {400, "2500000", "1250000"},    {401, "2493765", "1246882"},   {950, "1052631", "526315"},
        {1499, "667111", "333555"},     {1500, "666666", "333333"},    {1700, "588235", "294117"},
        {1, "1000000000", "500000000"}, {3, "333333333", "166666666"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hz);
        PwmFreqTexts t;
        memset(&t, 'x', sizeof t);
        ASSERT_TRUE(pwm_freq_texts(c.hz, t));
        EXPECT_STREQ(t.period, c.period);
        EXPECT_STREQ(t.duty, c.duty);
    }
}

// 0 Hz is not a way to switch the output off, and no frequency is negative: nothing to write.
TEST(Pwm, NoTextsWithoutAFrequency) {
    for (const int32_t hz : {0, -1, -400, INT32_MIN}) {
        SCOPED_TRACE(hz);
        PwmFreqTexts t;
        memset(&t, 'x', sizeof t);
        EXPECT_FALSE(pwm_freq_texts(hz, t));
        // A refusal leaves the texts as they were.
        EXPECT_EQ(t.period[0], 'x');
        EXPECT_EQ(t.duty[0], 'x');
    }
}

// Rises from 400 to 1500 Hz over 3000 ms, rounded down: at 3 ms, 400 + 3 * 1100 / 3000 = 401.
// Later times stay at 1500.
TEST(Pwm, GestureRamp) {
    struct Case {
        uint32_t elapsed_ms;
        uint32_t hz;
    };
    const Case cases[] = {
        {0, 400},     {1, 400},     {2, 400},     {3, 401},      {1500, 950},        {2997, 1498},
        {2999, 1499}, {3000, 1500}, {3001, 1500}, {60000, 1500}, {UINT32_MAX, 1500},
    };
    for (const Case &c : cases) EXPECT_EQ(pwm_gesture_hz(c.elapsed_ms), c.hz) << c.elapsed_ms;
}

TEST(Pwm, DecimalTexts) {
    struct Case {
        uint32_t v;
        const char *text;
    };
    const Case cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {4294967295u, "4294967295"}};
    for (const Case &c : cases) {
        char buf[16];
        memset(buf, 'x', sizeof buf);
        // Returns the number of digits, without the terminator; the largest value needs 10 digits
        // and 11 bytes.
        EXPECT_EQ(pwm_format_u32(buf, c.v), strlen(c.text));
        EXPECT_STREQ(buf, c.text);
    }
}

} // namespace
