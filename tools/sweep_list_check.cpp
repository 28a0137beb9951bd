// Tells whether rfscan takes a sweep list, by asking rfscan's own parser, so that the demo
// refuses exactly the lists rfscan would replace by its default (and says why) instead of
// keeping a second copy of the rules.
//
//   sweep_list_check LIST
//
// Status 0: rfscan takes LIST; standard output says "N points START-STOP MHz, step S MHz", then
// "ignored: TEXT" when rfscan would skip text after the step. Status 1: a rule is broken;
// standard output names it (and suggests lists that work). Status 2: LIST is not three numbers
// separated by colons. Status 64: usage.
#include "app/sweep_plan.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool same_plan(const SweepPlan &a, const SweepPlan &b) {
    return a.count == b.count && std::memcmp(a.freq_khz, b.freq_khz, sizeof a.freq_khz) == 0;
}

// Where the list rfscan reads ends: the shortest start of the text that gives the same plan.
// Found through the parser itself, so what it skips is what it really skips.
size_t taken_length(const char *text, const SweepPlan &plan) {
    const size_t n = std::strlen(text);
    std::string prefix;
    for (size_t k = 1; k < n; ++k) {
        prefix.assign(text, k);
        SweepPlan p{};
        if (sweep_plan_parse(p, prefix.c_str()) == 0 && same_plan(p, plan)) return k;
    }
    return n;
}

// One "%d" the way the parser reads it (blanks, a sign, digits; saturating), for the
// explanation only: whether the list is taken is the parser's word.
bool read_number(const char *&p, int64_t &out) {
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p) return false;
    p = end;
    out = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v;
    return true;
}

// The first of rfscan's rules the list breaks, in the order rfscan tests them.
void explain(int64_t start, int64_t stop, int64_t step) {
    const int64_t span = stop - start;
    if (step < 1) {
        std::printf("the step must be at least 1 MHz\n");
    } else if (stop > 7300) {
        std::printf("the stop must be at most 7300 MHz\n");
    } else if (start >= stop) {
        std::printf("the start must be below the stop\n");
    } else if (start < 400) {
        std::printf("the start must be at least 400 MHz\n");
    } else if (span % step != 0) {
        const int64_t below = start + span / step * step;
        std::printf("stop - start (%" PRId64 " MHz) must be a multiple of the step (%" PRId64
                    " MHz), e.g. %" PRId64 ":%" PRId64 ":%" PRId64,
                    span, step, start, below, step);
        if (below + step <= 7300)
            std::printf(" or %" PRId64 ":%" PRId64 ":%" PRId64, start, below + step, step);
        std::printf("\n");
    } else if (span / step + 1 > PLAN_MAX_POINTS) {
        int64_t wider = (span + PLAN_MAX_POINTS - 2) / (PLAN_MAX_POINTS - 1);
        while (span % wider != 0) ++wider;
        std::printf("%" PRId64 " points, at most %d are allowed, e.g. %" PRId64 ":%" PRId64
                    ":%" PRId64 " or %" PRId64 ":%" PRId64 ":%" PRId64 "\n",
                    span / step + 1, PLAN_MAX_POINTS, start, start + (PLAN_MAX_POINTS - 1) * step,
                    step, start, stop, wider);
    } else {
        std::printf("rfscan does not take it\n");
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sweep_list_check START:STOP:STEP\n");
        return 64;
    }
    const char *text = argv[1];
    SweepPlan plan{};
    if (sweep_plan_parse(plan, text) == 0) {
        const uint32_t first = plan.freq_khz[0] / 1000;
        const uint32_t last = plan.freq_khz[plan.count - 1] / 1000;
        const uint32_t step = plan.count > 1 ? (last - first) / (plan.count - 1) : 0;
        std::printf("%d points %u-%u MHz, step %u MHz\n", plan.count, first, last, step);
        const size_t taken = text[0] ? taken_length(text, plan) : 0;
        if (text[taken] != '\0') std::printf("ignored: %s\n", text + taken);
        return 0;
    }
    const char *p = text;
    int64_t start = 0;
    int64_t stop = 0;
    int64_t step = 0;
    if (!read_number(p, start) || *p++ != ':' || !read_number(p, stop) || *p++ != ':' ||
        !read_number(p, step))
        return 2;
    explain(start, stop, step);
    return 1;
}
