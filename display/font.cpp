/*
 * Draws fixed-width text from glyph coverage bytes into 32-bit pixels, scaling from design units
 * to device pixels. draw_text clips the line vertically and hands each device row to text_row,
 * which finds the matching glyph row and stores its pixels between two columns. Text measuring and
 * drawing clamp the size alike, so they agree on the cell width.
 */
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

namespace {

bool usable(const Font *font, const char *text) {
    return font != nullptr && font->glyphs != nullptr && font->widths != nullptr &&
           font->heights != nullptr && text != nullptr;
}

// The design row whose device rows [to_device(py), to_device(py + 1)) hold device row r.
int64_t design_row(const Surface &s, int64_t r) {
    if (s.scale == 1.0) return r;
    int64_t py = static_cast<int64_t>(static_cast<double>(r) / s.scale);
    while (py > 0 && to_device(s, py) > r) --py;
    while (to_device(s, py + 1) <= r) ++py;
    return py;
}

} // namespace

void text_row(const Surface &s, const Font *font, const char *text, int32_t x, int32_t y,
              int32_t size, uint32_t colour, int32_t r, uint32_t *row, int32_t c0, int32_t c1) {
    if (!usable(font, text) || row == nullptr || c0 >= c1) return;
    const int32_t k = clamp_size(size) - 1;
    const int32_t w = font->widths[k];
    const int32_t h = font->heights[k];
    if (h <= 0) return;
    const bool scaled = s.scale != 1.0;
    const int64_t py = design_row(s, r);
    const int64_t i = py - y;
    if (i < 0 || i >= h || py >= DESIGN_HEIGHT) return;
    const uint32_t rgb = colour & 0x00FFFFFFu;
    // Each cell and glyph pixel edge is looked up rather than worked out again.
    const int32_t *const edges = scaled ? device_edges(s) : nullptr;
    const auto edge = [&](int64_t v) {
        // The table is indexed from 0 to DESIGN_WIDTH inclusive; cells hanging off either side are
        // converted directly.
        return !scaled ? v : v < 0 || v > DESIGN_WIDTH ? to_device(s, v) : edges[v];
    };
    int64_t pen = x;
    for (const char *p = text; *p != '\0'; ++p, pen += w) {
        const int32_t c = static_cast<unsigned char>(*p);
        // A character without a glyph still advances the pen, matching text_width, which counts
        // every byte.
        if (c < 32 || c >= 32 + font->glyph_count) continue;
        // Cells lie left to right: skip those left of c0, stop right of c1.
        const int64_t cell_left = edge(pen);
        if (cell_left >= c1) break;
        const int64_t cell_right = edge(pen + w);
        if (cell_right <= c0) continue;
        // Glyphs are grouped by size, one stride apart, with rows packed w bytes wide. For 'A' at
        // size 2, k is 1 and the glyph index is glyph_count + 33; row 2 then starts 2 * 13 = 26
        // bytes in.
        const uint8_t *glyph =
            font->glyphs + (int64_t{k} * font->glyph_count + (c - 32)) * font->glyph_stride + i * w;
        for (int32_t j = 0; j < w; ++j) {
            const uint32_t a = glyph[j];
            const int64_t px = pen + j;
            if (a == 0 || px < 0 || px >= DESIGN_WIDTH) continue;
            // Coverage becomes the top byte, replacing the colour's own; the pixel is overwritten,
            // not blended, and zero coverage leaves it untouched.
            const uint32_t value = a << 24 | rgb;
            int64_t left = edge(px);
            int64_t right = edge(px + 1);
            if (left < c0) left = c0;
            if (right > c1) right = c1;
            for (int64_t col = left; col < right; ++col) row[col] = value;
        }
    }
}

// Row by row over the whole run of cells, so that the stores of one device row follow each
// other along it instead of hopping between rows glyph by glyph.
void draw_text(Surface *s, const Font *font, const char *text, int32_t x, int32_t y, int32_t size,
               uint32_t colour) {
    if (s == nullptr || s->pixels == nullptr || !usable(font, text)) return;
    const int32_t k = clamp_size(size) - 1;
    // Only the row range is clipped: with y = -5 drawing starts at row 0, where text_row picks
    // glyph row 5.
    const int64_t top = y < 0 ? 0 : y;
    const int64_t bottom = int64_t{y} + font->heights[k] < DESIGN_HEIGHT
                               ? int64_t{y} + font->heights[k]
                               : DESIGN_HEIGHT;
    if (top >= bottom) return;
    const int64_t right = to_device(*s, DESIGN_WIDTH);
    for (int64_t r = to_device(*s, top); r < to_device(*s, bottom); ++r)
        text_row(*s, font, text, x, y, size, colour, static_cast<int32_t>(r),
                 s->pixels + r * s->pitch, 0, static_cast<int32_t>(right));
}

int32_t text_width(const Font *font, const char *text, int32_t size) {
    if (font == nullptr || font->widths == nullptr || text == nullptr) return 0;
    return static_cast<int32_t>(strlen(text)) * font->widths[clamp_size(size) - 1];
}

void draw_text_centered(Surface *s, const Font *font, const char *text, int32_t x, int32_t y,
                        int32_t size, uint32_t colour) {
    // Three characters at size 2 are 39 wide, so they start 19 left of x. Null text measures 0 and
    // draw_text then returns early.
    draw_text(s, font, text, x - text_width(font, text, size) / 2, y, size, colour);
}
