#include "hw/pwm.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A recording of every file write ("file=text") and sleep ("sleep=us"), in order.
std::vector<std::string> record;
int export_errno; // 0: the export write works

const char *file_name(PwmFile f) {
    switch (f) {
    case PWM_FILE_EXPORT:
        return "export";
    case PWM_FILE_PERIOD:
        return "period";
    case PWM_FILE_DUTY:
        return "duty_cycle";
    case PWM_FILE_ENABLE:
        return "enable";
    }
    return "?";
}

int fake_write(PwmFile file, const char *text, size_t length) {
    record.push_back(std::string(file_name(file)) + "=" + std::string(text, length));
    if (file == PWM_FILE_EXPORT && export_errno != 0) {
        errno = export_errno;
        return -1;
    }
    return 0;
}

void fake_sleep(uint32_t us) {
    record.push_back("sleep=" + std::to_string(us));
}

const PwmIo IO = {fake_write, fake_sleep};

using Writes = std::vector<std::string>;

class Pwm : public testing::Test {
  protected:
    void SetUp() override {
        record.clear();
        export_errno = 0;
    }
    // An output with its channel exported, and the recording cleared.
    void make_ready() {
        out.ready = true;
        record.clear();
    }
    PwmOutput out;
    PwmGesture gesture;
};

TEST_F(Pwm, Paths) {
    EXPECT_STREQ(PWM_PATHS[PWM_FILE_EXPORT], "/sys/class/pwm/pwmchip0/export");
    EXPECT_STREQ(PWM_PATHS[PWM_FILE_PERIOD], "/sys/class/pwm/pwmchip0/pwm7/period");
    EXPECT_STREQ(PWM_PATHS[PWM_FILE_DUTY], "/sys/class/pwm/pwmchip0/pwm7/duty_cycle");
    EXPECT_STREQ(PWM_PATHS[PWM_FILE_ENABLE], "/sys/class/pwm/pwmchip0/pwm7/enable");
}

TEST_F(Pwm, InitExportsAndSwitchesOff) {
    struct Case {
        const char *name;
        int export_errno;
        int rc;
        bool ready;
        Writes writes;
    };
    const Case cases[] = {
        {"exported now", 0, 0, true, {"export=7", "enable=0", "duty_cycle=0"}},
        {"exported by an earlier run", EBUSY, 0, true, {"export=7", "enable=0", "duty_cycle=0"}},
        {"no such chip", ENOENT, -1, false, {"export=7"}},
        {"not allowed", EACCES, -1, false, {"export=7"}},
        {"bad channel", EINVAL, -1, false, {"export=7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PwmOutput o;
        record.clear();
        export_errno = c.export_errno;
        EXPECT_EQ(pwm_output_init(o, IO), c.rc);
        EXPECT_EQ(o.ready, c.ready);
        EXPECT_EQ(o.current_hz.load(), 0u);
        EXPECT_EQ(record, c.writes);
    }
}

TEST_F(Pwm, FrequencyTexts) {
    struct Case {
        int32_t hz;
        Writes writes;
    };
    const Case cases[] = {
        {400, {"period=2500000", "duty_cycle=1250000", "enable=1"}},
        {950, {"period=1052631", "duty_cycle=526315", "enable=1"}},
        {1500, {"period=666666", "duty_cycle=333333", "enable=1"}},
        {1700, {"period=588235", "duty_cycle=294117", "enable=1"}},
        {1, {"period=1000000000", "duty_cycle=500000000", "enable=1"}},
        {3, {"period=333333333", "duty_cycle=166666666", "enable=1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hz);
        PwmOutput o;
        o.ready = true;
        record.clear();
        pwm_output_set_freq(o, IO, c.hz);
        EXPECT_EQ(record, c.writes);
        EXPECT_EQ(o.current_hz.load(), static_cast<uint32_t>(c.hz));
    }
}

TEST_F(Pwm, EnableIsWrittenOnlyWhenStartingFromOff) {
    make_ready();
    pwm_output_set_freq(out, IO, 400);
    pwm_output_set_freq(out, IO, 400);
    pwm_output_set_freq(out, IO, 1500);
    pwm_output_off(out, IO);
    pwm_output_set_freq(out, IO, 1700);
    EXPECT_EQ(record, (Writes{"period=2500000", "duty_cycle=1250000", "enable=1", //
                              "period=2500000", "duty_cycle=1250000",             //
                              "period=666666", "duty_cycle=333333",               //
                              "duty_cycle=0", "enable=0",                         //
                              "period=588235", "duty_cycle=294117", "enable=1"}));
    EXPECT_EQ(out.current_hz.load(), 1700u);
}

TEST_F(Pwm, ZeroHertzChangesNothing) {
    make_ready();
    pwm_output_set_freq(out, IO, 400);
    record.clear();
    pwm_output_set_freq(out, IO, 0);
    EXPECT_EQ(record, Writes{});
    EXPECT_EQ(out.current_hz.load(), 400u) << "0 Hz is not a way to switch off";
}

TEST_F(Pwm, OffWritesEvenWithoutExport) {
    out.current_hz = 950;
    pwm_output_off(out, IO);
    EXPECT_EQ(record, (Writes{"duty_cycle=0", "enable=0"}));
    EXPECT_EQ(out.current_hz.load(), 0u);
}

TEST_F(Pwm, GestureRamp) {
    struct Case {
        uint32_t elapsed_ms;
        uint32_t hz;
        const char *period;
    };
    const Case cases[] = {
        {0, 400, "period=2500000"},          {1, 400, "period=2500000"},
        {3, 401, "period=2493765"},          {1500, 950, "period=1052631"},
        {2999, 1499, "period=667111"},       {3000, 1500, "period=666666"},
        {3001, 1500, "period=666666"},       {60000, 1500, "period=666666"},
        {UINT32_MAX, 1500, "period=666666"},
    };
    make_ready();
    pwm_output_gesture_start(out, IO, gesture, 1);
    EXPECT_EQ(gesture.profile, 1);
    EXPECT_EQ(record, (Writes{"period=2500000", "duty_cycle=1250000", "enable=1"}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.elapsed_ms);
        record.clear();
        pwm_output_gesture_progress(out, IO, gesture, c.elapsed_ms);
        EXPECT_EQ(out.current_hz.load(), c.hz);
        ASSERT_EQ(record.size(), 2u) << "the output runs: no enable";
        EXPECT_EQ(record[0], c.period);
    }
}

TEST_F(Pwm, GestureEnds) {
    const Writes OFF = {"duty_cycle=0", "enable=0"};
    const Writes BURST = {"period=588235", "duty_cycle=294117", "enable=1",
                          "sleep=100000",  "duty_cycle=0",      "enable=0"};
    Writes off_then_burst = OFF;
    off_then_burst.insert(off_then_burst.end(), BURST.begin(), BURST.end());
    struct Case {
        const char *name;
        bool ready;
        bool running;
        bool finish; // else cancel
        Writes writes;
    };
    const Case cases[] = {
        {"cancel while running", true, true, false, OFF},
        {"cancel with the output off", true, false, false, {}},
        {"finish while running", true, true, true, off_then_burst},
        {"finish with the output off", true, false, true, BURST},
        {"cancel without export", false, false, false, {}},
        {"finish without export", false, false, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PwmOutput o;
        o.ready = c.ready;
        PwmGesture g;
        g.profile = 1;
        if (c.running) pwm_output_set_freq(o, IO, 1234);
        record.clear();
        if (c.finish)
            pwm_output_gesture_finish(o, IO, g);
        else
            pwm_output_gesture_cancel(o, IO);
        EXPECT_EQ(record, c.writes);
        EXPECT_EQ(o.current_hz.load(), 0u);
    }
}

TEST_F(Pwm, WholeGestureWithoutExportWritesNothing) {
    pwm_output_gesture_start(out, IO, gesture, 1);
    for (uint32_t t = 0; t <= 3000; t += 20) pwm_output_gesture_progress(out, IO, gesture, t);
    pwm_output_gesture_cancel(out, IO);
    pwm_output_gesture_start(out, IO, gesture, 1);
    pwm_output_gesture_progress(out, IO, gesture, 3000);
    pwm_output_gesture_finish(out, IO, gesture);
    EXPECT_EQ(record, Writes{});
    EXPECT_EQ(out.current_hz.load(), 0u);
}

TEST_F(Pwm, DecimalTexts) {
    struct Case {
        uint32_t v;
        const char *text;
    };
    const Case cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {4294967295u, "4294967295"}};
    for (const Case &c : cases) {
        char buf[16];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(pwm_format_u32(buf, c.v), strlen(c.text));
        EXPECT_STREQ(buf, c.text);
    }
}

} // namespace
