// TARVOLIN_AVX2_CLONES before a function has GCC compile it twice on x86-64, for the baseline and
// for AVX2, and the loader pick the one the processor runs. Elsewhere the function is compiled
// once for the target. Not under ThreadSanitizer: its runtime is not yet set up when the loader
// calls the clones' resolvers, and every program would crash at start.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__)
#define TARVOLIN_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TARVOLIN_AVX2_CLONES
#endif
