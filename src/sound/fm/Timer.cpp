/*
 * Turns register writes and elapsed microseconds into timer expiries. A period is worked out when
 * its value register is written, so SetTimerClock must come first. WriteControl copies the period
 * into the count, AdvanceTimers runs it down, and GetTimeToNextEvent tells the owner when to call
 * again.
 */
#include "sound/fm/Timer.h"

#include <algorithm>
#include <limits>

namespace FM {

namespace {

int32_t Period(int64_t steps, int32_t step) {
  return static_cast<int32_t>(std::min<int64_t>(steps * step, std::numeric_limits<int32_t>::max()));
}

// Counts down by `elapsed`; on expiry reloads to what is left of the last period, in (0, period].
bool CountDown(int32_t& count, int32_t period, int64_t elapsed) {
  int64_t c = count - elapsed;
  if (c > 0) {
    count = static_cast<int32_t>(c);
    return false;
  }
  if (period <= 0) {
    count = 0;  // no clock yet: the timer stops rather than spin
    return true;
  }
  // Adds as many whole periods as were missed, yet reports one expiry: count 30, period 100 and
  // elapsed 250 give -220, then 80.
  c += ((-c) / period + 1) * static_cast<int64_t>(period);
  count = static_cast<int32_t>(c);
  return true;
}

}  // namespace

void Timer::WriteTimerA(uint32_t addr, uint32_t data) {
  timerAValue[addr & 1] = static_cast<uint8_t>(data);
  timerAPeriod = Period(1024 - (timerAValue[1] & 3) - timerAValue[0] * 4, timerStep);
}

void Timer::WriteTimerB(uint32_t data) {
  timerBPeriod = Period(256 - static_cast<int64_t>(data & 0xFF), timerStep);
}

void Timer::WriteControl(uint32_t data) {
  const uint32_t changed = control ^ data;
  control = static_cast<uint8_t>(data);
  if (data & 0x10) ClearStatus(1);
  if (data & 0x20) ClearStatus(2);
  // Only a change of the load bit starts or stops a count, so a write that just resets flags
  // leaves a running timer undisturbed.
  if (changed & 1) timerACount = (data & 1) ? timerAPeriod : 0;
  if (changed & 2) timerBCount = (data & 2) ? timerBPeriod : 0;
}

void Timer::SetTimerClock(uint32_t fmClock) {
  timerStep = fmClock ? static_cast<int32_t>(65536.0 * 1000000.0 / fmClock) : 0;
}

bool Timer::AdvanceTimers(uint32_t us) {
  bool expired = false;
  if (timerACount) {
    if (CountDown(timerACount, timerAPeriod, static_cast<int64_t>(us) * 65536)) {
      expired = true;
      OnTimerA();
      // The enable bit governs the flag alone; the reload and OnTimerA happen without it.
      if (control & 4) RaiseStatus(1);
    }
  }
  if (timerBCount) {
    if (CountDown(timerBCount, timerBPeriod, static_cast<int64_t>(us) * 4096)) {
      if (control & 8) RaiseStatus(2);
      expired = true;
    }
  }
  return expired;
}

// A stopped timer gives -1, which loses the unsigned comparison.
uint32_t Timer::GetTimeToNextEvent() const {
  const uint32_t a = static_cast<uint32_t>(((static_cast<int64_t>(timerACount) + 65535) >> 16) - 1);
  const uint32_t b = static_cast<uint32_t>(((static_cast<int64_t>(timerBCount) + 4095) >> 12) - 1);
  // With both stopped, the added 1 wraps 0xFFFFFFFF round to 0.
  return std::min(a, b) + 1;
}

}  // namespace FM
