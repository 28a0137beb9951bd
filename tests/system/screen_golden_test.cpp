// The spectrum screen as the goggles show it: the real rfscan under scripted sweeps whose
// levels are fixed by the scenario, screenshots at exact virtual times, each compared pixel
// for pixel with its reference in tests/golden. The goggles (armhf) build runs the same table
// against the same references under qemu-arm.
//
// On a mismatch the actual picture and a diff picture (differing pixels red, the rest a dimmed
// grey copy of the reference) are written to golden-out/ in the build directory. Run with
// RFSCAN_UPDATE_GOLDEN=1 to write the references into tests/golden/ on purpose.
#include "emu/harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <png.h>
#include <sstream>

namespace {

const std::string GOLDEN_DIR = std::string(RFSCAN_SOURCE_DIR) + "/tests/golden";
const std::string OUT_DIR = RFSCAN_GOLDEN_OUT;

bool updating() {
    const char *v = std::getenv("RFSCAN_UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

void write_png(const std::string &path, const emu::Image &img) {
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    p.width = static_cast<png_uint_32>(img.width);
    p.height = static_cast<png_uint_32>(img.height);
    // BGRA bytes are a little-endian 0xAARRGGBB word, as read_png hands them back.
    p.format = PNG_FORMAT_BGRA;
    if (!png_image_write_to_file(&p, path.c_str(), 0, img.pixels.data(), 0, nullptr))
        ADD_FAILURE() << "cannot write " << path << ": " << p.message;
}

// Differing pixels in pure red; the others as the reference's grey level at a quarter of its
// brightness, so the faults stand out against the layout around them.
emu::Image diff_image(const emu::Image &expected, const emu::Image &actual) {
    emu::Image d = expected;
    for (size_t i = 0; i < d.pixels.size(); ++i) {
        if (expected.pixels[i] != actual.pixels[i]) {
            d.pixels[i] = 0xFFFF0000u;
            continue;
        }
        const uint32_t p = expected.pixels[i];
        const uint32_t grey = (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 12;
        d.pixels[i] = 0xFF000000u | grey << 16 | grey << 8 | grey;
    }
    return d;
}

// Compares one screenshot of run `r` with tests/golden/<name>.png; writes the reference
// instead when refreshing.
void check_golden(const emu::RunResult &r, const std::string &name) {
    SCOPED_TRACE("screenshot " + name);
    const std::string shot = r.dir + "/shots/" + name + ".png";
    const std::string reference = GOLDEN_DIR + "/" + name + ".png";
    ASSERT_TRUE(std::filesystem::exists(shot)) << "no screenshot " << name << "\n" << r.describe();
    if (updating()) {
        std::filesystem::create_directories(GOLDEN_DIR);
        write_png(reference, r.screenshot(name));
        std::printf("golden: wrote %s\n", reference.c_str());
        return;
    }
    const emu::Image actual = r.screenshot(name);
    std::filesystem::create_directories(OUT_DIR);
    const std::string actual_path = OUT_DIR + "/" + name + ".actual.png";
    const std::string diff_path = OUT_DIR + "/" + name + ".diff.png";
    std::filesystem::remove(actual_path);
    std::filesystem::remove(diff_path);
    if (!std::filesystem::exists(reference)) {
        write_png(actual_path, actual);
        FAIL() << "no reference " << reference << "; the screen is in " << actual_path
               << " (look at it, then RFSCAN_UPDATE_GOLDEN=1 writes the reference)";
    }
    const emu::Image expected = emu::read_png(reference);
    if (expected.width != actual.width || expected.height != actual.height) {
        write_png(actual_path, actual);
        FAIL() << "size " << actual.width << "x" << actual.height << ", reference "
               << expected.width << "x" << expected.height << "; actual in " << actual_path;
    }
    size_t differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < actual.pixels.size(); ++i) {
        if (actual.pixels[i] == expected.pixels[i]) continue;
        if (differing++ == 0) first = i;
    }
    if (differing == 0) return;
    write_png(actual_path, actual);
    write_png(diff_path, diff_image(expected, actual));
    const int x = static_cast<int>(first % static_cast<size_t>(actual.width));
    const int y = static_cast<int>(first / static_cast<size_t>(actual.width));
    ADD_FAILURE() << differing << " pixels differ; first at (" << x << ", " << y << "): expected "
                  << hex(expected.pixels[first]) << ", actual " << hex(actual.pixels[first])
                  << "\nactual: " << actual_path << "\ndiff:   " << diff_path;
}

// ---- scenarios ------------------------------------------------------------------------------

// Every level is known exactly: a noise floor without jitter at -95 dBm, sweeps of fixed
// length, and the points that stand out set by the scenario's result directives.
const std::string EXACT = "clock virtual\n"
                          "field noise -95 0\n"
                          "baseband jitter 0\n";

// Sweeps as fast as the worker takes them (its 100 ms rest, a 10 ms sweep, two polls): about
// eight a second, so a deep history builds up in little virtual time.
const std::string FAST = "baseband sweep 0 10ms\n"
                         "baseband start_delay 0\n";

// A lively field from a fixed seed: every sweep differs from the others (the noise and a
// Wi-Fi burst pattern), an analog pilot switches on and off in turn, a digital link comes up.
const std::string LIVELY = "clock virtual\n"
                           "field seed 5\n"
                           "field noise -92 4\n"
                           "field tx analog 5800 -48 20 cycle 6s 4s\n"
                           "field tx wifi 5700 -62 20 duty 30\n"
                           "field tx digital 5960 -58 20 from 12s\n";

struct GoldenRun {
    const char *name;
    std::string scenario;
    std::vector<std::string> args;
    std::vector<std::string> shots; // screenshot names, each with its reference
    double real_timeout_s = 60;
};

void PrintTo(const GoldenRun &c, std::ostream *os) {
    *os << c.name;
}

class ScreenGolden : public testing::TestWithParam<GoldenRun> {};

TEST_P(ScreenGolden, MatchesReference) {
    const GoldenRun &c = GetParam();
    emu::RunOptions o;
    o.scenario = c.scenario;
    o.args = c.args;
    o.real_timeout_s = c.real_timeout_s;
    const emu::RunResult r = emu::run_program(o);
    ASSERT_FALSE(r.timed_out) << r.describe();
    for (const std::string &shot : c.shots) check_golden(r, shot);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenGolden,
    testing::Values(
        // Before the first sweep: the waiting text, an all-black waterfall, "STARTING".
        GoldenRun{
            "waiting", EXACT + "at 600ms screenshot waiting\nduration 700ms\n", {}, {"waiting"}},
        // The default plan after four identical sweeps: one clear peak at 5800 MHz (point 8)
        // with its shoulders, no MAX (the max-hold equals the newest sweep); then, more than
        // half a sweep period after the newest sweep, the waterfall slid down by one row.
        GoldenRun{"peak",
                  EXACT + "at 0 baseband result level 7 -71\n"
                          "at 0 baseband result level 8 -43\n"
                          "at 0 baseband result level 9 -66\n"
                          "at 4300ms screenshot peak\n"
                          "at 4800ms screenshot peak_slide\nduration 4900ms\n",
                  {},
                  {"peak", "peak_slide"}},
        // A strong transmitter at 5940 MHz (point 15) for the first sweeps, much weaker
        // afterwards, while a new one appears at 5720 MHz (point 4): PEAK and MAX apart.
        GoldenRun{"peak_and_max",
                  EXACT + "at 0 baseband result level 15 -38 for 2500ms\n"
                          "at 2500ms baseband result level 15 -74\n"
                          "at 2500ms baseband result level 4 -52\n"
                          "at 2500ms baseband result level 5 -80\n"
                          "at 5300ms screenshot peak_and_max\nduration 5400ms\n",
                  {},
                  {"peak_and_max"}},
        // The MAX marker's threshold: 2 dB below the max-hold at its point shows none, 3 dB
        // shows it (the point at 5740 MHz reads -60, then -62, then -63 dBm).
        GoldenRun{"max_threshold",
                  EXACT + "at 0 baseband result level 5 -60 for 2500ms\n"
                          "at 2500ms baseband result level 5 -62 for 1000ms\n"
                          "at 3500ms baseband result level 5 -63\n"
                          "at 3300ms screenshot max_2db\n"
                          "at 4300ms screenshot max_3db\nduration 4400ms\n",
                  {},
                  {"max_2db", "max_3db"}},
        // More sweeps than the waterfall has bands: every row of it filled.
        GoldenRun{"waterfall_full",
                  LIVELY + FAST + "at 28s screenshot waterfall_full\nduration 28100ms\n",
                  {},
                  {"waterfall_full"},
                  240},
        // Past 512 sweeps the ring's slots are reused. A strong pilot at 6020 MHz was on
        // only for the first seconds: its sweeps' cached rows must not show up again in the
        // bands of the newer sweeps that took over their slots.
        GoldenRun{"ring_wrapped",
                  LIVELY + FAST + "field tx analog 6020 -40 20 until 5s\n" +
                      "at 70s screenshot ring_wrapped\nduration 70100ms\n",
                  {},
                  {"ring_wrapped"},
                  480},
        // UP once (reference level -30 dBm), then DOWN three times (-60 dBm): the traces
        // move and the whole waterfall is coloured anew each time.
        GoldenRun{"level",
                  LIVELY + "at 6s key press UP\nat 6100ms key release UP\n"
                           "at 6500ms screenshot level_up\n"
                           "at 7s key press DOWN\nat 7100ms key release DOWN\n"
                           "at 7300ms key press DOWN\nat 7400ms key release DOWN\n"
                           "at 7600ms key press DOWN\nat 7700ms key release DOWN\n"
                           "at 8200ms screenshot level_down\nduration 8300ms\n",
                  {},
                  {"level_up", "level_down"}},
        // A 16-point plan from the argument: 5645..5945 MHz in 20 MHz steps, ticks every
        // 50 MHz (25 MHz would put them 89 design pixels apart).
        GoldenRun{"plan16",
                  EXACT + "at 0 baseband result level 0 -61\n"
                          "at 0 baseband result level 15 -57\n"
                          "at 0 baseband result level 6 -49\n"
                          "at 3300ms screenshot plan16\nduration 3400ms\n",
                  {"5645:5945:20"},
                  {"plan16"}},
        // MIDDLE pauses the scan: "PAUSED", the history stays as it was.
        GoldenRun{"paused",
                  EXACT + "at 0 baseband result level 12 -60\n"
                          "at 2500ms key press MIDDLE\nat 2600ms key release MIDDLE\n"
                          "at 4s screenshot paused\nduration 4100ms\n",
                  {},
                  {"paused"}},
        // A link comes up: "LINK ACTIVE - SCAN OFF" and the baseband line with its state
        // byte and rssi.
        GoldenRun{"link_active",
                  EXACT + "at 0 baseband result level 3 -70\n"
                          "at 2500ms baseband link 2 87\n"
                          "at 4s screenshot link_active\nduration 4100ms\n",
                  {},
                  {"link_active"}},
        // A sweep that never ends: after the 4 s wait and the 6 s watch, "RADIO STUCK -
        // EXIT APP" over the sweeps stored before.
        GoldenRun{"stuck",
                  EXACT + "at 0 baseband result level 18 -55\n"
                          "at 2500ms baseband stuck\n"
                          "at 14s screenshot stuck\nduration 14100ms\n",
                  {},
                  {"stuck"}},
        // No baseband at all: "NO BASEBAND DEVICE" and the waiting screen.
        GoldenRun{"no_device",
                  "clock virtual\ndevice baseband absent\n"
                  "at 1500ms screenshot no_device\nduration 1600ms\n",
                  {},
                  {"no_device"}},
        // The 1280 x 720 mode: design pixels are device pixels.
        GoldenRun{"hd720",
                  EXACT + "fb0 res 1280x720\n"
                          "at 0 baseband result level 21 -47 for 2500ms\n"
                          "at 2500ms baseband result level 21 -77\n"
                          "at 0 baseband result level 0 -64\n"
                          "at 0 baseband result level 11 -58\n"
                          "at 5300ms screenshot hd720\nduration 5400ms\n",
                  {},
                  {"hd720"}}),
    [](const testing::TestParamInfo<GoldenRun> &info) { return std::string(info.param.name); });

} // namespace

// ---- sweep to screen ------------------------------------------------------------------------

// Virtual time from the baseband's result reply to the pan that shows that sweep. Each of the
// first sweeps puts its peak at another point, so every pan's picture tells which sweep it
// shows: the first pan after a result must show that result's PEAK band, the pan before it
// must not. The whole way, result to pan, takes one pass of the main loop (20 ms) or less.
TEST(SweepToScreen, FirstPanAfterTheResultShowsItWithinOneLoopPass) {
    emu::RunOptions o;
    o.scenario = EXACT + "fb0 res 1280x720\n"
                         "fb0 shot_every_pan on\n"
                         "at 0 baseband result level 3 -40 times 1\n"
                         "at 0 baseband result level 10 -45 times 2\n"
                         "at 0 baseband result level 17 -50 times 3\n"
                         "duration 12s\n";
    const emu::RunResult r = emu::run_program(o);
    ASSERT_TRUE(r.scenario_ended) << r.describe();

    // The PEAK band of point p of 22 at scale 1: columns xp - 1 and xp, xp = (p + 0.5) * 1068
    // / 22 + 92 truncated; the lowest index wins among equal levels, so from the fourth sweep
    // on (all at the noise floor) it stands at point 0.
    struct Expect {
        int point;
        int band_x; // xp - 1
    };
    const Expect peaks[] = {{3, 260}, {10, 600}, {17, 940}, {0, 115}};
    const uint32_t PEAK_BAND = 0xFF5A5018;
    auto shows_peak = [&](int pan, int band_x) {
        char name[32];
        std::snprintf(name, sizeof name, "pan-%04d", pan);
        const emu::Image img = r.screenshot(name);
        return img.at(band_x, 200) == PEAK_BAND && img.at(band_x + 1, 200) == PEAK_BAND;
    };

    std::vector<int64_t> latencies;
    int pans_ok = 0;
    int64_t result_at = -1;
    size_t sweep = 0;
    for (const emu::Event &e : r.events) {
        if (e.kind != "ioctl") continue;
        if (e.text.find("RESULT -> 0 result 0 n 22") != std::string::npos) {
            ASSERT_LT(result_at, 0) << "two results without a pan between them at " << e.t_us;
            result_at = e.t_us;
            continue;
        }
        if (e.text.find("FBIOPAN_DISPLAY") == std::string::npos ||
            e.text.find(" -> 0,") == std::string::npos)
            continue;
        ++pans_ok;
        if (result_at < 0) continue;
        latencies.push_back(e.t_us - result_at);
        EXPECT_LE(e.t_us - result_at, 20000) << "sweep " << sweep + 1 << " at " << result_at;
        if (sweep < std::size(peaks)) {
            EXPECT_TRUE(shows_peak(pans_ok, peaks[sweep].band_x))
                << "pan " << pans_ok << " after sweep " << sweep + 1 << " (peak at point "
                << peaks[sweep].point << ")";
            if (pans_ok > 1) {
                EXPECT_FALSE(shows_peak(pans_ok - 1, peaks[sweep].band_x))
                    << "pan " << pans_ok - 1 << " already showed sweep " << sweep + 1;
            }
        }
        result_at = -1;
        ++sweep;
    }
    ASSERT_GE(latencies.size(), 10u) << r.describe();
    int64_t lo = latencies[0], hi = latencies[0], sum = 0;
    for (int64_t l : latencies) {
        lo = std::min(lo, l);
        hi = std::max(hi, l);
        sum += l;
    }
    std::ostringstream s;
    s << "sweep to screen over " << latencies.size() << " sweeps: min " << lo << " us, max " << hi
      << " us, mean " << sum / static_cast<int64_t>(latencies.size()) << " us; each:";
    for (int64_t l : latencies) s << " " << l;
    std::printf("%s\n", s.str().c_str());
    RecordProperty("sweep_to_screen_max_us", static_cast<int>(hi));
}
