// The emulator's end of the live viewer channel (emu/viewer_channel.h): it tells a desktop
// window which page of the shared video memory is on show and what the PWM outputs do, and
// takes the buttons the window's keys hold down.
//
// Nothing here blocks or allocates. Records go out with non-blocking sends; what does not fit
// into the socket is not queued but marked due, and the newest state is sent again on the next
// change or turn of the scheduler (viewer_tick), so a slow viewer sees fewer updates, never
// stale ones, and the program is never held up. Every function may be called from any
// program thread, also from a signal handler (a call that finds another one at work leaves
// its update due instead of waiting). Without a viewer every call does nothing.
#pragma once

#include <cstdint>

namespace emu {

// Takes the channel named by `env`, the value of EMU_VIEWER: the number of an inherited
// AF_UNIX SOCK_SEQPACKET socket, which is made close-on-exec. nullptr or "": no viewer.
// Forgets any earlier channel (without closing it). Returns 0, or -1 when `env` does not name
// such a socket.
int viewer_init(const char *env);

// The video memory the viewer maps: the framebuffer model's memfd and its length. The hello
// record carrying it goes out with the first page reported after this call.
void viewer_video(int fd, uint32_t len);

// The page on show and the layout it is read with: at start, and after every successful pan.
void viewer_page(uint32_t yoffset, uint32_t xres, uint32_t yres, uint32_t stride,
                 uint32_t bits_per_pixel, uint32_t pans);

// A PWM channel's output after a change.
void viewer_pwm(int channel, bool enabled, uint64_t period_ns, uint64_t duty_ns);

// The scene's duration is over and the run is about to be killed: tells the viewer, waiting a
// little (at most about 100 ms) for room in the socket, as nothing comes after it.
void viewer_end(int64_t duration_us);

// The key code (0..7) the viewer holds down, or -1 when none is (or there is no viewer).
int viewer_key();

// Turn hook: takes the viewer's key records and sends what is due. A viewer that hung up
// releases its key.
void viewer_tick();

} // namespace emu
