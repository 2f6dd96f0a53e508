/*
 * Reads the clock in each unit, sleeps 20 ms, and checks that no unit advanced by less than that.
 */
#include "platform/MonotonicTime.h"

#include <gtest/gtest.h>
#include <time.h>

namespace {

TEST(MonotonicTime, AdvancesAtLeastBySleptTimeInEveryUnit) {
  const int64_t ns0 = platform::MonotonicNanoseconds();
  const int64_t us0 = platform::MonotonicMicroseconds();
  const uint32_t ms0 = platform::MonotonicMilliseconds();
  const timespec nap = {0, 20 * 1000 * 1000};
  ::nanosleep(&nap, nullptr);
  EXPECT_GE(platform::MonotonicNanoseconds() - ns0, 20 * 1000 * 1000);
  EXPECT_GE(platform::MonotonicMicroseconds() - us0, 20 * 1000);
  // Unsigned subtraction cast back to 32 bits gives the right difference even if the millisecond
  // count wraps during the nap.
  EXPECT_GE(uint32_t(platform::MonotonicMilliseconds() - ms0), 20u);
  // The three units read one clock.
  EXPECT_NEAR(double(platform::MonotonicMicroseconds()), platform::MonotonicNanoseconds() / 1e3,
              1e5);
}

}  // namespace
