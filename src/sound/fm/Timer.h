// Timers A and B of the OPN family, with the timer control register.
//
//   24h  timer A bits 9-2      25h  timer A bits 1-0      26h  timer B
//   27h  bit 0/1 load (run) A/B, bit 2/3 flag enable A/B, bit 4/5 reset flag A/B,
//        bits 6-7 channel-3 mode (the chip's: 40h special frequencies, 80h CSM)
//
// The timers have no clock of their own: the owner advances them by elapsed emulated time and
// asks when the next expiry is due. Timer A counts in 1/65536 us, timer B in 1/4096 us, so B
// runs 16 times slower than A for the same numbers. Status flags: bit 0 A, bit 1 B, reaching
// the chip through RaiseStatus / ClearStatus.
#pragma once

#include <cstdint>

namespace FM {

class Timer {
 public:
  virtual void RaiseStatus(uint32_t bits) = 0;
  virtual void ClearStatus(uint32_t bits) = 0;
  virtual void OnTimerA() {}

  void WriteTimerA(uint32_t addr, uint32_t data);
  void WriteTimerB(uint32_t data);
  void WriteControl(uint32_t data);
  void SetTimerClock(uint32_t fmClock);
  // True when at least one timer expired within the interval.
  bool AdvanceTimers(uint32_t microseconds);
  // Microseconds until the earlier running timer expires, rounded up; 0 when none runs.
  uint32_t GetTimeToNextEvent() const;

 protected:
  ~Timer() = default;

  uint8_t control = 0;          // last write to 27h
  uint8_t timerAValue[2] = {};  // 24h, 25h
  int32_t timerAPeriod = 0;     // 1/65536 us
  int32_t timerACount = 0;      // 0 = stopped
  int32_t timerBPeriod = 0;     // 1/4096 us
  int32_t timerBCount = 0;      // 0 = stopped
  int32_t timerStep = 0;        // one FM clock in 1/65536 us
};

}  // namespace FM
