// Draws every glyph of the built-in font, all four sizes, at scale 1.0 and 1.5 through the
// product's own text drawing, and writes the result as a PNG to look at.
//
//   fontsheet OUT.png [ZOOM [X Y W H]]
//
// Coverage (the alpha byte) is shown as white ink over a dark background; ZOOM (default 2)
// enlarges every device pixel into a ZOOM x ZOOM block; X Y W H cut out a part of the sheet
// (scale 1.0 on top, rows 0..559; scale 1.5 below, from row 564).
#include "display/font.h"
#include "display/surface.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int32_t PITCH = 1920;
constexpr int32_t PAGE_HEIGHT = 1080;

// One block of text lines at the given scale: each size, the characters in two rows, plus a
// sample line.
void draw_block(Surface &s) {
    static const char *const lines[] = {
        " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNO",
        "PQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
        "5800 MHz -72 dBm PEAK MAX ilI1| O0o gqy",
    };
    int32_t y = 2;
    for (int32_t size = 1; size <= 4; ++size) {
        for (const char *line : lines) {
            draw_text(&s, &builtin_font, line, 4, y, size, 0x00FFFFFF);
            y += builtin_font.heights[size - 1] + 2;
        }
        y += 4;
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: fontsheet OUT.png [ZOOM]\n");
        return 1;
    }
    const int zoom = argc > 2 ? atoi(argv[2]) : 2;
    if (zoom < 1 || zoom > 8) return 1;

    // Scale 1.0 (a 1280 x 720 mode) on the left, scale 1.5 (1920 x 1080) below it.
    std::vector<uint32_t> one(size_t{PITCH} * PAGE_HEIGHT, 0);
    std::vector<uint32_t> wide(size_t{PITCH} * PAGE_HEIGHT, 0);
    Surface s1{one.data(), PITCH, 1280, 720, 1.0};
    Surface s15{wide.data(), PITCH, 1920, 1080, 1.5};
    draw_block(s1);
    draw_block(s15);

    // Only the used part: the top of each page, stacked.
    const int32_t rows1 = 560, rows15 = 840;
    int32_t left = 0, top = 0, out_w = 1920, out_h = rows1 + 4 + rows15;
    if (argc == 7) {
        left = atoi(argv[3]);
        top = atoi(argv[4]);
        out_w = atoi(argv[5]);
        out_h = atoi(argv[6]);
        if (left < 0 || top < 0 || out_w < 1 || out_h < 1 || left + out_w > 1920 ||
            top + out_h > rows1 + 4 + rows15)
            return 1;
    }
    FILE *f = fopen(argv[1], "wb");
    if (f == nullptr) return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(out_w * zoom),
                 static_cast<png_uint_32>(out_h * zoom), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(size_t(out_w) * zoom * 3);
    for (int32_t oy = 0; oy < out_h; ++oy) {
        const int32_t y = top + oy;
        const uint32_t *src = y < rows1       ? &one[size_t(y) * PITCH]
                              : y < rows1 + 4 ? nullptr
                                              : &wide[size_t(y - rows1 - 4) * PITCH];
        for (int32_t ox = 0; ox < out_w; ++ox) {
            const int32_t x = left + ox;
            const uint32_t p = src != nullptr ? src[x] : 0xFF804000u;
            const unsigned a = src != nullptr ? p >> 24 : 255;
            const unsigned bg = 24; // dark grey
            unsigned rgb[3] = {(p >> 16) & 255, (p >> 8) & 255, p & 255};
            for (int c = 0; c < 3; ++c) {
                const unsigned v = (rgb[c] * a + bg * (255 - a)) / 255;
                for (int z = 0; z < zoom; ++z) row[(size_t(ox) * zoom + z) * 3 + c] = png_byte(v);
            }
        }
        for (int z = 0; z < zoom; ++z) png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return 0;
}
