/*
 * Counts elapsed ticks by dividing the counter's advance by a rounded divisor and carrying the
 * remainder in last.
 */
#include "win/HostTimer.h"

#include <utility>

#include "platform/MonotonicTime.h"

namespace {

uint64_t MonotonicCount() { return static_cast<uint64_t>(platform::MonotonicNanoseconds()); }

}  // namespace

HostTimer::HostTimer() : HostTimer(MonotonicCount, 1000000000u) {}

HostTimer::HostTimer(Counter c, uint64_t countsPerSecond)
    : counter(std::move(c)), divisor((countsPerSecond + 50000) / 100000) {
  // A rate below 50000 rounds to 0, which GetTime would divide by.
  if (divisor == 0) divisor = 1;
  last = counter();
}

uint32_t HostTimer::GetTime() {
  uint64_t c = counter();
  uint64_t d = c - last;  // wraps with the counter
  now += static_cast<uint32_t>(d / divisor);
  // With divisor 10000, last 0 and c 25000, now gains 2 and last becomes 20000.
  last = c - d % divisor;
  return now;
}
