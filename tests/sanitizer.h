// Whether this build's sanitizer owns malloc: the emulator's allocation counting then stands
// aside (it logs `alloc unavailable`), and checks of the counts are skipped.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZER_OWNS_MALLOC = true;
#else
constexpr bool SANITIZER_OWNS_MALLOC = false;
#endif
