#include "display/font.h"

#include <cstring>

namespace {

constexpr uint8_t CELL_WIDTHS[FONT_SIZES] = {7, 13, 19, 26};
constexpr uint8_t CELL_HEIGHTS[FONT_SIZES] = {12, 22, 31, 42};

int32_t clamp_size(int32_t size) {
    return size < 1 ? 1 : size > FONT_SIZES ? FONT_SIZES : size;
}

} // namespace

const Font builtin_font = {FONT_GLYPHS, CELL_WIDTHS, CELL_HEIGHTS, FONT_GLYPH_COUNT,
                           FONT_GLYPH_STRIDE};

void draw_text(Surface *s, const Font *font, const char *text, int32_t x, int32_t y, int32_t size,
               uint32_t colour) {
    if (s == nullptr || s->pixels == nullptr || font == nullptr || font->glyphs == nullptr ||
        font->widths == nullptr || font->heights == nullptr || text == nullptr)
        return;
    const int32_t k = clamp_size(size) - 1;
    const int32_t w = font->widths[k];
    const int32_t h = font->heights[k];
    const uint32_t rgb = colour & 0x00FFFFFFu;
    int64_t pen = x;
    // Device edges of the cell's columns, worked out once per glyph rather than per pixel: a
    // design pixel covers device columns [edge[j], edge[j + 1]) and rows [top, bottom).
    int64_t edge[256]; // cell widths are bytes: at most 255 columns
    const bool scaled = s->scale != 1.0;
    for (const char *p = text; *p != '\0'; ++p, pen += w) {
        const int32_t c = static_cast<unsigned char>(*p);
        if (c < 32 || c >= 32 + font->glyph_count || h <= 0) continue;
        const uint8_t *glyph =
            font->glyphs + (int64_t{k} * font->glyph_count + (c - 32)) * font->glyph_stride;
        if (scaled)
            for (int32_t j = 0; j <= w; ++j) edge[j] = to_device(*s, pen + j);
        for (int32_t i = 0; i < h; ++i) {
            const int64_t py = int64_t{y} + i;
            if (py < 0 || py >= DESIGN_HEIGHT) continue;
            const int64_t top = scaled ? to_device(*s, py) : py;
            const int64_t bottom = scaled ? to_device(*s, py + 1) : py + 1;
            for (int32_t j = 0; j < w; ++j) {
                const uint32_t a = glyph[i * w + j];
                const int64_t px = pen + j;
                if (a == 0 || px < 0 || px >= DESIGN_WIDTH) continue;
                const uint32_t value = a << 24 | rgb;
                const int64_t left = scaled ? edge[j] : px;
                const int64_t right = scaled ? edge[j + 1] : px + 1;
                for (int64_t row = top; row < bottom; ++row)
                    for (int64_t col = left; col < right; ++col)
                        s->pixels[row * s->pitch + col] = value;
            }
        }
    }
}

int32_t text_width(const Font *font, const char *text, int32_t size) {
    if (font == nullptr || font->widths == nullptr || text == nullptr) return 0;
    return static_cast<int32_t>(strlen(text)) * font->widths[clamp_size(size) - 1];
}

void draw_text_centered(Surface *s, const Font *font, const char *text, int32_t x, int32_t y,
                        int32_t size, uint32_t colour) {
    draw_text(s, font, text, x - text_width(font, text, size) / 2, y, size, colour);
}
