/*
 * Follows a key from a raw ADC count to a press or release event. The conversion tables come
 * first: counts to millivolts, then millivolts to a key code, where 8 means no key. A whole
 * conversion then runs on a register page held in ordinary memory, with a fake sleep standing in
 * for the ADC's settling. The debounce tests feed sequences of codes and times to a KeyPoll, which
 * carries the state from one reading to the next. The last test goes through the public calls in a
 * process that has no ADC page.
 */
#include "hw/keys.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The bands are half open: the lower bound belongs to the band and the upper bound to the next
// one, so 499 mV gives 6 and 500 mV gives 7. Codes do not rise with the voltage. Below 300 mV and
// from 1900 mV up the answer is 8.
TEST(Keys, LadderVoltageToCode) {
    struct Case {
        uint32_t mv;
        int32_t code;
    };
    const Case cases[] = {
        {0, 8},    {199, 8},  {200, 8},  {250, 8},  {299, 8},  {300, 6},     {400, 6},
        {499, 6},  {500, 7},  {699, 7},  {700, 0},  {899, 0},  {900, 2},     {1099, 2},
        {1100, 3}, {1299, 3}, {1300, 4}, {1499, 4}, {1500, 1}, {1699, 1},    {1700, 5},
        {1800, 5}, {1899, 5}, {1900, 8}, {1901, 8}, {3000, 8}, {4210750, 8}, {UINT32_MAX, 8},
    };
    for (const Case &c : cases) EXPECT_EQ(keys_code_for_mv(c.mv), c.code) << c.mv << " mV";
}

// The table fits raw * 1800 / 1020 with the fraction dropped: 115 * 1800 = 207000, and 207000 /
// 1020 = 202.9, which gives 202.
TEST(Keys, RawCountsToMillivolts) {
    struct Case {
        uint32_t raw;
        uint32_t mv;
    };
    const Case cases[] = {
        {0, 0},       {114, 201},
        {115, 202},   {227, 400},
        {1020, 1800}, {1023, 1805},
        {4095, 7226}, {UINT32_MAX, 4210750}, // the product wraps in 32 bits before the division
    };
    for (const Case &c : cases) EXPECT_EQ(keys_millivolts(c.raw), c.mv) << "raw " << c.raw;
}

// ---- one conversion on a register page in memory ---------------------------------------------

// Word indexes of the registers.
constexpr int CTRL = 0x018 / 4;
constexpr int MODE = 0x038 / 4;
constexpr int TIMING = 0x040 / 4;
constexpr int START = 0x800 / 4;
constexpr int DATA = 0x810 / 4;

// The page, and what the ADC does while the converter sleeps: a settled result and, for a
// spoilt conversion, a control register that no longer reads 6.
struct FakeAdc {
    uint32_t page[1024];
    uint32_t settled_raw;
    uint32_t ctrl_after_sleep;
    std::vector<uint32_t> sleeps;
};
// The sleep callback gets nothing but a duration, so it finds the page through this pointer. A
// test must set it before calling keys_convert.
FakeAdc *adc;

// Changes the registers during the sleep, so that a value read before it differs from one read
// after it.
void adc_sleep(uint32_t us) {
    adc->sleeps.push_back(us);
    adc->page[DATA] = adc->settled_raw;
    adc->page[CTRL] = adc->ctrl_after_sleep;
}

// A first reading of 114 (201 mV) or less returns 8 without sleeping. From 115 up the code comes
// from the second reading: 567 counts are 1000 mV, hence code 2. After the sleep the low byte of
// the control register must still be 6, otherwise the conversion is discarded as -1.
TEST(Keys, OneConversion) {
    struct Case {
        const char *name;
        uint32_t raw;
        uint32_t settled_raw;
        uint32_t ctrl_after_sleep;
        int32_t code;
        bool sleeps;
    };
    const Case cases[] = {
        {"114 is taken at once", 114, 567, 6, 8, false},
        {"115 is read again after the sleep", 115, 567, 6, 2, true},
        {"the second read replaces the first", 567, 0, 6, 8, true},
        {"PLAY", 227, 227, 6, 6, true},
        {"1020 counts", 1020, 1020, 6, 5, true},
        {"1023 counts", 1023, 1023, 6, 5, true},
        {"idle ladder", 0, 567, 6, 8, false},
        {"spoilt while settling", 567, 567, 0, -1, true},
        {"only the low byte of the control counts", 567, 567, 0x106, 2, true},
        {"a high byte of 6 does not make it good", 567, 567, 0x600, -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdc fake = {};
        fake.page[DATA] = c.raw;
        fake.settled_raw = c.settled_raw;
        fake.ctrl_after_sleep = c.ctrl_after_sleep;
        adc = &fake;
        EXPECT_EQ(keys_convert(fake.page, adc_sleep), c.code);
        // One sleep of 9000 us, or none; a repeated sleep would fail here too.
        EXPECT_EQ(fake.sleeps, c.sleeps ? std::vector<uint32_t>{9000} : std::vector<uint32_t>{});
        // The set-up writes of every conversion.
        EXPECT_EQ(fake.page[START], 6u);
        EXPECT_EQ(fake.page[TIMING], 140u);
    }
}

TEST(Keys, ModeRegisterIsWrittenOnlyWhenItsLowByteIsNot6) {
    struct Case {
        uint32_t before;
        uint32_t after;
    };
    // The low byte decides, but the whole word is written: 0x206 stays as it is, while 0x600 has a
    // low byte of 0 and becomes 6.
    const Case cases[] = {{0, 6}, {6, 6}, {0x206, 0x206}, {7, 6}, {0x600, 6}};
    for (const Case &c : cases) {
        FakeAdc fake = {};
        fake.page[MODE] = c.before;
        // The data register stays 0, so there is no sleep and adc_sleep cannot overwrite the
        // control register before it is checked.
        fake.page[CTRL] = 0x55; // the conversion itself starts it at 6
        adc = &fake;
        EXPECT_EQ(keys_convert(fake.page, adc_sleep), 8);
        EXPECT_EQ(fake.page[MODE], c.after) << std::hex << c.before;
        EXPECT_EQ(fake.page[CTRL], 6u);
    }
}

// ---- debounce ----------------------------------------------------------------------------------

int32_t clock_value;
int clock_reads;
int32_t fake_clock() {
    ++clock_reads;
    return clock_value;
}

// A value that no step expects as a held time, so a store made without an event shows up.
constexpr int32_t UNTOUCHED = 12345;

// One reading and its expected outcome. An event is the key code plus one, negated for a release:
// code 6 gives 7 when pressed and -7 when released.
struct Step {
    int32_t code; // what the conversion gave; -1 discarded
    int32_t at_ms;
    int32_t event;
    int32_t held; // UNTOUCHED when the event is 0
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Step.
void PrintTo(const Step &s, std::ostream *os) {
    *os << "code " << s.code << " at " << s.at_ms;
}

// Three equal readings in a row make a code stable, and the event comes with the third. A -1
// neither adds to the count nor restarts it. Held time runs from the press event to the release
// event, not from the first sightings: pressed at 1040 and released at 1540 gives 500. Across the
// wrap, INT32_MAX - 99 to INT32_MIN + 100 is 99 + 1 + 100 = 200.
TEST(Keys, DebounceSequences) {
    const int32_t U = UNTOUCHED;
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"two sightings make no event", {{6, 0, 0, U}, {6, 20, 0, U}, {8, 40, 0, U}}},
        {"PLAY held: one press, then nothing",
         {{6, 0, 0, U},
          {6, 20, 0, U},
          {6, 40, 7, 0},
          {6, 60, 0, U},
          {6, 80, 0, U},
          {6, 100, 0, U}}},
        {"release after three no-key readings",
         {{6, 1000, 0, U},
          {6, 1020, 0, U},
          {6, 1040, 7, 0},
          {6, 1060, 0, U},
          {8, 1500, 0, U},
          {8, 1520, 0, U},
          {8, 1540, -7, 500}}},
        {"UP straight to DOWN: no release of UP",
         {{0, 0, 0, U},
          {0, 20, 0, U},
          {0, 40, 1, 0},
          {1, 60, 0, U},
          {1, 80, 0, U},
          {1, 100, 2, 0},
          {8, 400, 0, U},
          {8, 420, 0, U},
          {8, 440, -2, 340}}},
        {"a discarded conversion changes nothing",
         {{4, 0, 0, U}, {4, 20, 0, U}, {-1, 40, 0, U}, {-1, 60, 0, U}, {4, 80, 5, 0}}},
        {"discarded right after a new code",
         {{4, 0, 0, U}, {-1, 20, 0, U}, {4, 40, 0, U}, {4, 60, 5, 0}}},
        {"an interruption starts the count again",
         {{6, 0, 0, U},
          {6, 20, 0, U},
          {8, 40, 0, U},
          {6, 60, 0, U},
          {6, 80, 0, U},
          {6, 100, 7, 0}}},
        {"a blip during a hold is no release",
         {{0, 0, 0, U},
          {0, 20, 0, U},
          {0, 40, 1, 0},
          {8, 60, 0, U},
          {8, 80, 0, U},
          {0, 100, 0, U},
          {0, 120, 0, U},
          {0, 140, 0, U}}},
        {"held time across the clock wrap",
         {{1, INT32_MAX - 139, 0, U},
          {1, INT32_MAX - 119, 0, U},
          {1, INT32_MAX - 99, 2, 0},
          {8, INT32_MIN + 60, 0, U},
          {8, INT32_MIN + 80, 0, U},
          {8, INT32_MIN + 100, -2, 200}}},
        {"no key at start is no event", {{8, 0, 0, U}, {8, 20, 0, U}, {8, 40, 0, U}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KeyPoll poll;
        // Needs its own state: feeding one KeyPoll twice per step would count each reading double.
        KeyPoll poll_without_held;
        for (const Step &s : c.steps) {
            SCOPED_TRACE(testing::PrintToString(s));
            clock_value = s.at_ms;
            clock_reads = 0;
            int32_t held = UNTOUCHED;
            EXPECT_EQ(keys_debounce(poll, s.code, fake_clock, &held), s.event);
            EXPECT_EQ(held, s.held);
            // The clock is read once for an event and not at all otherwise. The check stands
            // before the second call, which reads the same clock.
            EXPECT_EQ(clock_reads, s.event != 0 ? 1 : 0);
            // Without a place for the held time the events are the same.
            EXPECT_EQ(keys_debounce(poll_without_held, s.code, fake_clock, nullptr), s.event);
        }
    }
}

TEST(Keys, DiscardedConversionLeavesTheStateAlone) {
    // The candidate differs from the stable code, as in the middle of a key change, so a reset of
    // either field would be noticed.
    KeyPoll poll;
    poll.candidate = 0;
    poll.repeats = 2;
    poll.stable = 6;
    poll.press_ms = 777;
    EXPECT_EQ(keys_debounce(poll, -1, fake_clock, nullptr), 0);
    EXPECT_EQ(poll.candidate, 0);
    EXPECT_EQ(poll.repeats, 2);
    EXPECT_EQ(poll.stable, 6);
    EXPECT_EQ(poll.press_ms, 777);
}

// Ten passes are more than the three readings that debouncing needs, so a false key code would
// have time to become an event.
TEST(Keys, WithoutTheAdcNoKeyIsEverSeen) {
    // This process never maps the page.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(keys_read_code(), 8);
        int32_t held = UNTOUCHED;
        EXPECT_EQ(keys_poll(&held), 0);
        EXPECT_EQ(held, UNTOUCHED);
    }
}

} // namespace
