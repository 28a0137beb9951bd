// The emulated baseband driven the way a driver's user would: hand-built 520-byte messages
// behind the ioctl record, with every field written from the protocol's numbers. Each
// malformed field must be refused, the live table must follow a sweep in virtual time, and the
// RF field must give the same levels for the same seed.
#include "emu/baseband.h"
#include "emu/event_log.h"
#include "emu/rf_field.h"
#include "emu/scenario.h"
#include "emu/scheduler.h"
#include "goggles_record.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- the protocol, written out by hand ---------------------------------------------------------

struct Msg {
    // Starts as all zeros, which the requests depend on: a stray nonzero byte past a request's own
    // fields gets it refused, so the helpers below write just the bytes that carry something.
    alignas(8) uint8_t b[520] = {};

    // Writes the low byte first and drops everything above bit 15. 316, which is 0x013c, becomes
    // 0x3c at `at` and 0x01 at `at + 1`.
    void put16(int at, uint32_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void put32(int at, uint32_t v) {
        // Low byte first again, at any offset and independent of the host's byte order. 5640000 is
        // 0x00560f40 and is stored as 40 0f 56 00.
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Both bytes are promoted to int before the shift, so the high byte is not lost. 0x23 followed
    // by 0x01 reads as 0x0123, which is 291.
    uint16_t get16(int at) const { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
    int32_t get32(int at) const {
        // Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more does not
        // shift into the sign bit of an int. The final cast restores the sign: 9c ff ff ff reads
        // as -100.
        return static_cast<int32_t>(static_cast<uint32_t>(b[at]) | uint32_t{b[at + 1]} << 8 |
                                    uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24);
    }
};

// Builds the part common to every request: the message length in bytes 0..1, the constant 316 in
// bytes 4..5 and the sub-command in byte 8. The length is a parameter rather than derived from
// `sub`, so that a test can also send a wrong one, as query(3, 40) does.
Msg query(uint8_t sub, uint16_t length) {
    Msg m;
    m.put16(0, length);
    m.put16(4, 316);
    m.b[8] = sub;
    return m;
}

// 42 is 8 more than the 34-byte body that the driver passes for the same query. The 492 and 172
// below relate to its 484 and 164 in the same way.
Msg status_request() {
    return query(3, 42);
}
Msg live_request() {
    return query(7, 492);
}
Msg result_request() {
    return query(6, 492);
}

Msg trigger_request(const std::vector<uint32_t> &freqs) {
    // The length is 172 however many points are given: 12 bytes up to the first frequency plus 40
    // slots of 4 bytes. Unused slots stay zero, and the device checks that they do.
    Msg m = query(5, 172);
    // Only the low byte of the count is written and byte 11 stays 0. Nothing here limits the list:
    // the buffer has room for 127 frequencies after byte 12, so a caller must stay within that.
    m.b[10] = static_cast<uint8_t>(freqs.size());
    for (size_t i = 0; i < freqs.size(); ++i) m.put32(12 + 4 * static_cast<int>(i), freqs[i]);
    return m;
}

// The default plan: 22 points from 5640 MHz, 20 MHz apart, in kHz.
std::vector<uint32_t> default_plan() {
    std::vector<uint32_t> f;
    // The upper bound is inclusive. 21 steps of 20000 lead from 5640000 to 6060000, which makes 22
    // points; with < the last one would be missing.
    for (uint32_t k = 5640000; k <= 6060000; k += 20000) f.push_back(k);
    return f;
}

// ---- a device on the test's thread -------------------------------------------------------------

class EmuBaseband : public testing::Test {
  protected:
    // Default timing with the jitter switched off unless a test asks for it.
    void start(const std::string &scenario_text = "baseband jitter 0\nbaseband latency 0\n") {
        // The text is parsed on top of the defaults, so a setting it leaves out keeps its default
        // value. A test that passes its own text must therefore switch off jitter and latency
        // itself if it needs exact times.
        emu::Scenario s = emu::scenario_default();
        char err[160] = "";
        // A failed ASSERT leaves start() but not the test that called it. The test then runs on
        // with whatever fd_ held before.
        ASSERT_EQ(emu::scenario_parse(scenario_text.c_str(), s, err, sizeof err), 0) << err;
        emu::sched_init(s);
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterised tests have a slash in their name, as in
        // IsRefusedWithEinvalAndLeavesNoSweep/command_word, which would otherwise be taken for a
        // directory in the log's path.
        for (char &ch : name)
            if (ch == '/') ch = '_';
        // The process id keeps two processes that run the same test at once from writing to the
        // same log.
        log_path_ =
            testing::TempDir() + "emu_baseband_" + name + "_" + std::to_string(getpid()) + ".log";
        emu::log_open(log_path_.c_str());
        emu::baseband_init(s);
        // 2 is the value of O_RDWR on Linux.
        fd_ = emu::baseband_open("/dev/baseband", 2);
        ASSERT_GE(fd_, 0);
        // Taken last, so that the offsets given to at() count from the moment the device is open
        // and ready.
        t0_ = emu::sched_now_us();
    }
    void TearDown() override {
        // A test that closes the descriptor itself has to set fd_ back to -1. Otherwise it would
        // be closed twice here, and the second close could hit a number that was reused in the
        // meantime.
        if (fd_ >= 0) close(fd_);
        // The log is pointed elsewhere before its file is removed. The path is empty if start()
        // was not called or failed before it chose a name.
        emu::log_open("/dev/null");
        if (!log_path_.empty()) unlink(log_path_.c_str());
    }

    // One exchange with the right record; the ioctl's result (0 or -errno).
    int exchange(Msg &m, uint32_t command = 0x0604003c, uint32_t length = 520) {
        // The record points into `m`, so a successful reply overwrites the request in place. A
        // message that has been answered must be rebuilt before it is sent again, which is why the
        // tests assign a new status_request() or result_request() each time.
        Record r{command, length, m.b};
        return emu::baseband_ioctl(fd_, REQUEST, &r);
    }

    // This is a real exchange, not a peek at the device's state. It takes the configured latency,
    // adds a log line, and counts as a match for a scenario fault on live or poll queries.
    int live_count() {
        Msg m = live_request();
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void.
        EXPECT_EQ(exchange(m), 0);
        return m.get16(10);
    }

    // Moves virtual time to `us` after the test's start.
    void at(int64_t us) {
        // `us` is an offset from t0_, not a step from the current time, and virtual time cannot
        // run backwards. Latency spent in earlier exchanges counts, so a target that has already
        // passed fails here instead of quietly testing at the wrong moment.
        ASSERT_GE(t0_ + us, emu::sched_now_us());
        emu::sched_sleep_until(t0_ + us);
    }

    std::vector<std::string> log_lines() const {
        // The file is read afresh on each call, so the result includes the line of the exchange
        // that has just returned.
        std::ifstream in(log_path_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string last_log_line() const {
        const std::vector<std::string> l = log_lines();
        // An empty log gives an empty string, so the caller's comparison fails with a readable
        // message; back() on an empty vector would be undefined.
        return l.empty() ? "" : l.back();
    }

    int fd_ = -1;
    int64_t t0_ = 0;
    std::string log_path_;
};

// What follows the time stamp and "ioctl baseband fd N " in a log line.
std::string after_fd(const std::string &line) {
    // For a line ending in "fd 7 STATUS -> 0", `at + 4` is the position of the 7 and the next
    // space ends the number, which leaves "STATUS -> 0". The number itself varies between runs, so
    // it cannot be compared. A line without " fd " comes back whole and shows up in the failure
    // message.
    const size_t at = line.find(" fd ");
    if (at == std::string::npos) return line;
    const size_t sp = line.find(' ', at + 4);
    return sp == std::string::npos ? "" : line.substr(sp + 1);
}

// ---- decoding ----------------------------------------------------------------------------------

TEST_F(EmuBaseband, StatusReplyCarriesStateByteAndRssiWord) {
    start("baseband latency 0\nat 0 baseband link 2 291 for 1s\n");
    Msg m = status_request();
    ASSERT_EQ(exchange(m), 0);
    EXPECT_EQ(m.b[19], 2);
    EXPECT_EQ(m.get16(20), 291);
    EXPECT_EQ(after_fd(last_log_line()), "STATUS -> 0 state 2 rssi 291");
    // Exactly 1 s after the start the link's window is already over, since its end is exclusive.
    // The device is back to the idle answer, state 1 and rssi 0.
    at(1000000);
    m = status_request();
    ASSERT_EQ(exchange(m), 0);
    EXPECT_EQ(m.b[19], 1);
    EXPECT_EQ(m.get16(20), 0);
    // The neighbours of the state and rssi fields hold other values: a read one byte off
    // cannot pass for an idle link.
    EXPECT_NE(m.b[18], 1);
    EXPECT_NE(m.get16(22), 0);
}

TEST_F(EmuBaseband, TriggerIsDecodedAndLogged) {
    start();
    Msg m = trigger_request({5800000, 5820000, 5840000});
    ASSERT_EQ(exchange(m), 0);
    // Byte 8 carried sub-command 5 in the request. The device overwrites it with the result, and 0
    // means that the sweep was accepted.
    EXPECT_EQ(m.b[8], 0);
    // The end time is the start delay plus the sweep: 5000 + 3 * 39000 + 30000 = 152000 us.
    EXPECT_EQ(
        after_fd(last_log_line()),
        "TRIGGER n 3 freq 5800000 5820000 5840000 -> 0 result 0 sweep 1 runs 5000..152000 us");
}

TEST_F(EmuBaseband, ResultHoldsOneLevelPerPointInPlanOrder) {
    // With a noise spread of 0 the floor reads exactly -100, so a point that the transmitter does
    // not reach can be compared for equality.
    start("baseband jitter 0\nbaseband latency 0\nfield noise -100 0\n"
          "field tx digital 5660 -30 40\n");
    const std::vector<uint32_t> plan = default_plan();
    Msg t = trigger_request(plan);
    ASSERT_EQ(exchange(t), 0);
    // 893000 us is the first instant after the sweep: 5000 start delay + 22 * 39000 + 30000.
    at(893000);
    Msg r = result_request();
    ASSERT_EQ(exchange(r), 0);
    EXPECT_EQ(r.b[8], 0);
    ASSERT_EQ(r.get16(10), 22);
    // The link sits on the second point; the far end of the plan reads the bare noise floor.
    EXPECT_GE(r.get32(12 + 4 * 1), -31);
    // The digital link may read 1 dB to either side of its -30, hence a range here and an exact
    // value for the noise floor.
    EXPECT_LE(r.get32(12 + 4 * 1), -29);
    EXPECT_EQ(r.get32(12 + 4 * 21), -100);
    const std::string line = after_fd(last_log_line());
    // rfind with position 0 tests for a prefix. The levels that follow are left out because the
    // link's own level is not exact.
    EXPECT_EQ(line.rfind("RESULT -> 0 result 0 n 22 levels ", 0), 0u) << line;
}

// ---- refusals ----------------------------------------------------------------------------------

struct Malformed {
    const char *name;
    // Spoils a request that is otherwise valid, either in the message or in the record's command
    // word or length. It is a plain function pointer, so the lambdas below cannot capture
    // anything.
    void (*spoil)(Msg &m, uint32_t &command, uint32_t &length);
    const char *logged; // the log line's reason, after "-> EINVAL ("
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it the
// parameter would be shown as raw bytes.
void PrintTo(const Malformed &c, std::ostream *os) {
    *os << c.name;
}

// A separate class carries the parameter, so the TEST_F tests on EmuBaseband run once and not once
// per malformed field.
class EmuBasebandMalformed : public EmuBaseband, public testing::WithParamInterface<Malformed> {};

TEST_P(EmuBasebandMalformed, IsRefusedWithEinvalAndLeavesNoSweep) {
    start();
    const Malformed &c = GetParam();
    // Starts from a request that the device would accept, so the single spoiled field is the one
    // reason for the refusal.
    Msg m = trigger_request(default_plan());
    uint32_t command = 0x0604003c;
    uint32_t length = 520;
    c.spoil(m, command, length);
    // Copied after the spoiling, because the comparison below must show that the device left the
    // request exactly as it was sent.
    const Msg sent = m;
    EXPECT_EQ(exchange(m, command, length), -EINVAL);
    EXPECT_EQ(std::memcmp(m.b, sent.b, sizeof m.b), 0) << "a refused request gets no reply";
    const std::string line = last_log_line();
    EXPECT_NE(line.find(std::string("-> EINVAL (") + c.logged), std::string::npos) << line;
    // Nothing was started by it.
    at(10000);
    // An accepted trigger would show 22 here, since its sweep runs from 5000 to 893000 us. The
    // query also shows that the device still answers after a refusal.
    EXPECT_EQ(live_count(), 0);
}

// Some values need working out. Setting byte 11 to 1 makes the count 256 + 22 = 278. 1345032704 is
// 5640000000 Hz cut to 32 bits. Slot 22 begins at byte 12 + 4 * 22 = 100, and 6080000 is
// 0x005cc600, whose lowest byte is 0, so the first nonzero byte reported is 101. The case names
// become part of the test names, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryField, EmuBasebandMalformed,
    testing::Values(
        Malformed{"command_word", [](Msg &, uint32_t &c, uint32_t &) { c = 0x0604003d; },
                  "command word 0x0604003d"},
        Malformed{"buffer_length", [](Msg &, uint32_t &, uint32_t &l) { l = 512; },
                  "command word 0x0604003c, length 512"},
        Malformed{"message_length", [](Msg &m, uint32_t &, uint32_t &) { m.put16(0, 164); },
                  "message length 164, expected 172"},
        Malformed{"field_316", [](Msg &m, uint32_t &, uint32_t &) { m.put16(4, 315); },
                  "bytes 4..5 hold 315, expected 316"},
        Malformed{"sub_command", [](Msg &m, uint32_t &, uint32_t &) { m.b[8] = 4; },
                  "unknown sub-command 4"},
        Malformed{"no_points", [](Msg &m, uint32_t &, uint32_t &) { m.b[10] = 0; },
                  "point count 0 outside 1..40"},
        Malformed{"too_many_points", [](Msg &m, uint32_t &, uint32_t &) { m.b[10] = 41; },
                  "point count 41 outside 1..40"},
        Malformed{"count_high_byte", [](Msg &m, uint32_t &, uint32_t &) { m.b[11] = 1; },
                  "point count 278 outside 1..40"},
        Malformed{"frequency_in_mhz",
                  [](Msg &m, uint32_t &, uint32_t &) { m.put32(12 + 4 * 3, 5700); },
                  "frequency 5700 kHz at point 3 outside 100000..10000000"},
        Malformed{"frequency_in_hz_truncated",
                  [](Msg &m, uint32_t &, uint32_t &) { m.put32(12, 1345032704); },
                  "frequency 1345032704 kHz at point 0 outside"},
        Malformed{"slot_behind_n",
                  [](Msg &m, uint32_t &, uint32_t &) { m.put32(12 + 4 * 22, 6080000); },
                  "byte 101 is 0xc6, expected 0"},
        Malformed{"byte_9", [](Msg &m, uint32_t &, uint32_t &) { m.b[9] = 1; },
                  "byte 9 is 0x01, expected 0"},
        Malformed{"byte_2", [](Msg &m, uint32_t &, uint32_t &) { m.b[2] = 7; },
                  "byte 2 is 0x07, expected 0"},
        Malformed{"tail_after_trigger_body", [](Msg &m, uint32_t &, uint32_t &) { m.b[519] = 9; },
                  "byte 519 is 0x09, expected 0"}),
    [](const testing::TestParamInfo<Malformed> &info) { return std::string(info.param.name); });

// Each query has one fixed length, and the last three cases use a length that is right for a
// different sub-command. A stray of -1 leaves the message as built, so that the length is its one
// mistake.
TEST_F(EmuBaseband, QueriesCarryNothingBehindTheSubCommand) {
    start();
    struct Case {
        Msg m;
        int stray;
        const char *logged;
    } cases[] = {
        {status_request(), 10, "STATUS -> EINVAL (byte 10 is 0x16, expected 0)"},
        {live_request(), 12, "LIVE_TABLE -> EINVAL (byte 12 is 0x16, expected 0)"},
        {result_request(), 300, "RESULT -> EINVAL (byte 300 is 0x16, expected 0)"},
        {query(3, 492), -1, "STATUS -> EINVAL (message length 492, expected 42)"},
        {query(7, 42), -1, "LIVE_TABLE -> EINVAL (message length 42, expected 492)"},
        {query(6, 172), -1, "RESULT -> EINVAL (message length 172, expected 492)"},
    };
    for (Case &c : cases) {
        if (c.stray >= 0) c.m.b[c.stray] = 0x16; // a leftover of an earlier trigger
        EXPECT_EQ(exchange(c.m), -EINVAL) << c.logged;
        EXPECT_EQ(after_fd(last_log_line()), c.logged);
    }
}

TEST_F(EmuBaseband, OnlyTheRequestNumberOfThisWidthIsTaken) {
    start();
    Msg m = status_request();
    Record r{0x0604003c, 520, m.b};
    // An ioctl number carries the record's size in bits 16..29. 0xc0084110 claims 8 bytes and
    // 0x4110 has neither size nor direction, while the record takes 12 bytes with 4-byte pointers
    // and 16 with 8-byte ones.
    for (const unsigned long request : {OTHER_WIDTH_REQUEST, 0xc0084110UL, 0x4110UL}) {
        EXPECT_EQ(emu::baseband_ioctl(fd_, request, &r), -EINVAL) << std::hex << request;
        EXPECT_NE(last_log_line().find("-> EINVAL (request 0x"), std::string::npos);
    }
    // The same record and message now pass, so the refusals above were about the request number
    // alone.
    EXPECT_EQ(emu::baseband_ioctl(fd_, REQUEST, &r), 0);
}

TEST_F(EmuBaseband, UnreadableRecordOrBufferFailsWithEfault) {
    start();
    EXPECT_EQ(emu::baseband_ioctl(fd_, REQUEST, nullptr), -EFAULT);
    EXPECT_NE(last_log_line().find("EFAULT (record not readable)"), std::string::npos);
    // The record can be read this time, and the failure comes from the buffer it points to.
    Record r{0x0604003c, 520, nullptr};
    EXPECT_EQ(emu::baseband_ioctl(fd_, REQUEST, &r), -EFAULT);
    EXPECT_NE(last_log_line().find("not readable"), std::string::npos);
    // A reply into read-only memory fails the same way.
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    Msg m = status_request();
    std::memcpy(page, m.b, sizeof m.b);
    // The request has to be copied in before the page becomes read-only. The device can then still
    // read and decode it, which is why the log names STATUS, and the failure comes when the reply
    // is written.
    ASSERT_EQ(mprotect(page, 4096, PROT_READ), 0);
    r.buffer = page;
    EXPECT_EQ(emu::baseband_ioctl(fd_, REQUEST, &r), -EFAULT);
    EXPECT_NE(last_log_line().find("STATUS -> EFAULT (message not writable)"), std::string::npos);
    munmap(page, 4096);
}

#if defined(__x86_64__)
// A record that keeps only the low 32 bits of the buffer's address must not reach the buffer.
TEST_F(EmuBaseband, TruncatedBufferAddressFails) {
    start();
    // A page whose address keeps little below 4 GiB (sanitizers map their shadow low), or,
    // where that place is not allowed, wherever the system puts it.
    void *hi = MAP_FAILED;
    for (void *hint : {reinterpret_cast<void *>(0x7e5a00010000ULL), static_cast<void *>(nullptr)}) {
        hi = mmap(hint, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Without MAP_FIXED the address is a mere wish, and mmap may succeed somewhere else. The
        // first attempt counts only if the page landed exactly on the hint; the second, with a
        // null hint, takes any place.
        if (hi != MAP_FAILED && (hint == nullptr || hi == hint)) break;
        // A page in the wrong place is given back before the next attempt, otherwise it would stay
        // mapped for the rest of the run.
        if (hi != MAP_FAILED) munmap(hi, 4096);
    }
    ASSERT_NE(hi, MAP_FAILED);
    const uintptr_t low = reinterpret_cast<uintptr_t>(hi) & 0xffffffffu;
    // For a page below 4 GiB the truncated address equals the full one, and the test would prove
    // nothing. The hint 0x7e5a00010000 truncates to 0x00010000.
    ASSERT_NE(low, reinterpret_cast<uintptr_t>(hi)) << "mapped below 4 GiB";
    unsigned char resident = 0;
    void *const truncated = reinterpret_cast<void *>(low); // NOLINT(performance-no-int-to-ptr)
    // mincore fails with ENOMEM for an unmapped range, so 0 means that something lives at the
    // truncated address. The device could then read that memory and fail in a different way, or
    // not at all. The address stays page-aligned, as mincore requires, because `hi` is.
    if (mincore(truncated, 4096, &resident) == 0) {
        munmap(hi, 4096);
        GTEST_SKIP() << "the truncated address happens to be mapped";
    }
    Msg m = status_request();
    std::memcpy(hi, m.b, sizeof m.b);
    Record r{0x0604003c, 520, truncated};
    EXPECT_EQ(emu::baseband_ioctl(fd_, REQUEST, &r), -EFAULT);
    // Same record, full address: the exchange works, so the EFAULT above came from the lost upper
    // bits.
    r.buffer = hi;
    EXPECT_EQ(emu::baseband_ioctl(fd_, REQUEST, &r), 0);
    munmap(hi, 4096);
}
#endif

TEST_F(EmuBaseband, ErrnoOfTheCallerIsKept) {
    start();
    // 40 is not the status length of 42, so this takes the refusal path; the second exchange takes
    // the successful one. Errors come back as the negative return value, and errno must be
    // untouched on both paths.
    Msg m = query(3, 40);
    errno = 1234;
    EXPECT_EQ(exchange(m), -EINVAL);
    EXPECT_EQ(errno, 1234);
    m = status_request();
    EXPECT_EQ(exchange(m), 0);
    EXPECT_EQ(errno, 1234);
}

// ---- sweep timing --------------------------------------------------------------------------

TEST_F(EmuBaseband, LiveTableHoldsNWhileTheSweepRuns) {
    start(); // 5 ms start delay, 39 ms per point plus 30 ms, no jitter, no latency
    EXPECT_EQ(live_count(), 0);
    Msg t = trigger_request(default_plan());
    ASSERT_EQ(exchange(t), 0);
    Msg r = result_request();
    ASSERT_EQ(exchange(r), 0);
    // This is still inside the start delay, before the table shows the points, yet the result
    // already reads 2. The code covers the whole time from the accepted trigger to the end of the
    // sweep.
    EXPECT_EQ(r.b[8], 2) << "a result asked for during the sweep is not valid";
    EXPECT_EQ(r.get16(10), 0);
    const struct {
        int64_t at_us;
        int count;
    } timeline[] = {{4999, 0}, {5000, 22}, {400000, 22}, {892999, 22}, {893000, 0}, {5000000, 0}};
    // The pairs of neighbouring microseconds pin both edges: the table holds 22 from exactly 5000
    // and is empty again from exactly 893000, since 5000 + 22 * 39000 + 30000 = 893000.
    for (const auto &p : timeline) {
        at(p.at_us);
        EXPECT_EQ(live_count(), p.count) << "at " << p.at_us;
    }
    // More than four seconds after the table emptied, the result can still be fetched with all its
    // points.
    r = result_request();
    ASSERT_EQ(exchange(r), 0);
    EXPECT_EQ(r.b[8], 0);
    EXPECT_EQ(r.get16(10), 22);
}

TEST_F(EmuBaseband, SweepTimeFollowsThePointCount) {
    start("baseband jitter 0\nbaseband latency 0\nbaseband start_delay 0\n");
    // 2 points: 39 * 2 + 30 = 108 ms.
    Msg t = trigger_request({5800000, 5900000});
    ASSERT_EQ(exchange(t), 0);
    // With no start delay the sweep begins at the trigger itself. The last microsecond still shows
    // both points, and at 108000 they are gone.
    at(107999);
    EXPECT_EQ(live_count(), 2);
    at(108000);
    EXPECT_EQ(live_count(), 0);
}

TEST_F(EmuBaseband, JitterIsBoundedAndTheSameForTheSameSeed) {
    // Runs six sweeps from a fresh start and returns their lengths, rounded up to whole
    // milliseconds. start() sets up the scheduler and the device again, so two runs with the same
    // seed begin from the same state. The scenario text does not mention jitter, which leaves the
    // default in force.
    auto lengths = [this](const char *seed) {
        start(std::string("baseband latency 0\nbaseband start_delay 0\nfield seed ") + seed + "\n");
        std::vector<int64_t> out;
        int64_t t = 0;
        for (int sweep = 0; sweep < 6; ++sweep) {
            Msg m = trigger_request(default_plan());
            EXPECT_EQ(exchange(m), 0);
            // The first whole millisecond at which the points have left the table.
            int64_t len = 880000;
            // Probing starts 4 ms below the shortest length allowed. If the points stayed in the
            // table, `len` would end at 900000 and fail the upper bound below.
            for (; len < 900000; len += 1000) {
                at(t + len);
                if (live_count() != 22) break;
            }
            out.push_back(len);
            // Sweeps are triggered a full second apart, so each has ended before the next begins
            // and the offsets stay simple multiples.
            t += 1000000;
            at(t);
        }
        close(fd_);
        // The next start() overwrites fd_, so the descriptor has to be closed first. The -1 keeps
        // TearDown from closing it again after the last run.
        fd_ = -1;
        return out;
    };
    const std::vector<int64_t> a = lengths("7");
    const std::vector<int64_t> b = lengths("7");
    const std::vector<int64_t> c = lengths("8");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Shows that the jitter is drawn for each sweep; one offset shared by all six would pass the
    // bounds and both seed comparisons.
    bool varies = false;
    for (int64_t len : a) {
        EXPECT_GE(len, 884000); // 39 ms * 22 + 30 ms, 4 ms either way
        EXPECT_LE(len, 892000);
        varies = varies || len != a[0];
    }
    EXPECT_TRUE(varies);
}

TEST_F(EmuBaseband, IdleCountKnobHoldsNBeforeTheTrigger) {
    // The idle count equals the plan's own count, so the table looks the same before, during and
    // after the sweep and says nothing about its progress. The result must arrive all the same.
    start("baseband jitter 0\nbaseband latency 0\nbaseband idle_count 22\n");
    EXPECT_EQ(live_count(), 22);
    Msg t = trigger_request(default_plan());
    ASSERT_EQ(exchange(t), 0);
    for (const int64_t us : {1000, 500000, 893000, 2000000}) {
        at(us);
        EXPECT_EQ(live_count(), 22) << "at " << us;
    }
    Msg r = result_request();
    ASSERT_EQ(exchange(r), 0);
    EXPECT_EQ(r.b[8], 0);
}

TEST_F(EmuBaseband, EveryExchangeTakesTheLatencyInVirtualTime) {
    start("baseband latency 3ms\n");
    Msg m = status_request();
    ASSERT_EQ(exchange(m), 0);
    EXPECT_EQ(emu::sched_now_us() - t0_, 3000);
    // 40 is the wrong length for a status query, so this one is refused and the clock stays at
    // 3000.
    m = query(3, 40);
    ASSERT_EQ(exchange(m), -EINVAL);
    EXPECT_EQ(emu::sched_now_us() - t0_, 3000) << "a refused request takes no time";
}

TEST_F(EmuBaseband, SlowFaultStretchesOneKindOfExchange) {
    start("baseband jitter 0\nbaseband latency 1ms\nat 0 baseband slow status 7ms\n"
          "at 0 baseband slow poll 30ms times 1\n");
    // Takes the message by value, so a freshly built request can be passed directly and the reply
    // is thrown away with the copy.
    const auto took = [this](Msg m) {
        const int64_t before = emu::sched_now_us();
        EXPECT_EQ(exchange(m), 0);
        return emu::sched_now_us() - before;
    };
    // 7000 and not 8000: the fault's time replaces the ordinary latency of 1 ms, it is not added
    // to it.
    EXPECT_EQ(took(status_request()), 7000);
    // The log names the stretched exchanges, so a test can tell what the program had to bear.
    EXPECT_EQ(after_fd(last_log_line()), "STATUS -> 0 state 1 rssi 0 (slow 7000 us, scenario)");
    // Before a trigger a live-table query is not yet a poll, so the poll fault neither applies nor
    // is used up.
    EXPECT_EQ(took(live_request()), 1000);
    EXPECT_EQ(after_fd(last_log_line()), "LIVE_TABLE -> 0 count 0");
    EXPECT_EQ(took(trigger_request({5800000})), 1000);
    EXPECT_EQ(took(live_request()), 30000);
    // The count of 1 shows that the table is read at the end of the delay. When this query began,
    // the sweep was still within its 5 ms start delay, and the table was empty.
    EXPECT_EQ(after_fd(last_log_line()), "LIVE_TABLE -> 0 count 1 (slow 30000 us, scenario)");
    // The poll fault had "times 1" and is spent. The status fault has no limit, so it still
    // applies at the end.
    EXPECT_EQ(took(live_request()), 1000);
    EXPECT_EQ(took(result_request()), 1000);
    EXPECT_EQ(took(status_request()), 7000);
}

// ---- scenario faults ---------------------------------------------------------------------------

TEST_F(EmuBaseband, InjectedErrnoFailsTheMatchingExchangeOnly) {
    // Faults with "times 1" are used up by the first exchange they match, while "for 1s" covers a
    // span of time. The trigger that fails with EBUSY starts nothing: the next one is logged as
    // sweep 1, running to 5000 + 39000 + 30000 = 74000 us.
    start("baseband jitter 0\nbaseband latency 0\n"
          "at 0 baseband fail status EIO times 1\n"
          "at 0 baseband fail trigger EBUSY times 1\n"
          "at 0 baseband fail result ETIMEDOUT times 1\n"
          "at 2s baseband fail live ENODEV for 1s\n");
    const struct {
        int64_t at_us;
        Msg m;
        int rc;
        const char *logged;
    } steps[] = {
        {0, status_request(), -EIO, "STATUS -> EIO (scenario)"},
        {0, status_request(), 0, "STATUS -> 0 state 1 rssi 0"},
        {0, live_request(), 0, "LIVE_TABLE -> 0 count 0"},
        {0, trigger_request({5800000}), -EBUSY, "TRIGGER n 1 freq 5800000 -> EBUSY (scenario)"},
        {0, trigger_request({5800000}), 0,
         "TRIGGER n 1 freq 5800000 -> 0 result 0 sweep 1 runs 5000..74000 us"},
        {100000, result_request(), -ETIMEDOUT, "RESULT -> ETIMEDOUT (scenario)"},
        {100000, result_request(), 0, nullptr},
        {2000000, status_request(), 0, nullptr}, // a new cycle: live queries before a trigger
        {2000000, live_request(), -ENODEV, "LIVE_TABLE -> ENODEV (scenario)"},
        {2999999, live_request(), -ENODEV, "LIVE_TABLE -> ENODEV (scenario)"},
        {3000000, live_request(), 0, "LIVE_TABLE -> 0 count 0"},
    };
    // Each step is copied because the table is const and the exchange writes its reply into the
    // message.
    for (auto s : steps) {
        at(s.at_us);
        EXPECT_EQ(exchange(s.m), s.rc) << s.at_us;
        if (s.logged) {
            EXPECT_EQ(after_fd(last_log_line()), s.logged);
        }
    }
}

// A live-table query after a trigger is a poll until the next status query starts a cycle.
TEST_F(EmuBaseband, LiveAndPollFaultsSplitAtTheTrigger) {
    start("baseband jitter 0\nbaseband latency 0\nat 0 baseband fail poll EIO\n"
          "at 2s baseband fail live EAGAIN\n");
    // No trigger has been sent, so this is a live query and the poll fault does not match it. The
    // live fault opens at 2 s and does not match yet.
    EXPECT_EQ(live_count(), 0);
    Msg t = trigger_request(default_plan());
    ASSERT_EQ(exchange(t), 0);
    // At 893000 the sweep has ended, and at 2 s both faults are active, yet the answer is still
    // EIO. The end of a sweep does not turn a poll back into a live query.
    for (const int64_t us : {0, 893000, 2000000}) {
        at(us);
        Msg m = live_request();
        EXPECT_EQ(exchange(m), -EIO) << us;
    }
    Msg s = status_request();
    ASSERT_EQ(exchange(s), 0);
    Msg m = live_request();
    EXPECT_EQ(exchange(m), -EAGAIN);
    // A new trigger makes the following query a poll again, so the error changes from EAGAIN back
    // to EIO.
    t = trigger_request(default_plan());
    ASSERT_EQ(exchange(t), 0);
    m = live_request();
    EXPECT_EQ(exchange(m), -EIO);
}

TEST_F(EmuBaseband, RefusedTriggerLeavesTheSubCommandInTheResultByte) {
    start("baseband jitter 0\nbaseband latency 0\nat 0 baseband refuse trigger times 1\n"
          "at 2s baseband link 1 40 for 1s\n");
    Msg t = trigger_request(default_plan());
    // A refused sweep is not an ioctl error. The call returns 0 and byte 8 keeps the 5 of the
    // request, so a caller has to look at that byte to know whether a sweep was started.
    ASSERT_EQ(exchange(t), 0);
    EXPECT_EQ(t.b[8], 5);
    EXPECT_NE(last_log_line().find("-> 0 result 5 refused (scenario)"), std::string::npos);
    at(10000);
    EXPECT_EQ(live_count(), 0);
    // An active link refuses a sweep the same way.
    at(2000000);
    // The link reports state 1, the same as an idle device, but with rssi 40 where an idle device
    // has 0. A caller that looked only at the state byte would not see it coming.
    t = trigger_request(default_plan());
    ASSERT_EQ(exchange(t), 0);
    EXPECT_EQ(t.b[8], 5);
    EXPECT_NE(last_log_line().find("-> 0 result 5 refused (link active)"), std::string::npos);
    at(3000000);
    // The link's window is closed at exactly 3 s, and the same trigger is accepted.
    t = trigger_request(default_plan());
    ASSERT_EQ(exchange(t), 0);
    EXPECT_EQ(t.b[8], 0);
}

TEST_F(EmuBaseband, SweepThatNeverStartsKeepsTheIdleCount) {
    start("baseband jitter 0\nbaseband latency 0\nat 0 baseband no_start times 1\n");
    Msg t = trigger_request(default_plan());
    ASSERT_EQ(exchange(t), 0);
    // The trigger is answered like a good one. What gives it away is that the table does not fill
    // and that the result later reads 3, where a running sweep gives 2.
    EXPECT_EQ(t.b[8], 0);
    for (const int64_t us : {5000, 500000, 4000000}) {
        at(us);
        EXPECT_EQ(live_count(), 0);
    }
    Msg r = result_request();
    ASSERT_EQ(exchange(r), 0);
    EXPECT_EQ(r.b[8], 3);
    // The next trigger sweeps normally.
    t = trigger_request(default_plan());
    ASSERT_EQ(exchange(t), 0);
    // The second trigger was sent at 4 s, so its sweep appears after the 5 ms start delay.
    at(4000000 + 5000);
    EXPECT_EQ(live_count(), 22);
}

TEST_F(EmuBaseband, StuckTableStaysAtNUntilTheWindowCloses) {
    start("baseband jitter 0\nbaseband latency 0\nat 500ms baseband stuck for 7s\n"
          "at 20s baseband stuck\n");
    Msg t = trigger_request(default_plan());
    ASSERT_EQ(exchange(t), 0);
    // The sweep would leave the table at 893000, but the window that opened at 500000 is still in
    // force then. It holds the points until 500000 + 7000000 = 7500000, exclusive.
    for (const int64_t us : {893000, 4000000, 7499999}) {
        at(us);
        EXPECT_EQ(live_count(), 22) << "at " << us;
    }
    at(7500000);
    EXPECT_EQ(live_count(), 0);
    // The fault affects the table and not the sweep: the result is complete and valid.
    Msg r = result_request();
    ASSERT_EQ(exchange(r), 0);
    EXPECT_EQ(r.b[8], 0);
    EXPECT_EQ(r.get16(10), 22);
    // A sweep that ends before the next window opens is not held.
    t = trigger_request(default_plan());
    ASSERT_EQ(exchange(t), 0);
    at(7500000 + 893000);
    EXPECT_EQ(live_count(), 0);
    // Without an end the table never comes back.
    at(19500000);
    t = trigger_request(default_plan());
    ASSERT_EQ(exchange(t), 0);
    // This sweep would end at 19500000 + 893000 = 20393000, after the second window opened at 20
    // s. That window has no end, so 22 is still there 40 s later.
    for (const int64_t us : {20393000, 60000000}) {
        at(us);
        EXPECT_EQ(live_count(), 22) << "at " << us;
    }
}

TEST_F(EmuBaseband, ResultFaultsChangeCountCodeAndLevels) {
    start("baseband jitter 0\nbaseband latency 0\nfield noise -90 0\n"
          "at 0 baseband result count 21 times 1\n"
          "at 0 baseband result code 1 times 1\n"
          "at 0 baseband result level 3 21 times 1\n"
          "at 0 baseband result level 21 -151 times 1\n");
    Msg t = trigger_request(default_plan());
    ASSERT_EQ(exchange(t), 0);
    at(893000);
    Msg r = result_request();
    ASSERT_EQ(exchange(r), 0);
    // All four faults shape this one reply. 21 and -151 each lie one step outside the -150..20
    // that the field reports, so they are values that a plain sweep cannot produce.
    EXPECT_EQ(r.b[8], 1);
    EXPECT_EQ(r.get16(10), 21);
    EXPECT_EQ(r.get32(12 + 4 * 3), 21);
    // With the count lowered to 21 this slot lies past the last counted level, yet it is still
    // filled in. The count fault changes the count field and leaves the levels alone.
    EXPECT_EQ(r.get32(12 + 4 * 21), -151);
    EXPECT_EQ(r.get32(12 + 4 * 2), -90);
    // Each fault was for one result only.
    r = result_request();
    // The second query reads the same sweep again, so the faults altered the reply and not the
    // stored levels.
    ASSERT_EQ(exchange(r), 0);
    EXPECT_EQ(r.b[8], 0);
    EXPECT_EQ(r.get16(10), 22);
    EXPECT_EQ(r.get32(12 + 4 * 3), -90);
    EXPECT_EQ(after_fd(last_log_line()),
              "RESULT -> 0 result 0 n 22 levels -90 -90 -90 -90 -90 -90 -90 -90 -90 -90 -90 -90 "
              "-90 -90 -90 -90 -90 -90 -90 -90 -90 -90");
}

// ---- the RF field ----------------------------------------------------------------------------

emu::RfFieldSetup field_from(const std::string &text) {
    emu::Scenario s = emu::scenario_default();
    char err[160] = "";
    // EXPECT because the function returns a value. After a parse error the caller still gets a
    // field, and its own checks go on with that.
    EXPECT_EQ(emu::scenario_parse(text.c_str(), s, err, sizeof err), 0) << err;
    return s.field;
}

TEST(EmuRfField, NoiseFloorJittersWithinItsSpreadAndRepeatsForTheSameSeed) {
    const emu::RfFieldSetup a = field_from("field noise -95 3\nfield seed 11\n");
    const emu::RfFieldSetup b = field_from("field noise -95 3\nfield seed 12\n");
    int differs = 0;
    int low = 0;
    int high = 0;
    for (uint32_t sweep = 1; sweep <= 50; ++sweep) {
        for (int32_t p = 0; p < 22; ++p) {
            const uint32_t khz = 5640000 + 20000 * p;
            // Points are spaced 39 ms apart, the time a sweep spends on each with the default
            // timing.
            const int64_t at_us = int64_t{39000} * p;
            const int32_t l = emu::rf_level_dbm(a, khz, at_us, sweep, p);
            EXPECT_GE(l, -98);
            EXPECT_LE(l, -92);
            // Asking again with the same arguments must give the same level, so a level cannot
            // depend on how many were asked for before.
            EXPECT_EQ(l, emu::rf_level_dbm(a, khz, at_us, sweep, p));
            // Each comparison adds 0 or 1. Of the 1100 samples more than 500 must differ between
            // the seeds; chance matches are expected, so not all of them can.
            differs += l != emu::rf_level_dbm(b, khz, at_us, sweep, p);
            low += l == -98;
            high += l == -92;
        }
    }
    EXPECT_GT(differs, 500);
    EXPECT_GT(low, 0);
    // Both ends of the spread must occur; a generator that stopped one short of -98 or -92 would
    // pass the bounds above.
    EXPECT_GT(high, 0);
}

TEST(EmuRfField, TransmittersShowAtTheirFrequencyAndSchedule) {
    const emu::RfFieldSetup f = field_from("field noise -100 0\n"
                                           "field tx analog 5800 -20 20\n"
                                           "field tx digital 5700 -40 40 from 2s until 4s\n"
                                           "field tx analog 6000 -30 20 cycle 1s 3s\n");
    // Start times are inclusive and end times exclusive, as the neighbouring values around 2 s and
    // 4 s show. The analog edge is 10 MHz from the centre, half of its 20 MHz, and reads about -20
    // - 12 = -32. The cycle lasts 1 + 3 = 4 s, so 4200000 falls 0.2 s into the next on phase.
    const struct {
        uint32_t khz;
        int64_t at_us;
        int32_t lo;
        int32_t hi;
    } cases[] = {
        {5800000, 0, -20, -20},         // analog carrier at its centre
        {5810000, 0, -33, -31},         // 12 dB down at the edge of its 20 MHz
        {5900000, 0, -100, -100},       // far away: noise
        {5700000, 1999999, -100, -100}, // digital link not yet on
        {5700000, 2000000, -41, -39},   // flat top of the digital link
        {5715000, 3000000, -41, -39},   {5700000, 4000000, -100, -100}, // off again
        {6000000, 500000, -30, -30},    // cycled carrier: on for 1 s ...
        {6000000, 1500000, -100, -100}, // ... off for 3 s ...
        {6000000, 4200000, -30, -30},   // ... and on again
    };
    for (const auto &c : cases) {
        const int32_t l = emu::rf_level_dbm(f, c.khz, c.at_us, 1, 0);
        EXPECT_GE(l, c.lo) << c.khz << " at " << c.at_us;
        EXPECT_LE(l, c.hi) << c.khz << " at " << c.at_us;
    }
}

TEST(EmuRfField, BurstyInterfererIsOnForAboutItsDuty) {
    const emu::RfFieldSetup f =
        field_from("field noise -100 0\nfield tx wifi 5745 -50 20 duty 30\n");
    int on = 0;
    // Time and frequency stay fixed and only the sweep number changes, so the burst has to be
    // decided anew for each sweep. -90 lies well between the noise at -100 and the carrier at -50.
    for (uint32_t sweep = 1; sweep <= 1000; ++sweep)
        on += emu::rf_level_dbm(f, 5745000, 0, sweep, 5) > -90;
    // 300 of 1000 are expected at a duty of 30. The margin of 50 is more than three standard
    // deviations of about 14.5, and the seed is fixed, so the outcome does not change from run to
    // run.
    EXPECT_GT(on, 250);
    EXPECT_LT(on, 350);
}

TEST(EmuRfField, LevelsStayInsideWhatTheBasebandReports) {
    const emu::RfFieldSetup f = field_from("field noise -150 30\n"
                                           "field tx analog 5800 20 20\n"
                                           "field tx digital 5800 20 40\n"
                                           "field tx wifi 5800 20 40 duty 100\n");
    for (uint32_t sweep = 1; sweep <= 20; ++sweep)
        for (uint32_t khz = 5600000; khz <= 6000000; khz += 5000) {
            // The noise alone would reach down to -180, and three transmitters at the highest
            // level share one centre, so both limits are put under pressure.
            const int32_t l = emu::rf_level_dbm(f, khz, 0, sweep, 0);
            EXPECT_GE(l, -150);
            EXPECT_LE(l, 20);
        }
    // At the shared centre the level sits exactly on the upper limit; the bounds above would also
    // accept a field that came out too low.
    EXPECT_EQ(emu::rf_level_dbm(f, 5800000, 0, 1, 0), 20);
}

// ---- scenario directives -------------------------------------------------------------------

TEST(EmuBasebandScenario, ReadsKnobsFaultsAndField) {
    emu::Scenario s = emu::scenario_default();
    char err[160] = "";
    const char *text = "baseband sweep 40ms 25ms\n"
                       "baseband jitter 2ms\n"
                       "baseband start_delay 7ms\n"
                       "baseband latency 2ms\n"
                       "baseband idle_count 22\n"
                       "field noise -97 4\n"
                       "field seed 42\n"
                       "field tx wifi 5745 -55 20 from 1s until 9s cycle 100ms 300ms duty 20\n"
                       "at 3s baseband link 2 17 for 500ms\n"
                       "at 4s baseband fail poll ETIMEDOUT times 2\n"
                       "at 5s baseband result level 4 -151\n";
    ASSERT_EQ(emu::scenario_parse(text, s, err, sizeof err), 0) << err;
    // Times are held in microseconds whatever unit the text uses, and the MHz of the field
    // directives become kHz.
    EXPECT_EQ(s.baseband.per_point_us, 40000);
    EXPECT_EQ(s.baseband.extra_us, 25000);
    EXPECT_EQ(s.baseband.jitter_us, 2000);
    EXPECT_EQ(s.baseband.start_delay_us, 7000);
    EXPECT_EQ(s.baseband.latency_us, 2000);
    EXPECT_EQ(s.baseband.idle_count, 22);
    EXPECT_EQ(s.field.noise_dbm, -97);
    EXPECT_EQ(s.field.noise_jitter_db, 4);
    EXPECT_EQ(s.field.seed, 42u);
    ASSERT_EQ(s.field.tx_count, 1);
    const emu::Transmitter &tx = s.field.tx[0];
    EXPECT_EQ(tx.kind, emu::TxKind::wifi);
    EXPECT_EQ(tx.freq_khz, 5745000u);
    EXPECT_EQ(tx.level_dbm, -55);
    EXPECT_EQ(tx.bandwidth_khz, 20000u);
    EXPECT_EQ(tx.from_us, 1000000);
    EXPECT_EQ(tx.until_us, 9000000);
    // "cycle 100ms 300ms" gives the on time first, then the off time.
    EXPECT_EQ(tx.on_us, 100000);
    EXPECT_EQ(tx.off_us, 300000);
    EXPECT_EQ(tx.duty_pct, 20);
    ASSERT_EQ(s.baseband.fault_count, 3);
    const emu::BbFault &link = s.baseband.faults[0];
    EXPECT_EQ(link.kind, emu::BbFaultKind::link);
    EXPECT_EQ(link.from_us, 3000000);
    // "for 500ms" is stored as an absolute end, 3000000 + 500000, and not as a length.
    EXPECT_EQ(link.until_us, 3500000);
    // -1 means no limit on the number of matches. For until_us below it likewise means no end, so
    // "times 2" leaves the window open.
    EXPECT_EQ(link.times, -1);
    EXPECT_EQ(link.a, 2);
    EXPECT_EQ(link.b, 17);
    const emu::BbFault &poll = s.baseband.faults[1];
    EXPECT_EQ(poll.kind, emu::BbFaultKind::fail_poll);
    EXPECT_EQ(poll.a, ETIMEDOUT);
    EXPECT_EQ(poll.times, 2);
    EXPECT_EQ(poll.until_us, -1);
    const emu::BbFault &level = s.baseband.faults[2];
    EXPECT_EQ(level.kind, emu::BbFaultKind::result_level);
    EXPECT_EQ(level.a, 4);
    EXPECT_EQ(level.b, -151);
}

TEST(EmuBasebandScenario, RefusesMistakesWithTheirLine) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"baseband speed 3\n", "line 1: unknown baseband setting: speed"},
        {"baseband sweep 39ms\n", "line 1: expected two time values: sweep"},
        {"baseband idle_count -1\n", "line 1: expected a count 0..65535: idle_count"},
        {"field noise loud\n", "line 1: expected 'field noise DBM [JITTER_DB]'"},
        {"field tx laser 5800 -20 20\n",
         "line 1: expected 'field tx analog|digital|wifi MHZ DBM BANDWIDTH_MHZ'"},
        {"field tx analog 5800 -20 20 from\n", "line 1: missing value: from"},
        {"field tx analog 5800 -20 20 colour red\n", "line 1: unknown transmitter setting: colour"},
        {"at 1s baseband explode\n", "line 1: unknown baseband fault: explode"},
        {"at 1s baseband fail status ENOPE\n", "line 1: bad baseband fault arguments: fail"},
        {"at 1s baseband link 2\n", "line 1: bad baseband fault arguments: link"},
        {"at 1s baseband stuck times 2\n", "line 1: expected 'for T' or 'times K': times"},
        {"at 1s baseband no_start for\n", "line 1: missing value: for"},
        {"field seed -3\n", "line 1: expected 'field seed N'"},
        {"at 1s baseband slow nothing 3ms\n", "line 1: bad baseband fault arguments: slow"},
        {"at 1s baseband slow result soon\n", "line 1: bad baseband fault arguments: slow"},
    };
    // Each text gets a fresh scenario and a cleared message, so an error left by one case cannot
    // satisfy the next.
    for (const auto &c : cases) {
        emu::Scenario s = emu::scenario_default();
        char err[160] = "";
        EXPECT_EQ(emu::scenario_parse(c.text, s, err, sizeof err), -1) << c.text;
        // The wording is compared in full, including the word after the last colon, which names
        // the setting or fault at issue. Changing a message in the parser means changing it here
        // too.
        EXPECT_STREQ(err, c.error) << c.text;
    }
}

} // namespace
