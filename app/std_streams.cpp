#include "app/std_streams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int std_streams_ensure() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open by now, so the new descriptor is fd itself.
        const int got = open("/dev/null", O_RDWR);
        if (got < 0) return -1;
        if (got != fd) {
            const int moved = dup2(got, fd);
            close(got);
            if (moved != fd) return -1;
        }
    }
    return 0;
}
