// Which sanitizer this build runs under, for both compilers: GCC defines
// __SANITIZE_THREAD__ / __SANITIZE_ADDRESS__, clang (before 18 for threads)
// answers only __has_feature. VEMO_TSAN and VEMO_ASAN are defined to 1
// under ThreadSanitizer and AddressSanitizer respectively.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VEMO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEMO_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VEMO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEMO_ASAN 1
#endif
#endif
