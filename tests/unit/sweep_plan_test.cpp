/*
 * Checks how a sweep plan comes about: the default list, the parsing of "start:stop:step" in MHz
 * into points in kHz, and the lines printed while a plan is built from the program's arguments.
 * The tests fill a plan with marked_plan() first and pass the outcome to expect_plan() or
 * expect_unchanged(), so that leftovers and stray writes show. One table pins chosen texts, and a
 * generated run compares the parser with sscanf. The build tests read standard error back through
 * StderrCapture.
 */
#include "app/sweep_plan.h"

#include "stderr_capture.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// A plan no text can produce, so a rejected text visibly leaves it alone and an accepted one
// visibly clears the unused entries.
SweepPlan marked_plan() {
    SweepPlan p{};
    p.count = 7;
    // Entries of 111, 112, ... kHz lie far below 400000 kHz, the lowest start the parser accepts.
    for (int i = 0; i < PLAN_MAX_POINTS; ++i) p.freq_khz[i] = 111u + static_cast<uint32_t>(i);
    return p;
}

// Looks at the whole array, not just the first count entries: with count 16, first 5645000 and
// step 20000, entry 15 must be 5945000 and entry 16 must be 0. A wrong count ends only this
// helper; the calling test carries on.
void expect_plan(const SweepPlan &p, int32_t count, uint32_t first_khz, uint32_t step_khz) {
    ASSERT_EQ(p.count, count);
    for (int i = 0; i < PLAN_MAX_POINTS; ++i) {
        const uint32_t want = i < count ? first_khz + step_khz * static_cast<uint32_t>(i) : 0u;
        EXPECT_EQ(p.freq_khz[i], want) << "entry " << i;
    }
}

// Compares the plan byte for byte with a fresh marked one, so a rejected text that changed the
// count or a single entry fails.
void expect_unchanged(const SweepPlan &p) {
    const SweepPlan m = marked_plan();
    EXPECT_EQ(memcmp(&p, &m, sizeof p), 0);
}

TEST(SweepPlan, DefaultList) {
    SweepPlan p = marked_plan();
    sweep_plan_default(p);
    expect_plan(p, 22, 5640000, 20000);
    // The last of 22 points lies 21 steps up: 5640000 + 21 * 20000 = 6060000.
    EXPECT_EQ(p.freq_khz[21], 6060000u);
}

TEST(SweepPlan, ParseTable) {
    struct Case {
        const char *text;
        int rc;
        int32_t count;
        uint32_t first_khz;
        uint32_t step_khz;
    };
    // An accepted text gives (stop - start) / step + 1 points: "5645:5945:20" has 300 / 20 + 1 =
    // 16. Blanks may stand before a number but not before a colon, and whatever follows the third
    // number is ignored. Rejected rows leave their last three fields at 0, which nothing reads.
    const Case cases[] = {
        // absent or empty: the default list
        {nullptr, 0, 22, 5640000, 20000},
        {"", 0, 22, 5640000, 20000},
        // accepted
        {"5645:5945:20", 0, 16, 5645000, 20000},
        {"400:421:1", 0, 22, 400000, 1000},
        {"400:420:20", 0, 2, 400000, 20000},
        {"7280:7300:10", 0, 3, 7280000, 10000},
        {"5600:5700:20MHz", 0, 6, 5600000, 20000},
        {"5600:5700:20:40", 0, 6, 5600000, 20000},
        {" 5600: 5700: 20", 0, 6, 5600000, 20000},
        {"\t5600:\n5700:\v\f\r20", 0, 6, 5600000, 20000},
        {"+5600:+5700:+20", 0, 6, 5600000, 20000},
        {"05600:05700:020", 0, 6, 5600000, 20000}, // decimal, not octal
        {"5600:5700:100", 0, 2, 5600000, 100000},
        // rejected by the ranges
        {"400:422:1", -1, 0, 0, 0},    // 23 points
        {"5800:5800:10", -1, 0, 0, 0}, // start not below stop
        {"5800:5700:10", -1, 0, 0, 0},
        {"399:420:1", -1, 0, 0, 0},
        {"7280:7310:10", -1, 0, 0, 0},
        {"5600:5700:30", -1, 0, 0, 0}, // 100 not divisible by 30
        {"5600:5700:0", -1, 0, 0, 0},
        {"5600:5700:-20", -1, 0, 0, 0},
        {"-5600:5700:20", -1, 0, 0, 0},
        {"-2147483648:5700:20", -1, 0, 0, 0}, // stop - start would not fit 32 bits
        {"400:-2147483648:1", -1, 0, 0, 0},
        {"400:2147483647:1", -1, 0, 0, 0},
        // rejected by the syntax
        {"5600:5700", -1, 0, 0, 0},
        {"5600 :5700:20", -1, 0, 0, 0},
        {"5600:5700 :20", -1, 0, 0, 0},
        {"5600::5700:20", -1, 0, 0, 0},
        {"5600:5700:", -1, 0, 0, 0},
        {"5600:5700:+", -1, 0, 0, 0},
        {"5600:5700:- 20", -1, 0, 0, 0},
        {"0x10:5700:20", -1, 0, 0, 0},
        {"5600;5700;20", -1, 0, 0, 0},
        {"   ", -1, 0, 0, 0},
        {"abc", -1, 0, 0, 0},
        // numbers beyond 32 bits saturate: none may wrap around into a valid plan
        {"400:4294967696:1", -1, 0, 0, 0},               // 2^32 + 400
        {"400:4294967716:1", -1, 0, 0, 0},               // 2^32 + 420
        {"4294972896:5700:20", -1, 0, 0, 0},             // 2^32 + 5600
        {"5600:5700:4294967316", -1, 0, 0, 0},           // 2^32 + 20
        {"5600:5700:-4294967276", -1, 0, 0, 0},          // 20 - 2^32
        {"5600:5700:18446744073709551636", -1, 0, 0, 0}, // 2^64 + 20
        {"99999999999:5700:20", -1, 0, 0, 0},
        {"-2147483649:5700:20", -1, 0, 0, 0},
        {"5600:5700:99999999999999999999999999999999", -1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
        // Marked anew for each row, so that no row sees the plan of the one before.
        SweepPlan p = marked_plan();
        ASSERT_EQ(sweep_plan_parse(p, c.text), c.rc);
        if (c.rc == 0)
            expect_plan(p, c.count, c.first_khz, c.step_khz);
        else
            expect_unchanged(p);
    }
}

// The reading must agree with the C library's "%d:%d:%d" wherever the numbers fit in 32 bits.
TEST(SweepPlan, ReadsLikeScanf) {
    // The fixed seed makes every run test the same texts, so a failing round can be repeated.
    uint64_t state = 0x9e3779b97f4a7c15u;
    auto next = [&state](uint32_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The low bits of this kind of generator repeat after short periods, so only the upper 31
        // bits are used. bound must not be 0.
        return static_cast<uint32_t>(state >> 33) % bound;
    };
    // Numbers around the accepted ranges: half the time a valid triple, otherwise mixed, so
    // that both outcomes are common.
    const char *const triples[8][3] = {
        {"400", "421", "1"},    {"400", "420", "20"},   {"5645", "5945", "20"},
        {"7280", "7300", "10"}, {"5600", "5700", "20"}, {"5600", "5700", "100"},
        {"5640", "6060", "20"}, {"1000", "1210", "10"},
    };
    // Row k serves field k, and each field is drawn on its own, so many texts break a rule: 5600,
    // 5700 and 30 leave a remainder of 10.
    const char *const mixed[3][8] = {
        {"400", "401", "5600", "5645", "7280", "399", "0", "7300"},
        {"420", "421", "5700", "5945", "7300", "7310", "5600", "6060"},
        {"1", "5", "10", "20", "30", "0", "100", "2"},
    };
    // The repeated empty strings are weights: three draws in eight add no blank, and likewise no
    // tail.
    const char *const blanks[] = {"", "", "", " ", "  ", "\t", "\n", " \r\v\f"};
    const char *const tails[] = {"", "", "", "MHz", " x", ":7", "\t", "-"};

    int accepted = 0;
    int rejected = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const uint32_t triple = next(8);
        // Drawn once per text, so that all three numbers come from the same row of triples and fit
        // together.
        const bool coherent = next(2) == 0;
        for (int k = 0; k < 3; ++k) {
            text += blanks[next(8)];
            const uint32_t sign = next(16);
            if (sign == 0) text += '-';
            if (sign == 1) text += '+';
            const uint32_t shape = next(32);
            if (shape == 0) {
                // no digits at all
            } else if (shape < 4) {
                // At most nine digits, so the value stays below 2^31: sscanf's behaviour is
                // undefined when a number does not fit its int.
                for (uint32_t d = 1 + next(9); d > 0; --d)
                    text += static_cast<char>('0' + next(10));
            } else {
                if (next(8) == 0) text += "00";
                text += coherent ? triples[triple][k] : mixed[k][next(8)];
            }
            if (k < 2) {
                const uint32_t sep = next(40);
                if (sep == 0)
                    text += " :";
                else if (sep == 1)
                    text += ";";
                else if (sep != 2)
                    text += ":"; // 2: separator missing
            }
        }
        text += tails[next(8)];

        int a = 0;
        int b = 0;
        int c = 0;
        const int got = sscanf(text.c_str(), "%d:%d:%d", &a, &b, &c);
        // The verdict expected of the parser, worked out from sscanf's numbers. c >= 1 must stand
        // before the remainder and the division, or a step of 0 would divide by zero. At most 21
        // steps means at most 22 points.
        const bool valid = got == 3 && c >= 1 && b <= 7300 && a < b && a >= 400 &&
                           (b - a) % c == 0 && (b - a) / c <= 21;

        SCOPED_TRACE("text \"" + text + "\"");
        SweepPlan p = marked_plan();
        const int rc = sweep_plan_parse(p, text.c_str());
        ASSERT_EQ(rc, valid ? 0 : -1);
        if (valid) {
            ++accepted;
            expect_plan(p, (b - a) / c + 1, static_cast<uint32_t>(a) * 1000u,
                        static_cast<uint32_t>(c) * 1000u);
        } else {
            ++rejected;
            expect_unchanged(p);
        }
    }
    // Guards against a generator drifting into only one outcome.
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(rejected, 1000);
}

TEST(SweepPlan, BuildPrintsTheLines) {
    struct Case {
        int argc;
        const char *arg; // argv[1] when argc >= 2
        const char *expected;
        int32_t count;
        uint32_t first_khz;
        uint32_t step_khz;
    };
    // The list is taken from argv[1] alone: with argc 3 the extra "junk" changes nothing. A bad
    // list is reported first and then replaced by the default. The row with %s%n demands that the
    // argument is printed as it stands, not used as a format.
    const Case cases[] = {
        {1, nullptr, "list: 22 points 5640-6060 MHz\n", 22, 5640000, 20000},
        {2, "", "list: 22 points 5640-6060 MHz\n", 22, 5640000, 20000},
        {2, "5645:5945:20", "list: 16 points 5645-5945 MHz\n", 16, 5645000, 20000},
        {3, "400:420:20", "list: 2 points 400-420 MHz\n", 2, 400000, 20000},
        {2, "5600:5700",
         "args: bad list \"5600:5700\" - using the default\nlist: 22 points 5640-6060 MHz\n", 22,
         5640000, 20000},
        {2, "x \"y\" %s%n",
         "args: bad list \"x \"y\" %s%n\" - using the default\nlist: 22 points 5640-6060 MHz\n", 22,
         5640000, 20000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        char prog[] = "rfscan";
        // argv needs writable strings, so the literal is copied; 64 bytes hold every argument in
        // the table.
        char arg[64] = "";
        char extra[] = "junk";
        if (c.arg != nullptr) snprintf(arg, sizeof arg, "%s", c.arg);
        char *argv[] = {prog, c.arg != nullptr ? arg : nullptr, extra, nullptr};
        SweepPlan p = marked_plan();
        // A new capture for each row, so that text() returns this row's lines only. It must exist
        // before the build call, which does the printing.
        StderrCapture cap;
        sweep_plan_build(p, c.argc, argv);
        EXPECT_EQ(cap.text(), c.expected);
        expect_plan(p, c.count, c.first_khz, c.step_khz);
    }
}

// The message is longer than two of the 65536-byte reads in StderrCapture::text(), so it also
// exercises that loop. A report cut at some fixed length would fail the comparison.
TEST(SweepPlan, HugeRejectedArgumentIsReportedWhole) {
    std::string text(150000, '9');
    SweepPlan p = marked_plan();
    char prog[] = "rfscan";
    char *argv[] = {prog, text.data(), nullptr};
    StderrCapture cap;
    sweep_plan_build(p, 2, argv);
    EXPECT_EQ(cap.text(), "args: bad list \"" + text +
                              "\" - using the default\nlist: 22 points 5640-6060 MHz\n");
}

} // namespace
