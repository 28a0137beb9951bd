// The sweep-list argument on arbitrary text, as argv would hand it over (a C string, so the
// input ends at its first NUL byte).
//
// Reference: the C library's sscanf. "%d" is undefined for a number that does not fit an int,
// and the product saturates such numbers on purpose instead; so each input is first read with
// "%ld:%ld:%ld" (64-bit here, ERANGE beyond that). When every converted number fits 32 bits,
// "%d:%d:%d" is well defined: it must convert the same count and values, and the plan must be
// exactly what the list's rules give for them. When one of them does not fit, the list must be
// rejected: a saturated number fails the range rules whichever way it saturates.
//
// Whatever the reference says, an accepted plan must hold 2..22 points in whole MHz, strictly
// ascending, evenly spaced, within 400..7300 MHz, with zeros behind the last point; a rejected
// text leaves the plan as it was, and the start-up step then falls back to the default list
// with the "args: bad list" line.
#include "app/sweep_plan.h"
#include "tests/fuzz/fuzz_support.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t MAX_TEXT = 4096;

struct Expected {
    bool accepted;
    int32_t count;
    uint32_t freq_khz[22];
};

Expected from_rules(long start, long stop, long step) {
    Expected e{};
    if (step < 1 || stop > 7300 || start >= stop || start < 400) return e;
    if ((stop - start) % step != 0 || (stop - start) / step > 21) return e;
    e.accepted = true;
    e.count = static_cast<int32_t>((stop - start) / step + 1);
    for (int32_t i = 0; i < e.count; ++i)
        e.freq_khz[i] = static_cast<uint32_t>((start + i * step) * 1000);
    return e;
}

bool fits_int(long v) {
    return v >= INT_MIN && v <= INT_MAX;
}

Expected reference(const char *text) {
    if (text[0] == '\0') return from_rules(5640, 6060, 20); // the default list's own numbers
    long wide[3] = {0, 0, 0};
    errno = 0;
    const int n_wide = std::sscanf(text, "%ld:%ld:%ld", &wide[0], &wide[1], &wide[2]);
    bool all_fit = errno != ERANGE;
    for (int i = 0; i < n_wide && i < 3; ++i) all_fit = all_fit && fits_int(wide[i]);
    if (!all_fit) return Expected{};

    int v[3] = {0, 0, 0};
    const int n = std::sscanf(text, "%d:%d:%d", &v[0], &v[1], &v[2]);
    FUZZ_CHECK(n == n_wide, "%%d converted %d numbers, %%ld %d", n, n_wide);
    for (int i = 0; i < n && i < 3; ++i)
        FUZZ_CHECK(v[i] == wide[i], "number %d: %d vs %ld", i, v[i], wide[i]);
    if (n != 3) return Expected{};
    return from_rules(v[0], v[1], v[2]);
}

void check_invariants(const SweepPlan &plan) {
    FUZZ_CHECK(plan.count >= 2 && plan.count <= 22, "count %d", plan.count);
    const uint32_t spacing = plan.freq_khz[1] - plan.freq_khz[0];
    FUZZ_CHECK(plan.freq_khz[0] >= 400000 && plan.freq_khz[plan.count - 1] <= 7300000,
               "range %u..%u", plan.freq_khz[0], plan.freq_khz[plan.count - 1]);
    FUZZ_CHECK(spacing >= 1000, "spacing %u", spacing);
    for (int32_t i = 0; i < 22; ++i) {
        if (i >= plan.count) {
            FUZZ_CHECK(plan.freq_khz[i] == 0, "unused entry %d holds %u", i, plan.freq_khz[i]);
            continue;
        }
        FUZZ_CHECK(plan.freq_khz[i] % 1000 == 0, "entry %d: %u kHz", i, plan.freq_khz[i]);
        if (i > 0)
            FUZZ_CHECK(plan.freq_khz[i] - plan.freq_khz[i - 1] == spacing &&
                           plan.freq_khz[i] > plan.freq_khz[i - 1],
                       "entry %d: %u after %u", i, plan.freq_khz[i], plan.freq_khz[i - 1]);
    }
}

void fill_sentinel(SweepPlan &plan) {
    plan.count = 77;
    for (uint32_t i = 0; i < 22; ++i) plan.freq_khz[i] = 0xA5A50000u + i;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static char text[MAX_TEXT + 1];
    const size_t len =
        strnlen(reinterpret_cast<const char *>(data), size < MAX_TEXT ? size : MAX_TEXT);
    std::memcpy(text, data, len);
    text[len] = '\0';

    const Expected want = reference(text);

    SweepPlan plan;
    fill_sentinel(plan);
    const int rc = sweep_plan_parse(plan, text);
    if (want.accepted) {
        FUZZ_CHECK(rc == 0, "rejected, but the rules accept %d points", want.count);
        check_invariants(plan);
        FUZZ_CHECK(plan.count == want.count, "count %d, want %d", plan.count, want.count);
        for (int32_t i = 0; i < want.count; ++i)
            FUZZ_CHECK(plan.freq_khz[i] == want.freq_khz[i], "entry %d: %u, want %u", i,
                       plan.freq_khz[i], want.freq_khz[i]);
    } else {
        FUZZ_CHECK(rc == -1, "accepted (%d points), but the rules reject it", plan.count);
        SweepPlan untouched;
        fill_sentinel(untouched);
        FUZZ_CHECK(std::memcmp(&plan, &untouched, sizeof plan) == 0,
                   "rejected text changed the plan");
    }

    // The start-up step on the same argument: its plan and its lines.
    char prog[] = "rfscan";
    char *argv[] = {prog, text, nullptr};
    SweepPlan built;
    fill_sentinel(built);
    stderr_capture_begin();
    sweep_plan_build(built, 2, argv);
    stderr_capture_end();
    check_invariants(built);
    std::string lines;
    if (want.accepted) {
        FUZZ_CHECK(std::memcmp(built.freq_khz, want.freq_khz, sizeof want.freq_khz) == 0 &&
                       built.count == want.count,
                   "start-up plan differs from the parsed one");
    } else {
        FUZZ_CHECK(built.count == 22, "fallback count %d", built.count);
        for (uint32_t i = 0; i < 22; ++i)
            FUZZ_CHECK(built.freq_khz[i] == 5640000 + 20000 * i, "fallback entry %u: %u", i,
                       built.freq_khz[i]);
        lines = std::string("args: bad list \"") + text + "\" - using the default\n";
    }
    char list_line[64];
    std::snprintf(list_line, sizeof list_line, "list: %d points %u-%u MHz\n", built.count,
                  built.freq_khz[0] / 1000, built.freq_khz[built.count - 1] / 1000);
    lines += list_line;
    FUZZ_CHECK(stderr_captured() == lines, "lines \"%.*s\", want \"%s\"",
               static_cast<int>(stderr_captured().size()), stderr_captured().data(), lines.c_str());
    return 0;
}
