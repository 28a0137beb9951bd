// The goggles' display as its fbdev driver presents it at "/dev/fb0": variable and fixed
// screen information, a virtual-height change through FBIOPUT_VSCREENINFO, page flips through
// FBIOPAN_DISPLAY, and video memory that mmap maps shared.
//
// Every request is checked the way a driver checks it (the fbdev ABI of <linux/fb.h>), logged
// decoded with its reply, and refused with the driver's errno when it is malformed. The video
// memory is one memfd of `smem_len` bytes that every open shares; it starts filled with a known
// picture (the goggles' own screen on page 0), so the model can tell at exit whether the
// program ever wrote into it. Screenshots show the page on show (the last successful pan, or
// the start yoffset), or a page named by number, as PNG files in the directory named by
// EMU_SHOTS. A scenario's scribbles write into a page as something outside the program would.
//
// The page meter: every page that comes on show (a successful pan) is compared, pixel by
// pixel, with what its rows held when they were last on show, and the count is logged as a
// `page` event. The copies it compares with are kept in an unmapped memfd, outside the resident
// memory the meters report.
//
// The DeviceModel entries below are called from the interposed wrappers; unit tests call them
// directly. No allocation; the emulator's own I/O uses raw system calls.
#pragma once

#include "emu/scenario.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace emu {

// Takes the scenario's framebuffer setup, creates and fills the video memory, reads the
// screenshot directory from `shots_dir` (nullptr or "": no screenshots) and registers the model
// for DeviceId::fb0. Returns 0, or -1 when the video memory cannot be made.
int framebuffer_init(const Scenario &scenario, const char *shots_dir);
// How screenshots are taken until the next framebuffer_init (pictures to look at, as the demo
// takes them): `opaque`, as RGB PNGs, the alpha byte dropped as the goggles' display drops it
// (by default RGBA, every byte kept); `last_frame`, the "last" screenshot at the end (see
// framebuffer_at_exit).
void framebuffer_shots_style(bool opaque, bool last_frame);

// Returns a descriptor onto the video memory, or -errno.
int framebuffer_open(const char *path, int flags);
// Returns 0, or -errno.
int framebuffer_ioctl(int fd, unsigned long request, void *arg);
// Checks a mapping request as the driver does; returns 0 or -errno.
int framebuffer_mmap(int fd, size_t len, int prot, int flags, int64_t offset);
void framebuffer_close(int fd);

// Writes the page on show as NAME.png into the screenshot directory and logs it.
void framebuffer_screenshot(const char *name);
// The same for page `page` (0..2, beginning at row page × yres), on show or not.
void framebuffer_screenshot_page(const char *name, int page);

// What a scribble fills its rectangle with: opaque magenta, a colour the goggles' screens
// avoid, so that whatever is left of it stands out.
constexpr uint32_t SCRIBBLE_PIXEL = 0xffff00ff;
// Fills rectangle `r` of page `page` (0..2, beginning at row page × yres) with SCRIBBLE_PIXEL,
// as a writer outside the program would (a console, another program), and logs it. Nothing is
// written, and the log says why, when the rectangle leaves the visible page or the page the
// current virtual height, or the layout is not 32 bits per pixel. The check at the end
// (framebuffer_at_exit) takes scribbled pixels that still hold the scribble as untouched.
void framebuffer_scribble(int page, const PageRect &r);
// A scenario's framebuffer event at its time: a screenshot or a scribble.
void framebuffer_event(const ScenarioEvent &ev);
// Once per run, at its end: the "exit" screenshot and whether the video memory was written.
// With `last_frame` (framebuffer_shots_style), when the program had shown a page of its own and
// then went back to the start page, also the "last" screenshot: that page, its last frame.
void framebuffer_at_exit();

// The page meter's count for one page coming on show.
struct PageChange {
    long changed;  // pixels that differ from what their rows held when last on show; -1: the
                   // page was not metered
    long compared; // pixels of the rows that were on show before
    long first;    // pixels of the rows never on show before
    uint32_t yoffset;
};

// What the model saw, for unit tests.
struct FbObservation {
    uint32_t shown_yoffset; // the page on show
    uint32_t yres_virtual;  // as the driver reports it now
    int pans_ok;            // successful pans
    int pans_failed;        // pans refused or failed
    long first_written;     // byte offset of the first byte that differs from the start
                            // picture, or -1 when the video memory is untouched
    PageChange last_shown;  // the meter's count for the page that last came on show
};
FbObservation framebuffer_observe();

} // namespace emu
