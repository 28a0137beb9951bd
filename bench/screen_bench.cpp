// Spectrum-screen frames on 1920 x 1080 pages: what they cost, as a ratio to one std::fill of
// the page (baseline/std_fill_page), and how much of the page they write.
//
// Frames go into two back pages in turn, as on the goggles, so a renderer that keeps track of
// what each page holds meets the history it would meet in a run: each frame goes into the page
// that holds the frame before last. The scan moves as a steady one does, one frame at a time:
// a sweep arrives (waterfall phase 0), the clock's second turns (the same picture drawn again),
// half a period later the waterfall steps (phase 1); then the next sweep.
#include "bench/frame_scene.h"
#include "display/font.h"
#include "display/screen.h"
#include "radio/scan_state.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace frame_scene;

uint32_t pages[2][PAGE_PX];

// The two back pages, drawn in turn from a fresh render_prepare on.
class Pages {
  public:
    Pages() { render_prepare(surface_); }

    // Draws f into the next page and returns that page.
    uint32_t *draw(const Frame &f) {
        surface_.pixels = pages[next_];
        next_ ^= 1;
        draw_frame(&surface_, &builtin_font, f.n, f.phase, f.status, f.period_us);
        return surface_.pixels;
    }
    uint32_t *next_page() const { return pages[next_]; }

  private:
    Surface surface_{nullptr, WIDTH, WIDTH, HEIGHT, 1.5};
    int next_ = 0;
};

void steady_frame(benchmark::State &state) {
    Scan scan;
    Pages p;
    for (int i = 0; i < 6; ++i) p.draw(scan.next_steady()); // both pages and the cache filled
    for (auto _ : state) {
        p.draw(scan.next_steady());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(steady_frame)->Name("screen/steady_frame_1920x1080");

void level_change_frame(benchmark::State &state) {
    Scan scan;
    Pages p;
    const Frame f = scan.now(1);
    int32_t frame = 0;
    for (; frame < 6; ++frame) {
        set_recolour_level(frame);
        p.draw(f);
    }
    for (auto _ : state) {
        set_recolour_level(frame++);
        p.draw(f);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(level_change_frame)->Name("screen/level_change_frame_1920x1080");

// ---- pixels written ---------------------------------------------------------------------------
//
// What a frame stores is counted, not what it changes: the page's content is kept aside in
// ordinary memory and the page filled with SENTINEL, a value the screen never draws (it is not
// opaque). The renderer never reads video memory back, so it stores exactly what it would have
// stored over the real content; whatever no longer holds SENTINEL was stored. The pixels still
// holding it get the kept content back, which leaves the page as the frame would have left it,
// so the next frames meet a true history.

constexpr uint32_t SENTINEL = 0x00a5c3e7;
uint32_t kept[PAGE_PX];

// Draws f and returns the fraction of its page's pixels the frame stored.
double written_fraction(Pages &p, const Frame &f) {
    uint32_t *page = p.next_page();
    std::memcpy(kept, page, sizeof kept);
    std::fill(page, page + PAGE_PX, SENTINEL);
    p.draw(f);
    size_t written = 0;
    for (size_t i = 0; i < PAGE_PX; ++i) {
        if (page[i] != SENTINEL)
            ++written;
        else
            page[i] = kept[i];
    }
    return static_cast<double>(written) / PAGE_PX;
}

// The method holds only while no whole frame ever holds SENTINEL.
bool sentinel_drawn() {
    for (const uint32_t *page : {pages[0], pages[1]})
        if (std::find(page, page + PAGE_PX, SENTINEL) != page + PAGE_PX) return true;
    return false;
}

// Frames measured per run: a whole number of steady cycles.
constexpr int WRITTEN_FRAMES = 30;

// Reports the mean share written, unless the method did not hold: the screen drew SENTINEL,
// or the page the last frame left (its stores over the kept content) differs from the same
// frame drawn whole into a fresh page, as it would if the renderer read the page back.
void report_written(benchmark::State &state, double sum, int frames, const uint32_t *last_page,
                    const Frame &last) {
    if (sentinel_drawn()) {
        state.SkipWithError("the screen draws the sentinel value");
        return;
    }
    Surface fresh{kept, WIDTH, WIDTH, HEIGHT, 1.5};
    render_prepare(fresh);
    draw_frame(&fresh, &builtin_font, last.n, last.phase, last.status, last.period_us);
    if (!std::equal(kept, kept + PAGE_PX, last_page)) {
        state.SkipWithError("the page differs from a whole redraw: stores were not counted");
        return;
    }
    state.counters["written"] = sum / frames;
}

// Measures WRITTEN_FRAMES frames into the pages in turn; next() sets up each frame's state and
// returns the frame to draw.
template <class Next> void measure_written(benchmark::State &state, Pages &p, Next next) {
    double sum = 0;
    int frames = 0;
    Frame f{};
    const uint32_t *page = nullptr;
    for (auto _ : state) {
        f = next();
        page = p.next_page();
        sum += written_fraction(p, f);
        ++frames;
    }
    report_written(state, sum, frames, page, f);
}

void written_steady(benchmark::State &state) {
    Scan scan;
    Pages p;
    for (int i = 0; i < 6; ++i) p.draw(scan.next_steady());
    measure_written(state, p, [&] { return scan.next_steady(); });
}

// Paused, the picture stays as it is and a frame is drawn once a second.
void written_unchanged(benchmark::State &state) {
    Scan scan;
    scan_state_set_status(STATUS_PAUSED);
    const Frame f = scan.now(2);
    Pages p;
    for (int i = 0; i < 4; ++i) p.draw(f);
    measure_written(state, p, [&] { return f; });
}

void written_recolour(benchmark::State &state) {
    Scan scan;
    Pages p;
    const Frame f = scan.now(1);
    int32_t frame = 0;
    for (; frame < 6; ++frame) {
        set_recolour_level(frame);
        p.draw(f);
    }
    measure_written(state, p, [&] {
        set_recolour_level(frame++);
        return f;
    });
}

// Each measures a whole number of steady cycles, reported in milliseconds.
const bool written_registered = [] {
    const struct {
        const char *name;
        void (*run)(benchmark::State &);
    } benchmarks[] = {
        {"page_written/steady_frame_1920x1080", written_steady},
        {"page_written/unchanged_frame_1920x1080", written_unchanged},
        {"page_written/recolour_frame_1920x1080", written_recolour},
    };
    for (const auto &b : benchmarks)
        benchmark::RegisterBenchmark(b.name, b.run)
            ->Iterations(WRITTEN_FRAMES)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

// ---- the store floor -------------------------------------------------------------------------
//
// What storing a steady frame's pixels costs with nothing to work out: the stores of six
// steady frames (two cycles, so both pages meet every kind of step) are recorded as runs with
// their pixels packed in order, then only replayed into the pages. A renderer that stores
// those runs cannot be cheaper than this, whatever it keeps or computes; and as many pixels
// copied in one straight block is what moving them costs at all on this machine.

struct StoreRun {
    uint32_t offset;
    uint32_t length;
};
struct StoredFrame {
    std::vector<StoreRun> runs;
    std::vector<uint32_t> pixels;
    uint32_t *page;
};

std::vector<StoredFrame> record_steady_stores() {
    Scan scan;
    Pages p;
    for (int i = 0; i < 6; ++i) p.draw(scan.next_steady());
    std::vector<StoredFrame> frames(6);
    for (StoredFrame &sf : frames) {
        uint32_t *page = p.next_page();
        std::memcpy(kept, page, sizeof kept);
        std::fill(page, page + PAGE_PX, SENTINEL);
        p.draw(scan.next_steady());
        sf.page = page;
        for (size_t i = 0; i < PAGE_PX;) {
            if (page[i] == SENTINEL) {
                page[i] = kept[i];
                ++i;
                continue;
            }
            const size_t start = i;
            while (i < PAGE_PX && page[i] != SENTINEL && (i % WIDTH != 0 || i == start)) ++i;
            sf.runs.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(i - start)});
            sf.pixels.insert(sf.pixels.end(), page + start, page + i);
        }
    }
    return frames;
}

void steady_store_floor(benchmark::State &state) {
    const std::vector<StoredFrame> frames = record_steady_stores();
    size_t frame = 0;
    for (auto _ : state) {
        const StoredFrame &sf = frames[frame];
        frame = (frame + 1) % frames.size();
        const uint32_t *src = sf.pixels.data();
        for (const StoreRun &r : sf.runs) {
            std::memcpy(sf.page + r.offset, src, r.length * sizeof(uint32_t));
            src += r.length;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(steady_store_floor)->Name("screen/steady_frame_store_floor_1920x1080");

void steady_block_floor(benchmark::State &state) {
    const std::vector<StoredFrame> frames = record_steady_stores();
    size_t frame = 0;
    for (auto _ : state) {
        const StoredFrame &sf = frames[frame];
        frame = (frame + 1) % frames.size();
        std::memcpy(sf.page, sf.pixels.data(), sf.pixels.size() * sizeof(uint32_t));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(steady_block_floor)->Name("screen/steady_frame_block_floor_1920x1080");

} // namespace
