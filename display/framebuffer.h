// Taking over the goggles' framebuffer /dev/fb0, page flipping, and giving page 0 back.
//
// Pages are 1080 rows of 1920 ARGB8888 pixels (7680 bytes a row) at yoffset 0, 1080 and 2160,
// whatever the mode. Page 0 is never drawn into. With a third page the frames alternate
// between 1080 and 2160; without one every frame goes into 1080.
//
// Main thread only, except fb_restore (see there). Nothing allocates. fb_setup and the pans
// block only for as long as the driver's ioctl takes.
#pragma once

#include "display/surface.h"

#include <cstdint>
#include <linux/fb.h>

constexpr int32_t FB_ROW_BYTES = 7680;
constexpr int32_t FB_PITCH_PIXELS = FB_ROW_BYTES / 4;
constexpr int32_t FB_PAGE_ROWS = 1080;
constexpr uint32_t FB_SMEM_TWO_PAGES = 16588800;   // pages 0 and 1080
constexpr uint32_t FB_SMEM_THREE_PAGES = 24883200; // pages 0, 1080 and 2160
constexpr uint32_t FB_YRES_VIRTUAL_THREE = 3240;

// Takes the display over: checks the one accepted layout, unlocks a third page when the video
// memory allows (falling back to one page when the driver says no), maps the video memory,
// chooses the first back page and sets up surface (pixels stay null; the caller points them
// at fb_back_pixels() for every frame). Prints the "fb0:" line and returns 0. On failure it
// has printed the reason, released what it took, written nothing into the video memory, and
// returns -1. Call once, before the signal handlers are installed.
int fb_setup(Surface &surface);

// True when the pair describes the one accepted layout; the video memory size is not part of
// it.
bool fb_layout_ok(const fb_fix_screeninfo &fix, const fb_var_screeninfo &var);

// Prints the layout line and the capacity line; the capacity named is for three pages once
// fb_setup has found that much video memory, otherwise for two.
void fb_report_layout(const fb_fix_screeninfo &fix, const fb_var_screeninfo &var);

// First pixel of the page the next frame is drawn into. Only after a successful fb_setup.
uint32_t *fb_back_pixels();

enum FbPresent : int32_t {
    FB_PRESENTED = 0, // on show; the next frame goes into the other page
    FB_FAILED = 1,    // pan refused; the next frame goes into the same page
    FB_GIVE_UP = 2,   // the 50th refusal in a row: the caller ends the program
};

// Pans the display to the page just drawn. The signals stay open during the pan: a driver
// that blocks in it does not hold the end off, and fb_restore gives page 0 back when the pan
// that the ending cut into had taken effect.
FbPresent fb_present();

// Pans the display back to page 0 when a frame pan has succeeded, or when the first one was
// cut short by the ending and the driver shows its page (or cannot say what it shows); the
// result is ignored. Async-signal-safe; the program runs it on the main thread, in its ending,
// so no frame pan of this process runs after it. Blocks as long as the driver's ioctl does.
void fb_restore();
