// A small multi-threaded program that exercises the emulator's clock and scheduler the way a
// product thread could: sleeps, a contended mutex, a condition wait, a join and a scenario
// signal. It prints one line per step with the monotonic time since its start, in µs.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fb.h>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

long long start_us;
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
int g_ready = 0;

long long mono_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void say(const char *what, long long value = -1) {
    char line[128];
    const int n = value < 0
                      ? std::snprintf(line, sizeof line, "%s t=%lld\n", what, mono_us() - start_us)
                      : std::snprintf(line, sizeof line, "%s %lld t=%lld\n", what, value,
                                      mono_us() - start_us);
    if (write(2, line, static_cast<size_t>(n)) < 0) _exit(3);
}

void *sleeper(void *) {
    for (int i = 0; i < 3; ++i) {
        usleep(30000);
        say("worker tick");
    }
    return nullptr;
}

void *locker(void *) {
    pthread_mutex_lock(&g_lock);
    say("worker locked");
    pthread_mutex_unlock(&g_lock);
    return nullptr;
}

void *waiter(void *) {
    pthread_mutex_lock(&g_lock);
    while (!g_ready) pthread_cond_wait(&g_cond, &g_lock);
    pthread_mutex_unlock(&g_lock);
    say("worker woke");
    return nullptr;
}

void put(const char *text) {
    if (write(2, text, std::strlen(text)) < 0) _exit(3);
}

void *writer(void *) {
    put("w1\n");
    put("w2\n");
    return nullptr;
}

void on_signal(int sig) {
    const char msg[] = "handler\n";
    if (write(2, msg, sizeof msg - 1) < 0) _exit(3);
    (void)sig;
}

// Keeps the compiler from pairing an allocation with its release and dropping both.
void keep(void *p) {
    asm volatile("" : : "g"(p) : "memory");
}

struct alignas(64) Wide {
    char bytes[64];
};

// One allocation and its release before the first frame, a pan, then 11 allocation calls (each form
// once, and strdup, whose malloc is the C library's) and 10 releases.
int alloc_calls() {
    void *early = std::malloc(16);
    keep(early);
    std::free(early);
    const int fd = open("/dev/fb0", O_RDWR);
    fb_var_screeninfo var{};
    if (fd < 0 || ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) return 4;
    var.yoffset = var.yres;
    if (ioctl(fd, FBIOPAN_DISPLAY, &var) != 0) return 5;

    void *p = std::malloc(100);
    keep(p);
    void *q = std::calloc(4, 8);
    keep(q);
    p = std::realloc(p, 1000);
    keep(p);
    std::free(p);
    std::free(q);
    if (posix_memalign(&p, 64, 256) != 0) return 6;
    keep(p);
    std::free(p);
    p = aligned_alloc(64, 128);
    keep(p);
    std::free(p);
    p = memalign(32, 64);
    keep(p);
    std::free(p);
    int *one = new int(5);
    keep(one);
    delete one;
    int *many = new int[8];
    keep(many);
    delete[] many;
    Wide *wide = new Wide;
    keep(wide);
    delete wide;
    int *maybe = new (std::nothrow) int;
    keep(maybe);
    delete maybe;
    char *copy = strdup("copy");
    keep(copy);
    std::free(copy);
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    start_us = mono_us();
    const char *mode = argc > 1 ? argv[1] : "";
    pthread_t t{};
    if (std::strcmp(mode, "sleep") == 0) {
        pthread_create(&t, nullptr, sleeper, nullptr);
        for (int i = 0; i < 4; ++i) {
            usleep(20000);
            say("main tick");
        }
        pthread_join(t, nullptr);
        say("joined");
    } else if (std::strcmp(mode, "mutex") == 0) {
        // The lock is held across a sleep, so the worker must wait for it in virtual time.
        pthread_mutex_lock(&g_lock);
        pthread_create(&t, nullptr, locker, nullptr);
        usleep(50000);
        say("main unlocks");
        pthread_mutex_unlock(&g_lock);
        pthread_join(t, nullptr);
        say("joined");
    } else if (std::strcmp(mode, "cond") == 0) {
        pthread_create(&t, nullptr, waiter, nullptr);
        usleep(70000);
        pthread_mutex_lock(&g_lock);
        g_ready = 1;
        pthread_cond_signal(&g_cond);
        pthread_mutex_unlock(&g_lock);
        say("main signalled");
        pthread_join(t, nullptr);
        say("joined");
    } else if (std::strcmp(mode, "signal") == 0) {
        signal(SIGUSR1, on_signal);
        const int rc = usleep(3000000);
        say(rc == -1 && errno == EINTR ? "sleep interrupted" : "sleep completed");
        timespec req{2, 0};
        timespec rem{};
        nanosleep(&req, &rem);
        say("nanosleep left ms", rem.tv_sec * 1000 + rem.tv_nsec / 1000000);
    } else if (std::strcmp(mode, "deaf") == 0) {
        // Takes SIGTERM and goes on as if nothing had come.
        signal(SIGTERM, on_signal);
        for (int i = 0; i < 30; ++i) usleep(1000000);
        say("still here");
    } else if (std::strcmp(mode, "calls") == 0) {
        // Calls in a known order for signals at call points: main's first counted call was the
        // clock reading above, then come these three writes; the thread makes two writes.
        signal(SIGUSR1, on_signal);
        put("a\n");
        put("b\n");
        put("c\n");
        pthread_create(&t, nullptr, writer, nullptr);
        pthread_join(t, nullptr);
    } else if (std::strcmp(mode, "paths") == 0) {
        // Each emulated path through a different open variant, then an ordinary file.
        struct {
            const char *path;
            int how;
        } const opens[] = {{"/dev/fb0", 0},
                           {"/dev/baseband", 1},
                           {"/dev/remote_i2c", 2},
                           {"/dev/mem", 0},
                           {"/sys/class/pwm/pwmchip0/export", 1},
                           {"/dev/null", 0}};
        for (const auto &o : opens) {
            errno = 0;
            const int fd = o.how == 0   ? open(o.path, O_RDWR)
                           : o.how == 1 ? openat(AT_FDCWD, o.path, O_WRONLY)
                                        : open(o.path, O_RDWR | O_CREAT, 0600);
            char line[160];
            const int n = std::snprintf(line, sizeof line, "%s %s\n", o.path,
                                        fd >= 0 ? "opened" : strerrorname_np(errno));
            if (write(2, line, static_cast<size_t>(n)) < 0) return 3;
            if (fd >= 0) close(fd);
        }
    } else if (std::strcmp(mode, "alloc") == 0) {
        return alloc_calls();
    } else {
        say("unknown mode");
        return 1;
    }
    return 0;
}
