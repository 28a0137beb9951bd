/*
 * Checks what say and say_perror put on descriptor 2, and that errno survives the call. Text is
 * compared through a StderrCapture, while StderrDatagrams puts a socket in the place of descriptor
 * 2 to show how a run of lines was split into writes. Either one has to be in place before the
 * call under test and read before it goes out of scope. The long-line cases push a
 * 200000-character string through varied formats and compare the result with text spelled out in
 * the table.
 */
#include "app/say.h"

#include "stderr_capture.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(Say, ShortLineComesOutExactlyAndKeepsErrno) {
    StderrCapture cap;
    errno = EAGAIN;
    say("radio: %d points, expected sweep ~%d ms\n", 22, 888);
    // Compared before cap.text(), so that nothing done while reading the capture can change errno
    // first.
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(cap.text(), "radio: 22 points, expected sweep ~888 ms\n");
}

// Standard error as a datagram socket: every write(2) arrives as one datagram, so the writes
// a line took can be counted.
class StderrDatagrams {
  public:
    StderrDatagrams() {
        ok_ = socketpair(AF_UNIX, SOCK_DGRAM, 0, pair_) == 0;
        // Descriptor 2 is duplicated before dup2 replaces it; in the other order the old one would
        // be lost and could not be restored.
        saved_ = dup(2);
        if (ok_) dup2(pair_[1], 2);
    }
    ~StderrDatagrams() {
        // Putting the saved descriptor back also drops the socket's duplicate at 2, so closing the
        // pair below releases both ends.
        dup2(saved_, 2);
        close(saved_);
        if (ok_) {
            close(pair_[0]);
            close(pair_[1]);
        }
    }
    StderrDatagrams(const StderrDatagrams &) = delete;
    StderrDatagrams &operator=(const StderrDatagrams &) = delete;

    bool ok() const { return ok_; }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        char buf[4096];
        ssize_t n;
        // MSG_DONTWAIT makes recv return -1 once the queue is empty; a blocking call would hang,
        // since the writing end is still open. A datagram over 4096 bytes would be cut, but the
        // longest line here has 511.
        while ((n = recv(pair_[0], buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.emplace_back(buf, static_cast<size_t>(n));
        return out;
    }

  private:
    int pair_[2] = {-1, -1};
    int saved_ = -1;
    bool ok_ = false;
};

// Lines of the two threads must never interleave: each line that fits the buffer (511 bytes
// and the NUL) goes out in one write.
TEST(Say, EachLineThatFitsIsOneWrite) {
    StderrDatagrams d;
    ASSERT_TRUE(d.ok());
    const std::string longest(510, 'w'); // with its newline, 511 bytes
    say("stats: sweeps %u\n", 7u);
    say("%s\n", longest.c_str());
    say("radio: %s\n", "timeout");
    const std::vector<std::string> writes = d.take();
    EXPECT_EQ(writes,
              (std::vector<std::string>{"stats: sweeps 7\n", longest + "\n", "radio: timeout\n"}));
}

// Lines longer than the internal buffer take another road; every conversion must still come
// out as printf would produce it, and the long string whole.
TEST(Say, LongLineComesOutWhole) {
    const std::string big(200000, 'q');
    struct Case {
        const char *name;
        std::string expected;
        void (*emit)(const std::string &);
    };
    const Case cases[] = {
        {"the bad-list line", "args: bad list \"" + big + "\" - using the default\n",
         [](const std::string &s) {
             say("args: bad list \"%s\" - using the default\n", s.c_str());
         }},
        {"string at the end", "x=-7 " + big + "\n",
         [](const std::string &s) { say("x=%d %s\n", -7, s.c_str()); }},
        {"assorted conversions",
         big + "|-7|   42|ab  |ff|3.14|z|%|123456789|-9000000000|0x1f|end\n",
         [](const std::string &s) {
             say("%s|%d|%5u|%-4s|%x|%.2f|%c|%%|%ld|%lld|%#x|%s\n", s.c_str(), -7, 42u, "ab", 255u,
                 3.14159, 'z', 123456789L, -9000000000LL, 31u, "end");
         }},
        {"star width and precision", "    12|abc|x    |-5   |" + big + "\n",
         [](const std::string &s) {
             // A star takes its number from the arguments: 6 pads 12 to "    12", 3 cuts "abcdef"
             // to "abc", and the negative width -5 means left-aligned in 5, giving "-5   ".
             say("%*d|%.*s|%-*s|%*d|%s\n", 6, 12, 3, "abcdef", 5, "x", -5, -5, s.c_str());
         }},
        {"padded long string", "[" + big + "]   \n",
         [](const std::string &s) { say("[%s]%3s\n", s.c_str(), ""); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture cap;
        c.emit(big);
        EXPECT_EQ(cap.text(), c.expected);
    }
}

TEST(Say, PerrorForm) {
    struct Case {
        const char *prefix;
        int err;
        const char *expected;
    };
    // An empty or null prefix drops the colon and space too, leaving the error text alone.
    const Case cases[] = {
        {"fb0", ENOENT, "fb0: No such file or directory\n"},
        {"ioctl fb0", EINVAL, "ioctl fb0: Invalid argument\n"},
        {"", EACCES, "Permission denied\n"},
        {nullptr, EBUSY, "Device or resource busy\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        StderrCapture cap;
        // Set after the capture is built, as its setup could change errno.
        errno = c.err;
        say_perror(c.prefix);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(cap.text(), c.expected);
    }
}

} // namespace
