// The emulated button ADC, I2C transport with the LT8668 behind it, and sysfs PWM, driven the
// way their users would drive them: registers poked through a real shared mapping, transport
// payloads built byte by byte, sysfs values written as text. Expected values are the
// hardware's own numbers (1020 counts = 1800 mV, the chip's register bytes, the kernel's
// answers), written out by hand.
#include "emu/adc.h"
#include "emu/event_log.h"
#include "emu/pwm.h"
#include "emu/remote_i2c.h"
#include "emu/scenario.h"
#include "emu/scheduler.h"
#include "goggles_record.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- a device on the test's thread -------------------------------------------------------------

class EmuGoggles : public testing::Test {
  protected:
    // Sets up the clock, the log and the three devices from one scenario. A test may call it again
    // to get devices in their starting state under another scenario; descriptors kept from before
    // stay open until TearDown. A failing ASSERT_ here leaves this helper only, and the test body
    // goes on.
    void start(const std::string &text) {
        emu::Scenario s = emu::scenario_default();
        char err[256] = "";
        ASSERT_EQ(emu::scenario_parse(text.c_str(), s, err, sizeof err), 0) << err;
        emu::sched_init(s);
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // gtest puts a slash into the names of parameterised tests, which would turn the log's
        // file name into a directory that does not exist.
        for (char &ch : name)
            if (ch == '/') ch = '_';
        log_path_ =
            testing::TempDir() + "emu_goggles_" + name + "_" + std::to_string(getpid()) + ".log";
        emu::log_open(log_path_.c_str());
        emu::adc_init(s);
        emu::remote_i2c_init(s);
        emu::pwm_model_init(s);
        // Taken last, so that the times given to at() count from the point where the devices are
        // ready. The times in the tests' tables are offsets from here.
        t0_ = emu::sched_now_us();
    }
    // The log is pointed at /dev/null before its file is removed, so nothing goes on writing to a
    // deleted file. The path is empty when start() was not reached.
    void TearDown() override {
        for (int fd : fds_) close(fd);
        emu::log_open("/dev/null");
        if (!log_path_.empty()) unlink(log_path_.c_str());
    }
    // Hands the descriptor over to TearDown and returns it unchanged; a negative result passes
    // through for the caller to check and is not stored.
    int keep(int fd) {
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }
    // Moves virtual time to `us` after the start; the scheduler's turn hook runs on the way.
    void at(int64_t us) { emu::sched_sleep_until(t0_ + us); }

    // Reads the whole file anew on each call, while the model still has it open, and drops the
    // first word of each line so that the rest can be compared as fixed text. A line without a
    // space is kept whole, because npos + 1 is 0.
    std::vector<std::string> log_lines() const {
        std::ifstream in(log_path_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }
    // Gives an empty string when nothing has been logged, so a comparison fails with a message and
    // does not read past the list.
    std::string last_log_line() const {
        const std::vector<std::string> l = log_lines();
        return l.empty() ? "" : l.back();
    }

    std::vector<int> fds_;
    int64_t t0_ = 0;
    std::string log_path_;
};

// ---- the ADC page ------------------------------------------------------------------------------

class EmuAdc : public EmuGoggles {
  protected:
    // Mapping takes two steps: adc_mmap asks the model whether the request is allowed, then the
    // system's mmap maps the same descriptor at the same offset. Tests after that work on real
    // shared memory and make no calls for a register access.
    void open_page(const std::string &text) {
        start(text);
        const int fd = keep(emu::adc_open("/dev/mem", O_RDWR | O_SYNC));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(emu::adc_mmap(fd, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, 0x60632000), 0);
        void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x60632000);
        ASSERT_NE(p, MAP_FAILED);
        // The model changes the registers without the compiler knowing, so the pointer is
        // volatile: each read has to go to memory and each write has to be made.
        page_ = static_cast<volatile uint32_t *>(p);
    }
    void TearDown() override {
        // A test that maps several pages unmaps its own and sets the pointer to null, which keeps
        // this from unmapping a page twice.
        if (page_) munmap(const_cast<uint32_t *>(page_), 4096);
        EmuGoggles::TearDown();
    }
    // The register writes that start a conversion, as the goggles' key reader makes them.
    void set_up_conversion() {
        // Registers are named by byte offset and the page is an array of 32-bit words, hence the
        // division: 0x018 / 4 is word 6. Writing the whole word also clears a done bit left by the
        // conversion before.
        page_[0x018 / 4] = 6;
        page_[0x800 / 4] = 6;
        page_[0x040 / 4] = 140;
        // Only the low byte is compared, so a register that already selects input 6 is left alone,
        // upper bits included.
        if ((page_[0x038 / 4] & 0xff) != 6) page_[0x038 / 4] = 6;
    }
    uint32_t result() const { return page_[0x810 / 4]; }
    // Holds 6 after the setup and 0x106 once a conversion is done, bit 8 being the done bit.
    uint32_t channel() const { return page_[0x018 / 4]; }

    volatile uint32_t *page_ = nullptr;
};

TEST_F(EmuAdc, OnlyTheRegisterPageMayBeMapped) {
    start("");
    const int fd = keep(emu::adc_open("/dev/mem", O_RDWR | O_SYNC));
    ASSERT_GE(fd, 0);
    // An offset other than the page is -EPERM, while the right offset with a wrong length or a
    // private mapping is -EINVAL. Half a page is refused just as two pages are.
    const struct {
        int64_t offset;
        size_t len;
        int flags;
        int rc;
    } cases[] = {
        {0x60632000, 4096, MAP_SHARED, 0},
        {0x60632000, 4096, MAP_SHARED_VALIDATE, 0},
        {0x60631000, 4096, MAP_SHARED, -EPERM},
        {0x60633000, 4096, MAP_SHARED, -EPERM},
        {0, 4096, MAP_SHARED, -EPERM},
        {0x160632000LL, 4096, MAP_SHARED, -EPERM}, // a 64-bit offset is not cut to 32 bits
        {0x60632000, 8192, MAP_SHARED, -EINVAL},
        {0x60632000, 2048, MAP_SHARED, -EINVAL},
        {0x60632000, 4096, MAP_PRIVATE, -EINVAL},
    };
    for (const auto &c : cases)
        EXPECT_EQ(emu::adc_mmap(fd, c.len, PROT_READ | PROT_WRITE, c.flags, c.offset), c.rc)
            << std::hex << c.offset << " " << std::dec << c.len << " " << c.flags;
    // Made for its log line alone: prot 0x1 is PROT_READ and flags 0x1 is MAP_SHARED.
    emu::adc_mmap(fd, 4096, PROT_READ, MAP_SHARED, 0);
    EXPECT_NE(last_log_line().find("mmap mem fd " + std::to_string(fd) +
                                   " len 4096 offset 0x0 prot 0x1 flags 0x1 -> EPERM (only the "
                                   "ADC page 0x60632000 may be mapped)"),
              std::string::npos)
        << last_log_line();
}

// Each key's voltage arrives in 0x810 as counts, 1020 counts being 1800 mV.
TEST_F(EmuAdc, KeysReadTheirLadderVoltageInCounts) {
    open_page("adc noise 0\n"
              "at 100ms key press PLAY\nat 200ms key press 7\nat 300ms key press UP\n"
              "at 400ms key press 2\nat 500ms key press 3\nat 600ms key press MIDDLE\n"
              "at 700ms key press DOWN\nat 800ms key press 5\nat 900ms key release\n"
              "at 1s adc level 300\nat 1100ms adc level 1900\n");
    // counts = mV * 1020 / 1800, rounded to the nearest: 400 mV gives 226.67, so 227, and 1400 mV
    // gives 793.33, so 793. 1900 mV would be 1077 and is held at 1023, the largest value of ten
    // bits.
    const struct {
        int64_t at_us;
        uint32_t counts;
    } want[] = {
        {0, 0},          {100000, 227}, // PLAY 400 mV
        {200000, 340},                  // 600 mV
        {300000, 453},                  // UP 800 mV
        {400000, 567},                  // 1000 mV
        {500000, 680},                  // 1200 mV
        {600000, 793},                  // MIDDLE 1400 mV
        {700000, 907},                  // DOWN 1600 mV
        {800000, 1020},                 // 1800 mV
        {900000, 0},                    // released
        {1000000, 170},                 // 300 mV
        {1100000, 1023},                // 1900 mV is beyond full scale
    };
    // The setup comes before the clock is moved, because the conversion is finished on the way to
    // the new time. The loop ends with the setup for its next round for the same reason.
    set_up_conversion();
    for (const auto &w : want) {
        at(w.at_us);
        EXPECT_EQ(result(), w.counts) << "at " << w.at_us;
        // A good conversion keeps the low byte at 6 and raises the done bit.
        EXPECT_EQ(channel(), 0x106u) << "at " << w.at_us;
        // Besides starting the next conversion this puts 0x018 back to 6, so the 0x106 of the next
        // round cannot be a leftover.
        set_up_conversion();
    }
}

TEST_F(EmuAdc, NoConversionUnlessTheProgramSetItUp) {
    // Each case leaves out one write. DOWN is held from the start and would read 907, so a result
    // of 0 together with a channel register still at 6 shows that no conversion took place.
    const struct {
        const char *name;
        int skip; // the register write left out
    } cases[] = {{"start", 0x800}, {"sample time", 0x040}, {"input", 0x038}};
    for (const auto &c : cases) {
        open_page("adc noise 0\nat 0 key press DOWN\n");
        page_[0x018 / 4] = 6;
        if (c.skip != 0x800) page_[0x800 / 4] = 6;
        if (c.skip != 0x040) page_[0x040 / 4] = 140;
        if (c.skip != 0x038) page_[0x038 / 4] = 6;
        at(20000);
        EXPECT_EQ(result(), 0u) << c.name;
        EXPECT_EQ(channel(), 6u) << c.name;
        // open_page overwrites the pointer in the next round, so the old mapping has to go first;
        // null then tells TearDown that there is nothing left to unmap.
        munmap(const_cast<uint32_t *>(page_), 4096);
        page_ = nullptr;
    }
}

TEST_F(EmuAdc, NoiseStaysWithinTwoCountsAndRepeatsForTheSameSeed) {
    std::vector<uint32_t> runs[2];
    // Both runs use the same scenario text and the same reading times, so the noise has to come
    // out the same, value for value.
    for (auto &seen : runs) {
        open_page("at 0 key press MIDDLE\n");
        set_up_conversion();
        // The setup is made once for all 200 readings, so conversions have to go on by themselves
        // as time moves.
        for (int i = 1; i <= 200; ++i) {
            at(i * 29000);
            seen.push_back(result());
        }
        munmap(const_cast<uint32_t *>(page_), 4096);
        page_ = nullptr;
    }
    uint32_t lo = 9999, hi = 0;
    for (uint32_t v : runs[0]) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // Equality is stricter than a bound: the noise must reach both ends within 200 readings, so a
    // model without noise would fail here as well.
    EXPECT_EQ(lo, 791u); // 793 counts, give or take 2
    EXPECT_EQ(hi, 795u);
    EXPECT_EQ(runs[0], runs[1]);
}

// Inside a discard window a conversion loses its channel setting (0x018 reads 0): a reader
// that waits for a second result and then checks 0x018 sees it spoilt.
TEST_F(EmuAdc, DiscardWindowSpoilsConversionsFinishedInIt) {
    open_page("adc noise 0\nat 0 key press PLAY\nat 100ms adc discard for 50ms\n");
    // The window contains its start and not its end: 100000 is spoilt and 150000, which is 100 ms
    // + 50 ms, is good again. The result register reads 227 throughout, so the channel register is
    // the one sign of a spoilt conversion.
    const struct {
        int64_t at_us;
        uint32_t channel;
    } want[] = {{90000, 0x106}, {100000, 0}, {149000, 0}, {150000, 0x106}};
    for (const auto &w : want) {
        set_up_conversion();
        at(w.at_us);
        EXPECT_EQ(channel(), w.channel) << "at " << w.at_us;
        EXPECT_EQ(result(), 227u) << "at " << w.at_us;
    }
}

TEST_F(EmuAdc, KeyChangesAreLogged) {
    open_page("adc noise 0\nat 10ms key hold PLAY 50ms\nat 100ms adc level 1234\n");
    set_up_conversion();
    // One stop before the first change and one after each: pressed at 10 ms, released at 60 ms,
    // level set at 100 ms. The stop at 5 ms must leave no line, since nothing has changed yet.
    for (int64_t t : {5000, 20000, 70000, 120000}) at(t);
    std::vector<std::string> adc;
    for (const std::string &l : log_lines())
        if (l.rfind("adc ", 0) == 0) adc.push_back(l);
    EXPECT_EQ(adc,
              (std::vector<std::string>{"adc ladder key PLAY 400 mV", "adc ladder key none 0 mV",
                                        "adc ladder level 1234 mV"}));
}

// ---- the I2C transport and the LT8668 ----------------------------------------------------------

struct Payload {
    // The buffer is larger than any payload built here, of which the longest is 18 bytes. len is
    // both the next place to write and the length sent, so a test can shorten or lengthen it
    // without touching the bytes.
    uint8_t b[64] = {};
    uint32_t len = 0;
    // Puts the low byte first: 0x43 becomes 43 00 00 00.
    void word(uint32_t v) {
        for (int i = 0; i < 4; ++i) b[len++] = static_cast<uint8_t>(v >> (8 * i));
    }
    void byte(uint8_t v) { b[len++] = v; }
};

// Sixteen bytes: bus, a zero word, slave, a zero word. Both zero words are checked by the driver.
Payload setup_payload(uint32_t bus = 1, uint32_t slave = 0x43) {
    Payload p;
    for (uint32_t w : {bus, 0u, slave, 0u}) p.word(w);
    return p;
}
// Twelve bytes of header, where the third word counts the data bytes, then register 0xFF and its
// new value 0xE0: 14 bytes in all.
Payload bank_payload(uint32_t bus = 1, uint32_t slave = 0x43) {
    Payload p;
    for (uint32_t w : {bus, slave, 2u}) p.word(w);
    p.byte(0xFF);
    p.byte(0xE0);
    return p;
}
// Sixteen bytes of header with the counts to write and to read, then the register at index 16 and
// room for the answer at index 17, 18 bytes in all.
Payload read_payload(uint8_t reg, uint32_t bus = 1, uint32_t slave = 0x43) {
    Payload p;
    for (uint32_t w : {bus, slave, 1u, 1u}) p.word(w);
    p.byte(reg);
    p.byte(0x77); // overwritten by the driver on success
    return p;
}

class EmuTransport : public EmuGoggles {
  protected:
    void open_transport(const std::string &text) {
        start(text);
        fd_ = keep(emu::remote_i2c_open("/dev/remote_i2c", O_RDWR | O_NONBLOCK));
        ASSERT_GE(fd_, 0);
    }
    // The record points at the payload's own bytes, so an answer is written into p and the caller
    // finds it there after the call.
    int send(uint32_t command, Payload &p, unsigned long request = REQUEST) {
        Record r{command, p.len, p.b};
        return emu::remote_i2c_ioctl(fd_, request, &r);
    }
    // For payloads whose answer is not wanted. Inside, p has a name and so counts as an lvalue,
    // which selects the overload above and not this one again.
    int send(uint32_t command, Payload &&p) { return send(command, p); }
    // One reading as the mode gate takes it: the three mode bytes, or -1 for a failed read.
    std::vector<int> reading() {
        // The results of setup and bank selection are ignored on purpose: the three reads are
        // tried anyway, so a test sees which of them failed.
        send(1, setup_payload());
        send(2, bank_payload());
        std::vector<int> out;
        for (uint8_t reg : {0xB7, 0xAD, 0xAC}) {
            Payload p = read_payload(reg);
            out.push_back(send(3, p) == 0 ? p.b[17] : -1);
        }
        return out;
    }
    // What follows "ioctl remote_i2c fd N " in the latest log line.
    std::string logged() const {
        // Skips to the number after " fd ", then to the space behind it, so the expected texts do
        // not depend on which descriptor number the test got.
        const std::string l = last_log_line();
        const size_t at = l.find(" fd ");
        return l.substr(l.find(' ', at + 4) + 1);
    }
    int fd_ = -1;
};

TEST_F(EmuTransport, DisplayModesReadAsTheChipHoldsThem) {
    // HDMI and AV both give 2 in the first byte and differ in the other two, so all three have to
    // be compared. "regs" sets the bytes freely, in decimal or hex.
    const struct {
        const char *mode;
        std::vector<int> bytes;
    } cases[] = {{"NORMAL", {1, 0, 0}},     {"HDMI", {2, 0, 0}},
                 {"AV", {2, 2, 1}},         {"unknown", {0, 0, 0}},
                 {"regs 1 2 1", {1, 2, 1}}, {"regs 3 0x10 0xff", {3, 0x10, 0xff}}};
    for (const auto &c : cases) {
        open_transport(std::string("display_mode ") + c.mode + "\n");
        EXPECT_EQ(reading(), c.bytes) << c.mode;
    }
}

TEST_F(EmuTransport, TransfersAreDecodedAndLogged) {
    open_transport("");
    // Each transfer is checked in the log right after it is sent, since logged() looks at the
    // latest line only. The byte 01 read last is the default mode, NORMAL.
    EXPECT_EQ(send(1, setup_payload()), 0);
    EXPECT_EQ(logged(), "SETUP bus 1 slave 0x43 -> 0");
    EXPECT_EQ(send(2, bank_payload()), 0);
    EXPECT_EQ(logged(), "WRITE bus 1 slave 0x43 count 2 bytes ff e0 -> 0 bank 0xe0");
    EXPECT_EQ(send(3, read_payload(0xB7)), 0);
    EXPECT_EQ(logged(), "WRITE_READ bus 1 slave 0x43 write 1 read 1 reg 0xb7 -> 0 bytes 01");
}

// Before register 0xFF selects bank 0xE0 the mode registers are not there to read; the bank
// stays selected for later descriptors, as the chip's does.
TEST_F(EmuTransport, ModeRegistersNeedTheirBank) {
    open_transport("");
    Payload p = read_payload(0xB7);
    // The read succeeds even without the bank; what matters is that the byte is neither 1 nor 2,
    // so it cannot be taken for a mode.
    ASSERT_EQ(send(3, p), 0);
    EXPECT_NE(p.b[17], 1);
    EXPECT_NE(p.b[17], 2);
    EXPECT_EQ(send(2, bank_payload()), 0);
    // This descriptor gets no setup and no bank write of its own. send() works on fd_, so the
    // record for it is built by hand.
    const int second = keep(emu::remote_i2c_open("/dev/remote_i2c", O_RDWR));
    Payload q = read_payload(0xB7);
    Record r{3, q.len, q.b};
    ASSERT_EQ(emu::remote_i2c_ioctl(second, REQUEST, &r), 0);
    EXPECT_EQ(q.b[17], 1);
}

TEST_F(EmuTransport, ModeFollowsTheScenarioClock) {
    open_transport("display_mode unknown\nat 300ms display_mode NORMAL\nat 1s display_mode AV\n");
    EXPECT_EQ(reading(), (std::vector<int>{0, 0, 0}));
    // Each reading falls between two changes, 300 ms and 1 s, or after the last one, away from the
    // edges.
    at(600000);
    EXPECT_EQ(reading(), (std::vector<int>{1, 0, 0}));
    at(1200000);
    EXPECT_EQ(reading(), (std::vector<int>{2, 2, 1}));
}

TEST_F(EmuTransport, MalformedTransfersAreRefused) {
    struct Case {
        const char *name;
        uint32_t command;
        Payload payload;
        int rc;
        const char *reason;
    };
    Payload setup_short = setup_payload();
    // Only the length changes here; the sixteen bytes themselves stay valid.
    setup_short.len = 15;
    Payload setup_reserved = setup_payload();
    // Byte 4 is the low byte of the second word, so the driver sees that word as 1.
    setup_reserved.b[4] = 1;
    Payload write_count = bank_payload();
    write_count.b[8] = 3; // claims 3 bytes in a 14-byte payload
    Payload read_two = read_payload(0xB7);
    // Byte 8 is the count of bytes to write. With 2 the length is wrong as well, 18 against 16 + 2
    // + 1 = 19, but the expected reason is the address size, so that check has to come first.
    read_two.b[8] = 2;
    Payload read_long = read_payload(0xB7);
    read_long.len = 19;
    Payload read_none = read_payload(0xB7);
    // Byte 12 is the count of bytes to read; with 0 the payload should be 17 bytes long and is 18.
    read_none.b[12] = 0;
    const Case cases[] = {
        {"command 0", 0, setup_payload(), -EINVAL, "-> EINVAL (unknown command 0)"},
        {"command 4", 4, setup_payload(), -EINVAL, "-> EINVAL (unknown command 4)"},
        {"setup short", 1, setup_short, -EINVAL, "SETUP -> EINVAL (length 15, expected 16)"},
        {"setup reserved", 1, setup_reserved, -EINVAL,
         "SETUP bus 1 slave 0x43 -> EINVAL (words 4 and 12 hold 1 and 0, expected 0)"},
        {"setup bus", 1, setup_payload(0), -ENODEV, "SETUP bus 0 slave 0x43 -> ENODEV (no bus 0)"},
        {"write count", 2, write_count, -EINVAL,
         "WRITE bus 1 slave 0x43 count 3 -> EINVAL (length 14 does not hold 12 + 3 bytes)"},
        {"write slave", 2, bank_payload(1, 0x44), -ENXIO,
         "WRITE bus 1 slave 0x44 count 2 bytes ff e0 -> ENXIO (no answer from slave 0x44)"},
        {"read two address bytes", 3, read_two, -EINVAL,
         "WRITE_READ bus 1 slave 0x43 write 2 read 1 -> EINVAL (the chip takes a one-byte "
         "register address, not 2 bytes)"},
        {"read length", 3, read_long, -EINVAL,
         "WRITE_READ bus 1 slave 0x43 write 1 read 1 -> EINVAL (length 19 does not hold 16 + 1 "
         "+ 1 bytes)"},
        {"read nothing", 3, read_none, -EINVAL,
         "WRITE_READ bus 1 slave 0x43 write 1 read 0 -> EINVAL (length 18 does not hold 16 + 1 "
         "+ 0 bytes)"},
        {"read bus", 3, read_payload(0xB7, 2), -ENODEV,
         "WRITE_READ bus 2 slave 0x43 write 1 read 1 reg 0xb7 -> ENODEV (no bus 2)"},
    };
    open_transport("");
    for (const Case &c : cases) {
        // The driver gets a copy, so the case keeps its original bytes for the comparison that
        // shows nothing was filled in.
        Payload p = c.payload;
        EXPECT_EQ(send(c.command, p), c.rc) << c.name;
        EXPECT_EQ(logged(), c.reason) << c.name;
        EXPECT_EQ(p.b[17], c.payload.b[17]) << c.name << ": nothing is filled in";
    }
    Payload p = setup_payload();
    // The payload is a valid setup, so the refusal can only come from the request number.
    EXPECT_EQ(send(1, p, OTHER_WIDTH_REQUEST), -EINVAL);
    // Two pointers can be bad: first the data pointer inside a good record, then the record
    // itself. Both must end in -EFAULT and not in a crash.
    Record r{1, 16, reinterpret_cast<void *>(16)};
    EXPECT_EQ(emu::remote_i2c_ioctl(fd_, REQUEST, &r), -EFAULT);
    EXPECT_EQ(emu::remote_i2c_ioctl(fd_, REQUEST, reinterpret_cast<void *>(16)), -EFAULT);
}

TEST_F(EmuTransport, ScenarioFaultsFailTheirTransfers) {
    open_transport("at 0 i2c fail read EIO times 2\nat 1s i2c fail any ETIMEDOUT for 100ms\n");
    // The fault counts reads alone, so the setup and bank writes before them use none of it up:
    // two reads fail and the third, of 0xAC, answers 0.
    EXPECT_EQ(reading(), (std::vector<int>{-1, -1, 0}));
    EXPECT_EQ(logged(), "WRITE_READ bus 1 slave 0x43 write 1 read 1 reg 0xac -> 0 bytes 00");
    EXPECT_EQ(reading(), (std::vector<int>{1, 0, 0}));
    at(1000000);
    // "any" covers setup and write transfers too, each of which is answered with the scenario's
    // error and marked as such in the log.
    EXPECT_EQ(send(1, setup_payload()), -ETIMEDOUT);
    EXPECT_EQ(logged(), "SETUP bus 1 slave 0x43 -> ETIMEDOUT (scenario)");
    EXPECT_EQ(send(2, bank_payload()), -ETIMEDOUT);
    EXPECT_EQ(reading(), (std::vector<int>{-1, -1, -1}));
    // 1 s + 100 ms is the end of the window and no longer inside it, so the whole reading works
    // again at that very moment.
    at(1100000);
    EXPECT_EQ(reading(), (std::vector<int>{1, 0, 0}));
}

// ---- sysfs PWM ---------------------------------------------------------------------------------

class EmuPwm : public EmuGoggles {
  protected:
    // Opens, writes the text in one write, closes: the write's result or -errno of the open.
    long put(const std::string &file, const std::string &text) {
        const int fd = emu::pwm_model_open(("/sys/class/pwm/pwmchip0/" + file).c_str(), O_WRONLY);
        if (fd < 0) return fd;
        // One write carries the whole value, as sysfs expects; text sent in pieces would be read
        // as several values.
        const long rc = emu::pwm_model_write(fd, text.data(), text.size());
        // The model is told before the descriptor is closed, because the system may give the same
        // number to the next open.
        emu::pwm_model_close(fd);
        close(fd);
        return rc;
    }
    // Cuts off the ten characters of "write pwm ". An open that fails leaves no such line, so the
    // list holds just the writes that reached a file.
    std::vector<std::string> pwm_log() const {
        std::vector<std::string> out;
        for (const std::string &l : log_lines())
            if (l.rfind("write pwm ", 0) == 0) out.push_back(l.substr(10));
        return out;
    }
};

TEST_F(EmuPwm, ChannelFilesAppearWhenExported) {
    start("");
    // The same write succeeds after the export, so -ENOENT here means that the channel's directory
    // is not there yet.
    EXPECT_EQ(put("pwm7/enable", "0"), -ENOENT);
    EXPECT_EQ(put("export", "7"), 1);
    EXPECT_EQ(put("export", "7"), -EBUSY);
    EXPECT_EQ(put("pwm7/enable", "0"), 1);
    EXPECT_EQ(put("pwm6/enable", "0"), -ENOENT);
    EXPECT_EQ(put("pwm7/polarity", "normal"), -ENOENT);
    EXPECT_EQ(put("export", "8"), -EINVAL); // the chip has channels 0..7
    EXPECT_EQ(emu::pwm_model_open("/sys/class/pwm/pwmchip0", O_WRONLY), -EISDIR);
    // Four lines for eight attempts: the writes to pwm7 before its export, to pwm6 and to polarity
    // failed at the open, as did opening the directory.
    EXPECT_EQ(pwm_log(),
              (std::vector<std::string>{"export \"7\" -> 1", "export \"7\" -> EBUSY",
                                        "pwm7/enable \"0\" -> 1 | pwm7 off period 0 duty 0",
                                        "export \"8\" -> EINVAL"}));
}

TEST_F(EmuPwm, FrequencyWritesAreLoggedWithTheirText) {
    start("");
    put("export", "7");
    // Each row starts from the state the row before left, so the order matters. rc is the number
    // of characters taken. While the output is on, the log gives the frequency, 1000000000 /
    // period: 2500000 ns is 400 Hz, 666666 is 1500 Hz and 588235 is 1700 Hz. While it is off, it
    // gives the period.
    const struct {
        const char *file;
        const char *text;
        long rc;
        const char *logged;
    } steps[] = {
        {"pwm7/period", "2500000", 7,
         "pwm7/period \"2500000\" -> 7 | pwm7 off period 2500000 duty 0"},
        {"pwm7/duty_cycle", "1250000", 7,
         "pwm7/duty_cycle \"1250000\" -> 7 | pwm7 off period 2500000 duty 1250000"},
        {"pwm7/enable", "1", 1, "pwm7/enable \"1\" -> 1 | pwm7 on 400 Hz duty 1250000"},
        // A period below the running duty would be refused: the duty goes first.
        {"pwm7/duty_cycle", "0", 1, "pwm7/duty_cycle \"0\" -> 1 | pwm7 on 400 Hz duty 0"},
        {"pwm7/period", "666666", 6, "pwm7/period \"666666\" -> 6 | pwm7 on 1500 Hz duty 0"},
        {"pwm7/duty_cycle", "333333", 6,
         "pwm7/duty_cycle \"333333\" -> 6 | pwm7 on 1500 Hz duty 333333"},
        {"pwm7/period", "588235", 6, "pwm7/period \"588235\" -> 6 | pwm7 on 1700 Hz duty 333333"},
        {"pwm7/duty_cycle", "0", 1, "pwm7/duty_cycle \"0\" -> 1 | pwm7 on 1700 Hz duty 0"},
        {"pwm7/enable", "0", 1, "pwm7/enable \"0\" -> 1 | pwm7 off period 588235 duty 0"},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(put(s.file, s.text), s.rc) << s.file << " " << s.text;
        EXPECT_EQ(pwm_log().back(), s.logged);
    }
}

// The kernel's answers: a value is unsigned decimal with at most a trailing newline; the duty
// never exceeds the period; enabling needs a period. A refused write changes nothing.
TEST_F(EmuPwm, KernelRulesRefuseBadValues) {
    start("");
    put("export", "7");
    // The period goes first: a new channel has period 0, and a duty of 400000 would be above it.
    put("pwm7/period", "1000000");
    put("pwm7/duty_cycle", "400000");
    // The limits are tried one step outside: 399999 is just below the duty and 1000001 just above
    // the period. The refused rows come first and must leave 1000000 and 400000 in place, or the
    // later ones would be judged against other values. The newline counts as a written character,
    // so "2000000\n" returns 8.
    const struct {
        const char *file;
        const char *text;
        long rc;
    } cases[] = {
        {"pwm7/period", "", -EINVAL},
        {"pwm7/period", "25 00", -EINVAL},
        {"pwm7/period", "-1", -EINVAL},
        {"pwm7/period", "0x100000", -EINVAL},
        {"pwm7/period", "2000000\n\n", -EINVAL},
        {"pwm7/period", "399999", -EINVAL}, // below the duty
        {"pwm7/duty_cycle", "1000001", -EINVAL},
        {"pwm7/enable", "2", -EINVAL},
        {"pwm7/enable", "on", -EINVAL},
        {"pwm7/period", "2000000\n", 8}, // a trailing newline is taken
        {"pwm7/duty_cycle", "1000000", 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(put(c.file, c.text), c.rc) << c.file << " '" << c.text << "'";
    EXPECT_EQ(pwm_log().back(),
              "pwm7/duty_cycle \"1000000\" -> 7 | pwm7 off period 2000000 duty 1000000");
    // The duty of 400000 is still the one set before the table, which shows that none of the
    // refused writes got through.
    EXPECT_EQ(pwm_log()[pwm_log().size() - 2],
              "pwm7/period \"2000000\\n\" -> 8 | pwm7 off period 2000000 duty 400000");

    // A new start gives a chip without exported channels, so pwm7 has to be exported again and
    // then has period 0.
    start("");
    put("export", "7");
    EXPECT_EQ(put("pwm7/enable", "1"), -EINVAL); // no period yet
}

TEST_F(EmuPwm, EarlierRunOrFailingExport) {
    start("pwm export busy\n");
    // Busy means that the channel is already there, so a program may go on after this error: the
    // write below succeeds without an export of its own.
    EXPECT_EQ(put("export", "7"), -EBUSY);
    // Left running by the earlier run until told otherwise.
    EXPECT_EQ(put("pwm7/enable", "0"), 1);
    EXPECT_EQ(pwm_log().back(), "pwm7/enable \"0\" -> 1 | pwm7 off period 1000000 duty 500000");

    start("pwm export fail ENODEV\n");
    // This failure creates no channel, so in contrast to the busy case the files of pwm7 stay
    // missing.
    EXPECT_EQ(put("export", "7"), -ENODEV);
    EXPECT_EQ(put("pwm7/enable", "0"), -ENOENT);
}

} // namespace
