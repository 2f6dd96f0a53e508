// The host's time source for pacing: a monotonic clock read in units of 10 microseconds (one
// scheduler tick) as a 32-bit count that wraps; callers compare times by their differences.
//
// Each reading turns the counts passed since the last one into whole units and carries the
// remainder over, so no time is lost between readings however long apart they are.
#pragma once

#include <cstdint>
#include <functional>

class HostTimer final {
 public:
  using Counter = std::function<uint64_t()>;

  // The monotonic clock in nanoseconds.
  HostTimer();
  // Any counter of countsPerSecond counts (tests drive it by hand).
  HostTimer(Counter counter, uint64_t countsPerSecond);

  uint32_t GetTime();

 private:
  Counter counter;
  uint64_t divisor;  // counts per 10 microseconds
  uint64_t last;     // counter at the last reading, less the remainder not yet turned into time
  uint32_t now = 0;  // accumulated time
};
