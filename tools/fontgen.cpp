// Rasterises a monospaced TrueType face into the four glyph cell sizes of the built-in font
// and writes the coverage table as C++ source (display/font_glyphs.cpp).
//
//   fontgen FONT.ttf OUT.cpp
//
// For each cell the vertical size is chosen so that the hinted capitals fill exactly the rows
// from 1 to the baseline row, and the horizontal size so that the capital A spans the cell
// width; every glyph then shares A's horizontal placement and the baseline. Rows and columns
// outside the cell are cut (the generator reports how much ink that loses).
//
// The glyphs stay the face's: its licence must go along with them. For DejaVu Sans Mono (the
// face the build uses) that is the Bitstream Vera licence with the DejaVu changes, kept beside
// the output in display/font_glyphs.LICENSE and named in the output's header; a generator run
// on another face needs that face's licence there instead.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Cell {
    int w, h;
    int cap_top;   // first row of capitals
    int baseline;  // last row of capitals
    int descender; // lowest row of descenders
};
constexpr Cell CELLS[4] = {
    {7, 12, 1, 8, 10}, {13, 22, 1, 15, 20}, {19, 31, 1, 22, 29}, {26, 42, 1, 30, 40}};
constexpr int COUNT = 95;
constexpr int STRIDE = 26 * 42;
// Light (vertical-only) hinting keeps the face's shapes; where it cannot give the cap height,
// the face's own full hinting is tried.
constexpr FT_Int32 HINTINGS[2] = {FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT, FT_LOAD_DEFAULT};
FT_Int32 LOAD = HINTINGS[0];

FT_Face face;

void fail(const char *what) {
    fprintf(stderr, "fontgen: %s\n", what);
    exit(1);
}

void set_size(FT_F26Dot6 xs, FT_F26Dot6 ys) {
    if (FT_Set_Char_Size(face, xs, ys, 72, 72) != 0) fail("FT_Set_Char_Size");
}

// Rendered bitmap of one character at the current size.
FT_GlyphSlot render(char c) {
    if (FT_Load_Char(face, static_cast<FT_ULong>(c), LOAD) != 0) fail("FT_Load_Char");
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) fail("FT_Render_Glyph");
    return face->glyph;
}

// Rows of ink of 'H' and columns of ink of 'A', counting only rows and columns with solid
// ink, so that faint anti-aliasing fringes do not count.
constexpr uint8_t SOLID = 128;
int cap_rows() {
    FT_GlyphSlot g = render('H');
    int n = 0;
    for (unsigned row = 0; row < g->bitmap.rows; ++row) {
        uint8_t peak = 0;
        for (unsigned col = 0; col < g->bitmap.width; ++col)
            if (g->bitmap.buffer[row * g->bitmap.pitch + col] > peak)
                peak = g->bitmap.buffer[row * g->bitmap.pitch + col];
        if (peak >= SOLID) ++n;
    }
    return n;
}
int a_columns() {
    FT_GlyphSlot g = render('A');
    int first = -1, last = -1;
    for (unsigned col = 0; col < g->bitmap.width; ++col)
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
            if (g->bitmap.buffer[row * g->bitmap.pitch + col] > 0) {
                if (first < 0) first = static_cast<int>(col);
                last = static_cast<int>(col);
            }
    return first < 0 ? 0 : last - first + 1;
}

void rasterise(const Cell &cell, uint8_t *block) {
    const int caps = cell.baseline - cell.cap_top + 1;
    // Largest vertical size whose hinted capitals are exactly `caps` rows.
    FT_F26Dot6 ys = 0;
    for (FT_Int32 hinting : HINTINGS) {
        LOAD = hinting;
        for (FT_F26Dot6 s = 4 * 64; s < 80 * 64; s += 4) {
            set_size(s, s);
            const int r = cap_rows();
            if (r == caps) ys = s;
            if (r > caps) break;
        }
        if (ys != 0) break;
    }
    if (ys == 0) fail("no size gives the cap height");
    // Horizontal size: the A fills the cell width.
    FT_F26Dot6 xs = 0;
    for (FT_F26Dot6 s = 2 * 64; s < 120 * 64; s += 4) {
        set_size(s, ys);
        const int cols = a_columns();
        if (cols == cell.w) xs = s;
        if (cols > cell.w) break;
    }
    if (xs == 0) fail("no size gives the A width");
    set_size(xs, ys);
    FT_GlyphSlot a = render('A');
    const int x_shift = -a->bitmap_left;
    // The baseline lies under the baseline row.
    const int base_y = cell.baseline + 1;
    long lost = 0;
    for (int c = 32; c < 32 + COUNT; ++c) {
        const long lost_before = lost;
        FT_GlyphSlot g = render(static_cast<char>(c));
        uint8_t *slot = block + (c - 32) * STRIDE;
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                const uint8_t v = g->bitmap.buffer[row * g->bitmap.pitch + col];
                if (v == 0) continue;
                const int x = x_shift + g->bitmap_left + static_cast<int>(col);
                const int y = base_y - g->bitmap_top + static_cast<int>(row);
                if (x < 0 || x >= cell.w || y < 0 || y >= cell.h) {
                    lost += v;
                    continue;
                }
                slot[y * cell.w + x] = v;
            }
        if (lost - lost_before >= 255)
            fprintf(stderr, "  '%c' loses %.1f pixels of ink\n", c, (lost - lost_before) / 255.0);
    }
    // Where the descenders of g, p and y end.
    int low = 0;
    for (char c : {'g', 'p', 'y', 'q', 'j'}) {
        const uint8_t *slot = block + (c - 32) * STRIDE;
        for (int y = 0; y < cell.h; ++y)
            for (int x = 0; x < cell.w; ++x)
                if (slot[y * cell.w + x] > 40 && y > low) low = y;
    }
    fprintf(stderr,
            "cell %dx%d: %s hinting, size %.2f x %.2f px, descenders end in row %d (want %d), %.1f "
            "pixels of ink cut\n",
            cell.w, cell.h, LOAD == HINTINGS[0] ? "light" : "full", xs / 64.0, ys / 64.0, low,
            cell.descender, lost / 255.0);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) fail("usage: fontgen FONT.ttf OUT.cpp");
    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) fail("FT_Init_FreeType");
    if (FT_New_Face(lib, argv[1], 0, &face) != 0) fail("cannot open the face");

    std::vector<uint8_t> data(4 * COUNT * STRIDE, 0);
    for (int k = 0; k < 4; ++k) rasterise(CELLS[k], data.data() + k * COUNT * STRIDE);

    FILE *out = fopen(argv[2], "w");
    if (out == nullptr) fail("cannot write the output");
    const char *base = strrchr(argv[1], '/');
    fprintf(out,
            "// Generated by tools/fontgen from %s (%s %s); do not edit.\n"
            "// One line per glyph slot: size 1 first, character codes 32..126.\n"
            "// The glyphs are the face's, Copyright (c) 2003 by Bitstream, Inc. (DejaVu changes\n"
            "// are in the public domain): their licence, which goes with every copy, is in\n"
            "// display/font_glyphs.LICENSE.\n"
            "#include \"display/font.h\"\n\n"
            "// clang-format off\n"
            "const uint8_t FONT_GLYPHS[FONT_GLYPH_BYTES] = {\n",
            base != nullptr ? base + 1 : argv[1], face->family_name, face->style_name);
    for (size_t slot = 0; slot < data.size() / STRIDE; ++slot) {
        fprintf(out, "/*%zu*/", slot);
        for (size_t i = 0; i < STRIDE; ++i) fprintf(out, "%u,", data[slot * STRIDE + i]);
        fprintf(out, "\n");
    }
    fprintf(out, "};\n// clang-format on\n");
    fclose(out);
    return 0;
}
