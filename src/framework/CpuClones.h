// TARVOLIN_AVX2_CLONES marks a function built twice, for the baseline and for AVX2; the loader
// picks the build the processor runs. It is left out under ThreadSanitizer: the loader runs the
// choosing function before the sanitizer's runtime is up, and its instrumented code crashes
// there, so the program would not start.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVOLIN_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TARVOLIN_THREAD_SANITIZER 1
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(TARVOLIN_THREAD_SANITIZER)
#define TARVOLIN_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TARVOLIN_AVX2_CLONES
#endif
