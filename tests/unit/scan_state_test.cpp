/*
 * Drives the scan record through its functions and checks the fields of the global scan_state
 * directly. Storing a sweep writes the ring slot chosen by sweep_count, then moves the count, the
 * completion time, the smoothed period and the status. The counting calls separately keep sweeps,
 * errors, timeouts and the longest command, and the readers copy groups of these fields out.
 * Several tests set fields by hand first, to reach a counter wrap or a given period without
 * storing the sweeps that lead there.
 */
#include "radio/scan_state.h"
#include "tests/scan_state_start.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The record is one process-wide instance: every test starts it from its start values.
class ScanStateTest : public ::testing::Test {
  protected:
    // Without the restart, a sweep_count left by one test would shift the slots the next one looks
    // at.
    void SetUp() override { scan_state_restart(); }
};

TEST_F(ScanStateTest, StoredLevelsAreTenthsOfDbm) {
    // The filler shows that a sweep of 4 levels leaves the other 18 points of its slot as they
    // were; the 777 guards the start of the next slot.
    for (int i = 0; i < PLAN_MAX_POINTS; ++i) scan_state.ring.slot[0][i] = 12345;
    scan_state.ring.slot[1][0] = 777;
    const int32_t levels[] = {-97, -150, 20, 0};
    scan_state_store_sweep(levels, 4, 1000);
    const int32_t want[PLAN_MAX_POINTS] = {-970,  -1500, 200,   0,     12345, 12345, 12345, 12345,
                                           12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345,
                                           12345, 12345, 12345, 12345, 12345, 12345};
    for (int i = 0; i < PLAN_MAX_POINTS; ++i) EXPECT_EQ(scan_state.ring.slot[0][i], want[i]) << i;
    EXPECT_EQ(scan_state.ring.slot[1][0], 777);

    // More levels than a slot holds: only the slot is written.
    int32_t many[30];
    // This is the second sweep, so it goes to slot 1. Its 22nd level is the last one stored; a
    // 23rd would turn slot[2][0] from 0 into -10.
    for (int32_t &v : many) v = -1;
    scan_state_store_sweep(many, 30, 2000);
    EXPECT_EQ(scan_state.ring.slot[1][21], -10);
    EXPECT_EQ(scan_state.ring.slot[2][0], 0);
}

TEST_F(ScanStateTest, FirstSweepSetsTimeButNoPeriod) {
    const int32_t levels[] = {-90, -80};
    scan_state_store_sweep(levels, 2, 123456789);
    EXPECT_EQ(scan_state.sweep_count, 1);
    EXPECT_EQ(scan_state.last_sweep_us, 123456789);
    EXPECT_EQ(scan_state.period_us, 0);
    EXPECT_EQ(scan_state.status, STATUS_SCANNING);

    // 1000000 us after the first sweep. With no earlier period the difference is taken as it
    // stands; averaging it with the 0 would give 250000.
    scan_state_store_sweep(levels, 2, 124456789);
    EXPECT_EQ(scan_state.sweep_count, 2);
    EXPECT_EQ(scan_state.last_sweep_us, 124456789);
    EXPECT_EQ(scan_state.period_us, 1000000);
}

TEST_F(ScanStateTest, PeriodWindowAndSmoothing) {
    struct Case {
        int32_t period_before;
        int64_t diff_us;
        int32_t period_after;
    };
    // A difference counts only when strictly between 300000 and 5000000 us. The first one accepted
    // becomes the period; later ones weigh a quarter: (3 * 1000000 + 1200000) / 4 = 1050000. A
    // rejected one leaves the period alone.
    const Case cases[] = {
        {0, 300000, 0},
        {0, 5000000, 0},
        {0, 300001, 300001},
        {0, 4999999, 4999999},
        {1000000, 1200000, 1050000},
        {1000000, 300000, 1000000},
        {1000000, 5000000, 1000000},
        {1000000, 300001, 825000}, // 3300001 / 4 truncated
        {1000001, 300003, 825001}, // 3300006 / 4 truncated
        {4999999, 4999999, 4999999},
        {4999999, 300001, 3824999}, // the largest sum the window allows
        {1000000, 0, 1000000},
        {1000000, -700000, 1000000}, // completion time going backwards
        {1000000, 9000000000, 1000000},
    };
    const int64_t last = 50000000;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.period_before << " then " << c.diff_us);
        // Set again for each case, because the store before it moved both the time and the period.
        scan_state.last_sweep_us = last;
        scan_state.period_us = c.period_before;
        // A status other than STATUS_SCANNING, so the check below proves that the store sets it
        // even when the period is rejected.
        scan_state.status = STATUS_TIMEOUT;
        const int32_t levels[] = {-100, -100};
        scan_state_store_sweep(levels, 2, last + c.diff_us);
        EXPECT_EQ(scan_state.period_us, c.period_after);
        EXPECT_EQ(scan_state.last_sweep_us, last + c.diff_us); // taken even when not accepted
        EXPECT_EQ(scan_state.status, STATUS_SCANNING);
    }
}

TEST_F(ScanStateTest, RingKeepsTheLast512Sweeps) {
    for (int32_t k = 0; k < 513; ++k) {
        // The patterns repeat every 100 and 50 sweeps, and 512 is a multiple of neither, so a
        // sweep differs from the one it overwrites: sweep 0 stores -1000 and 0, sweep 512 stores
        // -880 and -120.
        const int32_t levels[] = {k % 100 - 100, -(k % 50)};
        scan_state_store_sweep(levels, 2, 1000 + k);
    }
    EXPECT_EQ(scan_state.sweep_count, 513);
    EXPECT_EQ(scan_state.ring.slot[0][0], -880); // sweep 512 overwrote sweep 0
    EXPECT_EQ(scan_state.ring.slot[0][1], -120);
    EXPECT_EQ(scan_state.ring.slot[1][0], -990); // sweep 1 still there
    EXPECT_EQ(scan_state.ring.slot[1][1], -10);
    EXPECT_EQ(scan_state.ring.slot[511][0], -890); // sweep 511
    EXPECT_EQ(scan_state.ring.slot[511][1], -110);
}

TEST_F(ScanStateTest, SlotSequenceContinuesThroughTheCounterWrap) {
    const int32_t a[] = {-10};
    const int32_t b[] = {-20};
    // 2147483647 mod 512 is 511. The next count, INT32_MIN, is 2^31 when read as unsigned, a
    // multiple of 512, so the sequence goes on at slot 0 without a jump.
    scan_state.sweep_count = INT32_MAX; // slot 511
    scan_state_store_sweep(a, 1, 1000);
    EXPECT_EQ(scan_state.sweep_count, INT32_MIN);
    scan_state_store_sweep(b, 1, 2000);
    EXPECT_EQ(scan_state.sweep_count, INT32_MIN + 1);
    EXPECT_EQ(scan_state.ring.slot[511][0], -100);
    EXPECT_EQ(scan_state.ring.slot[0][0], -200);
}

TEST_F(ScanStateTest, CountersAndLongestCommand) {
    enum Call { SWEEP, ERROR, TIMEOUT };
    struct Step {
        Call call;
        int64_t duration_us;
        int32_t max_rpc_ms;
        int32_t sweeps;
        int32_t errors;
        int32_t timeouts;
    };
    // The steps build on one another, with no restart between them. Durations are cut to whole
    // milliseconds, so 999 us gives 0 and 1999 us gives 1. A negative duration still counts its
    // error but leaves the maximum. The last step is 5000000000 ms, which would wrap to 705032704
    // in 32 bits.
    const Step steps[] = {
        {SWEEP, 999, 0, 1, 0, 0},
        {SWEEP, 1999, 1, 2, 0, 0},
        {ERROR, 1500, 1, 2, 1, 0}, // equal: unchanged
        {TIMEOUT, 250999, 250, 2, 1, 1},
        {SWEEP, 1000, 250, 3, 1, 1}, // never lowered
        {ERROR, -5000000, 250, 3, 2, 1},
        {TIMEOUT, 4000000, 4000, 3, 2, 2},
        {ERROR, 5000000000000, INT32_MAX, 3, 3, 2}, // saturates instead of wrapping
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.duration_us);
        if (s.call == SWEEP) scan_state_count_sweep(s.duration_us);
        if (s.call == ERROR) scan_state_count(COUNT_ERRORS, s.duration_us);
        if (s.call == TIMEOUT) scan_state_count(COUNT_TIMEOUTS, s.duration_us);
        EXPECT_EQ(scan_state.max_rpc_ms, s.max_rpc_ms);
        EXPECT_EQ(scan_state.sweeps, s.sweeps);
        EXPECT_EQ(scan_state.errors, s.errors);
        EXPECT_EQ(scan_state.timeouts, s.timeouts);
    }
}

TEST_F(ScanStateTest, ReadersCopyTheirFields) {
    // Each field gets its own value, so a reader that mixes two of them up is caught; 22000000000
    // also needs more than 32 bits, which exposes a narrowed copy.
    scan_state.sweep_count = 11;
    scan_state.last_sweep_us = 22000000000;
    scan_state.period_us = 33;
    scan_state.sweeps = 44;
    scan_state.timeouts = 55;
    scan_state.errors = 66;
    scan_state.max_rpc_ms = 77;
    scan_state_set_status(STATUS_LINK_ACTIVE);
    scan_state_set_link(2, -88);

    const ScanSnapshot s = scan_state_snapshot();
    EXPECT_EQ(s.sweep_count, 11);
    EXPECT_EQ(s.last_sweep_us, 22000000000);
    EXPECT_EQ(s.period_us, 33);
    EXPECT_EQ(s.status, 3);

    const ScanCounters c = scan_state_counters();
    EXPECT_EQ(c.sweeps, 44);
    EXPECT_EQ(c.timeouts, 55);
    EXPECT_EQ(c.errors, 66);
    EXPECT_EQ(c.status, 3);
    EXPECT_EQ(c.bb_state, 2);
    EXPECT_EQ(c.max_rpc_ms, 77);
    // Read from the record itself, as neither reader above is checked for the rssi.
    EXPECT_EQ(scan_state.bb_rssi, -88);
}

TEST_F(ScanStateTest, HeaderFiguresTogether) {
    scan_state.sweeps = 44;
    scan_state_set_link(2, -88);
    const ScanHeader h = scan_state_header();
    EXPECT_EQ(h.bb_state, 2);
    EXPECT_EQ(h.bb_rssi, -88);
    EXPECT_EQ(h.sweeps, 44);
}

// Slot s holds 1000 s + point, so every copied value names its slot and point.
TEST_F(ScanStateTest, RingSnapshotCopiesTheNewestSlotsNewestFirst) {
    // Points stay below 22, so no two cells share a value: slot 511, point 1 holds 511001.
    for (int32_t s = 0; s < RING_SLOTS; ++s)
        for (int32_t j = 0; j < PLAN_MAX_POINTS; ++j) scan_state.ring.slot[s][j] = 1000 * s + j;
    struct Case {
        const char *what;
        int32_t n, k, count;
        std::vector<int32_t> slots; // slot of each row, newest first
    };
    // The newest sweep is n - 1, so n = 514 starts at sweep 513 in slot 1 and steps back through 0
    // to 511 and 510. INT32_MIN + 1 stands for 2^31 + 1 sweeps, whose newest lies in slot 0.
    const Case cases[] = {
        {"one sweep", 1, 1, 22, {0}},
        {"three newest of ten", 10, 3, 4, {9, 8, 7}},
        {"across the wrap", 514, 4, 2, {1, 0, 511, 510}},
        {"past 2^31 sweeps", INT32_MIN + 1, 2, 3, {0, 511}},
        {"nothing asked", 5, 0, 22, {}},
    };
    for (const Case &c : cases) {
        // Eight rows although no case asks for more than four, so that a copy running on too far
        // lands in a checked row. No ring value is negative, so -7 can only mean a cell left
        // untouched.
        int32_t rows[8][PLAN_MAX_POINTS];
        for (auto &row : rows)
            for (int32_t &v : row) v = -7;
        scan_state_ring_snapshot(c.n, c.k, c.count, rows);
        for (size_t x = 0; x < 8; ++x)
            for (int32_t j = 0; j < PLAN_MAX_POINTS; ++j) {
                // Points from count onwards must stay untouched even within a copied row.
                const bool copied = x < c.slots.size() && j < c.count;
                EXPECT_EQ(rows[x][j], copied ? 1000 * c.slots[x] + j : -7)
                    << c.what << " row " << x << " point " << j;
            }
    }
}

} // namespace
