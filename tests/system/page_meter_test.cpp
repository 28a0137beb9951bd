// The page meter on the real rfscan: every successful pan is followed by a `page` line that
// counts the pixels changed since that page was last on show. Checked against screenshots of
// every pan (an independent count), and in a paused run, whose frames stop changing.
#include "emu/harness.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

constexpr long PAGE_PX = 1920L * 1080;

struct Shown {
    int64_t t_us;
    unsigned yoffset;
    long changed; // -1: first shown
    long compared;
};

// The page lines, each checked to come right after its successful pan.
std::vector<Shown> shown_pages(const emu::RunResult &r) {
    std::vector<Shown> out;
    for (size_t i = 0; i < r.events.size(); ++i) {
        const emu::Event &e = r.events[i];
        const bool pan = e.kind == "ioctl" && e.text.find("FBIOPAN_DISPLAY") != std::string::npos &&
                         e.text.find(" -> 0,") != std::string::npos;
        if (!pan) {
            EXPECT_TRUE(e.kind != "page" || i == 0 || r.events[i - 1].kind == "ioctl")
                << "a page line without its pan: " << e.text;
            continue;
        }
        unsigned y = 0;
        EXPECT_EQ(std::sscanf(e.text.c_str() + e.text.find("yoffset"), "yoffset %u", &y), 1);
        EXPECT_LT(i + 1, r.events.size());
        if (i + 1 >= r.events.size()) break;
        const emu::Event &p = r.events[i + 1];
        EXPECT_EQ(p.kind, "page") << e.text;
        Shown s{p.t_us, y, -1, 0};
        unsigned at = 0;
        long px = 0;
        if (std::sscanf(p.text.c_str(), "@%u first shown (%ld px)", &at, &px) == 2) {
            EXPECT_EQ(px, PAGE_PX) << p.text;
        } else {
            EXPECT_EQ(std::sscanf(p.text.c_str(), "@%u changed %ld of %ld px", &at, &s.changed,
                                  &s.compared),
                      3)
                << p.text;
            EXPECT_EQ(s.compared, PAGE_PX) << p.text;
        }
        EXPECT_EQ(at, y) << p.text;
        out.push_back(s);
    }
    return out;
}

// With a screenshot after every pan, the count of each line equals the pixels that differ
// between this shot and the previous shot of the same page, whichever page mode.
TEST(PageMeter, AgreesWithTheScreenshots) {
    const struct {
        const char *name;
        const char *scenario;
    } cases[] = {
        {"three pages", ""},
        {"single page", "fb0 smem 16588800\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        emu::RunOptions o;
        o.scenario = std::string(c.scenario) + "duration 4500ms\nfb0 shot_every_pan on\n";
        const emu::RunResult r = emu::run_program(o);
        const std::vector<Shown> shown = shown_pages(r);
        ASSERT_GE(shown.size(), 5u) << r.describe();
        std::map<unsigned, emu::Image> last; // the previous shot of each page
        int compared = 0;
        // rfscan's pans while it scans; the scene's end then takes it back to page 0.
        for (size_t k = 0; k < shown.size() && shown[k].t_us < 4500000; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "pan-%04zu", k + 1);
            emu::Image shot = r.screenshot(name);
            const auto before = last.find(shown[k].yoffset);
            if (before == last.end()) {
                EXPECT_EQ(shown[k].changed, -1) << name;
            } else {
                long differ = 0;
                for (size_t i = 0; i < shot.pixels.size(); ++i)
                    differ += shot.pixels[i] != before->second.pixels[i] ? 1 : 0;
                EXPECT_EQ(shown[k].changed, differ) << name;
                ++compared;
            }
            last[shown[k].yoffset] = std::move(shot);
        }
        EXPECT_GE(compared, 3);
    }
}

// Scanning, frames change a part of the page; paused, once the sweep under way has been
// stored and both back pages hold the paused screen, the frames drawn every second change
// nothing.
TEST(PageMeter, PausedFramesChangeNothing) {
    emu::RunOptions o;
    o.scenario = "duration 15s\nat 5s key hold MIDDLE 200ms\n";
    const emu::RunResult r = emu::run_program(o);
    const std::vector<Shown> shown = shown_pages(r);
    int scanning = 0;
    int paused = 0;
    for (const Shown &s : shown) {
        if (s.changed < 0) continue;
        if (s.t_us < 5000000) {
            EXPECT_LT(s.changed, PAGE_PX / 2) << s.t_us;
            scanning += s.changed > 0 ? 1 : 0;
        } else if (s.t_us >= 8000000) {
            EXPECT_EQ(s.changed, 0) << s.t_us;
            ++paused;
        }
    }
    EXPECT_GE(scanning, 3) << r.describe();
    EXPECT_GE(paused, 6) << r.describe();
}

} // namespace
