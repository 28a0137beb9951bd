// PNG output for the emulator's screenshots, from inside the preload library: libpng with its
// memory taken from a fixed static arena (no heap) and its bytes written with raw system calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emu {

// Writes `width` × `height` pixels of 32-bit little-endian 0xAARRGGBB words, rows `stride`
// bytes apart, as an 8-bit RGBA PNG at `path` (created or truncated); `opaque`: as an RGB PNG,
// the alpha byte dropped as the goggles' display drops it. Returns 0, or -1 when the file
// cannot be written. Not thread-safe: one picture at a time.
int png_write_argb(const char *path, const uint8_t *pixels, int width, int height, size_t stride,
                   bool opaque = false);

} // namespace emu
