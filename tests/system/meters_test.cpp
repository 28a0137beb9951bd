// The emulator's meters as a test author reads them from the event log: the program's heap
// allocation calls, counted apart from the first frame on, and its resident memory.
#include "emu/harness.h"
#include "tests/sanitizer.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

std::vector<std::string> texts(const emu::RunResult &r, const std::string &kind) {
    std::vector<std::string> out;
    for (const emu::Event &e : r.of(kind)) out.push_back(e.text);
    return out;
}

// One allocation and release before its pan; after it each allocation form once and strdup (11),
// and 10 releases. operator new counts once, not again as the malloc behind it.
TEST(AllocMeter, CountsEachCallOnceAndApartFromTheFirstFrameOn) {
    emu::RunOptions o;
    o.program = emu::Program::probe;
    o.args = {"alloc"};
    const emu::RunResult r = emu::run_program(o);
    ASSERT_TRUE(r.exited) << r.describe();
    ASSERT_EQ(r.exit_status, 0) << r.describe();
    const std::vector<std::string> lines = texts(r, "alloc");
    ASSERT_EQ(lines.size(), 1u) << r.describe();
    if (SANITIZER_OWNS_MALLOC) {
        EXPECT_EQ(lines[0], "unavailable (the sanitizer's allocator is in use)");
        GTEST_SKIP() << "the sanitizer's allocator is in use: no counts";
    }
    unsigned long total = 0, after = 0, frees = 0, frees_after = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(),
                          "total %lu after_first_frame %lu frees %lu frees_after_first_frame %lu",
                          &total, &after, &frees, &frees_after),
              4)
        << lines[0];
    EXPECT_EQ(after, 11u);
    EXPECT_EQ(frees_after, 10u);
    EXPECT_GE(total, after + 1);
    EXPECT_GE(frees, frees_after + 1);
}

// Whichever way the run ends, the meters are logged once at its end, after the last program
// event; a deadly signal's lines come before the death they announce (SIGUSR1: rfscan leaves
// it to its default action).
TEST(Meters, LoggedOnceAtEveryKindOfEnd) {
    const struct {
        const char *name;
        emu::Program program;
        const char *arg;
        const char *scenario;
        int death; // the signal that ends the run, or 0
    } cases[] = {
        {"main returns", emu::Program::probe, "sleep", "rss_every 3600s\n", 0},
        {"handled SIGTERM", emu::Program::rfscan, "5700:5850:50",
         "rss_every 3600s\nat 1500ms signal SIGTERM\n", 0},
        {"deadly SIGUSR1", emu::Program::rfscan, "5700:5850:50",
         "rss_every 3600s\nat 1500ms signal SIGUSR1\n", SIGUSR1},
        {"scenario end (SIGTERM)", emu::Program::rfscan, "5700:5850:50",
         "rss_every 3600s\nduration 1500ms\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        emu::RunOptions o;
        o.program = c.program;
        o.args = {c.arg};
        o.scenario = c.scenario;
        const emu::RunResult r = emu::run_program(o);
        EXPECT_FALSE(r.timed_out) << r.describe();
        EXPECT_EQ(r.exited, c.death == 0) << r.describe();
        if (c.death != 0) {
            EXPECT_EQ(r.term_signal, c.death) << r.describe();
        }
        const std::vector<std::string> allocs = texts(r, "alloc");
        const std::vector<std::string> rss = texts(r, "rss"); // the hour never comes: only the end
        ASSERT_EQ(allocs.size(), 1u) << r.describe();
        ASSERT_EQ(rss.size(), 1u) << r.describe();
        long kb = 0, hwm = 0, anon = 0, file = 0, shmem = 0;
        ASSERT_EQ(std::sscanf(rss[0].c_str(),
                              "%ld kB hwm %ld kB anon %ld kB file %ld kB shmem %ld kB", &kb, &hwm,
                              &anon, &file, &shmem),
                  5)
            << rss[0];
        EXPECT_GT(kb, 0);
        EXPECT_GE(hwm, kb);
        EXPECT_GT(anon, 0);
        EXPECT_LE(anon + file + shmem, kb);
        // The meters come after everything the program did.
        size_t at = 0;
        for (size_t i = 0; i < r.events.size(); ++i)
            if (r.events[i].kind == "alloc") at = i;
        for (size_t i = at + 1; i < r.events.size(); ++i)
            EXPECT_TRUE(r.events[i].kind == "rss" || r.events[i].kind == "exit" ||
                        r.events[i].kind == "end")
                << r.events[i].kind << " " << r.events[i].text;
    }
}

// rss_every and alloc_every log at every multiple of their period, then once more at the end.
TEST(Meters, PeriodicLinesAtTheirTimes) {
    emu::RunOptions o;
    o.args = {"5700:5850:50"};
    o.scenario = "rss_every 1s\nalloc_every 1500ms\nduration 3200ms\n";
    const emu::RunResult r = emu::run_program(o);
    ASSERT_TRUE(r.scenario_ended) << r.describe();
    std::vector<int64_t> rss_times;
    for (const emu::Event &e : r.of("rss")) rss_times.push_back(e.t_us);
    std::vector<int64_t> alloc_times;
    for (const emu::Event &e : r.of("alloc")) alloc_times.push_back(e.t_us);
    // The program's main loop hands over every 20 ms: each line falls due within one pass.
    ASSERT_EQ(rss_times.size(), 4u) << r.describe();
    ASSERT_EQ(alloc_times.size(), 3u) << r.describe();
    const int64_t rss_due[] = {1000000, 2000000, 3000000, 3200000};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_GE(rss_times[i], rss_due[i]) << i;
        EXPECT_LT(rss_times[i], rss_due[i] + 20000) << i;
    }
    const int64_t alloc_due[] = {1500000, 3000000, 3200000};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GE(alloc_times[i], alloc_due[i]) << i;
        EXPECT_LT(alloc_times[i], alloc_due[i] + 20000) << i;
    }
}

} // namespace
