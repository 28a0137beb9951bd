#include "hw/keys.h"

#include "app/clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct LadderEntry {
    int32_t code;
    uint32_t nominal_mv;
};

// Tried in this order; the bands are nominal +- 100 mV and do not overlap.
constexpr LadderEntry LADDER[] = {
    {6, 400}, {7, 600}, {0, 800}, {1, 1600}, {3, 1200}, {2, 1000}, {4, 1400}, {5, 1800},
};
constexpr uint32_t BAND_HALF_MV = 100;
constexpr uint32_t LADDER_MIN_MV = 200;
constexpr uint32_t LADDER_MAX_MV = 1900;

// A register's low byte is all that is compared.
constexpr uint32_t REG_GOOD = 6;
constexpr uint32_t TIMING_VALUE = 140;

volatile uint32_t *reg(volatile uint32_t *page, uint32_t offset) {
    return page + offset / sizeof(uint32_t);
}

// Main thread only.
volatile uint32_t *adc_page; // null until keys_open succeeds
KeyPoll key_poll;

void sleep_real(uint32_t us) {
    usleep(us);
}

} // namespace

uint32_t keys_millivolts(uint32_t raw) {
    return raw * 1800u / 1020u;
}

int32_t keys_code_for_mv(uint32_t mv) {
    if (mv < LADDER_MIN_MV || mv > LADDER_MAX_MV) return KEY_NONE;
    for (const LadderEntry &e : LADDER)
        if (e.nominal_mv - BAND_HALF_MV <= mv && mv < e.nominal_mv + BAND_HALF_MV) return e.code;
    return KEY_NONE;
}

int32_t keys_convert(volatile uint32_t *page, void (*sleep_us)(uint32_t us)) {
    *reg(page, ADC_REG_CTRL) = REG_GOOD;
    *reg(page, ADC_REG_START) = REG_GOOD;
    *reg(page, ADC_REG_TIMING) = TIMING_VALUE;
    if ((*reg(page, ADC_REG_MODE) & 0xFF) != REG_GOOD) *reg(page, ADC_REG_MODE) = REG_GOOD;
    uint32_t raw = *reg(page, ADC_REG_DATA);
    if (raw >= ADC_SETTLE_RAW) {
        sleep_us(ADC_SETTLE_US);
        raw = *reg(page, ADC_REG_DATA);
    }
    if ((*reg(page, ADC_REG_CTRL) & 0xFF) != REG_GOOD) return -1;
    return keys_code_for_mv(keys_millivolts(raw));
}

int32_t keys_debounce(KeyPoll &poll, int32_t code, int32_t (*clock_ms)(), int32_t *held_ms) {
    if (code < 0) return 0; // discarded: counts neither for nor against the candidate
    if (code != poll.candidate) {
        poll.candidate = code;
        poll.repeats = 0;
        return 0;
    }
    if (poll.repeats < 2 && ++poll.repeats == 1) return 0;
    if (code == poll.stable) return 0;

    const int32_t prev = poll.stable;
    poll.stable = code;
    if (code == KEY_NONE) {
        if (held_ms != nullptr) *held_ms = elapsed_ms(clock_ms(), poll.press_ms);
        return ~prev;
    }
    // Also straight from another key: the new key's press, no release of the old one.
    poll.press_ms = clock_ms();
    if (held_ms != nullptr) *held_ms = 0;
    return code + 1;
}

int keys_open() {
    const int fd = open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0) return -1;
    void *page = mmap64(nullptr, ADC_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                        static_cast<off64_t>(ADC_PAGE_PHYS));
    close(fd); // the mapping outlives the descriptor
    if (page == MAP_FAILED) return -1;
    adc_page = static_cast<volatile uint32_t *>(page);
    return 0;
}

int32_t keys_read_code() {
    if (adc_page == nullptr) return KEY_NONE;
    return keys_convert(adc_page, sleep_real);
}

int32_t keys_poll(int32_t *held_ms) {
    return keys_debounce(key_poll, keys_read_code(), now_ms, held_ms);
}
