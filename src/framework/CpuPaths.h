// Which build of the vector paths runs: the AVX2 one or the plain one.
//
// The text layer (CRTC::DrawText), the colour graphics renderer (Screen::RenderColor) and the
// rate converter's filter (SamplingRateConverter::FilterRun) each have an AVX2 build next to
// their plain one; both give the same bytes. UseAVX2 alone decides which runs: the AVX2 build
// where the processor has it, unless the environment holds TARVOLIN_PLAIN_PATHS (set to
// anything but "" or "0"), which forces the plain builds everywhere. The tests run once more with
// it set, so the plain paths are checked on a machine with AVX2 too.
//
// TARVOLIN_AVX2 marks the AVX2 build of a function; it exists only where
// TARVOLIN_HAVE_AVX2_BUILD is 1 (x86-64 with a GNU-compatible compiler). Such a function calls
// an always-inlined body that the plain build calls too, so there is one copy of the code.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define TARVOLIN_HAVE_AVX2_BUILD 1
#define TARVOLIN_AVX2 __attribute__((target("avx2")))
#else
#define TARVOLIN_HAVE_AVX2_BUILD 0
#define TARVOLIN_AVX2
#endif

namespace cpu {

// True when the AVX2 builds run. Read from the processor and the environment on first use.
bool UseAVX2();

// Whether the processor runs AVX2 code at all (false where there is no AVX2 build).
bool ProcessorHasAVX2();

}  // namespace cpu
