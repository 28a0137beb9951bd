/*
 * Checks the sweep worker's decisions without a radio: whether the link is idle, when a sweep has
 * ended and whether a result reply is acceptable. A wait starts from the expected count, the count
 * before the trigger and a deadline, and is then fed one poll after another until one returns
 * true. Result replies are put together byte by byte from made-up levels.
 */
#include "radio/sweep_worker.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(SweepWorker, LinkIsIdleOnlyInState1WithoutRssi) {
    struct Case {
        uint8_t state;
        uint16_t rssi;
        bool idle;
    };
    // An rssi of 256 has a low byte of 0, so it would pass for idle if only eight bits were
    // compared.
    const Case cases[] = {
        {1, 0, true},  {1, 1, false},   {0, 0, false},
        {2, 0, false}, {1, 256, false}, {255, 65535, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(link_idle(c.state, c.rssi), c.idle) << +c.state << " " << c.rssi;
}

TEST(SweepWorker, EndOfSweepFromTheLiveTable) {
    struct Poll {
        int32_t n;
        int64_t since_trigger_us;
    };
    // With another count before, the first poll showing 22 sets started, and a later different
    // count ends the sweep. With 22 there from the start, started is 1 at once and only time
    // counts: 1081999 goes on, 1082000 ends it.
    struct Case {
        const char *name;
        int32_t n_before;
        std::vector<Poll> polls;
        int complete_at;              // index of the poll that ends the sweep; -1: none does
        std::vector<int32_t> started; // started after each poll up to the end
    };
    // N = 22, deadline 1082000 µs throughout.
    const Case cases[] = {
        {"count returns to 0",
         0,
         {{0, 20000}, {22, 40000}, {22, 60000}, {0, 80000}},
         3,
         {0, 1, 1, 1}},
        {"any count other than N ends it", 0, {{22, 20000}, {5, 40000}}, 1, {1, 1}},
        {"table held some other count before",
         7,
         {{7, 20000}, {22, 40000}, {7, 60000}},
         2,
         {0, 1, 1}},
        {"never reaching N never ends", 0, {{0, 20000}, {3, 2000000}, {0, 3990000}}, -1, {0, 0, 0}},
        {"without N first, time does not count", 3, {{3, 1082000}, {4, 3000000}}, -1, {0, 0}},
        {"full table: the count cannot tell",
         22,
         {{0, 20000}, {21, 40000}, {22, 1081999}, {0, 1082000}},
         3,
         {1, 1, 1, 1}},
        {"full table: first poll past the deadline", 22, {{22, 500000}, {22, 1500000}}, 1, {1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SweepWait w = sweep_wait_begin(22, c.n_before, 1082000);
        int ended = -1;
        // Stops at the poll that ends the sweep, so started needs an entry for each poll up to
        // that one.
        for (size_t i = 0; i < c.polls.size() && ended < 0; ++i) {
            if (sweep_wait_poll(w, c.polls[i].n, c.polls[i].since_trigger_us))
                ended = static_cast<int>(i);
            EXPECT_EQ(w.started, c.started[i]) << "poll " << i;
        }
        EXPECT_EQ(ended, c.complete_at);
    }
}

// A result reply for 22 points: result byte, count, levels.
BasebandMessage result_reply(uint8_t result, uint16_t count, const std::vector<int32_t> &levels) {
    BasebandMessage m;
    memset(m.bytes, 0, sizeof m.bytes);
    m.bytes[8] = result;
    // Low byte first: 22 + 256 is stored as 22, 1, which a reader of the low byte alone would take
    // for 22.
    m.bytes[10] = static_cast<uint8_t>(count);
    m.bytes[11] = static_cast<uint8_t>(count >> 8);
    for (size_t i = 0; i < levels.size(); ++i) {
        // Level i starts at byte 12 + 4 * i, low byte first; -90 becomes A6 FF FF FF.
        const uint32_t v = static_cast<uint32_t>(levels[i]);
        for (int b = 0; b < 4; ++b) m.bytes[12 + 4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    return m;
}

std::vector<int32_t> flat(int32_t level, size_t n = 22) {
    return std::vector<int32_t>(n, level);
}

// Works on its own copy, so calls can be nested to change several points.
std::vector<int32_t> with(std::vector<int32_t> v, size_t i, int32_t level) {
    v[i] = level;
    return v;
}

TEST(SweepWorker, ResultValidation) {
    struct Case {
        const char *name;
        BasebandMessage reply;
        bool good;
    };
    // Both limits are themselves valid: -150 and 20 pass, while -151 and 21 are refused.
    const std::vector<int32_t> edges = with(with(flat(-90), 0, -150), 21, 20);
    const Case cases[] = {
        {"both ends of the range", result_reply(0, 22, edges), true},
        {"21 dBm", result_reply(0, 22, with(flat(-90), 21, 21)), false},
        {"-151 dBm", result_reply(0, 22, with(flat(-90), 0, -151)), false},
        {"far out of range", result_reply(0, 22, with(flat(-90), 5, INT32_MIN)), false},
        {"one point short", result_reply(0, 21, flat(-90, 21)), false},
        {"one point more", result_reply(0, 23, flat(-90, 23)), false},
        {"count with a high byte", result_reply(0, 22 + 256, flat(-90)), false},
        {"result byte set", result_reply(1, 22, flat(-90)), false},
        {"sub-command left in the result byte", result_reply(6, 22, flat(-90)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t levels[22] = {};
        EXPECT_EQ(sweep_result_good(c.reply, 22, levels), c.good);
        // The levels are compared only for accepted replies; the test asks nothing of the array
        // after a refusal.
        if (c.good) {
            EXPECT_EQ(levels[0], -150);
            EXPECT_EQ(levels[1], -90);
            EXPECT_EQ(levels[21], 20);
        }
    }
}

} // namespace
