// Sleeping on the monotonic clock.
//
// clock_nanosleep on an absolute deadline, so a signal that interrupts the sleep neither shortens
// nor lengthens it, and setting the wall clock does not matter.
#pragma once

namespace platform {

// Sleeps for ms milliseconds (nothing for 0 or less).
void SleepMilliseconds(int ms);

}  // namespace platform
