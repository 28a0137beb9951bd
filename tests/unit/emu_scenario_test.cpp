// The emulator's scenario format: what a test author writes is what the run does, and a
// mistake is refused with its line instead of silently running something else.
#include "emu/scenario.h"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <string>

namespace {

// Feeds short texts to the duration and scenario parsers and compares what they fill in, or the
// exact error message, with literals. Each scenario parse starts from scenario_default(), so no
// case sees another's settings. Accepted lines land in different places: timed signals,
// screenshots and scribbles in the sorted events list, crashes and signals at call numbers under
// calls, framebuffer settings, faults and holds under fb. A refused scenario returns -1 with a
// message that opens with the line number. The tables run in loops that print the failing text or
// index.
struct DurationCase {
    const char *text;
    int rc;
    int64_t us;
};

// A fraction is accepted when it comes to a whole number of microseconds: 25.5s is 25500000 and
// 0.000001s is 1, while 0.5us and 1.0000001s (1000000.1 us) are refused rather than rounded. Zero
// is the one value that needs no unit, written as 0 or 0.0.
TEST(ScenarioDuration, ParsesUnitsExactly) {
    const DurationCase cases[] = {
        {"25.5s", 0, 25500000},
        {"250ms", 0, 250000},
        {"100us", 0, 100},
        {"0", 0, 0},
        {"0.000001s", 0, 1},
        {"1.5ms", 0, 1500},
        {"0.5us", -1, 0},
        {"s", -1, 0},
        {"", -1, 0},
        {"10min", -1, 0},
        {"-1s", -1, 0},
        {"1.0000001s", -1, 0},
        // A bare number other than 0 names no unit: refused, not taken as µs.
        {"42", -1, 0},
        {"0.5", -1, 0},
        {"0.0", 0, 0},
    };
    for (const DurationCase &c : cases) {
        // No row expects -7, so a call that returns 0 without storing a result is caught.
        int64_t us = -7;
        EXPECT_EQ(emu::parse_duration_us(c.text, us), c.rc) << c.text;
        // The value is compared for accepted texts alone; the test sets no rule for what us holds
        // after a refusal.
        if (c.rc == 0) {
            EXPECT_EQ(us, c.us) << c.text;
        }
    }
}

TEST(Scenario, ReadsEveryDirective) {
    // The clock line has to stand before the SIGHUP line, because a signal to the process is
    // refused unless the realtime clock has been chosen by then. The 30 s signal stands before the
    // 25.5 s ones, so the expected order below can come about only by sorting.
    const char *text = "# a comment line\n"
                       "clock realtime\n"
                       "clock_start 5s   # trailing comment\n"
                       "duration 60s\n"
                       "device baseband absent\n"
                       "fail pthread_create\n"
                       "at 30s signal SIGINT worker\n"
                       "at 25.5s signal SIGTERM\n"
                       "at 25.5s signal SIGUSR1 thread 3\n"
                       "at 31s signal SIGHUP process\n"
                       "\n";
    emu::Scenario s = emu::scenario_default();
    char err[128] = "";
    ASSERT_EQ(emu::scenario_parse(text, s, err, sizeof err), 0) << err;
    EXPECT_EQ(s.clock, emu::ClockMode::real_time);
    // Both a trailing comment and the blanks before it must be dropped for this line to parse as
    // one time.
    EXPECT_EQ(s.clock_start_us, 5000000);
    EXPECT_EQ(s.duration_us, 60000000);
    EXPECT_TRUE(s.fail_thread_create);
    EXPECT_FALSE(s.devices[static_cast<int>(emu::DeviceId::baseband)].present);
    // fb0 is not named in the text and must stay present: marking one device absent leaves the
    // others alone.
    EXPECT_TRUE(s.devices[static_cast<int>(emu::DeviceId::fb0)].present);
    // Sorted by time; equal times keep their order in the file.
    ASSERT_EQ(s.event_count, 4);
    EXPECT_EQ(s.events[0].at_us, 25500000);
    EXPECT_EQ(s.events[0].signo, SIGTERM);
    // Thread numbers: a signal line with no name gives 0, worker gives 1, and thread N gives N.
    // The process as a target has its own constant, SIGNAL_TO_PROCESS.
    EXPECT_EQ(s.events[0].thread, 0);
    EXPECT_EQ(s.events[1].signo, SIGUSR1);
    EXPECT_EQ(s.events[1].thread, 3);
    EXPECT_EQ(s.events[2].at_us, 30000000);
    EXPECT_EQ(s.events[2].thread, 1);
    EXPECT_EQ(s.events[3].signo, SIGHUP);
    EXPECT_EQ(s.events[3].thread, emu::SIGNAL_TO_PROCESS);
}

// The fatal signals too, so that a scene can send what a crash would raise.
TEST(Scenario, ReadsTheFatalSignals) {
    const struct {
        const char *name;
        int signo;
    } fatal[] = {{"SIGSEGV", SIGSEGV},
                 {"SIGBUS", SIGBUS},
                 {"SIGILL", SIGILL},
                 {"SIGFPE", SIGFPE},
                 {"SIGABRT", SIGABRT}};
    for (const auto &f : fatal) {
        emu::Scenario s = emu::scenario_default();
        char err[128] = "";
        const std::string text = std::string("at 2s signal ") + f.name + " worker\n";
        ASSERT_EQ(emu::scenario_parse(text.c_str(), s, err, sizeof err), 0) << err;
        ASSERT_EQ(s.event_count, 1);
        EXPECT_EQ(s.events[0].signo, f.signo) << f.name;
        // Checks the way back as well: the name made from the number must be the one the parser
        // accepts, so the two directions cannot drift apart for these signals.
        EXPECT_STREQ(emu::signal_name(f.signo), f.name);
    }
}

// Real crashes, made inside a thread's call: kind, time and thread as written.
TEST(Scenario, ReadsCrashes) {
    emu::Scenario s = emu::scenario_default();
    char err[160] = "";
    ASSERT_EQ(emu::scenario_parse("at 2s crash stack_overflow\n"
                                  "at 3s crash illegal_instruction worker\n"
                                  "at 4s crash bad_address thread 1\n"
                                  "at 5s crash bus_error main\n",
                                  s, err, sizeof err),
              0)
        << err;
    ASSERT_EQ(s.calls.crash_count, 4);
    // Crashes are stored under calls and take no place in the timed events list, although their
    // lines begin with a time as those do.
    EXPECT_EQ(s.event_count, 0);
    // The rows cover two threads in two spellings each: no name and main both give 0, worker and
    // thread 1 both give 1. The order is that of the text, which here is also time order.
    const struct {
        int64_t at;
        int thread;
        emu::CrashKind kind;
    } want[] = {{2000000, 0, emu::CrashKind::stack_overflow},
                {3000000, 1, emu::CrashKind::illegal_instruction},
                {4000000, 1, emu::CrashKind::bad_address},
                {5000000, 0, emu::CrashKind::bus_error}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.calls.crashes[i].at_us, want[i].at) << i;
        EXPECT_EQ(s.calls.crashes[i].thread, want[i].thread) << i;
        EXPECT_EQ(s.calls.crashes[i].kind, want[i].kind) << i;
    }
    // One usage message answers every malformed crash line: a missing kind, an unknown kind, a
    // target that is no thread, and a word too many.
    const char *usage = "line 1: expected 'at T crash stack_overflow|illegal_instruction|"
                        "bad_address|bus_error [main|worker|thread N]'";
    // A crash happens inside some thread's call, so process is no valid target here, unlike for a
    // timed signal under the realtime clock.
    for (const char *bad : {"at 1s crash\n", "at 1s crash melt\n",
                            "at 1s crash bus_error process\n", "at 1s crash bus_error main x\n"}) {
        emu::Scenario b = emu::scenario_default();
        EXPECT_EQ(emu::scenario_parse(bad, b, err, sizeof err), -1) << bad;
        EXPECT_STREQ(err, usage) << bad;
    }
}

TEST(Scenario, RefusesMistakesWithTheirLine) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"clock sometimes\n", "line 1: clock takes 'virtual' or 'realtime'"},
        {"\nduration soon\n",
         "line 2: expected one time with its unit (10s, 250ms, 100us; or 0): duration"},
        {"duration 10\n", "line 1: expected one time with its unit (10s, 250ms, 100us; or 0): "
                          "duration"},
        {"at 2500 signal SIGTERM\n",
         "line 1: 'at' needs a time with its unit (10s, 250ms, 100us; or 0) and an action"},
        {"device fb1 absent\n", "line 1: unknown device: fb1"},
        {"device fb0 broken\n", "line 1: unknown device setting: broken"},
        {"at 1s signal SIGNOPE\n", "line 1: unknown signal: SIGNOPE"},
        {"at 1s signal SIGTERM main extra\n", "line 1: bad thread name"},
        {"at 1s signal SIGTERM process\n",
         "line 1: a signal to the process needs 'clock realtime' first"},
        {"clock realtime\nat 1s signal SIGTERM process\nclock virtual\n",
         "line 3: a signal to the process needs 'clock realtime'"},
        {"at call 3 signal SIGTERM process\n", "line 1: bad thread name"},
        {"at 1s explode\n", "line 1: unknown action: explode"},
        {"at\n", "line 1: 'at' needs a time with its unit (10s, 250ms, 100us; or 0) and an action"},
        {"frobnicate 3\n", "line 1: unknown directive: frobnicate"},
        {"fail everything\n", "line 1: unknown fault: everything"},
    };
    for (const auto &c : cases) {
        emu::Scenario s = emu::scenario_default();
        char err[128] = "";
        EXPECT_EQ(emu::scenario_parse(c.text, s, err, sizeof err), -1) << c.text;
        // The whole message is compared, so rewording an error in the parser means changing these
        // rows with it.
        EXPECT_STREQ(err, c.error) << c.text;
    }
}

TEST(Scenario, TooManyEventsIsAnError) {
    std::string text;
    for (int i = 0; i <= emu::SCENARIO_MAX_EVENTS; ++i) text += "at 1s signal SIGTERM\n";
    emu::Scenario s = emu::scenario_default();
    char err[128] = "";
    EXPECT_EQ(emu::scenario_parse(text.c_str(), s, err, sizeof err), -1);
    // The line number is a literal: a change of SCENARIO_MAX_EVENTS has to be carried over here by
    // hand.
    EXPECT_STREQ(err, "line 65: too many events");
}

// The parser takes each setting as written and does not ask whether the geometry fits together:
// 2400 virtual lines of 7168 bytes need 17203200 bytes, more than the 16588799 given, yet the text
// is accepted. That lets a scenario describe a faulty display on purpose.
TEST(ScenarioFramebuffer, ReadsEveryDirective) {
    const char *text = "fb0 id arfb0123456789ab\n"
                       "fb0 res 1280x720\n"
                       "fb0 virtual 1920x2400\n"
                       "fb0 bpp 24\n"
                       "fb0 red 0 8 0\n"
                       "fb0 green 8 8 1\n"
                       "fb0 blue 16 8 0\n"
                       "fb0 transp 0 0 0\n"
                       "fb0 stride 7168\n"
                       "fb0 smem 16588799\n"
                       "fb0 type 1\n"
                       "fb0 vmode 256\n"
                       "fb0 xoffset 8\n"
                       "fb0 yoffset 1080\n"
                       "fb0 put report 3000\n"
                       "fb0 put_shows 720\n"
                       "fb0 fail open EBUSY\n"
                       "fb0 fail mmap ENOMEM\n"
                       "fb0 fail vget 2 EIO\n"
                       "fb0 fail fget 1 EINVAL\n"
                       "fb0 fget 2 smem 8294400\n"
                       "fb0 pan_fail_from 20s EBUSY\n"
                       "at 1s fb0 pan_fail 49\n"
                       "at 2s fb0 pan_hold 30s\n"
                       "at 3s fb0 pan_hold forever after times 2\n"
                       "fb0 shot_every_pan on\n"
                       "fb0 page_meter off\n"
                       "at 1.5s screenshot after-first.frame\n";
    emu::Scenario s = emu::scenario_default();
    char err[128] = "";
    ASSERT_EQ(emu::scenario_parse(text, s, err, sizeof err), 0) << err;
    const emu::FbSetup &fb = s.fb;
    // Stops the test on a wrong count, before the entries are read.
    ASSERT_EQ(fb.pan_hold_count, 2);
    EXPECT_EQ(fb.pan_holds[0].from_us, 2000000);
    EXPECT_EQ(fb.pan_holds[0].hold_us, 30000000);
    // A hold line without times is stored with a count of 1; times 2 on the next line gives 2.
    EXPECT_EQ(fb.pan_holds[0].count, 1);
    EXPECT_FALSE(fb.pan_holds[0].after);
    EXPECT_EQ(fb.pan_holds[1].from_us, 3000000);
    // The word forever is stored as -1, so a negative hold is a marker and must not be used as a
    // length of time.
    EXPECT_EQ(fb.pan_holds[1].hold_us, -1);
    EXPECT_EQ(fb.pan_holds[1].count, 2);
    EXPECT_TRUE(fb.pan_holds[1].after);
    // Sixteen characters is the longest id accepted; seventeen are refused further down. Building
    // the string from a fixed length avoids relying on a terminating zero after a full id.
    EXPECT_EQ(std::string(fb.id, 16), "arfb0123456789ab");
    EXPECT_EQ(fb.xres, 1280u);
    EXPECT_EQ(fb.yres, 720u);
    EXPECT_EQ(fb.xres_virtual, 1920u);
    EXPECT_EQ(fb.yres_virtual, 2400u);
    EXPECT_EQ(fb.bits_per_pixel, 24u);
    EXPECT_EQ(fb.red.offset, 0u);
    // The three numbers of a colour line are offset, length and msb_right, so green 8 8 1 puts its
    // last number here.
    EXPECT_EQ(fb.green.msb_right, 1u);
    EXPECT_EQ(fb.blue.offset, 16u);
    EXPECT_EQ(fb.transp.length, 0u);
    EXPECT_EQ(fb.line_length, 7168u);
    EXPECT_EQ(fb.smem_len, 16588799u);
    EXPECT_EQ(fb.type, 1u);
    EXPECT_EQ(fb.vmode, 256u);
    EXPECT_EQ(fb.xoffset, 8u);
    EXPECT_EQ(fb.yoffset, 1080u);
    EXPECT_EQ(fb.put, emu::FbPutPolicy::report);
    // The report policy carries a number, so one directive fills two fields: the policy and this
    // virtual height.
    EXPECT_EQ(fb.put_yres_virtual, 3000u);
    EXPECT_EQ(fb.put_shows, 720);
    EXPECT_EQ(fb.fail_open, EBUSY);
    EXPECT_EQ(fb.fail_mmap, ENOMEM);
    // Call numbers start at 1, and a 0 is refused. The number and the error are kept in separate
    // fields for each kind of call.
    EXPECT_EQ(fb.fail_vget_call, 2);
    EXPECT_EQ(fb.fail_vget_errno, EIO);
    EXPECT_EQ(fb.fail_fget_call, 1);
    EXPECT_EQ(fb.fail_fget_errno, EINVAL);
    EXPECT_EQ(fb.fget_smem_call, 2);
    EXPECT_EQ(fb.fget_smem_len, 8294400u);
    ASSERT_EQ(fb.pan_fault_count, 2);
    // Pan faults keep the order of the text and are not sorted as events are: the 20 s entry comes
    // before the 1 s one. Code that walks this list cannot assume rising times.
    EXPECT_EQ(fb.pan_faults[0].from_us, 20000000);
    // pan_fail_from takes no count and is stored with -1, whereas pan_fail 49 stores 49.
    EXPECT_EQ(fb.pan_faults[0].count, -1);
    EXPECT_EQ(fb.pan_faults[0].err, EBUSY);
    EXPECT_EQ(fb.pan_faults[1].from_us, 1000000);
    EXPECT_EQ(fb.pan_faults[1].count, 49);
    // The pan_fail line names no error, so it gets EIO.
    EXPECT_EQ(fb.pan_faults[1].err, EIO);
    EXPECT_TRUE(fb.shot_every_pan);
    EXPECT_FALSE(fb.page_meter);
    // The screenshot is the one event here. The pan faults and holds also begin with a time, but
    // they go to their own lists in fb.
    ASSERT_EQ(s.event_count, 1);
    EXPECT_EQ(s.events[0].kind, emu::EventKind::screenshot);
    EXPECT_EQ(s.events[0].at_us, 1500000);
    EXPECT_STREQ(s.events[0].name, "after-first.frame");
}

// These defaults are what other tests build on: the scribble limits of 1920x1080 in the table of
// mistakes hold because those scenarios set no size of their own.
TEST(ScenarioFramebuffer, HealthyGogglesByDefault) {
    const emu::FbSetup fb = emu::scenario_default().fb;
    EXPECT_STREQ(fb.id, "arfb");
    EXPECT_EQ(fb.xres, 1920u);
    EXPECT_EQ(fb.yres, 1080u);
    EXPECT_EQ(fb.yres_virtual, 2160u);
    // 1920 pixels of 4 bytes make 7680 bytes, with no padding at the end of a line.
    EXPECT_EQ(fb.line_length, 7680u);
    // One page is 7680 * 1080 = 8294400 bytes, and three of them make 24883200. The virtual height
    // of 2160 lines covers two, so the memory holds one page more than the mode reports.
    EXPECT_EQ(fb.smem_len, 24883200u); // three pages
    EXPECT_EQ(fb.transp.offset, 24u);
    EXPECT_EQ(fb.put, emu::FbPutPolicy::accept);
    EXPECT_EQ(fb.yoffset, 0u);
    EXPECT_EQ(fb.pan_fault_count, 0);
    EXPECT_TRUE(fb.page_meter);
}

// The line number is part of the text, so this constant and the next suit scenarios whose mistake
// is on their first line.
constexpr const char *SHOT_USAGE =
    "line 1: expected 'at T screenshot NAME [page P]' (NAME: [A-Za-z0-9._-], P 0..2)";
constexpr const char *SCRIBBLE_USAGE =
    "line 1: expected 'at T fb0 scribble PAGE X Y W H' (PAGE 0..2, W and H at least 1)";

// Scribbles and page screenshots are timed events in time order, with their page, their
// rectangle and their line; a screenshot without a page shows the page on show.
TEST(ScenarioFramebuffer, ReadsScribblesAndPageScreenshots) {
    const char *text = "fb0 res 1280x720\n"
                       "at 2s fb0 scribble 2 1279 719 1 1\n"
                       "at 1s fb0 scribble 0 0 0 1280 720\n"
                       "at 2s screenshot two page 2\n"
                       "at 2s screenshot shown\n";
    emu::Scenario s = emu::scenario_default();
    char err[128] = "";
    ASSERT_EQ(emu::scenario_parse(text, s, err, sizeof err), 0) << err;
    ASSERT_EQ(s.event_count, 4);
    const emu::ScenarioEvent &whole = s.events[0];
    EXPECT_EQ(whole.kind, emu::EventKind::scribble);
    EXPECT_EQ(whole.at_us, 1000000);
    EXPECT_EQ(whole.page, 0);
    EXPECT_EQ(whole.rect.w, 1280u);
    EXPECT_EQ(whole.rect.h, 720u);
    // The line is the place in the text, not in the sorted list: this scribble is written third
    // but comes first by time. Later errors can therefore still point at the right line.
    EXPECT_EQ(whole.line, 3);
    const emu::ScenarioEvent &corner = s.events[1];
    EXPECT_EQ(corner.kind, emu::EventKind::scribble);
    EXPECT_EQ(corner.page, 2);
    // The last pixel of a 1280x720 page: 1279 + 1 = 1280 and 719 + 1 = 720, so the rectangle just
    // fits. One more in either direction would be refused.
    EXPECT_EQ(corner.rect.x, 1279u);
    EXPECT_EQ(corner.rect.y, 719u);
    EXPECT_EQ(corner.rect.w, 1u);
    EXPECT_EQ(corner.rect.h, 1u);
    // Three events share the time 2 s and stay in the order written: the corner scribble, this
    // one, then the screenshot without a page.
    EXPECT_EQ(s.events[2].kind, emu::EventKind::screenshot);
    EXPECT_EQ(s.events[2].page, 2);
    EXPECT_STREQ(s.events[2].name, "two");
    // Page numbers start at 0, so -1 can stand for a line that names no page.
    EXPECT_EQ(s.events[3].page, -1);
}

TEST(ScenarioFramebuffer, RefusesMistakesWithTheirLine) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"fb0 id arfb0123456789abc\n", "line 1: bad fb0 value: id"}, // 17 characters
        {"fb0 res 1920\n", "line 1: bad fb0 value: res"},
        {"fb0 smem -1\n", "line 1: expected one unsigned number: smem"},
        {"fb0 smem 4294967296\n", "line 1: expected one unsigned number: smem"},
        {"fb0 red 16 8\n", "line 1: expected OFFSET LENGTH MSB_RIGHT: red"},
        {"fb0 put refuse\n", "line 1: bad fb0 value: put"},
        {"fb0 put refuse ENOPE\n", "line 1: bad fb0 value: put"},
        {"fb0 put maybe\n", "line 1: bad fb0 value: put"},
        {"fb0 fail vget 0 EIO\n", "line 1: bad fb0 value: fail"},
        {"fb0 fail ioctl EIO\n", "line 1: bad fb0 value: fail"},
        {"fb0 fget 0 smem 8294400\n", "line 1: bad fb0 value: fget"},
        {"fb0 fget 2 stride 7168\n", "line 1: bad fb0 value: fget"},
        {"fb0 fget 2 smem\n", "line 1: bad fb0 value: fget"},
        {"fb0 shot_every_pan yes\n", "line 1: bad fb0 value: shot_every_pan"},
        {"fb0 page_meter\n", "line 1: bad fb0 value: page_meter"},
        {"fb0 brightness 3\n", "line 1: unknown fb0 setting: brightness"},
        {"at 1s fb0 pan_fail\n", "line 1: expected 'at T fb0 pan_fail K [ERRNO]'"},
        {"at 1s fb0 pan_fail 0\n", "line 1: expected 'at T fb0 pan_fail K [ERRNO]'"},
        {"at 1s fb0 pan_hold\n", "line 1: expected 'at T fb0 pan_fail K [ERRNO]'"},
        {"at 1s fb0 pan_hold 0\n",
         "line 1: expected 'at T fb0 pan_hold D|forever [after] [times K]'"},
        {"at 1s fb0 pan_hold 1s before\n",
         "line 1: expected 'at T fb0 pan_hold D|forever [after] [times K]'"},
        {"at 1s fb0 pan_hold 1s times 0\n",
         "line 1: expected 'at T fb0 pan_hold D|forever [after] [times K]'"},
        {"at 1s screenshot ../escape\n", SHOT_USAGE},
        {"at 1s screenshot\n", SHOT_USAGE},
        {"at 1s screenshot a page\n", SHOT_USAGE},
        {"at 1s screenshot a page 3\n", SHOT_USAGE},
        {"at 1s screenshot a pages 1\n", SHOT_USAGE},
        {"at 1s fb0 scribble 1 0 0 10\n", SCRIBBLE_USAGE},
        {"at 1s fb0 scribble 3 0 0 10 10\n", SCRIBBLE_USAGE},
        {"at 1s fb0 scribble -1 0 0 10 10\n", SCRIBBLE_USAGE},
        {"at 1s fb0 scribble 1 -1 0 10 10\n", SCRIBBLE_USAGE},
        {"at 1s fb0 scribble 1 0 0 0 10\n", SCRIBBLE_USAGE},
        {"at 1s fb0 scribble 1 0 0 10 0\n", SCRIBBLE_USAGE},
        {"at 1s fb0 scribble 1 0 0 10 10x\n", SCRIBBLE_USAGE},
        {"at 1s fb0 scribble 1 0 0 10 10 10\n", SCRIBBLE_USAGE},
        // The page's size as the whole scenario sets it, with the scribble's own line.
        {"at 1s fb0 scribble 1 1910 0 11 1\n", "line 1: scribble reaches past the page: 1920x1080"},
        {"at 1s fb0 scribble 1 0 1079 1 2\n", "line 1: scribble reaches past the page: 1920x1080"},
        {"# small mode\nat 1s fb0 scribble 1 0 0 1281 1\nfb0 res 1280x720\n",
         "line 2: scribble reaches past the page: 1280x720"},
    };
    for (const auto &c : cases) {
        emu::Scenario s = emu::scenario_default();
        char err[128] = "";
        EXPECT_EQ(emu::scenario_parse(c.text, s, err, sizeof err), -1) << c.text;
        EXPECT_STREQ(err, c.error) << c.text;
    }
}

// Signals at the program's own calls: thread, call number and side as written; they take no
// place among the timed events.
TEST(ScenarioCallSignals, ReadsThreadCallAndSide) {
    // 2147483647 is the largest value of a 32-bit int and must be accepted; one more is refused in
    // the next test.
    const char *text = "trace calls\n"
                       "at call 57 signal SIGTERM\n"
                       "at call 3 signal SIGINT worker after\n"
                       "at call 2147483647 signal SIGUSR1 thread 2\n";
    emu::Scenario s = emu::scenario_default();
    char err[128] = "";
    ASSERT_EQ(emu::scenario_parse(text, s, err, sizeof err), 0) << err;
    EXPECT_TRUE(s.calls.trace);
    EXPECT_EQ(s.event_count, 0);
    ASSERT_EQ(s.calls.signal_count, 3);
    // A line without a side gives after = false, and a line without a thread name gives thread 0,
    // as for timed signals.
    const struct {
        int thread;
        int call;
        int signo;
        bool after;
    } want[] = {{0, 57, SIGTERM, false}, {1, 3, SIGINT, true}, {2, 2147483647, SIGUSR1, false}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.calls.signals[i].thread, want[i].thread) << i;
        EXPECT_EQ(s.calls.signals[i].call, want[i].call) << i;
        EXPECT_EQ(s.calls.signals[i].signo, want[i].signo) << i;
        EXPECT_EQ(s.calls.signals[i].after, want[i].after) << i;
    }
    // Tracing is off unless asked for, so the true value above must come from the trace line.
    EXPECT_FALSE(emu::scenario_default().calls.trace);
}

// The words have a fixed order, thread first and then after, so after worker is refused as a bad
// thread name. Call numbers start at 1, and 2147483648 is refused instead of wrapping to a
// negative number.
TEST(ScenarioCallSignals, RefusesMistakesWithTheirLine) {
    const char *usage = "expected 'at call K signal SIG [main|worker|thread N] [after]'";
    const struct {
        const char *text;
        // A std::string and not a pointer, because some rows join the line prefix to the shared
        // usage text and the result needs an owner while the loop runs.
        std::string error;
    } cases[] = {
        {"at call 0 signal SIGTERM\n", std::string("line 1: ") + usage},
        {"at call -3 signal SIGTERM\n", std::string("line 1: ") + usage},
        {"at call 2147483648 signal SIGTERM\n", std::string("line 1: ") + usage},
        {"at call 5 SIGTERM\n", std::string("line 1: ") + usage},
        {"at call 5 signal\n", std::string("line 1: ") + usage},
        {"at call 5 signal SIGNOPE\n", "line 1: unknown signal: SIGNOPE"},
        {"at call 5 signal SIGTERM worker later\n", "line 1: bad thread name"},
        {"at call 5 signal SIGTERM after worker\n", "line 1: bad thread name"},
        {"trace\n", "line 1: expected 'trace calls'"},
        {"trace ioctls\n", "line 1: expected 'trace calls'"},
    };
    for (const auto &c : cases) {
        emu::Scenario s = emu::scenario_default();
        char err[128] = "";
        EXPECT_EQ(emu::scenario_parse(c.text, s, err, sizeof err), -1) << c.text;
        // With a std::string on one side this compares the characters, not the addresses.
        EXPECT_EQ(err, c.error) << c.text;
    }
    std::string text;
    for (int i = 0; i <= emu::SCENARIO_MAX_CALL_SIGNALS; ++i) text += "at call 9 signal SIGTERM\n";
    emu::Scenario s = emu::scenario_default();
    char err[128] = "";
    EXPECT_EQ(emu::scenario_parse(text.c_str(), s, err, sizeof err), -1);
    EXPECT_STREQ(err, "line 17: too many call signals");
}

} // namespace
