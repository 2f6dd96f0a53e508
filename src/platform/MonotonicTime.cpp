/*
 * All three units come from one nanosecond clock reading, divided down with truncation.
 */
#include "platform/MonotonicTime.h"

#include <time.h>

namespace platform {

int64_t MonotonicNanoseconds() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t MonotonicMicroseconds() { return MonotonicNanoseconds() / 1000; }

// The cast keeps the low 32 bits, which wrap after about 49.7 days.
uint32_t MonotonicMilliseconds() { return uint32_t(MonotonicNanoseconds() / 1000000); }

}  // namespace platform
