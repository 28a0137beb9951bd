// Cost of the key poll every loop pass makes while no key is down: one conversion on the
// register page (here a page in memory) and the debounce step. It must stay a handful of
// register accesses, with no system call.
#include "hw/keys.h"

#include <benchmark/benchmark.h>

namespace {

int32_t no_clock() {
    return 0;
}

void no_sleep(uint32_t) {}

void idle_poll(benchmark::State &state) {
    static uint32_t page[ADC_PAGE_BYTES / sizeof(uint32_t)];
    KeyPoll poll;
    for (auto _ : state) {
        const int32_t code = keys_convert(page, no_sleep);
        benchmark::DoNotOptimize(keys_debounce(poll, code, no_clock, nullptr));
    }
}
BENCHMARK(idle_poll)->Name("keys/idle_poll");

} // namespace
