// The display-mode gate under the real program: it reads the LT8668 over the emulated I2C
// transport, goes on only in NORMAL mode, retries an unrecognised mode twice after 600 ms, and
// otherwise refuses with status 2 before touching the framebuffer, the keys, the PWM output or
// the baseband.
#include "goggles_log.h"

#include <gtest/gtest.h>

namespace {

// One scripted run and what the gate must do in it. The cases fill the fields by position, so
// their order here matters. `passes` selects which half of the test body applies: the program
// going on, or the refusal.
struct GateCase {
    const char *name;
    const char *scenario;
    // Compared exactly, which virtual time allows: a retry is due at 600000 and the next at
    // 1200000. Left empty when no reading takes place, and the exit is then expected at time 0.
    std::vector<int64_t> reading_times; // of the "mode:" lines, µs
    std::vector<std::string> lines;     // the gate's lines on standard error
    bool passes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const GateCase &c, std::ostream *os) {
    *os << c.name;
}

const std::string NORMAL_LINE = "mode: LT8668 B7=0x01 AD=0x00 AC=0x00";
const std::string UNKNOWN_LINE = "mode: LT8668 B7=0x00 AD=0x00 AC=0x00";

// `mode` is what the gate made of the three registers: 2, 3, or 0 when it recognised nothing. The
// text is compared whole, so it has to match the program's line byte for byte.
std::string refusal(int mode) {
    return "ODMOWA: tryb gogli=" + std::to_string(mode) +
           ", apka wymaga=1 (0=? 1=NORMAL 2=HDMI 3=AV)";
}

class Gate : public testing::TestWithParam<GateCase> {};

TEST_P(Gate, ReadsDecidesAndRefusesBeforeAnythingElse) {
    const GateCase &c = GetParam();
    // The 3 s outlast the last possible reading at 1.2 s, so a run that passes reaches the
    // scenario's end and a refused one exits well before it.
    const emu::RunResult r = goggles::run(std::string("duration 3s\n") + c.scenario);
    std::vector<std::string> lines;
    std::vector<int64_t> times;
    for (const emu::Event &e : r.of("stderr")) {
        // "mode" without the colon also catches the "mode_gate: " line of a missing transport. The
        // next check, with the colon, takes the time of real readings only, so that case yields
        // one line and no times.
        if (e.text.rfind("mode", 0) == 0 || e.text.rfind("ODMOWA", 0) == 0) lines.push_back(e.text);
        if (e.text.rfind("mode: ", 0) == 0) times.push_back(e.t_us);
    }
    EXPECT_EQ(lines, c.lines) << r.describe();
    EXPECT_EQ(times, c.reading_times) << r.describe();
    const std::vector<std::string> opened = goggles::opened_paths(r);
    if (c.passes) {
        EXPECT_TRUE(r.scenario_ended) << r.describe();
        ASSERT_GE(r.stderr_lines.size(), lines.size() + 1);
        // The gate's lines come first on standard error, so the index just past them is the
        // program's next line: 1 after a single reading, 2 after one retry. The size check above
        // keeps the index in range.
        EXPECT_EQ(r.stderr_lines[lines.size()], "list: 22 points 5640-6060 MHz");
        return;
    }
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 2);
    // Ends as soon as the last reading is refused.
    const int64_t end = c.reading_times.empty() ? 0 : c.reading_times.back();
    // Equal to the microsecond: after a third unrecognised reading the exit is at 1200000, with no
    // further 600 ms wait, and an HDMI or AV reading at 0 ends the run at 0.
    EXPECT_EQ(r.of("exit").back().t_us, end);
    EXPECT_EQ(r.of("exit").back().text, "2 (main returned)");
    // Nothing but the transport was touched: no framebuffer, ADC, PWM or baseband, no thread.
    for (const std::string &p : opened) EXPECT_EQ(p, "/dev/remote_i2c") << r.describe();
    // PWM writes are logged as "write" events, so an empty list also shows that the output was not
    // even prepared.
    EXPECT_TRUE(r.of("write").empty()) << r.describe();
    EXPECT_TRUE(r.of("thread").empty()) << r.describe();
    // Both counts being equal means the program printed nothing besides the gate's own lines.
    EXPECT_EQ(r.stderr_lines.size(), lines.size()) << r.describe();
}

// The `regs` values are B7, AD and AC in that order. B7=1 passes whatever the others hold; B7=2 is
// AV with AD=2 and AC=1, and HDMI with AC=0. Both are final, so a later switch to NORMAL no longer
// helps. Any other B7 counts as mode 0 and is read again, as does a failed read, which shows as
// 0x00.
INSTANTIATE_TEST_SUITE_P(
    Modes, Gate,
    testing::Values(
        GateCase{"normal", "", {0}, {NORMAL_LINE}, true},
        GateCase{"normal_whatever_ad_and_ac",
                 "display_mode regs 1 2 1\n",
                 {0},
                 {"mode: LT8668 B7=0x01 AD=0x02 AC=0x01"},
                 true},
        GateCase{"hdmi",
                 "display_mode HDMI\n",
                 {0},
                 {"mode: LT8668 B7=0x02 AD=0x00 AC=0x00", refusal(2)},
                 false},
        GateCase{"hdmi_with_only_ad_of_av",
                 "display_mode regs 2 2 0\n",
                 {0},
                 {"mode: LT8668 B7=0x02 AD=0x02 AC=0x00", refusal(2)},
                 false},
        GateCase{"av",
                 "display_mode AV\n",
                 {0},
                 {"mode: LT8668 B7=0x02 AD=0x02 AC=0x01", refusal(3)},
                 false},
        GateCase{"unrecognised_three_times",
                 "display_mode unknown\n",
                 {0, 600000, 1200000},
                 {UNKNOWN_LINE, UNKNOWN_LINE, UNKNOWN_LINE, refusal(0)},
                 false},
        GateCase{"b7_of_3_is_unrecognised",
                 "display_mode regs 3 0 0\n",
                 {0, 600000, 1200000},
                 {"mode: LT8668 B7=0x03 AD=0x00 AC=0x00", "mode: LT8668 B7=0x03 AD=0x00 AC=0x00",
                  "mode: LT8668 B7=0x03 AD=0x00 AC=0x00", refusal(0)},
                 false},
        GateCase{"unrecognised_then_normal",
                 "display_mode unknown\nat 300ms display_mode NORMAL\n",
                 {0, 600000},
                 {UNKNOWN_LINE, NORMAL_LINE},
                 true},
        GateCase{"unrecognised_then_av_stops_retrying",
                 "display_mode unknown\nat 300ms display_mode AV\nat 900ms display_mode NORMAL\n",
                 {0, 600000},
                 {UNKNOWN_LINE, "mode: LT8668 B7=0x02 AD=0x02 AC=0x01", refusal(3)},
                 false},
        GateCase{"every_transfer_failing",
                 "at 0 i2c fail any EIO\n",
                 {0, 600000, 1200000},
                 {UNKNOWN_LINE, UNKNOWN_LINE, UNKNOWN_LINE, refusal(0)},
                 false},
        // Setup and the bank write are not looked at; the reads alone decide.
        GateCase{"setup_and_write_failing",
                 "at 0 i2c fail setup EIO\nat 0 i2c fail write EIO\n"
                 "display_mode regs 1 0 0\n",
                 {0, 600000, 1200000},
                 {"mode: LT8668 B7=0x12 AD=0x08 AC=0x09", "mode: LT8668 B7=0x12 AD=0x08 AC=0x09",
                  "mode: LT8668 B7=0x12 AD=0x08 AC=0x09", refusal(0)},
                 false},
        GateCase{"one_failed_read_of_b7",
                 "at 0 i2c fail read ETIMEDOUT times 1\n",
                 {0, 600000},
                 {UNKNOWN_LINE, NORMAL_LINE},
                 true},
        GateCase{"no_transport",
                 "device remote_i2c absent\n",
                 {},
                 {"mode_gate: brak transportu i2c \xe2\x80\x94 ODMOWA"},
                 false}),
    [](const testing::TestParamInfo<GateCase> &info) { return std::string(info.param.name); });

// The transfers of one reading, exactly as the transport saw them.
TEST(ModeGate, OneReadingIsFiveTransfers) {
    // The default display mode is NORMAL, so the first reading decides and the log holds exactly
    // one reading's transfers.
    const emu::RunResult r = goggles::run("duration 1s\n");
    std::vector<std::string> transfers;
    for (const emu::Event &e : r.of("ioctl")) {
        // The descriptor number may differ between runs, so it is cut out: in "remote_i2c fd 5
        // SETUP ..." `fd` is 10, the number starts at 14, and the text kept starts after the space
        // that follows it.
        const size_t fd = e.text.find(" fd ");
        if (e.text.rfind("remote_i2c ", 0) == 0)
            transfers.push_back(e.text.substr(e.text.find(' ', fd + 4) + 1));
    }
    // The order is part of the check: the bank write has to precede the three reads, which
    // otherwise return other values, as the setup_and_write_failing case shows.
    EXPECT_EQ(transfers, (std::vector<std::string>{
                             "SETUP bus 1 slave 0x43 -> 0",
                             "WRITE bus 1 slave 0x43 count 2 bytes ff e0 -> 0 bank 0xe0",
                             "WRITE_READ bus 1 slave 0x43 write 1 read 1 reg 0xb7 -> 0 bytes 01",
                             "WRITE_READ bus 1 slave 0x43 write 1 read 1 reg 0xad -> 0 bytes 00",
                             "WRITE_READ bus 1 slave 0x43 write 1 read 1 reg 0xac -> 0 bytes 00"}))
        << r.describe();
    // Opened read-write and non-blocking, and closed before the program goes on.
    const std::vector<emu::Event> opens = r.of("open");
    ASSERT_FALSE(opens.empty());
    // 0x802 is O_RDWR (0x2) with O_NONBLOCK (0x800). Only the start of the text is compared, which
    // leaves the descriptor number open.
    EXPECT_EQ(opens[0].text.rfind("/dev/remote_i2c flags 0x802 -> fd ", 0), 0u) << opens[0].text;
    const std::vector<emu::Event> closes = r.of("close");
    ASSERT_FALSE(closes.empty());
    EXPECT_NE(closes[0].text.find("(remote_i2c)"), std::string::npos);
}

} // namespace
