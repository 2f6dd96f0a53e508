#include "win/HostTimer.h"

#include <time.h>

#include <utility>

namespace {

uint64_t MonotonicCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

}  // namespace

HostTimer::HostTimer() : HostTimer(MonotonicCount, 1000000000u) {}

HostTimer::HostTimer(Counter c, uint64_t countsPerSecond)
    : counter(std::move(c)), divisor((countsPerSecond + 50000) / 100000) {
  if (divisor == 0) divisor = 1;
  last = counter();
}

uint32_t HostTimer::GetTime() {
  uint64_t c = counter();
  uint64_t d = c - last;  // wraps with the counter
  now += static_cast<uint32_t>(d / divisor);
  last = c - d % divisor;
  return now;
}
