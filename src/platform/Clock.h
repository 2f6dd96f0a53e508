// Monotonic time and sleeping for the host.
//
// The host's clock is CLOCK_MONOTONIC in nanoseconds; it never steps back when the wall clock is
// set. Sleeps use clock_nanosleep on an absolute deadline, so a signal that interrupts one does
// not shorten or lengthen it.
#pragma once

#include <cstdint>

namespace platform {

// Nanoseconds since an unspecified start; never decreases.
uint64_t MonotonicNanoseconds();

// Sleeps for ms milliseconds (nothing for 0 or less).
void SleepMilliseconds(int ms);

}  // namespace platform
