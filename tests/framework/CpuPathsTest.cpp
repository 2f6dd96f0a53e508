// The one choice between the AVX2 and the plain builds of the vector paths. The choice is made
// once per process, so each case makes it afresh in a child process with its own environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/CpuPaths.h"

namespace {

struct EnvironmentCase {
  const char* value;  // TARVOLIN_PLAIN_PATHS, nullptr for unset
  bool plain;         // the plain builds run even where the processor has AVX2
};

const EnvironmentCase kCases[] = {
    {nullptr, false},  // the processor decides
    {"", false},       // set but empty: as unset
    {"0", false},      // switched off
    {"1", true},
    {"yes", true},     // any other value forces the plain builds
};

TEST(CpuPaths, TheEnvironmentForcesThePlainBuilds) {
  const bool avx2 = cpu::ProcessorHasAVX2();
  for (const EnvironmentCase& c : kCases) {
    const int expected = (avx2 && !c.plain) ? 1 : 0;
    EXPECT_EXIT(
        {
          if (c.value) {
            setenv("TARVOLIN_PLAIN_PATHS", c.value, 1);
          } else {
            unsetenv("TARVOLIN_PLAIN_PATHS");
          }
          std::exit(cpu::UseAVX2() ? 1 : 0);
        },
        testing::ExitedWithCode(expected), "")
        << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
