// One whole run of the real program under valgrind's memcheck: 30 virtual seconds of a busy
// field with every button reaction, ended by SIGTERM. Memcheck must find no error (invalid
// access, use of uninitialised memory, bad free) in the program or in the emulator that hosts
// it, and no block definitely lost.
//
// valgrind's launcher is a shell script around a dynamic program: started as the harness's
// wrapper it would take the emulator's preload itself. Its tool proper is a static program,
// which no preload reaches, so the harness starts the tool directly with the two variables the
// launcher would have given it; the tool passes the preload on to the program it runs.
#include "emu/harness.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The memcheck lines of the summaries, without the process id prefix.
std::string summary_lines(const std::string &log) {
    std::istringstream in(log);
    std::string out;
    bool in_summary = false;
    for (std::string line; std::getline(in, line);) {
        const size_t text = line.find("== ");
        if (text == std::string::npos) continue;
        const std::string rest = line.substr(text + 3);
        if (rest.rfind("HEAP SUMMARY", 0) == 0 || rest.rfind("LEAK SUMMARY", 0) == 0)
            in_summary = true;
        if (in_summary || rest.rfind("ERROR SUMMARY", 0) == 0) out += rest + "\n";
        if (rest.empty()) in_summary = false;
    }
    return out;
}

TEST(Memcheck, ThirtySecondsOfScanningWithKeysEndedBySigterm) {
    char dir_template[] = "/tmp/rfscan-memcheck-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string log = dir + "/memcheck.log";

    emu::RunOptions o;
    o.scenario = "clock virtual\n"
                 "field seed 7\n"
                 "field tx analog 5658 -42 20\n"
                 "field tx analog 5806 -31 20 cycle 8s 4s\n"
                 "field tx digital 5745 -54 40 from 5s\n"
                 "field tx wifi 5785 -60 20 duty 25\n"
                 "at 2s key hold UP 200ms\n"
                 "at 3s key hold UP 200ms\n"
                 "at 4s key hold DOWN 200ms\n"
                 "at 6s key hold MIDDLE 200ms\n"
                 "at 9s key hold MIDDLE 200ms\n"
                 "at 12s key hold PLAY 1500ms\n"
                 "at 18s baseband fail status EIO times 2\n"
                 "at 21s baseband result level 3 40 times 1\n"
                 "at 24s fb0 pan_fail 3\n"
                 "at 15s screenshot middle\n"
                 "at 30s signal SIGTERM main\n";
    // No argument: the default list (and the emulator's start line for a bare command).
    o.real_timeout_s = 300;
    o.wrapper = {MEMCHECK_TOOL,
                 "--error-exitcode=99",
                 "--leak-check=full",
                 "--show-leak-kinds=definite",
                 "--errors-for-leak-kinds=definite",
                 "--track-origins=yes",
                 "--log-file=" + log};
    o.extra_env = {"VALGRIND_LIB=" MEMCHECK_LIB_DIR, "VALGRIND_LAUNCHER=" VALGRIND_LAUNCHER};
    const emu::RunResult r = emu::run_program(o);
    const std::string report = read_file(log);
    const std::string summary = summary_lines(report);
    std::printf("memcheck: real %.1f s\n%s", r.real_seconds, summary.c_str());

    ASSERT_TRUE(r.exited) << r.describe() << report;
    EXPECT_EQ(r.exit_status, 0) << "99: memcheck found errors\n" << report;
    EXPECT_NE(summary.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
    EXPECT_EQ(report.find("definitely lost: "), report.find("definitely lost: 0 bytes")) << report;

    // The run did what it should: sweeps shown, the keys reacted, the signal ended it.
    const std::vector<std::string> stats = r.lines_starting("stats: sweeps");
    ASSERT_FALSE(stats.empty()) << r.describe();
    // UP, UP and DOWN: the level 10 dB up from -40 dBm.
    EXPECT_NE(stats[0].find("| level -30 dBm"), std::string::npos) << stats[0];
    // MIDDLE at 6 s: no sweep starts once the one under way is done, until MIDDLE at 9 s.
    int paused_triggers = 0;
    int resumed_triggers = 0;
    for (const emu::Event &e : r.of("ioctl")) {
        if (e.text.find(" TRIGGER ") == std::string::npos) continue;
        paused_triggers += e.t_us > 7200000 && e.t_us < 9000000;
        resumed_triggers += e.t_us > 9200000 && e.t_us < 12000000;
    }
    EXPECT_EQ(paused_triggers, 0) << r.describe();
    EXPECT_GT(resumed_triggers, 0) << r.describe();
    // PLAY held for 1.5 s: the exit gesture's tone on while it is held, off once let go.
    std::vector<int64_t> tone_on;
    std::vector<int64_t> tone_off;
    for (const emu::Event &e : r.of("write")) {
        if (e.text.rfind("pwm pwm7/enable \"1\"", 0) == 0) tone_on.push_back(e.t_us);
        if (e.text.rfind("pwm pwm7/enable \"0\"", 0) == 0) tone_off.push_back(e.t_us);
    }
    ASSERT_EQ(tone_on.size(), 1u) << r.describe();
    EXPECT_GT(tone_on[0], 12000000);
    EXPECT_LT(tone_on[0], 12200000);
    EXPECT_EQ(std::count_if(tone_off.begin(), tone_off.end(),
                            [](int64_t t) { return t > 13500000 && t < 13700000; }),
              1)
        << r.describe();
    EXPECT_EQ(r.lines_starting("radio: status ioctl failed").size(), 2u) << r.describe();
    EXPECT_EQ(r.lines_starting("radio: bad result").size(), 1u) << r.describe();
    EXPECT_FALSE(r.of("signal").empty()) << r.describe();
    const std::vector<emu::Event> starts = r.of("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].text, "clock virtual argc 1");

    if (!HasFailure()) std::remove(log.c_str());
    rmdir(dir.c_str());
}

} // namespace
