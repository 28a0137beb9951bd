// Draws the README's picture of the screen: rfscan run under the emulator in the 1280 x 720
// mode (design pixels are screenshot pixels, so every callout points at the design position the
// screen draws at), each element called out in the margins, and below it the status word of
// every status, each cut from a run that shows it. The labels use the program's own font.
//
//   screen_legend OUT.png                      writes the picture
//   screen_legend --check REF.png [--actual P] draws it again and compares it pixel for pixel
//                                              with REF.png (the differing picture goes to P)
//
// The runs are on the emulator's virtual clock, so the picture is the same on every machine.
#include "display/font.h"
#include "display/surface.h"
#include "emu/harness.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <png.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// ---- the canvas ------------------------------------------------------------------------------

constexpr int SHOT_W = 1280;
constexpr int SHOT_H = 720;
constexpr int LEFT = 330;  // margin left of the screenshot, for labels
constexpr int RIGHT = 330; // margin right of it
constexpr int TOP = 64;
constexpr int STRIP = 176; // below it: the status words
constexpr int CANVAS_W = LEFT + SHOT_W + RIGHT;
constexpr int CANVAS_H = TOP + SHOT_H + STRIP;

constexpr uint32_t BACKGROUND = 0xFF1C2126;
constexpr uint32_t FRAME = 0xFF5C6670;
constexpr uint32_t CALLOUT = 0xFFFFFFFF;
constexpr uint32_t OUTLINE = 0xFF000000;
constexpr uint32_t LABEL = 0xFFFFFFFF;
constexpr uint32_t DETAIL = 0xFFB8C4CE;

struct Canvas {
    std::vector<uint32_t> px = std::vector<uint32_t>(size_t(CANVAS_W) * CANVAS_H, BACKGROUND);
    void set(int x, int y, uint32_t c) {
        if (x >= 0 && x < CANVAS_W && y >= 0 && y < CANVAS_H) px[size_t(y) * CANVAS_W + x] = c;
    }
    void fill(int x, int y, int w, int h, uint32_t c) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) set(i, j, c);
    }
};

uint8_t channel(uint32_t c, int shift) {
    return static_cast<uint8_t>(c >> shift);
}

// Text in the program's own font, drawn into a scratch page at scale 1.0 and laid onto the
// canvas with the glyphs' coverage as opacity.
std::vector<uint32_t> scratch(size_t(SHOT_W) * SHOT_H);

int text(Canvas &cv, const std::string &t, int x, int y, int size, uint32_t colour) {
    Surface s{scratch.data(), SHOT_W, SHOT_W, SHOT_H, 1.0};
    clear_surface(&s, 0);
    draw_text(&s, &builtin_font, t.c_str(), 0, 0, size, colour);
    const int w = text_width(&builtin_font, t.c_str(), size);
    const int h = builtin_font.heights[size - 1];
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w && i < SHOT_W; ++i) {
            const uint32_t g = scratch[size_t(j) * SHOT_W + i];
            const uint32_t a = g >> 24;
            if (a == 0) continue;
            const int cx = x + i;
            const int cy = y + j;
            if (cx < 0 || cx >= CANVAS_W || cy < 0 || cy >= CANVAS_H) continue;
            uint32_t &d = cv.px[size_t(cy) * CANVAS_W + cx];
            uint32_t out = 0xFF000000;
            for (int shift : {16, 8, 0}) {
                const uint32_t v =
                    (channel(g, shift) * a + channel(d, shift) * (255 - a) + 127) / 255;
                out |= v << shift;
            }
            d = out;
        }
    return w;
}

// A straight line of the given thickness (square pen), end points included.
void line(Canvas &cv, int x0, int y0, int x1, int y1, int pen, uint32_t c) {
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    const int lo = -(pen / 2);
    for (;;) {
        cv.fill(x0 + lo, y0 + lo, pen, pen, c);
        if (x0 == x1 && y0 == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// A filled disc, radius r, around (x, y).
void disc(Canvas &cv, int x, int y, int r, uint32_t c) {
    for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i)
            if (i * i + j * j <= r * r + r) cv.set(x + i, y + j, c);
}

void paste(Canvas &cv, const emu::Image &img, int sx, int sy, int w, int h, int x, int y) {
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) cv.set(x + i, y + j, img.at(sx + i, sy + j) | 0xFF000000);
}

void frame(Canvas &cv, int x, int y, int w, int h) {
    cv.fill(x - 1, y - 1, w + 2, 1, FRAME);
    cv.fill(x - 1, y + h, w + 2, 1, FRAME);
    cv.fill(x - 1, y - 1, 1, h + 2, FRAME);
    cv.fill(x + w, y - 1, 1, h + 2, FRAME);
}

// ---- the runs --------------------------------------------------------------------------------

const std::string MODE = "clock virtual\nfb0 res 1280x720\n";

// The scanning screen: the demo's busy field (pilots on raceband channels, one of them on and
// off so that the max-hold stands above the newest sweep, one powering up late so that the
// waterfall shows when, a digital link, Wi-Fi bursts), long enough to fill the waterfall.
const std::string SCANNING_SCENE = MODE + "field noise -95 2\n"
                                          "field seed 58\n"
                                          "field tx analog 5658 -58 20\n"
                                          "field tx analog 5695 -45 20\n"
                                          "field tx analog 5769 -36 20 cycle 4s 5s\n"
                                          "field tx analog 5917 -49 20 from 95s\n"
                                          "field tx digital 5840 -54 40 from 3s\n"
                                          "field tx wifi 5985 -62 20 duty 40\n"
                                          "field tx wifi 6030 -66 40 duty 25 cycle 3s 2s\n"
                                          "at 150s screenshot shot\nduration 150100ms\n";

struct StatusShot {
    const char *word;
    uint32_t colour; // the word's colour on the screen: the run must show it
    std::string scene;
};

const StatusShot STATUSES[] = {
    {"STARTING", 0xFF8898A8, MODE + "at 600ms screenshot shot\nduration 700ms\n"},
    {"SCANNING", 0xFF2BD97C, MODE + "at 3s screenshot shot\nduration 3100ms\n"},
    {"PAUSED", 0xFFFFB347,
     MODE + "at 2500ms key press MIDDLE\nat 2600ms key release MIDDLE\n"
            "at 4s screenshot shot\nduration 4100ms\n"},
    {"LINK ACTIVE - SCAN OFF", 0xFFFFB347,
     MODE + "at 2500ms baseband link 2 87\nat 4s screenshot shot\nduration 4100ms\n"},
    {"RADIO NOT RESPONDING", 0xFFFF5A5A,
     MODE + "at 2500ms baseband fail status EIO\nat 4s screenshot shot\nduration 4100ms\n"},
    {"SCAN TIMEOUT", 0xFFFF5A5A,
     MODE + "at 2500ms baseband no_start\nat 9s screenshot shot\nduration 9100ms\n"},
    {"RADIO STUCK - EXIT APP", 0xFFFF5A5A,
     MODE + "at 2500ms baseband stuck\nat 14s screenshot shot\nduration 14100ms\n"},
    {"NO BASEBAND DEVICE", 0xFFFF5A5A,
     MODE + "device baseband absent\nat 1500ms screenshot shot\nduration 1600ms\n"},
};

emu::Image shoot(const std::string &scene) {
    emu::RunOptions o;
    o.scenario = scene;
    o.real_timeout_s = 120;
    const emu::RunResult r = emu::run_program(o);
    if (!r.scenario_ended)
        throw std::runtime_error("the run did not last its scene:\n" + r.describe());
    return r.screenshot("shot");
}

// ---- the callouts ----------------------------------------------------------------------------

// Screenshot pixels, that is design positions.
struct Point {
    int x, y;
};

// A numbered label in a margin: its number in a badge, a title, smaller lines of detail. An
// element at the screenshot's edge gets a line from the label's badge; one inside the graph
// gets badges of its own number beside it, each with a short line to the element, so that no
// line crosses the picture.
struct Callout {
    int number;
    bool right; // in the right margin
    int y;      // top of the label on the canvas
    const char *title;
    std::vector<const char *> detail;
    std::vector<Point> targets; // reached by lines from the label's badge
    struct Badge {
        Point at, target;
    };
    std::vector<Badge> badges; // on the screenshot
};

constexpr int BADGE_R = 15;

void line_outlined(Canvas &cv, int x0, int y0, int x1, int y1) {
    line(cv, x0, y0, x1, y1, 4, OUTLINE);
    disc(cv, x1, y1, 5, OUTLINE);
    line(cv, x0, y0, x1, y1, 2, CALLOUT);
    disc(cv, x1, y1, 3, CALLOUT);
}

void badge(Canvas &cv, int number, int x, int y) {
    disc(cv, x, y, BADGE_R + 2, OUTLINE);
    disc(cv, x, y, BADGE_R, CALLOUT);
    const std::string n = std::to_string(number);
    const int w = text_width(&builtin_font, n.c_str(), 2);
    text(cv, n, x - w / 2, y - 11, 2, OUTLINE);
}

void draw_callout(Canvas &cv, const Callout &c) {
    const int x = c.right ? LEFT + SHOT_W + 24 : 12;
    const int bx = x + BADGE_R + 2;
    const int by = c.y + 11;
    const int tx = bx + BADGE_R + 10;
    text(cv, c.title, tx, c.y, 2, LABEL);
    int y = c.y + 28;
    for (const char *d : c.detail) {
        text(cv, d, tx, y, 1, DETAIL);
        y += 15;
    }
    const int title_w = text_width(&builtin_font, c.title, 2);
    // Lines leave the label on the screenshot's side: past the title on the left, from the
    // badge on the right.
    const int lx = c.right ? bx : tx + title_w + 8;
    for (const Point &t : c.targets) line_outlined(cv, lx, by, LEFT + t.x, TOP + t.y);
    for (const Callout::Badge &b : c.badges)
        line_outlined(cv, LEFT + b.at.x, TOP + b.at.y, LEFT + b.target.x, TOP + b.target.y);
    badge(cv, c.number, bx, by);
    for (const Callout::Badge &b : c.badges) badge(cv, c.number, LEFT + b.at.x, TOP + b.at.y);
}

// The first row from y0 down where column x shows the colour; the picture has changed past
// what the callouts know when there is none.
int first_row(const emu::Image &img, int x, int y0, int y1, uint32_t colour) {
    for (int y = y0; y < y1; ++y)
        if (((img.at(x, y) ^ colour) & 0x00FFFFFF) == 0) return y;
    throw std::runtime_error("no pixel of colour " + std::to_string(colour) + " in column " +
                             std::to_string(x));
}

constexpr uint32_t CURRENT_TRACE = 0xFF46FF6E;
constexpr uint32_t HOLD_TRACE = 0xFF7FE8FF;
constexpr uint32_t PEAK_BAND = 0xFF5A5018;
constexpr uint32_t MAX_LINE = 0xFF2A6A78;

std::vector<Callout> callouts(const emu::Image &shot) {
    // The graph spans design columns 92..1159 and rows 84..383 (box included). PEAK is at
    // 5700 MHz (point 3 of 22: band at columns 260-261), MAX at 5760 MHz (point 6: line at
    // column 407); the digital link's hump is at 5840 MHz (point 10: column 601) and a Wi-Fi burst
    // of the max-hold at 5980 MHz (point 17: column 941).
    const int peak_x = 260;
    const int max_x = 407;
    if (first_row(shot, peak_x, 85, 384, PEAK_BAND) > 200)
        throw std::runtime_error("the PEAK band is not at 5700 MHz");
    const int max_row = first_row(shot, max_x, 200, 384, MAX_LINE);
    const int cur_y = first_row(shot, 601, 85, 384, CURRENT_TRACE);
    const int hold_y = first_row(shot, 941, 85, 384, HOLD_TRACE);
    return {
        // Title at (44, 22) and the version at (268, 32), both size 1 and 2 in the header.
        {1,
         false,
         TOP + 4,
         "title, version",
         {"v1.0.0 is the program's version;", "the file is named after the",
          "commit it was built from"},
         {{35, 33}},
         {}},
        // Level labels right-aligned at x = 82, the top one centred on row 84.
        {4,
         false,
         TOP + 80,
         "level scale, dBm",
         {"top line = reference level", "(-40 at start), 10 dB a line;",
          "UP/DOWN move it by 10 dB"},
         {{52, 84}},
         {}},
        {5,
         false,
         TOP + 156,
         "PEAK",
         {"strongest point of the newest", "sweep: band, MHz and dBm"},
         {},
         {{{292, 250}, {peak_x + 2, 250}}}},
        {6,
         false,
         TOP + 218,
         "MAX",
         {"highest point of the max-hold,", "shown when 3 dB or more above",
          "the newest sweep there"},
         {},
         {{{440, max_row + 20}, {max_x + 1, max_row + 20}}}},
        {7,
         false,
         TOP + 294,
         "newest sweep",
         {"green line, area filled below;", "points joined by straight lines"},
         {},
         {{{601, cur_y - 44}, {601, cur_y - 2}}}},
        {8,
         false,
         TOP + 356,
         "max-hold",
         {"highest level of each point", "over the last 200 sweeps"},
         {},
         {{{980, hold_y - 40}, {942, hold_y}}}},
        // The waterfall's first row (412) holds the newest sweep; its last (659) the oldest.
        {10,
         false,
         TOP + 430,
         "waterfall",
         {"newest sweep on top, one band per", "sweep, sliding down as they come;",
          "black/blue quiet, yellow/white", "strong (colour scale, 12); here",
          "5920 MHz came on 55 s ago"},
         {{92, 414}},
         {}},
        {11,
         false,
         TOP + 590,
         "oldest sweep shown",
         {"about 123 sweeps back here", "(2 minutes); 185 sweeps at", "1920 x 1080 (3 minutes)"},
         {{92, 656}},
         {}},
        // Status text right-aligned at x = 1228, y = 22, size 2.
        {2, true, TOP + 4, "status word", {"every one of them below"}, {{1236, 33}}, {}},
        // Info line right-aligned at x = 1228, y = 54.
        {3,
         true,
         TOP + 62,
         "sweep list, figures",
         {"range, points, step, time from", "sweep to sweep, sweeps done"},
         {{1236, 60}},
         {}},
        // Frequency labels at y = 392 and "MHz" at (1168, 392).
        {9,
         true,
         TOP + 296,
         "frequency scale, MHz",
         {"each point in the middle", "of its own bin"},
         {{1192, 398}},
         {}},
        // Colour scale at x 1176..1191, its labels at x = 1202 on rows 406, 447, 488, ...: the
        // line comes in between two of them.
        {12,
         true,
         TOP + 468 - 11,
         "colour scale, dBm",
         {"follows the reference level:", "top = reference level,", "bottom = 60 dB below it"},
         {{1194, 468}},
         {}},
        // Web address at (44, 676); key help right-aligned at x = 1228, y = 676.
        {13, true, TOP + 640, "footer", {"web address; the buttons"}, {{1236, 682}}, {}},
    };
}

// ---- the picture -----------------------------------------------------------------------------

Canvas draw() {
    Canvas cv;
    const emu::Image shot = shoot(SCANNING_SCENE);
    if (shot.width != SHOT_W || shot.height != SHOT_H)
        throw std::runtime_error("screenshot not 1280 x 720");
    paste(cv, shot, 0, 0, SHOT_W, SHOT_H, LEFT, TOP);
    frame(cv, LEFT, TOP, SHOT_W, SHOT_H);
    text(cv, "rfscan's screen at 1280 x 720; at 1920 x 1080 the same, 1.5 times larger", LEFT, 20,
         2, LABEL);

    // The status words: each run's header, right end, where the word stands.
    const int strip_top = TOP + SHOT_H + 24;
    badge(cv, 2, LEFT + BADGE_R + 2, strip_top + 11);
    text(cv, "every status word, in its colour", LEFT + 2 * BADGE_R + 14, strip_top, 2, LABEL);
    int x = LEFT;
    int y = strip_top + 40;
    for (const StatusShot &s : STATUSES) {
        const emu::Image img = shoot(s.scene);
        const int w = text_width(&builtin_font, s.word, 2);
        const int cx = 1228 - w - 8;
        const int cy = 22 - 6;
        const int cw = w + 16;
        const int ch = 22 + 12;
        bool seen = false;
        for (int j = 0; j < ch; ++j)
            for (int i = 0; i < cw; ++i)
                if (((img.at(cx + i, cy + j) ^ s.colour) & 0x00FFFFFF) == 0) seen = true;
        if (!seen)
            throw std::runtime_error(std::string("the run meant to show ") + s.word + " does not");
        if (x + cw > LEFT + SHOT_W) {
            x = LEFT;
            y += ch + 30;
        }
        paste(cv, img, cx, cy, cw, ch, x, y);
        frame(cv, x, y, cw, ch);
        x += cw + 40;
    }
    for (const Callout &c : callouts(shot)) draw_callout(cv, c);
    return cv;
}

// Written small (the picture is checked in): best compression, adaptive filters, RGB.
bool save_png(const std::string &path, const Canvas &cv) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, CANVAS_W, CANVAS_H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    std::vector<png_byte> row(size_t(CANVAS_W) * 3);
    for (int y = 0; y < CANVAS_H; ++y) {
        for (int x = 0; x < CANVAS_W; ++x) {
            const uint32_t c = cv.px[size_t(y) * CANVAS_W + x];
            row[size_t(x) * 3] = channel(c, 16);
            row[size_t(x) * 3 + 1] = channel(c, 8);
            row[size_t(x) * 3 + 2] = channel(c, 0);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

int usage() {
    fprintf(stderr, "usage: screen_legend OUT.png\n"
                    "       screen_legend --check REF.png [--actual OUT.png]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string out;
    std::string ref;
    std::string actual;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check" && i + 1 < argc) {
            ref = argv[++i];
        } else if (a == "--actual" && i + 1 < argc) {
            actual = argv[++i];
        } else if (a.size() > 0 && a[0] != '-' && out.empty()) {
            out = a;
        } else {
            return usage();
        }
    }
    if (ref.empty() == out.empty()) return usage();
    try {
        const Canvas cv = draw();
        if (!out.empty()) {
            if (!save_png(out, cv)) {
                fprintf(stderr, "screen_legend: cannot write %s\n", out.c_str());
                return 1;
            }
            printf("%s: %d x %d\n", out.c_str(), CANVAS_W, CANVAS_H);
            return 0;
        }
        const emu::Image want = emu::read_png(ref);
        size_t differing = 0;
        size_t first = 0;
        if (want.width == CANVAS_W && want.height == CANVAS_H) {
            for (size_t k = 0; k < cv.px.size(); ++k)
                if ((want.pixels[k] | 0xFF000000) != cv.px[k] && differing++ == 0) first = k;
        } else {
            differing = cv.px.size();
        }
        if (differing == 0) {
            printf("%s matches the screen as it is drawn now\n", ref.c_str());
            return 0;
        }
        if (!actual.empty() && !save_png(actual, cv)) actual = "(could not be written)";
        fprintf(stderr,
                "screen_legend: %s is out of date: %zu pixels differ (first at %zu, %zu; %dx%d "
                "drawn, %dx%d in the file)%s%s\nregenerate it with scripts/legend and look at it: "
                "its callouts must still point at what they name\n",
                ref.c_str(), differing, first % CANVAS_W, first / CANVAS_W, CANVAS_W, CANVAS_H,
                want.width, want.height, actual.empty() ? "" : "; drawn now: ", actual.c_str());
        return 1;
    } catch (const std::exception &e) {
        fprintf(stderr, "screen_legend: %s\n", e.what());
        return 1;
    }
}
