#include "app/say.h"

#include "stderr_capture.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Say, ShortLineComesOutExactlyAndKeepsErrno) {
    StderrCapture cap;
    errno = EAGAIN;
    say("radio: %d points, expected sweep ~%d ms\n", 22, 888);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(cap.text(), "radio: 22 points, expected sweep ~888 ms\n");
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
    const Case cases[] = {
        {"fb0", ENOENT, "fb0: No such file or directory\n"},
        {"ioctl fb0", EINVAL, "ioctl fb0: Invalid argument\n"},
        {"", EACCES, "Permission denied\n"},
        {nullptr, EBUSY, "Device or resource busy\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        StderrCapture cap;
        errno = c.err;
        say_perror(c.prefix);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(cap.text(), c.expected);
    }
}

} // namespace
