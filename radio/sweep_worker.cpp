#include "radio/sweep_worker.h"

#include "app/clock.h"
#include "app/say.h"
#include "app/sweep_plan.h"
#include "radio/scan_state.h"

#include <cerrno>
#include <unistd.h>

namespace {

// Sleeps that end the cycles, in µs.
constexpr uint32_t SLEEP_FAILED = 500000;
constexpr uint32_t SLEEP_LINK_ACTIVE = 200000;
constexpr uint32_t SLEEP_PAUSED = 100000;
constexpr uint32_t SLEEP_AFTER_TIMEOUT = 300000;
constexpr uint32_t SLEEP_BAD_RESULT = 300000;
constexpr uint32_t SLEEP_STORED = 100000;
constexpr uint32_t SLEEP_STUCK = 200000;

// The wait for a sweep and the stuck watch.
constexpr int64_t SWEEP_GIVE_UP_US = 4000000;
constexpr uint32_t POLL_SLEEP_US = 15000;
constexpr int64_t STUCK_WATCH_US = 6000000;
constexpr uint32_t STUCK_POLL_SLEEP_US = 50000;

// Status 3 only from the third active poll in a row: short link bursts leave the status be.
constexpr int32_t LINK_RUN_BEFORE_STATUS = 2;

constexpr int32_t LEVEL_MIN_DBM = -150;
constexpr int32_t LEVEL_MAX_DBM = 20;

// The worker's own state, owned by its thread.
struct SweepWorker {
    int fd;
    int32_t points;      // N: the plan's point count, read once
    int64_t deadline_us; // from the trigger, when the live table cannot tell the end
    int32_t link_run;    // consecutive status polls that found the link active (held at 2)
    bool stuck;          // a sweep never ended: no further exchanges, ever
    BasebandMessage query;
    BasebandMessage trigger;
    int32_t levels[PLAN_MAX_POINTS]; // whole dBm of the result being validated
};

SweepWorker worker;

int query(uint8_t code, int32_t body, int64_t &duration_us) {
    return baseband_request(worker.fd, code, nullptr, 0, body, worker.query, duration_us);
}

// Live-table polls after a sweep that never ended: true when the count was still N at the last
// poll after 6 s. These polls are not counted anywhere.
bool table_stuck() {
    const int64_t t_w = now_us();
    while (now_us() - t_w < STUCK_WATCH_US) {
        int64_t duration_us = 0;
        if (query(BB_LIVE_TABLE, BB_QUERY_BODY, duration_us) != 0) return false;
        if (baseband_reply_count(worker.query) != worker.points) return false;
        usleep(STUCK_POLL_SLEEP_US);
    }
    return true;
}

// The sweep did not end in time (or a poll failed): count it, then either give up for good on
// a baseband whose table stays full, or try again after a pause.
uint32_t not_finished(int32_t started, int ret, int64_t duration_us) {
    say("radio: sweep not finished (started %d, ret %d)\n", started, ret);
    scan_state_count(COUNT_TIMEOUTS, duration_us);
    if (started == 1 && ret == 0 && table_stuck()) {
        say("radio: table never came back - STUCK, no further sweeps\n");
        scan_state_set_status(STATUS_STUCK);
        worker.stuck = true;
        return SLEEP_STUCK;
    }
    scan_state_set_status(STATUS_TIMEOUT);
    return SLEEP_AFTER_TIMEOUT;
}

uint32_t read_result() {
    const int64_t done_us = now_us();
    int64_t duration_us = 0;
    const int ret = query(BB_RESULT, BB_QUERY_BODY, duration_us);
    if (ret != 0 || !sweep_result_good(worker.query, worker.points, worker.levels)) {
        const int32_t n = ret != 0 ? -1 : baseband_reply_count(worker.query);
        say("radio: bad result (ret %d, result %u, n %d)\n", ret,
            static_cast<unsigned>(baseband_reply_result(worker.query)), n);
        scan_state_count(COUNT_ERRORS, duration_us);
        return SLEEP_BAD_RESULT;
    }
    scan_state_store_sweep(worker.levels, worker.points, done_us);
    scan_state_count_sweep(duration_us);
    return SLEEP_STORED;
}

// Link idle and not paused: one sweep from the live-table read to the stored result.
uint32_t sweep_once(const SweepPlan &plan) {
    int64_t duration_us = 0;
    int ret = query(BB_LIVE_TABLE, BB_QUERY_BODY, duration_us);
    if (ret != 0) {
        const int err = errno;
        say("radio: live table ioctl failed (errno %d)\n", err);
        scan_state_count(COUNT_ERRORS, duration_us);
        scan_state_set_status(STATUS_NOT_RESPONDING);
        return SLEEP_FAILED;
    }
    const int32_t n_before = baseband_reply_count(worker.query);

    const int64_t t_trig = now_us();
    ret = baseband_request(worker.fd, BB_TRIGGER, plan.freq_khz, worker.points, BB_TRIGGER_BODY,
                           worker.trigger, duration_us);
    const uint8_t result = baseband_reply_result(worker.trigger);
    if (ret != 0 || result != 0) {
        say("radio: trigger failed (ret %d, result %u)\n", ret, static_cast<unsigned>(result));
        scan_state_count(COUNT_ERRORS, duration_us);
        scan_state_set_status(STATUS_NOT_RESPONDING);
        return SLEEP_FAILED;
    }

    // duration_us now always holds the latest exchange: the trigger, then each poll.
    SweepWait wait = sweep_wait_begin(worker.points, n_before, worker.deadline_us);
    for (;;) {
        if (now_us() - t_trig >= SWEEP_GIVE_UP_US)
            return not_finished(wait.started, 0, duration_us);
        ret = query(BB_LIVE_TABLE, BB_QUERY_BODY, duration_us);
        if (ret != 0) return not_finished(wait.started, ret, duration_us);
        if (sweep_wait_poll(wait, baseband_reply_count(worker.query), now_us() - t_trig))
            return read_result();
        usleep(POLL_SLEEP_US);
    }
}

// Opens the device and prepares the worker for plan.count points (held to 0..22). On success
// prints the start line and returns 0; on failure prints the open failure with errno,
// publishes STATUS_NO_DEVICE and returns -1.
int start(const SweepPlan &plan) {
    int32_t n = plan.count;
    if (n < 0) n = 0;
    if (n > PLAN_MAX_POINTS) n = PLAN_MAX_POINTS;
    worker.points = n;
    worker.fd = baseband_open();
    if (worker.fd < 0) {
        const int err = errno;
        say("radio: open /dev/baseband failed (errno %d)\n", err);
        scan_state_set_status(STATUS_NO_DEVICE);
        return -1;
    }
    say("radio: %d points, expected sweep ~%d ms\n", n, 39 * n + 30);
    worker.deadline_us = 41000 * static_cast<int64_t>(n) + 180000;
    worker.link_run = 0;
    worker.stuck = false;
    return 0;
}

// One cycle: status poll, then (link idle, not paused) live table, trigger, wait for the end,
// result. Publishes its outcome and returns how long to sleep before the next cycle, in µs.
uint32_t cycle(const SweepPlan &plan) {
    if (worker.stuck) return SLEEP_STUCK;

    int64_t duration_us = 0;
    if (query(BB_STATUS, BB_STATUS_BODY, duration_us) != 0) {
        const int err = errno;
        say("radio: status ioctl failed (errno %d)\n", err);
        scan_state_count(COUNT_ERRORS, duration_us);
        scan_state_set_status(STATUS_NOT_RESPONDING);
        return SLEEP_FAILED;
    }
    const uint8_t state = baseband_reply_state(worker.query);
    const uint16_t rssi = baseband_reply_rssi(worker.query);
    scan_state_set_link(state, rssi);

    if (!link_idle(state, rssi)) {
        if (worker.link_run >= LINK_RUN_BEFORE_STATUS)
            scan_state_set_status(STATUS_LINK_ACTIVE);
        else
            ++worker.link_run;
        return SLEEP_LINK_ACTIVE;
    }
    worker.link_run = 0;

    if (paused.load(std::memory_order_relaxed) != 0) {
        scan_state_set_status(STATUS_PAUSED);
        return SLEEP_PAUSED;
    }
    return sweep_once(plan);
}

} // namespace

bool link_idle(uint8_t state, uint16_t rssi) {
    return state == 1 && rssi == 0;
}

SweepWait sweep_wait_begin(int32_t points, int32_t n_before, int64_t deadline_us) {
    return SweepWait{
        .points = points,
        .n_before = n_before,
        .started = n_before == points ? 1 : 0,
        .deadline_us = deadline_us,
    };
}

bool sweep_wait_poll(SweepWait &w, int32_t n, int64_t since_trigger_us) {
    if (n == w.points) {
        w.started = 1;
    } else if (w.started == 1 && w.n_before != w.points) {
        return true;
    }
    // A table already full before the trigger cannot show the end: go by time.
    return w.n_before == w.points && since_trigger_us >= w.deadline_us;
}

bool sweep_result_good(const BasebandMessage &reply, int32_t points, int32_t *levels) {
    if (baseband_reply_result(reply) != 0) return false;
    if (baseband_reply_count(reply) != points) return false;
    for (int32_t i = 0; i < points; ++i) {
        const int32_t level = baseband_reply_level(reply, i);
        if (level < LEVEL_MIN_DBM || level > LEVEL_MAX_DBM) return false;
        levels[i] = level;
    }
    return true;
}

void *sweep_worker(void *) {
    if (start(sweep_plan) != 0) return nullptr;
    for (;;) usleep(cycle(sweep_plan));
}
