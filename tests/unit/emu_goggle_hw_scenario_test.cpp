// The scenario lines that drive the goggles' buttons, display chip and PWM output: what a test
// author writes is what the devices do, and a mistake is refused with its line.
#include "emu/scenario.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

namespace {

// Turns scenario text into the Scenario record and checks its fields, without starting a device.
// Valid scripts go through this helper, which reports a refused line with the parser's message;
// scripts that must fail call scenario_parse directly, to see -1 and the error text. Times in the
// text, written in s or ms, end up as microseconds, and key presses become voltage steps sorted by
// time. Each parse begins from scenario_default(), so whatever a script leaves out keeps its
// healthy value.
emu::Scenario parse(const std::string &text) {
    emu::Scenario s = emu::scenario_default();
    char err[256] = "";
    EXPECT_EQ(emu::scenario_parse(text.c_str(), s, err, sizeof err), 0) << err;
    return s;
}

TEST(GoggleScenario, HealthyGogglesByDefault) {
    const emu::Scenario s = parse("");
    for (emu::DeviceId d : {emu::DeviceId::mem, emu::DeviceId::remote_i2c, emu::DeviceId::pwm})
        EXPECT_TRUE(s.devices[static_cast<int>(d)].present);
    EXPECT_EQ(s.adc.step_count, 0); // no key pressed
    // The default already holds one mode; a display_mode line without a time replaces it and does
    // not add a second.
    ASSERT_EQ(s.i2c.mode_count, 1);
    EXPECT_EQ(s.i2c.modes[0].b7, 1); // NORMAL
    EXPECT_EQ(s.pwm.export_state, emu::PwmExport::fresh);
}

// Each key pulls the ladder to its own voltage; a release lets it fall to 0 mV.
TEST(GoggleScenario, KeyScriptBecomesLadderVoltagesInTimeOrder) {
    // The lines are out of order on purpose: the hold at 1s is written after the press at 5s and
    // must still come first.
    const emu::Scenario s = parse("at 5s key press UP\n"
                                  "at 1s key hold PLAY 3.2s\n"
                                  "at 6s key release UP\n"
                                  "at 7s key press MIDDLE\n"
                                  "at 7500ms key release\n"
                                  "at 8s key press DOWN\n"
                                  "at 9s key press 3\n"
                                  "at 10s adc level 299\n");
    // Eight lines give nine steps, because a hold is a press and a release: PLAY at 1 s for 3.2 s
    // is 400 mV at 1000000 and 0 mV at 4200000. A digit names a key by its code, so "key press 3"
    // has code 3. A release has code 8, one past the highest key, and a bare voltage has -1, as no
    // key stands behind it.
    const struct {
        int64_t at_us;
        int32_t mv;
        int32_t code;
    } want[] = {{1000000, 400, 6},  {4200000, 0, 8},    {5000000, 800, 0},
                {6000000, 0, 8},    {7000000, 1400, 4}, {7500000, 0, 8},
                {8000000, 1600, 1}, {9000000, 1200, 3}, {10000000, 299, -1}};
    ASSERT_EQ(s.adc.step_count, 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(s.adc.steps[i].at_us, want[i].at_us) << i;
        EXPECT_EQ(s.adc.steps[i].mv, want[i].mv) << i;
        EXPECT_EQ(s.adc.steps[i].code, want[i].code) << i;
    }
}

TEST(GoggleScenario, KnobsAndFaults) {
    // Lines with and without "at T" are mixed here: a setting without a time holds from the start,
    // while a timed one adds an entry to its device's list.
    const emu::Scenario s = parse("adc noise 0\n"
                                  "at 2s adc discard for 500ms\n"
                                  "display_mode AV\n"
                                  "at 700ms display_mode regs 0x02 2 0x01\n"
                                  "at 1s display_mode HDMI\n"
                                  "at 0 i2c fail read EIO times 2\n"
                                  "at 1s i2c fail any ETIMEDOUT for 100ms\n"
                                  "pwm export fail ENODEV\n");
    EXPECT_EQ(s.adc.noise_counts, 0);
    ASSERT_EQ(s.adc.discard_count, 1);
    EXPECT_EQ(s.adc.discards[0].from_us, 2000000);
    // The end is stored as a point in time and not as a length: 2 s + 500 ms.
    EXPECT_EQ(s.adc.discards[0].until_us, 2500000);
    // The start's mode is replaced, later ones follow in time order.
    ASSERT_EQ(s.i2c.mode_count, 3);
    EXPECT_EQ(s.i2c.modes[0].at_us, 0);
    EXPECT_EQ(s.i2c.modes[0].b7, 2);
    EXPECT_EQ(s.i2c.modes[0].ad, 2);
    EXPECT_EQ(s.i2c.modes[0].ac, 1);
    EXPECT_EQ(s.i2c.modes[1].at_us, 700000);
    // HDMI and AV share this first value, so the next check, 0 where AV has 2, is what tells them
    // apart.
    EXPECT_EQ(s.i2c.modes[2].b7, 2);
    EXPECT_EQ(s.i2c.modes[2].ad, 0);
    ASSERT_EQ(s.i2c.fault_count, 2);
    EXPECT_EQ(s.i2c.faults[0].kind, emu::I2cFaultKind::read);
    EXPECT_EQ(s.i2c.faults[0].err, EIO);
    // A fault can be limited by a count or by a window; the first uses "times 2", the second ends
    // at 1 s + 100 ms = 1100000.
    EXPECT_EQ(s.i2c.faults[0].times, 2);
    EXPECT_EQ(s.i2c.faults[1].kind, emu::I2cFaultKind::any);
    EXPECT_EQ(s.i2c.faults[1].until_us, 1100000);
    EXPECT_EQ(s.pwm.export_state, emu::PwmExport::fail);
    EXPECT_EQ(s.pwm.export_errno, ENODEV);
    // The export line sets a single state, so "busy" needs a script of its own beside the "fail"
    // above.
    EXPECT_EQ(parse("pwm export busy\n").pwm.export_state, emu::PwmExport::busy);
    EXPECT_EQ(parse("display_mode unknown\n").i2c.modes[0].b7, 0);
}

TEST(GoggleScenario, RefusesMistakesWithTheirLine) {
    // A null error means that only the start of the message is checked, for mistakes that share a
    // form with a neighbour. The numbers sit just outside their ranges: key 8 of 0..7, 2001 of
    // 0..2000 mV, 256 for a byte, and a count or hold time of 0. Names are matched by case, so
    // "normal" is refused.
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"at 1s key press LEFT\n", "line 1: expected 'key press KEY', 'key release [KEY]' or "
                                   "'key hold KEY T' (KEY: UP, DOWN, MIDDLE, PLAY or 0..7; at "
                                   "most 20000 steps)"},
        {"at 1s key press 8\n", nullptr},
        {"at 1s key hold PLAY\n", nullptr},
        {"at 1s key hold PLAY 0\n", nullptr},
        {"at 1s key tap UP\n", nullptr},
        {"at 1s adc level 2001\n", "line 1: expected 'adc level MV' (0..2000)"},
        {"at 1s adc discard times 3\n", "line 1: expected 'adc level MV' or 'adc discard [for T]'"},
        {"adc noise -1\n", "line 1: expected 'adc noise COUNTS'"},
        {"display_mode VGA\n", "line 1: expected 'display_mode NORMAL|HDMI|AV|unknown' or "
                               "'display_mode regs B7 AD AC'"},
        {"display_mode regs 1 2\n", nullptr},
        {"display_mode regs 1 2 256\n", nullptr},
        {"at 1s display_mode normal\n", "line 1: bad display mode change"},
        {"at 1s i2c fail read\n",
         "line 1: expected 'i2c fail setup|write|read|any ERRNO [for T] [times K]'"},
        {"at 1s i2c fail bus EIO\n", nullptr},
        {"at 1s i2c fail read EIO times 0\n", nullptr},
        {"pwm export maybe\n", "line 1: expected 'pwm export busy' or 'pwm export fail ERRNO'"},
        {"pwm export fail EWHAT\n", nullptr},
        {"at 1s pwm fail duty EIO\n",
         "line 1: expected 'at T pwm fail period|duty_cycle|enable|any ERRNO [times K]'"},
        {"at 1s pwm fail enable EWHAT\n", nullptr},
        {"at 1s pwm fail enable EIO times 0\n", nullptr},
        {"at 1s pwm fail enable EIO for 1s\n", nullptr},
    };
    for (const auto &c : cases) {
        // Record and message buffer are new for each case, so a text left by the case before
        // cannot pass for this one's.
        emu::Scenario s = emu::scenario_default();
        char err[256] = "";
        EXPECT_EQ(emu::scenario_parse(c.text, s, err, sizeof err), -1) << c.text;
        if (c.error) {
            EXPECT_STREQ(err, c.error) << c.text;
        } else {
            // rfind with position 0 can match at the very start only, which makes it a test for a
            // prefix. Both wordings are allowed because a form error says "expected" and a bad
            // value may say "bad".
            EXPECT_EQ(std::string(err).rfind("line 1: expected", 0) == 0 ||
                          std::string(err).rfind("line 1: bad", 0) == 0,
                      true)
                << c.text << ": " << err;
        }
    }
}

// Room for a day of key presses, one every 10 s (a hold is two steps), and not one more.
TEST(GoggleScenario, KeyScriptHasARoomLimit) {
    // The script is 10000 holds of two steps, which fills the 20000 places exactly.
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += "at " + std::to_string(i * 10) + "s key hold UP 100ms\n";
    const emu::Scenario day = parse(text);
    EXPECT_EQ(day.adc.step_count, 20000);
    // The last hold starts at 9999 * 10 s = 99990 s and is released 100 ms later. In microseconds
    // that no longer fits 32 bits, so the step times have to be 64-bit.
    EXPECT_EQ(day.adc.steps[19999].at_us, 99990100000LL);
    text += "at 100000s key press UP\n";
    // parse() would report the refusal as a test failure, so the parser is called directly.
    emu::Scenario s = emu::scenario_default();
    char err[256] = "";
    EXPECT_EQ(emu::scenario_parse(text.c_str(), s, err, sizeof err), -1);
    EXPECT_EQ(std::string(err).rfind("line 10001: ", 0), 0u) << err;
}

TEST(GoggleScenario, PwmWriteFaults) {
    // A line may name one file or "any". Without "times" the count is -1, which a real count
    // cannot be, since 0 and less are refused. The word duty_cycle in the text becomes
    // PWM_FILE_DUTY.
    const emu::Scenario s = parse("at 1s pwm fail enable EIO times 1\n"
                                  "at 2s pwm fail any ENODEV\n"
                                  "at 3s pwm fail duty_cycle EBUSY times 2\n");
    ASSERT_EQ(s.pwm.fault_count, 3);
    EXPECT_EQ(s.pwm.faults[0].from_us, 1000000);
    EXPECT_EQ(s.pwm.faults[0].file, emu::PWM_FILE_ENABLE);
    EXPECT_EQ(s.pwm.faults[0].err, EIO);
    EXPECT_EQ(s.pwm.faults[0].times, 1);
    EXPECT_EQ(s.pwm.faults[1].file, emu::PWM_FILE_ANY);
    EXPECT_EQ(s.pwm.faults[1].times, -1);
    EXPECT_EQ(s.pwm.faults[2].file, emu::PWM_FILE_DUTY);
    EXPECT_EQ(s.pwm.faults[2].times, 2);
}

} // namespace
