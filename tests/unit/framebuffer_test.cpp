/*
 * Checks which framebuffer layouts are accepted and what is printed for one that is not, using
 * only screeninfo structs filled in memory. Each test starts from the accepted layout that
 * goggles_layout writes and then changes the fields it is about, so a refusal in the table can be
 * traced to that change. The table passes its structs to fb_layout_ok; the report test captures
 * standard error around fb_report_layout and compares the whole text.
 */
#include "display/framebuffer.h"

#include "stderr_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <string>

namespace {

// The layout the goggles present: arfb, 1920 x 1080, three pages' worth of video memory.
void goggles_layout(fb_fix_screeninfo &fix, fb_var_screeninfo &var) {
    // Zeroing first gives the fields not set below a known value: xoffset and vmode are 0 unless a
    // case changes them.
    fix = fb_fix_screeninfo{};
    var = fb_var_screeninfo{};
    strcpy(fix.id, "arfb");
    fix.type = 0;
    // 1920 pixels of 4 bytes are 7680 bytes a row, and 7680 * 3240 rows gives the 24883200 bytes
    // below.
    fix.line_length = 7680;
    fix.smem_len = 24883200;
    var.xres = 1920;
    var.yres = 1080;
    var.xres_virtual = 1920;
    var.yres_virtual = 2160;
    var.bits_per_pixel = 32;
    // Each triple is offset, length, msb_right: blue in the lowest byte, then green, red, and
    // alpha from bit 24.
    var.red = {16, 8, 0};
    var.green = {8, 8, 0};
    var.blue = {0, 8, 0};
    var.transp = {24, 8, 0};
}

TEST(Framebuffer, LayoutTable) {
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(fb_fix_screeninfo &, fb_var_screeninfo &);
        bool ok;
    };
    const Case cases[] = {
        {"goggles 1920x1080", [](fb_fix_screeninfo &, fb_var_screeninfo &) {}, true},
        {"1280x720 with 1920-pixel rows",
         [](fb_fix_screeninfo &, fb_var_screeninfo &v) {
             // line_length stays 7680, so the 1280 visible pixels sit in rows 1920 pixels apart.
             v.xres = 1280;
             v.yres = 720;
             v.xres_virtual = 1280;
         },
         true},
        {"1280x720, virtual width 1920",
         [](fb_fix_screeninfo &, fb_var_screeninfo &v) {
             v.xres = 1280;
             v.yres = 720;
         },
         true},
        {"virtual height 3240",
         [](fb_fix_screeninfo &, fb_var_screeninfo &v) { v.yres_virtual = 3240; }, true},
        {"id fills all 16 characters",
         [](fb_fix_screeninfo &f, fb_var_screeninfo &) { memcpy(f.id, "arfbxxxxxxxxxxxx", 16); },
         false},
        {"id with a trailing character",
         [](fb_fix_screeninfo &f, fb_var_screeninfo &) { strcpy(f.id, "arfb0"); }, false},
        {"other id", [](fb_fix_screeninfo &f, fb_var_screeninfo &) { strcpy(f.id, "arf"); }, false},
        {"1920x1200", [](fb_fix_screeninfo &, fb_var_screeninfo &v) { v.yres = 1200; }, false},
        {"1280x1080", [](fb_fix_screeninfo &, fb_var_screeninfo &v) { v.xres = 1280; }, false},
        {"24 bpp", [](fb_fix_screeninfo &, fb_var_screeninfo &v) { v.bits_per_pixel = 24; }, false},
        {"BGR order",
         [](fb_fix_screeninfo &, fb_var_screeninfo &v) {
             v.red.offset = 0;
             v.blue.offset = 16;
         },
         false},
        {"red msb_right", [](fb_fix_screeninfo &, fb_var_screeninfo &v) { v.red.msb_right = 1; },
         false},
        {"green length 6", [](fb_fix_screeninfo &, fb_var_screeninfo &v) { v.green.length = 6; },
         false},
        {"no alpha channel",
         [](fb_fix_screeninfo &, fb_var_screeninfo &v) {
             // Pixels are still 32 bits wide here, but no bits are assigned to alpha.
             v.transp = {0, 0, 0};
         },
         false},
        {"planar type", [](fb_fix_screeninfo &f, fb_var_screeninfo &) { f.type = 1; }, false},
        {"xoffset 8", [](fb_fix_screeninfo &, fb_var_screeninfo &v) { v.xoffset = 8; }, false},
        {"y-wrap", [](fb_fix_screeninfo &, fb_var_screeninfo &v) { v.vmode = FB_VMODE_YWRAP; },
         false},
        {"interlaced is fine",
         [](fb_fix_screeninfo &, fb_var_screeninfo &v) { v.vmode = FB_VMODE_INTERLACED; }, true},
        {"virtual width below xres",
         [](fb_fix_screeninfo &, fb_var_screeninfo &v) { v.xres_virtual = 1919; }, false},
        {"virtual width above 1920",
         [](fb_fix_screeninfo &, fb_var_screeninfo &v) { v.xres_virtual = 1921; }, false},
        {"virtual height 2159",
         [](fb_fix_screeninfo &, fb_var_screeninfo &v) { v.yres_virtual = 2159; }, false},
        {"stride 7936", [](fb_fix_screeninfo &f, fb_var_screeninfo &) { f.line_length = 7936; },
         false},
        {"small video memory is not the layout's business",
         [](fb_fix_screeninfo &f, fb_var_screeninfo &) { f.smem_len = 4096; }, true},
    };
    for (const Case &c : cases) {
        fb_fix_screeninfo fix;
        fb_var_screeninfo var;
        // Rebuilding both structs for each case keeps one case's change out of the next.
        goggles_layout(fix, var);
        c.change(fix, var);
        EXPECT_EQ(fb_layout_ok(fix, var), c.ok) << c.what;
    }
}

TEST(Framebuffer, ReportBeforeAnyCapacityFoundNamesTwoPages) {
    fb_fix_screeninfo fix;
    fb_var_screeninfo var;
    goggles_layout(fix, var);
    memcpy(fix.id, "arfb-long-name!!", 16); // all 16 characters, no terminator
    var.bits_per_pixel = 24;
    // The capture has to exist before the report is written.
    StderrCapture err;
    fb_report_layout(fix, var);
    // Two pages of 1080 rows at 7680 bytes need 16588800 bytes. The figure is printed although
    // smem here is already larger.
    EXPECT_EQ(err.text(), "unsupported fb0 layout: id=arfb-long-name!! 1920x1080 virt=1920x2160 "
                          "bpp=24 stride=7680 smem=24883200 (need arfb, 1280x720 or 1920x1080, "
                          "stride=7680, yvirt>=2160, ARGB8888)\n"
                          "(capacity for this mode needs smem >= 16588800 bytes)\n");
}

} // namespace
