// Lazy lookup of the C library's own functions behind the emulator's wrappers, and the
// guard that keeps the emulator's own calls from being emulated. Preload library only.
#pragma once

#include <atomic>
#include <cstddef>
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace emu {

// Set while the emulator itself is working on a thread: wrappers then pass straight through.
extern __attribute__((tls_model("initial-exec"))) thread_local int tls_in_emu;

struct InEmu {
    InEmu() { ++tls_in_emu; }
    ~InEmu() { --tls_in_emu; }
    InEmu(const InEmu &) = delete;
    InEmu &operator=(const InEmu &) = delete;
};

// Resolves `name` in the libraries after this one, once; dlsym itself never calls back here.
inline void *real_symbol(std::atomic<void *> &slot, const char *name,
                         const char *version = nullptr) {
    void *fn = slot.load(std::memory_order_acquire);
    if (!fn) {
        fn = version ? dlvsym(RTLD_NEXT, name, version) : nullptr;
        if (!fn) fn = dlsym(RTLD_NEXT, name);
        slot.store(fn, std::memory_order_release);
    }
    return fn;
}

#define EMU_REAL(name)                                                                             \
    (reinterpret_cast<decltype(&::name)>(::emu::real_symbol(                                       \
        []() -> std::atomic<void *> & {                                                            \
            static std::atomic<void *> slot{nullptr};                                              \
            return slot;                                                                           \
        }(),                                                                                       \
        #name)))

#define EXPORT extern "C" __attribute__((visibility("default")))

// mmap as a raw system call (32-bit ARM has only mmap2); MAP_FAILED when refused.
inline void *raw_mmap(size_t len, int prot, int flags, long fd) {
#if defined(SYS_mmap2)
    const long r = syscall(SYS_mmap2, nullptr, len, prot, flags, fd, 0L);
#else
    const long r = syscall(SYS_mmap, nullptr, len, prot, flags, fd, 0L);
#endif
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the system call returns the address
    return r == -1 ? MAP_FAILED : reinterpret_cast<void *>(r);
}

} // namespace emu
