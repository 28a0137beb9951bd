// The emulator's meters on their own: the scenario directives that time them and reading a
// /proc status file. The allocation counts are checked through a whole program (meters_test).
#include "emu/meters.h"
#include "emu/scenario.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Checks the parsing of meter directives and of status text against tables of literal inputs, then
// takes one reading of the live test process. Each parse gets its own default scenario, because
// the parser writes into the object it is handed. Status cases compare the return code and five
// figures in kB, with -1 for a figure that could not be had. The live test checks relations
// between figures, since the sizes themselves differ from run to run.
TEST(ScenarioMeters, ReadsAndRefusesItsDirectives) {
    emu::Scenario s = emu::scenario_default();
    // The default is 0, a value both directives refuse, so no scenario text can ask for it by
    // mistake.
    EXPECT_EQ(s.meters.rss_every_us, 0);
    EXPECT_EQ(s.meters.alloc_every_us, 0);
    char err[128] = "";
    ASSERT_EQ(emu::scenario_parse("rss_every 60s\nalloc_every 250ms\n", s, err, sizeof err), 0)
        << err;
    // Times are held in microseconds: 60 s is 60 * 1000000, and 250 ms is 250 * 1000.
    EXPECT_EQ(s.meters.rss_every_us, 60000000);
    EXPECT_EQ(s.meters.alloc_every_us, 250000);

    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"rss_every\n", "line 1: expected one time value above 0: rss_every"},
        {"rss_every 0\n", "line 1: expected one time value above 0: rss_every"},
        {"alloc_every 1s 2s\n", "line 1: expected one time value above 0: alloc_every"},
        {"alloc_every often\n", "line 1: expected one time value above 0: alloc_every"},
    };
    for (const auto &c : cases) {
        emu::Scenario bad = emu::scenario_default();
        EXPECT_EQ(emu::scenario_parse(c.text, bad, err, sizeof err), -1) << c.text;
        EXPECT_STREQ(err, c.error) << c.text;
    }
}

TEST(RssMeter, ReadsResidentAndPeakFromTheStatusText) {
    const struct {
        const char *name;
        std::string text;
        int rc;
        long rss;
        long hwm;
        long anon;
        long file;
        long shmem;
    } cases[] = {
        {"as the kernel writes it",
         "Name:\tx\nVmPeak:\t  9000 kB\nVmHWM:\t    2480 kB\nVmRSS:\t    2412 kB\n"
         "RssAnon:\t     412 kB\nRssFile:\t    1900 kB\nRssShmem:\t     100 kB\nThreads:\t2\n",
         0, 2412, 2480, 412, 1900, 100},
        {"a kernel without the parts", "VmHWM:\t    2480 kB\nVmRSS:\t    2412 kB\n", 0, 2412, 2480,
         -1, -1, -1},
        // "VmRSS" must start its line: the search does not stop inside another field.
        {"field names inside other lines", "XVmRSS:\t1 kB\nVmHWM:\t7 kB\nVmRSS:\t5 kB\n", 0, 5, 7,
         -1, -1, -1},
        {"no VmRSS (a kernel thread)", "Name:\tk\nVmHWM:\t7 kB\nRssAnon:\t1 kB\n", -1, -1, -1, -1,
         -1, -1},
        {"no number", "VmHWM:\t7 kB\nVmRSS:\t kB\n", -1, -1, -1, -1, -1, -1},
        {"empty", "", -1, -1, -1, -1, -1, -1},
    };
    for (const auto &c : cases) {
        emu::RssFigures f;
        EXPECT_EQ(emu::meters_parse_status(c.text.data(), static_cast<long>(c.text.size()), f),
                  c.rc)
            << c.name;
        // A failed parse must leave all five figures at -1. Without VmRSS, the 7 kB peak and 1 kB
        // anonymous part that stand in the text must not come through.
        EXPECT_EQ(f.rss_kb, c.rss) << c.name;
        EXPECT_EQ(f.hwm_kb, c.hwm) << c.name;
        EXPECT_EQ(f.anon_kb, c.anon) << c.name;
        EXPECT_EQ(f.file_kb, c.file) << c.name;
        EXPECT_EQ(f.shmem_kb, c.shmem) << c.name;
    }
}

TEST(RssMeter, ReadsThisProcess) {
    emu::RssFigures f;
    ASSERT_EQ(emu::meters_read_rss(f), 0);
    EXPECT_GT(f.rss_kb, 0);
    EXPECT_GE(f.hwm_kb, f.rss_kb);
    // A kernel that lists no parts would leave -1 here, so this test needs one that does.
    EXPECT_GT(f.anon_kb, 0);
    // The parts add up to at most the resident size, as 412 + 1900 + 100 = 2412 does in the table
    // above.
    EXPECT_LE(f.anon_kb + f.file_kb + f.shmem_kb, f.rss_kb);
}

} // namespace
