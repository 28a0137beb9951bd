// Draws FRAMES frames of one kind, so that the instructions a frame takes can be counted from
// outside (valgrind on the host, qemu-user with a counting plugin for the goggles) without this
// machine's timing noise. Everything the program does besides those frames is the same whatever
// their number, so two runs of N and 2N frames differ by exactly the instructions of frames
// N + 1 to 2N:
//
//   rfscan_frame_count steady|unchanged|recolour|whole FRAMES
//
// steady     a steady race-day scan on two pages in turn (a sweep, the clock's second, the
//            waterfall's half step)
// unchanged  a paused scan: the same picture again, once a second on the goggles
// recolour   a level change every frame: the waterfall recoloured
// whole      the steady scan into pages the screen has not drawn lately: each drawn whole
//
// After the counted frames one more frame is checked (the same in every run, so it cancels out):
// a frame of `whole` must store every pixel of its page. Exits 1 with a message when it does not,
// 2 on a bad command line.
#include "bench/frame_scene.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace frame_scene;

enum class Kind { steady, unchanged, recolour, whole };

// Pages the whole kind draws into in turn: more than the screen remembers.
constexpr int WHOLE_PAGES = 8;
constexpr uint32_t SENTINEL = 0x00a5c3e7; // not opaque: the screen never draws it

int usage() {
    std::fprintf(stderr, "usage: rfscan_frame_count steady|unchanged|recolour|whole FRAMES\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) return usage();
    Kind kind;
    if (std::strcmp(argv[1], "steady") == 0)
        kind = Kind::steady;
    else if (std::strcmp(argv[1], "unchanged") == 0)
        kind = Kind::unchanged;
    else if (std::strcmp(argv[1], "recolour") == 0)
        kind = Kind::recolour;
    else if (std::strcmp(argv[1], "whole") == 0)
        kind = Kind::whole;
    else
        return usage();
    char *end = nullptr;
    const long frames = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || frames < 0 || frames > 1000000) return usage();

    Scan scan;
    if (kind == Kind::unchanged) scan_state_set_status(STATUS_PAUSED);
    Pages pages(kind == Kind::whole ? WHOLE_PAGES : 2);
    int32_t level_frame = 0;
    const auto next = [&] {
        switch (kind) {
        case Kind::steady:
        case Kind::whole:
            return scan.next_steady();
        case Kind::unchanged:
            return Scan::now(2);
        case Kind::recolour:
            set_recolour_level(level_frame++);
            return Scan::now(1);
        }
        return Scan::now(0);
    };
    // Both pages (all of them, for whole) and the waterfall's cache filled.
    for (size_t i = 0; i < std::max<size_t>(6, pages.count()); ++i) pages.draw(next());

    for (long i = 0; i < frames; ++i) pages.draw(next());

    uint32_t *page = pages.next_page();
    std::fill(page, page + PAGE_PX, SENTINEL);
    pages.draw(next());
    const size_t left = static_cast<size_t>(std::count(page, page + PAGE_PX, SENTINEL));
    if (kind == Kind::whole && left != 0) {
        std::fprintf(stderr, "rfscan_frame_count: a whole frame left %zu pixels unwritten\n", left);
        return 1;
    }
    return 0;
}
