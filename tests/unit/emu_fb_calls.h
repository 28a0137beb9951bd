// Test helper: the two framebuffer calls the emulator's framebuffer tests make on an open fb0
// descriptor, straight into the device model.
#pragma once

#include "emu/framebuffer.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <linux/fb.h>

inline fb_var_screeninfo emu_fb_var(int fd) {
    fb_var_screeninfo v{};
    EXPECT_EQ(emu::framebuffer_ioctl(fd, FBIOGET_VSCREENINFO, &v), 0);
    return v;
}

// FBIOPAN_DISPLAY to (xoffset, yoffset) from the current screen info; the ioctl's result.
inline int emu_fb_pan(int fd, uint32_t yoffset, uint32_t xoffset = 0) {
    fb_var_screeninfo v = emu_fb_var(fd);
    v.xoffset = xoffset;
    v.yoffset = yoffset;
    return emu::framebuffer_ioctl(fd, FBIOPAN_DISPLAY, &v);
}
