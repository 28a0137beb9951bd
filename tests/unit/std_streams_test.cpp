#include "app/std_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs std_streams_ensure in a child with the descriptors in `closed` shut, and reports, as
// the child's exit status, a bit for each of 0..2 that is not /dev/null afterwards although it
// was closed, or that changed although it was open; 8 when the call itself failed.
int child_status(const bool closed[3]) {
    const pid_t pid = fork();
    if (pid == 0) {
        struct stat was[3]{};
        for (int fd = 0; fd < 3; ++fd) fstat(fd, &was[fd]);
        for (int fd = 0; fd < 3; ++fd)
            if (closed[fd]) close(fd);
        if (std_streams_ensure() != 0) _exit(8);
        struct stat null {};
        stat("/dev/null", &null);
        int bad = 0;
        for (int fd = 0; fd < 3; ++fd) {
            struct stat now {};
            if (fstat(fd, &now) != 0) {
                bad |= 1 << fd;
                continue;
            }
            const struct stat &want = closed[fd] ? null : was[fd];
            if (now.st_ino != want.st_ino || now.st_dev != want.st_dev) bad |= 1 << fd;
        }
        _exit(bad);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StdStreams, ClosedOnesGoOnDevNullOpenOnesStay) {
    const bool cases[][3] = {{true, true, true},   {false, false, true}, {true, false, true},
                             {false, true, false}, {true, false, false}, {false, false, false}};
    for (const auto &closed : cases) {
        SCOPED_TRACE(testing::Message() << "closed: " << closed[0] << closed[1] << closed[2]);
        EXPECT_EQ(child_status(closed), 0);
    }
}

} // namespace
