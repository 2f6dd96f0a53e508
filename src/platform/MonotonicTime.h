// Monotonic host time, in place of the performance counter and the millisecond timer.
#pragma once

#include <cstdint>

namespace platform {

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNanoseconds();
// CLOCK_MONOTONIC in microseconds.
int64_t MonotonicMicroseconds();
// CLOCK_MONOTONIC in milliseconds, wrapping on 32 bits like a millisecond tick count.
uint32_t MonotonicMilliseconds();

}  // namespace platform
