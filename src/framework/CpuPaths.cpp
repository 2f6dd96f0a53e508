#include "framework/CpuPaths.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace cpu {

namespace {

// -1 until first asked; then 0 or 1. Two threads asking at once both store the same answer.
std::atomic<int> chosen{-1};

bool PlainForced() {
  const char* value = std::getenv("TARVOLIN_PLAIN_PATHS");
  return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace

bool ProcessorHasAVX2() {
#if TARVOLIN_HAVE_AVX2_BUILD
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool UseAVX2() {
  int c = chosen.load(std::memory_order_relaxed);
  if (c < 0) {
    c = ProcessorHasAVX2() && !PlainForced();
    chosen.store(c, std::memory_order_relaxed);
  }
  return c != 0;
}

}  // namespace cpu
