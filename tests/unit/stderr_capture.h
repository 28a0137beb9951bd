// Test helper: collects everything written to file descriptor 2 while it lives.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

class StderrCapture {
  public:
    StderrCapture() {
        // Text still buffered in stderr belongs to the old target, so it must go out before
        // descriptor 2 is redirected.
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() {
        dup2(saved_, 2);
        close(saved_);
        fclose(file_);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    std::string text() const {
        std::string out;
        char buf[65536];
        ssize_t n;
        off_t at = 0;
        // Reads at its own offset: descriptor 2 shares file_'s position, and moving that would
        // misplace whatever is written next.
        while ((n = pread(fileno(file_), buf, sizeof buf, at)) > 0) {
            out.append(buf, static_cast<size_t>(n));
            at += n;
        }
        return out;
    }

  private:
    FILE *file_;
    int saved_;
};
