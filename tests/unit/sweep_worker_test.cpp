#include "radio/sweep_worker.h"

#include "radio/scan_state.h"
#include "stderr_capture.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- pure decisions -------------------------------------------------------------------------

TEST(SweepWorker, LinkIsIdleOnlyInState1WithoutRssi) {
    struct Case {
        uint8_t state;
        uint16_t rssi;
        bool idle;
    };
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
    m.bytes[10] = static_cast<uint8_t>(count);
    m.bytes[11] = static_cast<uint8_t>(count >> 8);
    for (size_t i = 0; i < levels.size(); ++i) {
        const uint32_t v = static_cast<uint32_t>(levels[i]);
        for (int b = 0; b < 4; ++b) m.bytes[12 + 4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    return m;
}

std::vector<int32_t> flat(int32_t level, size_t n = 22) {
    return std::vector<int32_t>(n, level);
}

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
        if (c.good) {
            EXPECT_EQ(levels[0], -150);
            EXPECT_EQ(levels[1], -90);
            EXPECT_EQ(levels[21], 20);
        }
    }
}

// ---- whole cycles against a scripted baseband and clock -------------------------------------

// One exchange as the worker asked for it.
struct Exchange {
    uint8_t code;
    int64_t start_us;
    int32_t count;
    int32_t body_length;
    std::vector<uint32_t> values;
};

// The scripted baseband. Durations by exchange: status 1 ms, live table 5 ms, trigger 9 ms,
// result 3 ms, so max_rpc_ms tells which exchange was recorded.
struct Fake {
    int64_t now;
    // Status replies, one per cycle in order: 'I' idle, 'A' active, 'F' failing; the last repeats.
    const char *status_script;
    size_t status_at;
    int n_before;                                    // count read before the trigger; -1: fails
    std::vector<std::pair<int64_t, uint16_t>> table; // count from a time after the trigger on
    int fail_poll;                                   // poll after the trigger that fails; -1: none
    int64_t fail_poll_duration_us;
    int trigger_ret;
    uint8_t trigger_result;
    int result_ret;
    uint8_t result_byte;
    uint16_t result_count;
    std::vector<int32_t> levels;
    // What happened.
    std::vector<Exchange> log;
    int64_t t_trig;
    bool triggered;
    int polls;
    int open_ret;
    int open_errno;
};

Fake fake;

int fake_open() {
    if (fake.open_ret < 0) errno = fake.open_errno;
    return fake.open_ret;
}

int64_t fake_now() {
    return fake.now;
}

void fake_sleep(uint32_t us) {
    fake.now += us;
}

void put_u16(BasebandMessage &m, int at, uint16_t v) {
    m.bytes[at] = static_cast<uint8_t>(v);
    m.bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t table_count(int64_t since_trigger_us) {
    uint16_t n = 0;
    for (const auto &[from, count] : fake.table)
        if (since_trigger_us >= from) n = count;
    return n;
}

int fake_request(int, uint8_t code, const uint32_t *values, int32_t count, int32_t body_length,
                 BasebandMessage &m, int64_t &duration_us) {
    Exchange e{code, fake.now, count, body_length, {}};
    for (int32_t i = 0; i < count; ++i) e.values.push_back(values[i]);
    fake.log.push_back(e);
    // What a request leaves behind when the driver does not answer.
    memset(m.bytes, 0, sizeof m.bytes);
    m.bytes[8] = code;
    int ret = 0;
    switch (code) {
    case BB_STATUS: {
        const char s = fake.status_script[std::min(fake.status_at, strlen(fake.status_script) - 1)];
        ++fake.status_at;
        fake.triggered = false;
        duration_us = 1000;
        if (s == 'F') {
            errno = EIO;
            ret = -1;
        } else {
            m.bytes[19] = s == 'A' ? 2 : 1;
        }
        break;
    }
    case BB_LIVE_TABLE:
        duration_us = 5000;
        if (!fake.triggered) {
            if (fake.n_before < 0) {
                errno = ETIMEDOUT;
                ret = -1;
            } else {
                put_u16(m, 10, static_cast<uint16_t>(fake.n_before));
            }
        } else if (fake.polls++ == fake.fail_poll) {
            duration_us = fake.fail_poll_duration_us;
            errno = EIO;
            ret = -1;
        } else {
            put_u16(m, 10, table_count(fake.now + duration_us - fake.t_trig));
        }
        break;
    case BB_TRIGGER:
        fake.triggered = true;
        fake.t_trig = fake.now;
        duration_us = 9000;
        ret = fake.trigger_ret;
        if (ret != 0)
            errno = EIO;
        else
            m.bytes[8] = fake.trigger_result;
        break;
    case BB_RESULT:
        duration_us = 3000;
        ret = fake.result_ret;
        if (ret != 0) {
            errno = EIO;
            break;
        }
        m.bytes[8] = fake.result_byte;
        put_u16(m, 10, fake.result_count);
        for (size_t i = 0; i < fake.levels.size(); ++i) {
            const uint32_t v = static_cast<uint32_t>(fake.levels[i]);
            for (int b = 0; b < 4; ++b)
                m.bytes[12 + 4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
        }
        break;
    default:
        ret = -1;
        errno = EINVAL;
    }
    fake.now += duration_us;
    return ret;
}

const WorkerPorts FAKE_PORTS = {fake_open, fake_request, fake_now, fake_sleep};

constexpr int64_t T0 = 100000000;
// With status 1 ms and the live table 5 ms before it, every trigger of a first cycle starts here.
constexpr int64_t T_TRIG = T0 + 6000;

SweepPlan plan22;
SweepWorker worker;

class SweepCycle : public ::testing::Test {
  protected:
    void SetUp() override {
        scan_state.sweep_count = 0;
        memset(&scan_state.ring, 0, sizeof scan_state.ring);
        scan_state.last_sweep_us = 0;
        scan_state.period_us = 0;
        scan_state.status = STATUS_STARTING;
        scan_state.bb_state = 1;
        scan_state.bb_rssi = 0;
        scan_state.sweeps = 0;
        scan_state.timeouts = 0;
        scan_state.errors = 0;
        scan_state.max_rpc_ms = 0;
        paused.store(0);

        plan22.count = 22;
        for (uint32_t i = 0; i < 22; ++i) plan22.freq_khz[i] = 5640000 + 20000 * i;

        fake = Fake{};
        fake.now = T0;
        fake.status_script = "I";
        fake.n_before = 0;
        fake.table = {{0, 0}, {30000, 22}, {900000, 0}}; // a healthy sweep of 0.9 s
        fake.fail_poll = -1;
        fake.result_count = 22;
        fake.levels = std::vector<int32_t>(22, -95);
        fake.levels[0] = -150;
        fake.levels[21] = 20;
        fake.open_ret = 3;
        {
            StderrCapture quiet;
            ASSERT_EQ(sweep_worker_start(worker, FAKE_PORTS, plan22), 0);
        }
    }

    // Runs one cycle; returns its closing sleep and the lines it printed.
    std::pair<uint32_t, std::string> cycle() {
        StderrCapture cap;
        fake.log.clear();
        fake.polls = 0;
        const uint32_t sleep = sweep_cycle(worker, FAKE_PORTS, plan22);
        return {sleep, cap.text()};
    }

    int count_code(uint8_t code) const {
        int n = 0;
        for (const Exchange &e : fake.log) n += e.code == code;
        return n;
    }
};

TEST_F(SweepCycle, StartLineAndOpenFailure) {
    struct Case {
        int32_t points;
        int open_ret;
        int ret;
        const char *line;
        int32_t status;
    };
    const Case cases[] = {
        {22, 3, 0, "radio: 22 points, expected sweep ~888 ms\n", STATUS_STARTING},
        {2, 3, 0, "radio: 2 points, expected sweep ~108 ms\n", STATUS_STARTING},
        {22, -1, -1, "radio: open /dev/baseband failed (errno 2)\n", STATUS_NO_DEVICE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        scan_state.status = STATUS_STARTING;
        SweepPlan plan = plan22;
        plan.count = c.points;
        fake.open_ret = c.open_ret;
        fake.open_errno = ENOENT;
        StderrCapture cap;
        SweepWorker w{};
        EXPECT_EQ(sweep_worker_start(w, FAKE_PORTS, plan), c.ret);
        EXPECT_EQ(cap.text(), c.line);
        EXPECT_EQ(scan_state.status, c.status);
    }
}

TEST_F(SweepCycle, StoredSweep) {
    const auto [sleep, lines] = cycle();
    EXPECT_EQ(lines, "");
    EXPECT_EQ(sleep, 100000u);

    // status, live table, trigger, 46 polls (the 46th, ending 914 ms after the trigger, sees
    // the count back at 0), result.
    ASSERT_EQ(fake.log.size(), 50u);
    const Exchange &trig = fake.log[2];
    EXPECT_EQ(trig.code, BB_TRIGGER);
    EXPECT_EQ(trig.start_us, T_TRIG);
    EXPECT_EQ(trig.count, 22);
    EXPECT_EQ(trig.body_length, 164);
    ASSERT_EQ(trig.values.size(), 22u);
    EXPECT_EQ(trig.values[0], 5640000u);
    EXPECT_EQ(trig.values[21], 6060000u);
    const std::pair<uint8_t, int32_t> queries[] = {{BB_STATUS, 34}, {BB_LIVE_TABLE, 484}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(fake.log[i].code, queries[i].first);
        EXPECT_EQ(fake.log[i].body_length, queries[i].second);
        EXPECT_EQ(fake.log[i].count, 0);
    }
    // Polls 15 ms apart after each 5 ms exchange.
    EXPECT_EQ(fake.log[3].start_us, T_TRIG + 9000);
    EXPECT_EQ(fake.log[4].start_us, T_TRIG + 29000);
    EXPECT_EQ(fake.log[48].start_us, T_TRIG + 909000);
    const Exchange &res = fake.log[49];
    EXPECT_EQ(res.code, BB_RESULT);
    EXPECT_EQ(res.body_length, 484);
    EXPECT_EQ(res.count, 0);

    EXPECT_EQ(scan_state.sweep_count, 1);
    EXPECT_EQ(scan_state.last_sweep_us, T_TRIG + 914000); // right after the last poll
    EXPECT_EQ(scan_state.ring.slot[0][0], -1500);
    EXPECT_EQ(scan_state.ring.slot[0][1], -950);
    EXPECT_EQ(scan_state.ring.slot[0][21], 200);
    EXPECT_EQ(scan_state.status, STATUS_SCANNING);
    EXPECT_EQ(scan_state.sweeps, 1);
    EXPECT_EQ(scan_state.errors, 0);
    EXPECT_EQ(scan_state.timeouts, 0);
    EXPECT_EQ(scan_state.max_rpc_ms, 3); // the result query only
    EXPECT_EQ(scan_state.bb_state, 1);
    EXPECT_EQ(scan_state.bb_rssi, 0);
}

TEST_F(SweepCycle, FullTableBeforeTheTriggerEndsByTime) {
    fake.n_before = 22;
    fake.table = {{0, 22}, {500000, 0}, {600000, 22}};
    const auto [sleep, lines] = cycle();
    EXPECT_EQ(lines, "");
    EXPECT_EQ(sleep, 100000u);
    // The 55th poll is the first whose reply comes 1082 ms or more after the trigger.
    EXPECT_EQ(count_code(BB_LIVE_TABLE), 1 + 55);
    EXPECT_EQ(scan_state.last_sweep_us, T_TRIG + 1094000);
    EXPECT_EQ(scan_state.sweeps, 1);
}

TEST_F(SweepCycle, FailedExchanges) {
    struct Case {
        const char *name;
        void (*setup)();
        const char *line;
        int32_t errors;
        int32_t max_rpc_ms;
        int32_t status;
        uint32_t sleep;
        size_t exchanges;
    };
    const Case cases[] = {
        {"status query", [] { fake.status_script = "F"; }, "radio: status ioctl failed (errno 5)\n",
         1, 1, STATUS_NOT_RESPONDING, 500000, 1},
        {"live table", [] { fake.n_before = -1; }, "radio: live table ioctl failed (errno 110)\n",
         1, 5, STATUS_NOT_RESPONDING, 500000, 2},
        {"trigger refused", [] { fake.trigger_result = 5; },
         "radio: trigger failed (ret 0, result 5)\n", 1, 9, STATUS_NOT_RESPONDING, 500000, 3},
        {"trigger ioctl", [] { fake.trigger_ret = -1; },
         "radio: trigger failed (ret -1, result 5)\n", 1, 9, STATUS_NOT_RESPONDING, 500000, 3},
        {"result ioctl", [] { fake.result_ret = -1; },
         "radio: bad result (ret -1, result 6, n -1)\n", 1, 3, STATUS_TIMEOUT, 300000, 50},
        {"result refused", [] { fake.result_byte = 9; },
         "radio: bad result (ret 0, result 9, n 22)\n", 1, 3, STATUS_TIMEOUT, 300000, 50},
        {"result short", [] { fake.result_count = 21; },
         "radio: bad result (ret 0, result 0, n 21)\n", 1, 3, STATUS_TIMEOUT, 300000, 50},
        {"level 21", [] { fake.levels[7] = 21; }, "radio: bad result (ret 0, result 0, n 22)\n", 1,
         3, STATUS_TIMEOUT, 300000, 50},
        {"level -151", [] { fake.levels[0] = -151; }, "radio: bad result (ret 0, result 0, n 22)\n",
         1, 3, STATUS_TIMEOUT, 300000, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        scan_state.status = STATUS_TIMEOUT; // a bad result leaves this as it is
        c.setup();
        const auto [sleep, lines] = cycle();
        EXPECT_EQ(lines, c.line);
        EXPECT_EQ(sleep, c.sleep);
        EXPECT_EQ(fake.log.size(), c.exchanges);
        EXPECT_EQ(scan_state.errors, c.errors);
        EXPECT_EQ(scan_state.timeouts, 0);
        EXPECT_EQ(scan_state.max_rpc_ms, c.max_rpc_ms);
        EXPECT_EQ(scan_state.status, c.status);
        EXPECT_EQ(scan_state.sweep_count, 0);
        EXPECT_EQ(scan_state.sweeps, 0);
    }
}

// Sequences of cycles: 'I' idle, 'A' active, 'F' failing status query, 'P' idle but paused.
TEST_F(SweepCycle, LinkRunAndPause) {
    struct Case {
        const char *polls;
        std::vector<int32_t> status;
        std::vector<uint32_t> sleep;
        int32_t max_rpc_ms;
    };
    const Case cases[] = {
        {"AAAA", {0, 0, 3, 3}, {200000, 200000, 200000, 200000}, 0},
        {"AAFA", {0, 0, 4, 3}, {200000, 200000, 500000, 200000}, 1},
        {"AAPAAA", {0, 0, 2, 2, 2, 3}, {200000, 200000, 100000, 200000, 200000, 200000}, 0},
        {"PAAA", {2, 2, 2, 3}, {100000, 200000, 200000, 200000}, 0},
        {"AAAI", {0, 0, 3, 1}, {200000, 200000, 200000, 100000}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.polls);
        SetUp();
        for (size_t i = 0; c.polls[i] != 0; ++i) {
            const char p = c.polls[i];
            fake.status_script = p == 'A' ? "A" : p == 'F' ? "F" : "I";
            fake.status_at = 0;
            paused.store(p == 'P' ? 1 : 0);
            const auto [sleep, lines] = cycle();
            EXPECT_EQ(scan_state.status, c.status[i]) << "cycle " << i;
            EXPECT_EQ(sleep, c.sleep[i]) << "cycle " << i;
            if (p == 'A' || p == 'P') {
                EXPECT_EQ(fake.log.size(), 1u) << "cycle " << i; // the status query only
                EXPECT_EQ(lines, "");
            }
            if (p == 'A') {
                EXPECT_EQ(scan_state.bb_state, 2);
            }
        }
        EXPECT_EQ(scan_state.timeouts, 0);
        EXPECT_EQ(scan_state.max_rpc_ms, c.max_rpc_ms);
    }
}

TEST_F(SweepCycle, CountNeverReachesN) {
    fake.table = {{0, 0}};
    const auto [sleep, lines] = cycle();
    EXPECT_EQ(lines, "radio: sweep not finished (started 0, ret 0)\n");
    EXPECT_EQ(sleep, 300000u);
    // Polls start 9 ms after the trigger, 20 ms apart; the 201st would start after 4 s.
    EXPECT_EQ(count_code(BB_LIVE_TABLE), 1 + 200);
    EXPECT_EQ(fake.log.back().start_us, T_TRIG + 9000 + 199 * 20000);
    EXPECT_EQ(scan_state.timeouts, 1);
    EXPECT_EQ(scan_state.errors, 0);
    EXPECT_EQ(scan_state.max_rpc_ms, 5); // the last poll, not the 9 ms trigger
    EXPECT_EQ(scan_state.status, STATUS_TIMEOUT);
}

TEST_F(SweepCycle, PollFailsWhileTheSweepRuns) {
    fake.fail_poll = 5; // after the count has shown N
    fake.fail_poll_duration_us = 77000;
    const auto [sleep, lines] = cycle();
    EXPECT_EQ(lines, "radio: sweep not finished (started 1, ret -1)\n");
    EXPECT_EQ(sleep, 300000u);
    EXPECT_EQ(count_code(BB_LIVE_TABLE), 1 + 6); // no stuck watch
    EXPECT_EQ(scan_state.timeouts, 1);
    EXPECT_EQ(scan_state.max_rpc_ms, 77);
    EXPECT_EQ(scan_state.status, STATUS_TIMEOUT);
}

TEST_F(SweepCycle, TableComesBackDuringTheWatch) {
    fake.table = {{0, 0}, {100000, 22}, {6000000, 3}};
    const auto [sleep, lines] = cycle();
    EXPECT_EQ(lines, "radio: sweep not finished (started 1, ret 0)\n");
    EXPECT_EQ(sleep, 300000u);
    // 200 polls of the wait, then the watch's polls 55 ms apart from 4.009 s after the
    // trigger: the 38th is the first to see the count change.
    EXPECT_EQ(count_code(BB_LIVE_TABLE), 1 + 200 + 38);
    EXPECT_EQ(scan_state.timeouts, 1);
    EXPECT_EQ(scan_state.max_rpc_ms, 5);
    EXPECT_EQ(scan_state.status, STATUS_TIMEOUT);

    // Sweeping goes on.
    fake.table = {{0, 0}, {30000, 22}, {900000, 0}};
    const auto next = cycle();
    EXPECT_EQ(next.first, 100000u);
    EXPECT_EQ(scan_state.status, STATUS_SCANNING);
}

TEST_F(SweepCycle, StuckIsFinal) {
    fake.table = {{0, 0}, {100000, 22}};
    const auto [sleep, lines] = cycle();
    EXPECT_EQ(lines, "radio: sweep not finished (started 1, ret 0)\n"
                     "radio: table never came back - STUCK, no further sweeps\n");
    EXPECT_EQ(sleep, 200000u);
    // 200 polls of the wait, 110 of the 6 s watch.
    EXPECT_EQ(count_code(BB_LIVE_TABLE), 1 + 200 + 110);
    EXPECT_EQ(fake.log.back().start_us, T_TRIG + 4009000 + 109 * 55000);
    EXPECT_EQ(scan_state.timeouts, 1);
    EXPECT_EQ(scan_state.max_rpc_ms, 5);
    EXPECT_EQ(scan_state.status, STATUS_STUCK);

    // From now on nothing is sent and nothing changes, whatever the baseband or the user do.
    fake.table = {{0, 0}, {30000, 22}, {900000, 0}};
    fake.status_script = "F";
    for (int i = 0; i < 3; ++i) {
        paused.store(i % 2);
        const auto next = cycle();
        EXPECT_EQ(next.first, 200000u);
        EXPECT_EQ(next.second, "");
        EXPECT_TRUE(fake.log.empty());
        EXPECT_EQ(scan_state.status, STATUS_STUCK);
    }
}

} // namespace
