// The channel between the emulator and a live viewer of the emulated goggles (a desktop window).
//
// The viewer makes a pair of connected AF_UNIX SOCK_SEQPACKET sockets, keeps one end and hands
// the other to the emulated program as an inherited descriptor named by the environment
// variable EMU_VIEWER (its number in decimal). Every message is one ViewerRecord; each side
// sends without blocking, so a slow or stalled viewer never holds up the program: the emulator
// drops what does not fit and sends the newest state again later (see emu/viewer.h).
//
// emulator -> viewer
//   VIEWER_HELLO  once, first: the video memory's descriptor as SCM_RIGHTS, its length, the
//                 display's geometry and the page on show at start. The viewer maps the
//                 descriptor read-only and shares the program's video memory from then on.
//   VIEWER_PAN    the page on show changed (a successful FBIOPAN_DISPLAY, or an accepted
//                 FBIOPUT_VSCREENINFO, which pans too): show yoffset from now on.
//   VIEWER_PWM    a PWM channel's output changed: enabled, period and duty in ns.
//   VIEWER_END    the scene's duration (duration_ms) is over: the emulator ends the program
//                 with SIGKILL right after this record, an orderly end of the run.
// viewer -> emulator
//   VIEWER_KEY    a button of the ladder went down (code 0..7) or every button is up (8); the
//                 ADC converts its voltage from the next conversion on.
#pragma once

#include <cstdint>

namespace emu {

constexpr const char *VIEWER_ENV = "EMU_VIEWER";

enum ViewerKind : uint32_t {
    VIEWER_HELLO = 1,
    VIEWER_PAN = 2,
    VIEWER_PWM = 3,
    VIEWER_END = 4,
    VIEWER_KEY = 16,
};

// Key codes as the goggles' ladder numbers them.
constexpr uint32_t VIEWER_KEY_UP = 0;
constexpr uint32_t VIEWER_KEY_DOWN = 1;
constexpr uint32_t VIEWER_KEY_MIDDLE = 4;
constexpr uint32_t VIEWER_KEY_PLAY = 6;
constexpr uint32_t VIEWER_KEY_NONE = 8;

struct ViewerRecord {
    uint32_t kind;
    // VIEWER_HELLO and VIEWER_PAN: the page on show and the layout it is read with.
    uint32_t yoffset;
    uint32_t xres;
    uint32_t yres;
    uint32_t stride; // bytes per line
    uint32_t bits_per_pixel;
    uint32_t video_len; // bytes of video memory behind the descriptor
    uint32_t pans;      // successful pans so far
    // VIEWER_PWM
    uint32_t channel;
    uint32_t enabled;
    uint32_t period_ns;
    uint32_t duty_ns;
    // VIEWER_KEY
    uint32_t code;
    // VIEWER_END
    uint32_t duration_ms;
};

} // namespace emu
