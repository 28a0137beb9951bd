// Wrappers of the heap allocator: malloc and its family, and the replaceable operator new and
// delete, each counting the program's call (emu/meters.h) and handing it to the C library's
// own allocator under its internal names. dlsym is no way to find the real functions here: it
// may allocate itself. Calls made while the emulator is working (tls_in_emu) are not counted.
//
// operator new goes straight to the C library too, so a `new` counts once, not once more as
// the malloc inside it. A program that brings its own operator new (a static libstdc++) still
// has each of its allocations counted once, by the malloc it calls.
//
// Nothing here allocates, locks or touches errno beyond what the C library's allocator does.
//
// A sanitizer build leaves the allocator to the sanitizer (EMU_COUNT_ALLOCATIONS 0): its
// interceptors (strdup, for one) allocate from its own heap, and a release of such memory
// through these wrappers would hand it to the C library. Under TSan, whose runtime sits behind
// the preloaded emulator, the wrappers would otherwise come first. alloc_interpose_init then
// finds the program's malloc outside this library and tells the meters so.
#include "emu/meters.h"
#include "emu/real.h"

#include <bits/functexcept.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <malloc.h>
#include <new>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);
void __libc_free(void *p);
void *__libc_memalign(size_t alignment, size_t size);
void *__libc_valloc(size_t size);
void *__libc_pvalloc(size_t size);
}

namespace emu {

#if EMU_COUNT_ALLOCATIONS
namespace {

void counted_alloc() {
    if (!tls_in_emu) meters_count_alloc();
}

void counted_free() {
    if (!tls_in_emu) meters_count_free();
}

bool power_of_two(size_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// operator new's loop: ask the new-handler for room until it gives up by throwing (or there
// is none, and bad_alloc is thrown here).
void *new_alloc(size_t size, size_t alignment, bool nothrow) {
    counted_alloc();
    if (size == 0) size = 1;
    for (;;) {
        void *p = alignment == 0 ? __libc_malloc(size) : __libc_memalign(alignment, size);
        if (p) return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) {
            if (nothrow) return nullptr;
            std::__throw_bad_alloc();
        }
        if (!nothrow) {
            handler();
            continue;
        }
        try {
            handler();
        } catch (...) {
            return nullptr;
        }
    }
}

void delete_free(void *p) {
    counted_free();
    __libc_free(p);
}

} // namespace
#endif // EMU_COUNT_ALLOCATIONS

// The program reaches these wrappers when they are built and no other allocator comes first:
// the malloc the program finds must lie in this library. The lookups may allocate: they run
// inside the emulator's guard.
void alloc_interpose_init() {
    InEmu guard;
    Dl_info found{};
    Dl_info self{};
    const bool live = dladdr(dlsym(RTLD_DEFAULT, "malloc"), &found) != 0 &&
                      dladdr(reinterpret_cast<void *>(&alloc_interpose_init), &self) != 0 &&
                      found.dli_fbase == self.dli_fbase;
    meters_set_alloc_live(live);
}

} // namespace emu

#if EMU_COUNT_ALLOCATIONS

using namespace emu;

EXPORT void *malloc(size_t size) {
    counted_alloc();
    return __libc_malloc(size);
}

EXPORT void *calloc(size_t n, size_t size) {
    counted_alloc();
    return __libc_calloc(n, size);
}

EXPORT void *realloc(void *p, size_t size) {
    counted_alloc();
    return __libc_realloc(p, size);
}

EXPORT void *reallocarray(void *p, size_t n, size_t size) {
    counted_alloc();
    size_t bytes = 0;
    if (__builtin_mul_overflow(n, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, bytes);
}

EXPORT void free(void *p) {
    counted_free();
    __libc_free(p);
}

EXPORT void *memalign(size_t alignment, size_t size) {
    counted_alloc();
    return __libc_memalign(alignment, size);
}

// As the C library has it: another name for memalign.
EXPORT void *aligned_alloc(size_t alignment, size_t size) {
    counted_alloc();
    return __libc_memalign(alignment, size);
}

EXPORT int posix_memalign(void **out, size_t alignment, size_t size) {
    counted_alloc();
    if (!power_of_two(alignment) || alignment % sizeof(void *) != 0) return EINVAL;
    const int saved = errno;
    void *p = __libc_memalign(alignment, size);
    if (!p) {
        errno = saved;
        return ENOMEM;
    }
    *out = p;
    return 0;
}

EXPORT void *valloc(size_t size) {
    counted_alloc();
    return __libc_valloc(size);
}

EXPORT void *pvalloc(size_t size) {
    counted_alloc();
    return __libc_pvalloc(size);
}

#define EXPORT_CXX __attribute__((visibility("default")))

EXPORT_CXX void *operator new(size_t size) {
    return new_alloc(size, 0, false);
}
EXPORT_CXX void *operator new[](size_t size) {
    return new_alloc(size, 0, false);
}
EXPORT_CXX void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return new_alloc(size, 0, true);
}
EXPORT_CXX void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return new_alloc(size, 0, true);
}
EXPORT_CXX void *operator new(size_t size, std::align_val_t a) {
    return new_alloc(size, static_cast<size_t>(a), false);
}
EXPORT_CXX void *operator new[](size_t size, std::align_val_t a) {
    return new_alloc(size, static_cast<size_t>(a), false);
}
EXPORT_CXX void *operator new(size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return new_alloc(size, static_cast<size_t>(a), true);
}
EXPORT_CXX void *operator new[](size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return new_alloc(size, static_cast<size_t>(a), true);
}

EXPORT_CXX void operator delete(void *p) noexcept {
    delete_free(p);
}
EXPORT_CXX void operator delete[](void *p) noexcept {
    delete_free(p);
}
EXPORT_CXX void operator delete(void *p, size_t) noexcept {
    delete_free(p);
}
EXPORT_CXX void operator delete[](void *p, size_t) noexcept {
    delete_free(p);
}
EXPORT_CXX void operator delete(void *p, std::align_val_t) noexcept {
    delete_free(p);
}
EXPORT_CXX void operator delete[](void *p, std::align_val_t) noexcept {
    delete_free(p);
}
EXPORT_CXX void operator delete(void *p, size_t, std::align_val_t) noexcept {
    delete_free(p);
}
EXPORT_CXX void operator delete[](void *p, size_t, std::align_val_t) noexcept {
    delete_free(p);
}
EXPORT_CXX void operator delete(void *p, const std::nothrow_t &) noexcept {
    delete_free(p);
}
EXPORT_CXX void operator delete[](void *p, const std::nothrow_t &) noexcept {
    delete_free(p);
}
EXPORT_CXX void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept {
    delete_free(p);
}
EXPORT_CXX void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept {
    delete_free(p);
}

#endif // EMU_COUNT_ALLOCATIONS
