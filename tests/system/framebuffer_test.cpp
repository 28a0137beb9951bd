// The real rfscan taking over the emulated framebuffer: every layout and failure it must
// refuse (with its exact lines, status 1 and the video memory untouched), the layouts it
// accepts, and the pages it shows — alternation, single-page mode, failed pans and the way
// back to page 0 at the end.
#include "emu/harness.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Every test goes through here: the text is the whole scenario, and all other run options keep
// their defaults.
emu::RunResult run(const std::string &scenario) {
    emu::RunOptions o;
    o.scenario = scenario;
    return emu::run_program(o);
}

// Standard-error lines after the sweep list's line (everything the take-over printed, and
// what followed it).
std::vector<std::string> after_list(const emu::RunResult &r) {
    std::vector<std::string> out;
    bool seen = false;
    for (const std::string &l : r.stderr_lines) {
        // The push comes before the flag is set, so the list line itself stays out. A run that
        // never prints that line gives an empty vector, which cannot match the expected lines of
        // any take-over case.
        if (seen) out.push_back(l);
        if (l.rfind("list: ", 0) == 0) seen = true;
    }
    return out;
}

// One attempt to switch the displayed page, whether it succeeded or not. The index counts all
// events of the run, so it can be compared with what index_of_line returns.
struct Pan {
    size_t index; // position in the event log
    unsigned yoffset;
    bool ok;
};

// Collects the pan attempts in log order, failures included, by parsing the text of the ioctl
// events. The tests read page sequences straight from this order, so it must not be sorted or
// filtered.
std::vector<Pan> pans_of(const emu::RunResult &r) {
    std::vector<Pan> out;
    for (size_t i = 0; i < r.events.size(); ++i) {
        const emu::Event &e = r.events[i];
        const size_t at = e.text.find("FBIOPAN_DISPLAY");
        // This check has to come before the scan below, which uses the found position as an offset
        // into the text.
        if (e.kind != "ioctl" || at == std::string::npos) continue;
        unsigned y = 0;
        if (std::sscanf(e.text.c_str() + at, "FBIOPAN_DISPLAY yoffset %u", &y) != 1) continue;
        // Only a text with " -> 0," in it counts as success; any other result is recorded as a
        // failed pan.
        out.push_back(Pan{i, y, e.text.find(" -> 0,") != std::string::npos});
    }
    return out;
}

// Offsets of the successful pans only, in log order, which makes this the sequence of pages put on
// show after the start.
std::vector<unsigned> good_pans(const emu::RunResult &r) {
    std::vector<unsigned> out;
    for (const Pan &p : pans_of(r))
        if (p.ok) out.push_back(p.yoffset);
    return out;
}

int failed_pans(const emu::RunResult &r) {
    int n = 0;
    for (const Pan &p : pans_of(r)) n += p.ok ? 0 : 1;
    return n;
}

// Relies on the emulator's own verdict in its fb0 events. Without such an event the answer is
// false, so a run that reports nothing fails the check instead of passing it.
bool memory_untouched(const emu::RunResult &r) {
    for (const emu::Event &e : r.of("fb0"))
        if (e.text.rfind("video memory untouched", 0) == 0) return true;
    return false;
}

// Counts events, not occurrences: a text that holds the words twice still adds one.
int count_containing(const emu::RunResult &r, const std::string &kind, const std::string &what) {
    int n = 0;
    for (const emu::Event &e : r.of(kind)) n += e.text.find(what) != std::string::npos ? 1 : 0;
    return n;
}

// Position of the first standard-error line with this prefix, on the same scale as Pan::index.
// When there is none it returns the number of events, so a caller must rule that value out before
// comparing positions.
size_t index_of_line(const emu::RunResult &r, const std::string &prefix) {
    for (size_t i = 0; i < r.events.size(); ++i)
        if (r.events[i].kind == "stderr" && r.events[i].text.rfind(prefix, 0) == 0) return i;
    return r.events.size();
}

// ---- refusals and accepted layouts ----------------------------------------------------------

const std::string NEED = " (need arfb, 1280x720 or 1920x1080, stride=7680, yvirt>=2160, ARGB8888)";
// Two pages of 1080 rows at the required stride: 7680 x 2160 = 16588800 bytes. In the cases below
// this line goes with layouts refused without an unlock request.
const std::string CAP16 = "(capacity for this mode needs smem >= 16588800 bytes)";
// Three pages: 7680 x 3240 = 24883200 bytes. It is expected where the taller virtual height was
// asked for and the layout read afterwards is refused.
const std::string CAP24 = "(capacity for this mode needs smem >= 24883200 bytes)";

// Builds the first line of a layout refusal. The fields have to be spelled as the program prints
// them, because the test compares whole lines.
std::string layout(const std::string &fields) {
    return "unsupported fb0 layout: " + fields + NEED;
}

// The printed fields of the emulator's default layout. Cases that change something the line does
// not show, such as colour order, type, xoffset or vmode, expect exactly this text although the
// layout is refused.
const std::string HEALTHY = "id=arfb 1920x1080 virt=1920x2160 bpp=32 stride=7680 smem=24883200";

// One scenario and the outcome it must have. The table fills it by position, so the two flags at
// the end of an entry are refused and then unlock_requested; leaving out the second means no
// unlock request may appear.
struct TakeOverCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores.
    const char *name;
    std::string scenario;
    std::vector<std::string> lines; // right after the list line
    bool refused;                   // exit status 1; otherwise it runs until SIGTERM
    bool unlock_requested = false;
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TakeOverCase &c, std::ostream *os) {
    *os << c.name;
}

class TakeOver : public testing::TestWithParam<TakeOverCase> {};

// Runs one case and checks it from three sides: the printed lines, the exit status and the
// emulator's log. Refused and accepted cases share the scenario and differ only in what is
// expected of them.
TEST_P(TakeOver, LinesStatusAndVideoMemory) {
    const TakeOverCase &c = GetParam();
    // The signal at 2 s is what ends an accepted run, well inside the 30 s duration. A refused one
    // is expected to end by itself with status 1.
    const emu::RunResult r = run("device baseband absent\nduration 30s\n" + c.scenario +
                                 "\nat 2s signal SIGTERM main\n");
    ASSERT_TRUE(r.exited) << r.describe();
    const std::vector<std::string> lines = after_list(r);
    if (c.refused) {
        EXPECT_EQ(r.exit_status, 1) << r.describe();
        // The whole tail is compared, so a refusal that prints anything beyond its expected lines
        // fails too.
        EXPECT_EQ(lines, c.lines) << r.describe();
        EXPECT_TRUE(memory_untouched(r)) << r.describe();
        EXPECT_TRUE(good_pans(r).empty()) << "the display must stay where it was\n" << r.describe();
        // Every descriptor it opened is closed again before it gives up.
        int opened = 0;
        // An open that failed has no "-> fd" in its text and adds nothing. In the open_fails case
        // both sides are therefore expected to be 0.
        for (const emu::Event &e : r.of("open"))
            opened +=
                e.text.rfind("/dev/fb0 ", 0) == 0 && e.text.find("-> fd") != std::string::npos;
        EXPECT_EQ(opened, count_containing(r, "close", "(fb0)")) << r.describe();
    } else {
        EXPECT_EQ(r.exit_status, 0) << r.describe();
        // An accepted run may go on printing, so only the first lines are compared. The size must
        // be asserted first, or the range built below could reach past the end of the vector.
        ASSERT_GE(lines.size(), c.lines.size()) << r.describe();
        EXPECT_EQ(std::vector<std::string>(lines.begin(),
                                           lines.begin() + static_cast<long>(c.lines.size())),
                  c.lines)
            << r.describe();
        EXPECT_FALSE(good_pans(r).empty()) << r.describe();
    }
    // 3240 rows are three pages of 1080. This holds for refused and accepted cases alike and asks
    // only whether the request was made, not how often; SinglePage checks the exact count.
    EXPECT_EQ(count_containing(r, "ioctl", "FBIOPUT_VSCREENINFO yres_virtual 3240") > 0,
              c.unlock_requested)
        << r.describe();
}

// The memory sizes sit on the page boundaries. 16588799 is one byte short of two pages and is
// refused at once, 16588800 is accepted with a single back page, and 24883200 lets the program ask
// for three. A number after "fail vget" or "fail fget" picks which read fails: 1 is the read
// before the unlock decision, 2 the repeat after it. That is why "fget 2" cases can show a layout
// that was good at first and is refused later.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TakeOver,
    testing::Values(
        // Each step of the take-over that can fail.
        TakeOverCase{"open_fails", "device fb0 absent", {"fb0: No such file or directory"}, true},
        TakeOverCase{"open_busy", "fb0 fail open EBUSY", {"fb0: Device or resource busy"}, true},
        TakeOverCase{
            "first_var_read_fails", "fb0 fail vget 1 EIO", {"ioctl fb0: Input/output error"}, true},
        TakeOverCase{"first_fix_read_fails",
                     "fb0 fail fget 1 EINVAL",
                     {"ioctl fb0: Invalid argument"},
                     true},
        TakeOverCase{"unknown_yoffset_at_start",
                     "fb0 yoffset 540",
                     {"refusing: unknown pan offset (yoffset=540)"},
                     true},
        TakeOverCase{
            "smem_16588799",
            "fb0 smem 16588799",
            {layout("id=arfb 1920x1080 virt=1920x2160 bpp=32 stride=7680 smem=16588799"), CAP16},
            true},
        TakeOverCase{"second_fix_read_fails",
                     "fb0 fail fget 2 EIO",
                     {"ioctl re-get: Input/output error"},
                     true,
                     true},
        TakeOverCase{"second_var_read_fails",
                     "fb0 fail vget 2 EINVAL",
                     {"ioctl re-get: Invalid argument"},
                     true,
                     true},
        TakeOverCase{
            "unlock_reads_back_2160",
            "fb0 put report 2160",
            {layout(HEALTHY), CAP24, "post-unlock layout unusable - refusing without writing"},
            true,
            true},
        TakeOverCase{"unlock_reads_back_3000",
                     "fb0 put report 3000",
                     {layout("id=arfb 1920x1080 virt=1920x3000 bpp=32 stride=7680 smem=24883200"),
                      CAP24, "post-unlock layout unusable - refusing without writing"},
                     true,
                     true},
        // The driver's memory shrinks between the two reads: what the second says counts.
        TakeOverCase{"single_page_memory_shrinks",
                     "fb0 smem 16588800\nfb0 fget 2 smem 8294400",
                     {layout("id=arfb 1920x1080 virt=1920x2160 bpp=32 stride=7680 smem=8294400"),
                      CAP16, "post-unlock layout unusable - refusing without writing"},
                     true},
        TakeOverCase{"unlock_refused_then_memory_shrinks",
                     "fb0 put refuse EINVAL\nfb0 fget 2 smem 16588799",
                     {"FBIOPUT yvirt=3240 failed errno=22 - SAFE FALLBACK: single page @1080",
                      layout("id=arfb 1920x1080 virt=1920x2160 bpp=32 stride=7680 smem=16588799"),
                      CAP24, "post-unlock layout unusable - refusing without writing"},
                     true,
                     true},
        TakeOverCase{"unlocked_memory_shrinks_to_two_pages",
                     "fb0 fget 2 smem 16588800",
                     {layout("id=arfb 1920x1080 virt=1920x3240 bpp=32 stride=7680 smem=16588800"),
                      CAP24, "post-unlock layout unusable - refusing without writing"},
                     true,
                     true},
        TakeOverCase{"unknown_yoffset_after_unlock",
                     "fb0 put_shows 720",
                     {"refusing: unknown pan offset after unlock (yoffset=720)"},
                     true,
                     true},
        TakeOverCase{"mapping_fails",
                     "fb0 fail mmap ENOMEM",
                     {"mmap fb0: Cannot allocate memory"},
                     true,
                     true},
        TakeOverCase{"cannot_move_off_1080",
                     "fb0 smem 16588800\nfb0 yoffset 1080\nat 0 fb0 pan_fail 1 EBUSY",
                     {"refusing: cannot move GUI off @1080 (PAN0 errno=16)"},
                     true},
        // The layout test, one field at a time.
        TakeOverCase{
            "id_with_trailing_character",
            "fb0 id arfbX",
            {layout("id=arfbX 1920x1080 virt=1920x2160 bpp=32 stride=7680 smem=24883200"), CAP16},
            true},
        TakeOverCase{"id_of_16_characters",
                     "fb0 id arfb0123456789ab",
                     {layout("id=arfb0123456789ab 1920x1080 virt=1920x2160 bpp=32 stride=7680 "
                             "smem=24883200"),
                      CAP16},
                     true},
        TakeOverCase{
            "mode_1920x1200",
            "fb0 res 1920x1200",
            {layout("id=arfb 1920x1200 virt=1920x2160 bpp=32 stride=7680 smem=24883200"), CAP16},
            true},
        TakeOverCase{
            "mode_1280x1080",
            "fb0 res 1280x1080",
            {layout("id=arfb 1280x1080 virt=1920x2160 bpp=32 stride=7680 smem=24883200"), CAP16},
            true},
        TakeOverCase{
            "bpp_24_stride_7680",
            "fb0 bpp 24",
            {layout("id=arfb 1920x1080 virt=1920x2160 bpp=24 stride=7680 smem=24883200"), CAP16},
            true},
        TakeOverCase{"bgr_order", "fb0 red 0 8 0\nfb0 blue 16 8 0", {layout(HEALTHY), CAP16}, true},
        TakeOverCase{"no_alpha_channel", "fb0 transp 0 0 0", {layout(HEALTHY), CAP16}, true},
        TakeOverCase{"green_msb_right", "fb0 green 8 8 1", {layout(HEALTHY), CAP16}, true},
        TakeOverCase{"planar_type", "fb0 type 1", {layout(HEALTHY), CAP16}, true},
        TakeOverCase{"xoffset_8", "fb0 xoffset 8", {layout(HEALTHY), CAP16}, true},
        TakeOverCase{"ywrap", "fb0 vmode 256", {layout(HEALTHY), CAP16}, true},
        TakeOverCase{
            "virtual_narrower_than_visible",
            "fb0 virtual 1280x2160",
            {layout("id=arfb 1920x1080 virt=1280x2160 bpp=32 stride=7680 smem=24883200"), CAP16},
            true},
        TakeOverCase{
            "virtual_wider_than_1920",
            "fb0 virtual 2048x2160",
            {layout("id=arfb 1920x1080 virt=2048x2160 bpp=32 stride=7680 smem=24883200"), CAP16},
            true},
        TakeOverCase{
            "virtual_height_2159",
            "fb0 virtual 1920x2159",
            {layout("id=arfb 1920x1080 virt=1920x2159 bpp=32 stride=7680 smem=24883200"), CAP16},
            true},
        TakeOverCase{
            "stride_7168",
            "fb0 stride 7168",
            {layout("id=arfb 1920x1080 virt=1920x2160 bpp=32 stride=7168 smem=24883200"), CAP16},
            true},
        // Accepted layouts.
        TakeOverCase{"smem_24883200_unlocks",
                     "",
                     {"fb0: 1920x1080 scale=1.50 mode=dual @1080/@2160 start_yoff=0"},
                     false,
                     true},
        TakeOverCase{"smem_16588800_single_page_without_unlock",
                     "fb0 smem 16588800",
                     {"fb0: 1920x1080 scale=1.50 mode=single @1080 start_yoff=0"},
                     false},
        TakeOverCase{"unlock_refused",
                     "fb0 put refuse EINVAL",
                     {"FBIOPUT yvirt=3240 failed errno=22 - SAFE FALLBACK: single page @1080",
                      "fb0: 1920x1080 scale=1.50 mode=single @1080 start_yoff=0"},
                     false,
                     true},
        TakeOverCase{"unlock_refused_eperm",
                     "fb0 put refuse EPERM",
                     {"FBIOPUT yvirt=3240 failed errno=1 - SAFE FALLBACK: single page @1080",
                      "fb0: 1920x1080 scale=1.50 mode=single @1080 start_yoff=0"},
                     false,
                     true},
        TakeOverCase{"mode_1280x720",
                     "fb0 res 1280x720",
                     {"fb0: 1280x720 scale=1.00 mode=dual @1080/@2160 start_yoff=0"},
                     false,
                     true},
        TakeOverCase{"start_on_1080",
                     "fb0 yoffset 1080",
                     {"fb0: 1920x1080 scale=1.50 mode=dual @1080/@2160 start_yoff=1080"},
                     false,
                     true}),
    [](const testing::TestParamInfo<TakeOverCase> &info) { return std::string(info.param.name); });

// ---- pages on show ----------------------------------------------------------------------------

// The start picture the emulated goggles hold in page 0 and page 1080: a plain colour with a
// lighter grid line every 60 pixels. The program never draws into the page on show.
constexpr uint32_t PAGE0 = 0xff1c2833;
// Each colour channel is 0x20 above PAGE0: 1c, 28, 33 become 3c, 48, 53. Pixels whose x or y is a
// multiple of 60 have this colour.
constexpr uint32_t PAGE0_GRID = 0xff3c4853;
// PAGE0 with its red and blue bytes exchanged, so a single pixel off the grid tells which of the
// two start pages is on show.
constexpr uint32_t PAGE1080 = 0xff33281c;

struct AlternationCase {
    const char *name;
    std::string scenario;
    // The page the first frame must go to, which is never the one on show at the start: 1080 when
    // starting from 0 or 2160, and 2160 when starting from 1080.
    unsigned first_back_page;
};

void PrintTo(const AlternationCase &c, std::ostream *os) {
    *os << c.name;
}

class ThreePages : public testing::TestWithParam<AlternationCase> {};

// With three pages the program flips between 1080 and 2160 and leaves page 0 alone, so the start
// picture can be shown again at the end.
TEST_P(ThreePages, AlternateFromTheStartPageAndEndOnPageZero) {
    const AlternationCase &c = GetParam();
    const emu::RunResult r = run(c.scenario + "\nat 3s signal SIGTERM main\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    const std::vector<unsigned> pans = good_pans(r);
    // Three flips and the return to page 0 are the least that shows the alternation. The size
    // check also guards the use of back() below.
    ASSERT_GE(pans.size(), 4u) << r.describe();
    // With no failed pan in the run, the successful ones are the complete sequence and the strict
    // alternation below must hold.
    EXPECT_EQ(failed_pans(r), 0);
    unsigned want = c.first_back_page;
    // The last pan is left out because it is the return to page 0. Writing i + 1 < size avoids
    // subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < pans.size(); ++i) {
        EXPECT_EQ(pans[i], want) << "pan " << i << "\n" << r.describe();
        // Starting from 1080, for example, the expected offsets are 2160, 1080, 2160 and so on
        // until the last one.
        want = want == 1080 ? 2160 : 1080;
    }
    EXPECT_EQ(pans.back(), 0u) << r.describe();
    const emu::Image shot = r.screenshot("exit");
    ASSERT_EQ(shot.width, 1920);
    ASSERT_EQ(shot.height, 1080);
    // The corner lies on the grid. Pixel (1, 1) does not, and neither does (1919, 1079), since
    // both coordinates leave 59 when divided by 60. Together they show that the picture is intact
    // from the first to the last pixel.
    EXPECT_EQ(shot.at(0, 0), PAGE0_GRID);
    EXPECT_EQ(shot.at(1, 1), PAGE0);
    EXPECT_EQ(shot.at(1919, 1079), PAGE0);
}

// Starting on 2160 needs the virtual height raised to 3240 first, because a page of 1080 rows at
// that offset ends at row 3240.
INSTANTIATE_TEST_SUITE_P(
    StartPages, ThreePages,
    testing::Values(AlternationCase{"from_0", "", 1080},
                    AlternationCase{"from_1080", "fb0 yoffset 1080", 2160},
                    AlternationCase{"from_2160", "fb0 virtual 1920x3240\nfb0 yoffset 2160", 1080}),
    [](const testing::TestParamInfo<AlternationCase> &info) {
        return std::string(info.param.name);
    });

struct SingleCase {
    const char *name;
    std::string scenario;
    // True when the goggles start on 1080, the only page this mode draws into. The program must
    // then pan to 0 before its first frame.
    bool moves_off_1080;
    bool unlock_requested = false;
};

void PrintTo(const SingleCase &c, std::ostream *os) {
    *os << c.name;
}

class SinglePage : public testing::TestWithParam<SingleCase> {};

// With one back page each frame is panned to 1080 again, and page 0 is used only for the move at
// the start and the return at the end.
TEST_P(SinglePage, EveryFrameGoesTo1080) {
    const SingleCase &c = GetParam();
    const emu::RunResult r = run(c.scenario + "\nat 3s signal SIGTERM main\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    // Takes all attempts rather than just the good ones, because the test needs their positions in
    // the log.
    const std::vector<Pan> pans = pans_of(r);
    ASSERT_GE(pans.size(), 4u) << r.describe();
    const size_t fb0_line = index_of_line(r, "fb0: ");
    // index_of_line gives the number of events when the line is missing, and every position would
    // then look as if it came before it.
    ASSERT_LT(fb0_line, r.events.size()) << r.describe();
    size_t i = 0;
    if (c.moves_off_1080) {
        // Off the page it will draw into, before it says it has taken the display over.
        EXPECT_EQ(pans[0].yoffset, 0u);
        EXPECT_TRUE(pans[0].ok);
        EXPECT_LT(pans[0].index, fb0_line);
        // The move to page 0 has been checked, so the frame loop starts after it; otherwise its
        // offset 0 would be taken for a wrong frame.
        i = 1;
    }
    for (; i + 1 < pans.size(); ++i) {
        EXPECT_EQ(pans[i].yoffset, 1080u) << "pan " << i << "\n" << r.describe();
        EXPECT_GT(pans[i].index, fb0_line);
    }
    EXPECT_EQ(pans.back().yoffset, 0u) << r.describe();
    // Any request to change the layout counts here, whatever its values. A refused unlock must be
    // tried exactly once, and with memory for two pages only it must not be tried at all.
    EXPECT_EQ(count_containing(r, "ioctl", "FBIOPUT_VSCREENINFO"), c.unlock_requested ? 1 : 0)
        << r.describe();
}

// The first two cases lack the memory for a third page. The last one has it, but the driver
// refuses the taller layout, so the program falls back to the same single page.
INSTANTIATE_TEST_SUITE_P(
    StartPages, SinglePage,
    testing::Values(SingleCase{"from_0", "fb0 smem 16588800", false},
                    SingleCase{"from_1080", "fb0 smem 16588800\nfb0 yoffset 1080", true},
                    SingleCase{"unlock_refused_from_1080", "fb0 put refuse EBUSY\nfb0 yoffset 1080",
                               true, true}),
    [](const testing::TestParamInfo<SingleCase> &info) { return std::string(info.param.name); });

// Without a single successful pan the display is left alone at the end: no pan back to page 0,
// and the page the goggles showed at start is still on show.
struct NeverShownCase {
    const char *name;
    std::string scenario;
    std::string last_line; // "" for an end by signal
};

void PrintTo(const NeverShownCase &c, std::ostream *os) {
    *os << c.name;
}

class NeverShown : public testing::TestWithParam<NeverShownCase> {};

// Starting on 1080 makes a wrong return visible: a pan to page 0 would change the colour in the
// exit screenshot from PAGE1080 to PAGE0.
TEST_P(NeverShown, DisplayIsNotTouchedAtTheEnd) {
    const NeverShownCase &c = GetParam();
    const emu::RunResult r =
        run("device baseband absent\nduration 120s\nfb0 yoffset 1080\n" + c.scenario);
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    EXPECT_TRUE(good_pans(r).empty()) << r.describe();
    // At least one attempt must have failed. Without this, a run that never tried to show a frame
    // would pass as well.
    EXPECT_GE(failed_pans(r), 1) << r.describe();
    if (!c.last_line.empty()) {
        EXPECT_EQ(r.stderr_lines.back(), c.last_line) << r.describe();
    }
    const emu::Image shot = r.screenshot("exit");
    EXPECT_EQ(shot.at(1, 1), PAGE1080);
}

// In the first two cases a signal ends the run. The third has none, so the program has to stop by
// itself within the 120 s.
INSTANTIATE_TEST_SUITE_P(
    Ends, NeverShown,
    testing::Values(NeverShownCase{"sigterm", "fb0 pan_fail_from 0\nat 5s signal SIGTERM main", ""},
                    NeverShownCase{"sigint", "fb0 pan_fail_from 0\nat 5s signal SIGINT main", ""},
                    NeverShownCase{"pan_give_up", "fb0 pan_fail_from 0",
                                   "PAN keeps failing - SAFE EXIT"}),
    [](const testing::TestParamInfo<NeverShownCase> &info) {
        return std::string(info.param.name);
    });

TEST(PanFailures, FiftiethInARowEndsTheProgram) {
    const emu::RunResult r = run("device baseband absent\nduration 120s\nfb0 pan_fail_from 0\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    const std::vector<Pan> pans = pans_of(r);
    // Exactly fifty means the program stops at the fiftieth failure and makes no further pan, not
    // even one back to page 0, since no frame was ever shown.
    ASSERT_EQ(pans.size(), 50u) << r.describe();
    // A failed pan leaves the next frame in the same back page.
    for (const Pan &p : pans) EXPECT_EQ(p.yoffset, 1080u);
    EXPECT_EQ(r.stderr_lines.back(), "PAN keeps failing - SAFE EXIT") << r.describe();
    // Together with the check above this means the message is printed once, as the very last line.
    EXPECT_EQ(r.lines_starting("PAN keeps failing").size(), 1u);
}

TEST(PanFailures, FortyNineInARowAreTolerated) {
    // Here the failures run out after 49 pans, one short of the limit, and the signal at 60 s ends
    // the run.
    const emu::RunResult r = run("device baseband absent\nduration 200s\n"
                                 "at 0 fb0 pan_fail 49\nat 60s signal SIGTERM main\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    EXPECT_TRUE(r.lines_starting("PAN keeps failing").empty()) << r.describe();
    const std::vector<Pan> pans = pans_of(r);
    // 49 failures, the first frame shown, one flip and the return to page 0 make 52, so the fixed
    // positions 49 and 50 below are never the last pan.
    ASSERT_GE(pans.size(), 52u) << r.describe();
    for (size_t i = 0; i < 49; ++i) EXPECT_FALSE(pans[i].ok) << i;
    // The frame that finally shows is the one that kept going into 1080; the flips resume.
    EXPECT_TRUE(pans[49].ok);
    EXPECT_EQ(pans[49].yoffset, 1080u);
    EXPECT_EQ(pans[50].yoffset, 2160u);
    EXPECT_EQ(pans.back().yoffset, 0u);
    EXPECT_TRUE(pans.back().ok);
}

TEST(PanFailures, GiveUpAfterShownFramesReturnsToPageZero) {
    // By 3.5 s frames have already been shown, which is what sets this apart from giving up
    // without a single one.
    const emu::RunResult r = run("device baseband absent\nduration 200s\n"
                                 "at 3500ms fb0 pan_fail 50 EBUSY\n");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    EXPECT_EQ(r.stderr_lines.back(), "PAN keeps failing - SAFE EXIT") << r.describe();
    // The scenario fails exactly fifty pans and the give-up uses them all, so the pan back to page
    // 0 that follows can succeed.
    EXPECT_EQ(failed_pans(r), 50) << r.describe();
    const std::vector<Pan> pans = pans_of(r);
    ASSERT_FALSE(pans.empty());
    EXPECT_TRUE(pans.back().ok);
    EXPECT_EQ(pans.back().yoffset, 0u);
    EXPECT_EQ(r.screenshot("exit").at(1, 1), PAGE0);
}

// Screenshots follow the page on show: one after every successful pan when asked, at scenario
// times, and at the end.
TEST(Screenshots, FollowThePageOnShow) {
    // Walks the log once and keeps the offset of the latest successful pan. Each screenshot must
    // report that offset, and the names expected along the way are compared with the emulator's
    // list at the end.
    const emu::RunResult r = run("device baseband absent\nfb0 shot_every_pan on\n"
                                 "at 1500ms screenshot middle\nat 2500ms signal SIGTERM main\n");
    ASSERT_TRUE(r.exited) << r.describe();
    // The default layout starts at offset 0, so a screenshot taken before the first pan would have
    // to report page 0.
    unsigned showing = 0;
    int pans = 0;
    std::vector<std::string> want;
    for (const emu::Event &e : r.events) {
        unsigned y = 0;
        const size_t at = e.text.find("FBIOPAN_DISPLAY yoffset ");
        if (e.kind == "ioctl" && at != std::string::npos &&
            e.text.find(" -> 0,") != std::string::npos) {
            ASSERT_EQ(std::sscanf(e.text.c_str() + at, "FBIOPAN_DISPLAY yoffset %u", &y), 1);
            showing = y;
            char name[16];
            // The counter is raised before it is printed, so the first successful pan gives
            // pan-0001. Failed pans take no number.
            std::snprintf(name, sizeof name, "pan-%04d", ++pans);
            want.emplace_back(name);
        }
        if (e.kind != "shot") continue;
        // The scan below reads at most 63 characters, which leaves room for the terminating zero.
        char name[64] = "";
        ASSERT_EQ(std::sscanf(e.text.c_str(), "%63s yoffset %u", name, &y), 2) << e.text;
        EXPECT_EQ(y, showing) << e.text;
        if (std::string(name) == "middle") {
            // Event times are in microseconds, so 1500 ms must appear as exactly 1500000.
            EXPECT_EQ(e.t_us, 1500000);
            want.emplace_back("middle");
        }
    }
    want.emplace_back("exit");
    EXPECT_GE(pans, 4);
    // Names and order must both match, so a missing, extra or misplaced screenshot fails here.
    EXPECT_EQ(r.screenshots, want) << r.describe();
    // The last pan is the one back to page 0, and its picture is the goggles' own page.
    const emu::Image back = r.screenshot(want[want.size() - 2]);
    EXPECT_EQ(back.at(0, 0), PAGE0_GRID);
    // 61 is one past the grid line at 60 in both directions and shows the plain colour. At (60,
    // 61) only x is on a line, which is enough for the lighter one.
    EXPECT_EQ(back.at(61, 61), PAGE0);
    EXPECT_EQ(back.at(60, 61), PAGE0_GRID);
}

} // namespace
