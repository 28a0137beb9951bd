// The share of the page a frame writes with healing included: besides what changed, a screen
// that heals rewrites part of every page in turn, so that whatever else wrote into it is gone
// within a bound. What a frame stores is counted as page_written/* counts it (screen_bench.cpp):
// the page's content kept aside, the page filled with a sentinel the screen never draws, and
// whatever no longer holds it was stored; the rest gets the kept content back.
//
// Averaged over whole healing cycles. A first run from a fresh start draws frames until every
// pixel of both pages has been stored at least once since it began: that many frames are one
// cycle. A second run from the same start measures lcm(cycle, 6) frames (at least 30), whole
// cycles of both the healing and the steady scan. A screen that does not heal never covers its
// pages (the first run gives up after MAX_CYCLE frames): its figure is then measured over the
// 30 frames the plain benchmark measures, from the same start, and equals the plain figure.
// Healing is taken to advance with the frames drawn, not with the clock.
#include "bench/frame_scene.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

using namespace frame_scene;

constexpr uint32_t SENTINEL = 0x00a5c3e7; // not opaque: the screen never draws it
constexpr int PLAIN_FRAMES = 30;          // what page_written/* measures
// Frames looked at for a whole cycle: 80 s of a steady scan, 4 minutes of a paused one.
constexpr int MAX_CYCLE = 240;

// A scan's frames from a fresh start, the pages already drawn into as the plain benchmarks
// draw them: a steady scan, or a paused one whose picture stays as it is.
class Sequence {
  public:
    explicit Sequence(bool steady) : steady_(steady) {
        if (!steady_) scan_state_set_status(STATUS_PAUSED);
        paused_ = Scan::now(2);
        for (int i = 0; i < (steady_ ? 6 : 4); ++i) pages_.draw(next());
    }
    Frame next() { return steady_ ? scan_.next_steady() : paused_; }
    Pages &pages() { return pages_; }

  private:
    bool steady_;
    Scan scan_;
    Pages pages_;
    Frame paused_{};
};

std::vector<uint32_t> kept(PAGE_PX);

// Draws the sequence's next frame into the next page and returns the pixels it stored; with
// `stored`, sets the byte of each one and counts those set for the first time in `fresh`.
size_t draw_counted(Sequence &s, Frame &f, uint8_t *stored, size_t &fresh) {
    uint32_t *page = s.pages().next_page();
    std::memcpy(kept.data(), page, PAGE_PX * sizeof(uint32_t));
    std::fill(page, page + PAGE_PX, SENTINEL);
    f = s.next();
    s.pages().draw(f);
    size_t written = 0;
    for (size_t i = 0; i < PAGE_PX; ++i) {
        if (page[i] == SENTINEL) {
            page[i] = kept[i];
            continue;
        }
        ++written;
        if (stored && !stored[i]) {
            stored[i] = 1;
            ++fresh;
        }
    }
    return written;
}

// Frames until every pixel of both pages has been stored at least once, or 0 when that does
// not happen within MAX_CYCLE frames.
int healing_cycle(bool steady) {
    Sequence s(steady);
    std::vector<std::vector<uint8_t>> stored(2, std::vector<uint8_t>(PAGE_PX));
    size_t covered[2] = {0, 0};
    Frame f{};
    for (int frame = 1; frame <= MAX_CYCLE; ++frame) {
        const size_t page = static_cast<size_t>(frame - 1) % 2;
        draw_counted(s, f, stored[page].data(), covered[page]);
        if (covered[0] == PAGE_PX && covered[1] == PAGE_PX) return frame;
    }
    return 0;
}

void written_with_healing(benchmark::State &state, bool steady) {
    for (auto _ : state) {
        const int cycle = healing_cycle(steady);
        int frames = PLAIN_FRAMES;
        if (cycle > 0) {
            frames = std::lcm(cycle, STEADY_CYCLE);
            frames *= (PLAIN_FRAMES + frames - 1) / frames;
        }
        Sequence s(steady);
        double sum = 0;
        Frame f{};
        uint32_t *last = nullptr;
        size_t unused = 0;
        for (int i = 0; i < frames; ++i) {
            last = s.pages().next_page();
            sum += static_cast<double>(draw_counted(s, f, nullptr, unused)) / PAGE_PX;
        }
        // The method holds only while the screen never draws the sentinel and its stores alone
        // made the page what a whole redraw makes it.
        for (size_t p = 0; p < s.pages().count(); ++p) {
            const uint32_t *page = s.pages().page(p);
            if (std::find(page, page + PAGE_PX, SENTINEL) != page + PAGE_PX) {
                state.SkipWithError("the screen draws the sentinel value");
                return;
            }
        }
        Pages::draw_whole(kept.data(), f);
        if (!std::equal(kept.begin(), kept.end(), last)) {
            state.SkipWithError("the page differs from a whole redraw: stores were not counted");
            return;
        }
        state.counters["written"] = sum / frames;
        state.counters["cycle_frames"] = cycle;
        state.counters["frames"] = frames;
    }
}

const bool registered = [] {
    const struct {
        const char *name;
        bool steady;
    } benchmarks[] = {
        {"page_written_healing/steady_frame_1920x1080", true},
        {"page_written_healing/unchanged_frame_1920x1080", false},
    };
    for (const auto &b : benchmarks)
        benchmark::RegisterBenchmark(
            b.name,
            [steady = b.steady](benchmark::State &state) { written_with_healing(state, steady); })
            ->Iterations(1)
            ->Repetitions(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
