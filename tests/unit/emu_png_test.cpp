// Screenshots keep every bit of every pixel: written from rows of 0xAARRGGBB words by the
// emulator and read back by the harness, channels in their places and alpha kept.
#include "emu/harness.h"
#include "emu/png_out.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Three pixels wide, two rows, rows padded to five words as a framebuffer's line length is.
const uint32_t ROWS[2][5] = {
    {0xff0000ffu, 0x80ff0000u, 0x00000000u, 0xdeadbeefu, 0xdeadbeefu},
    {0x12345678u, 0xff00ff00u, 0x01fefdfcu, 0xdeadbeefu, 0xdeadbeefu},
};

emu::Image round_trip(bool opaque) {
    char dir[] = "/tmp/emu-png-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/shot.png";
    EXPECT_EQ(emu::png_write_argb(path.c_str(), reinterpret_cast<const uint8_t *>(ROWS), 3, 2,
                                  sizeof ROWS[0], opaque),
              0);
    emu::Image img = emu::read_png(path);
    unlink(path.c_str());
    rmdir(dir);
    return img;
}

TEST(EmuPng, RoundTripKeepsEveryPixelWord) {
    const emu::Image img = round_trip(false);
    ASSERT_EQ(img.width, 3);
    ASSERT_EQ(img.height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(img.at(x, y), ROWS[y][x]) << x << "," << y;
}

// Opaque pictures keep the colour of every pixel and drop its alpha, as the display does.
TEST(EmuPng, OpaqueKeepsTheColoursAndDropsTheAlpha) {
    const emu::Image img = round_trip(true);
    ASSERT_EQ(img.width, 3);
    ASSERT_EQ(img.height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(img.at(x, y), 0xff000000u | ROWS[y][x]) << x << "," << y;
}

TEST(EmuPng, UnwritablePathFails) {
    const uint32_t px = 0xff000000u;
    EXPECT_EQ(emu::png_write_argb("/nonexistent-dir/shot.png",
                                  reinterpret_cast<const uint8_t *>(&px), 1, 1, 4),
              -1);
}

} // namespace
