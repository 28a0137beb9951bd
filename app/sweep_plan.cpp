#include "app/sweep_plan.h"

#include "app/say.h"

SweepPlan sweep_plan;

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one "%d" at p: blanks, an optional sign, then at least one digit. Out-of-range values
// saturate, so they fail the range checks the same way on every target (the C library wraps
// or saturates them depending on the width of long). Returns false when there is no number.
bool read_int(const char *&p, int32_t &out) {
    while (is_blank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > INT64_C(2147483648)) magnitude = INT64_C(2147483648);
    }
    const int64_t v = negative ? -magnitude : magnitude;
    out = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
    return true;
}

} // namespace

void sweep_plan_default(SweepPlan &plan) {
    plan.count = PLAN_MAX_POINTS;
    for (int32_t i = 0; i < PLAN_MAX_POINTS; ++i)
        plan.freq_khz[i] = 5640000u + 20000u * static_cast<uint32_t>(i);
}

int sweep_plan_parse(SweepPlan &plan, const char *text) {
    if (text == nullptr || text[0] == '\0') {
        sweep_plan_default(plan);
        return 0;
    }
    const char *p = text;
    int32_t start = 0;
    int32_t stop = 0;
    int32_t step = 0;
    if (!read_int(p, start) || *p++ != ':') return -1;
    if (!read_int(p, stop) || *p++ != ':') return -1;
    if (!read_int(p, step)) return -1;

    // step first, so nothing is ever divided by zero; 64-bit span so no extreme pair overflows.
    if (step < 1 || stop > 7300 || start >= stop || start < 400) return -1;
    const int64_t span = static_cast<int64_t>(stop) - start;
    if (span % step != 0 || span / step > PLAN_MAX_POINTS - 1) return -1;

    plan.count = static_cast<int32_t>(span / step) + 1;
    for (int32_t i = 0; i < PLAN_MAX_POINTS; ++i)
        plan.freq_khz[i] = i < plan.count ? static_cast<uint32_t>(start + i * step) * 1000u : 0u;
    return 0;
}

void sweep_plan_build(SweepPlan &plan, int argc, char **argv) {
    const char *text = argc >= 2 ? argv[1] : nullptr;
    if (sweep_plan_parse(plan, text) != 0) {
        sweep_plan_default(plan);
        say("args: bad list \"%s\" - using the default\n", text);
    }
    say("list: %d points %u-%u MHz\n", plan.count, plan.freq_khz[0] / 1000,
        plan.freq_khz[plan.count - 1] / 1000);
}
