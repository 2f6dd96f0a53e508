// The machine's clock and its pending device events.
//
//   Time counts ticks of 10 microseconds in a 32-bit clock that may wrap: every comparison is
//   made on differences (expiry - time <= 0 means due), so delays must stay below 2^31.
//   16 event slots, one-shot or repeating. Advance runs the CPU (RunSlice of the derived
//   machine) in slices that end at the next expiry, then calls every due event, walking the
//   slots from the highest in use down to 0 (so same-time events fire in descending slot
//   order). An event scheduled into the running slice cuts it short through TruncateSlice.
//
//   Slot pointers stay valid for the scheduler's lifetime. A slot remembers the device that
//   last armed it, also after a one-shot fired or was cancelled, and is only handed to that
//   device again: a device that still holds the pointer of an old event can never cancel or
//   overwrite another device's event through it. ScheduleEvent returns null when no free slot
//   is left for the device; RescheduleEvent and CancelEvent ignore null.
//
//   IScheduler and ITime are offered to extension modules; their slot order is fixed.
#pragma once

#include <cstdint>

#include "framework/Device.h"

struct EventSlot {
  int32_t expiry;       // absolute time in ticks
  IDevice* device;      // null = free
  EventFunction func;
  int32_t arg;
  int32_t period;       // 0 = one-shot, else the repeat interval in ticks
  IDevice* owner;       // the device that last armed the slot; only it may take it again
};

class IScheduler {
 public:
  // A repeat with delay <= 0 runs once.
  virtual EventSlot* ScheduleEvent(int32_t delay, IDevice* device, EventFunction func,
                                   int32_t arg, bool repeat) = 0;
  // Re-arms a slot that ScheduleEvent gave this device (live or already fired).
  virtual void RescheduleEvent(EventSlot* slot, int32_t delay, IDevice* device,
                               EventFunction func, int32_t arg, bool repeat) = 0;
  virtual bool CancelEvent(EventSlot* slot) = 0;
  virtual bool CancelDeviceEvents(IDevice* device) = 0;

 protected:
  ~IScheduler() = default;
};

class ITime {
 public:
  // Ticks now, including what the CPU has run of the current slice.
  virtual int32_t GetTime() = 0;

 protected:
  ~ITime() = default;
};

// The CPU's running clock count and its clocks per tick; implemented by the machine.
class ICPUTime {
 public:
  virtual int32_t GetClockCount() = 0;
  virtual int32_t GetClocksPerTick() = 0;

 protected:
  ~ICPUTime() = default;
};

class Scheduler : public IScheduler, public ITime {
 public:
  static constexpr int kSlots = 16;

  Scheduler() = default;
  virtual ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Of the derived machine: run the CPU about `ticks` (at least one instruction, also for 0 or
  // less) and return the whole ticks run; cut the running slice to end `ticks` from now (no
  // slice running: nothing); the ticks run so far in the current slice (0 between slices).
  virtual int32_t RunSlice(int32_t ticks) = 0;
  virtual void TruncateSlice(int32_t ticks) = 0;
  virtual int32_t GetSliceTicks() = 0;

  // No events, time 0.
  bool Init();
  // Runs the machine `ticks` ticks; returns the ticks run (the last slice may overrun).
  int32_t Advance(int32_t ticks);

  EventSlot* ScheduleEvent(int32_t delay, IDevice* device, EventFunction func, int32_t arg,
                           bool repeat) override;
  void RescheduleEvent(EventSlot* slot, int32_t delay, IDevice* device, EventFunction func,
                       int32_t arg, bool repeat) override;
  bool CancelEvent(EventSlot* slot) override;
  bool CancelDeviceEvents(IDevice* device) override;

  int32_t GetTime() override { return time + GetSliceTicks(); }

 private:
  void Arm(EventSlot& slot, int32_t delay, IDevice* device, EventFunction func, int32_t arg,
           bool repeat);
  void MarkInUse(int index);

  int32_t highest = -1;  // highest slot that may be live; slots above it are free
  int32_t time = 0;      // ticks at the start of the current slice
  int32_t sliceEnd = 0;  // planned end of the running slice
  EventSlot slots[kSlots] = {};
};
