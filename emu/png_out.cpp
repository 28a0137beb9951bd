#include "emu/png_out.h"

#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace emu {
namespace {

// libpng and zlib ask for a few hundred KiB while writing one picture (deflate's window and
// hash tables, two row buffers); everything is released at once when the picture is done.
constexpr size_t ARENA_SIZE = 2u << 20;
alignas(16) unsigned char g_arena[ARENA_SIZE];
size_t g_used = 0;

png_voidp arena_alloc(png_structp, png_alloc_size_t size) {
    const size_t n = (size + 15) & ~static_cast<size_t>(15);
    if (n > ARENA_SIZE - g_used) return nullptr; // libpng reports it as out of memory
    void *p = g_arena + g_used;
    g_used += n;
    return p;
}

void arena_free(png_structp, png_voidp) {}

struct Sink {
    int fd;
    bool failed;
};

void sink_write(png_structp png, png_bytep data, size_t len) {
    Sink *s = static_cast<Sink *>(png_get_io_ptr(png));
    while (len > 0 && !s->failed) {
        const long n = syscall(SYS_write, s->fd, data, len);
        if (n <= 0) {
            s->failed = true;
            break;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void sink_flush(png_structp) {}

// libpng's default error handler would print with stdio; ours just unwinds.
void on_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

int write_png(int fd, const uint8_t *pixels, int width, int height, size_t stride, bool opaque) {
    Sink sink{fd, false};
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_error,
                                                on_warning, nullptr, arena_alloc, arena_free);
    if (!png) return -1;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) return -1;
    png_set_write_fn(png, &sink, sink_write, sink_flush);
    // Flat screens compress well at the fastest level; filters buy little here.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // A little-endian 0xAARRGGBB word is the bytes B, G, R, A: RGBA with red and blue swapped.
    png_set_bgr(png);
    if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER); // the A byte is skipped
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * stride));
    png_write_end(png, nullptr);
    return sink.failed ? -1 : 0;
}

} // namespace

int png_write_argb(const char *path, const uint8_t *pixels, int width, int height, size_t stride,
                   bool opaque) {
    const long fd =
        syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    g_used = 0;
    const int rc = write_png(static_cast<int>(fd), pixels, width, height, stride, opaque);
    g_used = 0; // the structures are abandoned with the arena: nothing in them needs freeing
    syscall(SYS_close, fd);
    return rc;
}

} // namespace emu
