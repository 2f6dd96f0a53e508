// The machine's clock and its pending device events.
//
//   Time counts ticks of 10 microseconds in a 32-bit clock that may wrap: every comparison is
//   made on differences (expiry - time <= 0 means due), so delays must stay below 2^31.
//   16 event slots, one-shot or repeating. Advance runs the CPU (RunSlice of the derived
//   machine) in slices that end at the next expiry, then calls every due event, walking the
//   slots from the highest in use down to 0 (so same-time events fire in descending slot
//   order). An event scheduled into the running slice cuts it short through TruncateSlice.
//
//   Slot pointers stay valid for the scheduler's lifetime. ScheduleEvent hands out the lowest free
//   slot to whoever asks and returns null only while all 16 are live.
//
//   Stale pointers: a device keeps the pointer of its event to re-arm or cancel it, and once a
//   one-shot has fired (or was cancelled) the slot may carry another device's event. A live slot
//   records the device that armed it, and that is what guards it: RescheduleEvent (which names
//   its device) leaves a slot that is live with another device's event alone, and so does the
//   device-naming CancelEvent (slot, device) that the project's devices use. No generation count
//   is kept, because what must never happen is one device reaching another's event; a device's
//   own stale pointer can only reach its own later event, and every device forgets its pointer
//   when the event fires or is cancelled. The one-argument CancelEvent of the interface cannot
//   tell who calls; it frees what it is given, as extension modules expect. Extension devices go
//   through the host, which checks the handle against the device before cancelling.
//
//   A device that leaves gives its slots back with CancelDeviceEvents; nothing of it fires after.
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
};

class IScheduler {
 public:
  // A repeat with delay <= 0 runs once.
  virtual EventSlot* ScheduleEvent(int32_t delay, IDevice* device, EventFunction func,
                                   int32_t arg, bool repeat) = 0;
  // Re-arms a slot that ScheduleEvent returned, live or already fired; a slot that is live
  // with another device's event is left alone.
  virtual void RescheduleEvent(EventSlot* slot, int32_t delay, IDevice* device,
                               EventFunction func, int32_t arg, bool repeat) = 0;
  // Frees the slot, whoever armed it; null does nothing.
  virtual bool CancelEvent(EventSlot* slot) = 0;
  virtual bool CancelDeviceEvents(IDevice* device) = 0;

  // Frees the slot only while it holds an event of `device`: what the devices call, so that a
  // pointer kept past its event cannot cancel an event another device has armed since. Not a
  // virtual slot: the interface's table stays as extension modules know it.
  bool CancelEvent(EventSlot* slot, const IDevice* device) {
    if (slot && device && slot->device == device) CancelEvent(slot);
    return true;
  }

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
  using IScheduler::CancelEvent;
  bool CancelDeviceEvents(IDevice* device) override;

  int32_t GetTime() override { return time + GetSliceTicks(); }

 private:
  void Arm(EventSlot& slot, int32_t delay, IDevice* device, EventFunction func, int32_t arg,
           bool repeat);
  void MarkInUse(int index);
  bool IsSlot(const EventSlot* slot) const;

  int32_t highest = -1;  // highest slot that may be live; slots above it are free
  int32_t time = 0;      // ticks at the start of the current slice
  int32_t sliceEnd = 0;  // planned end of the running slice
  EventSlot slots[kSlots] = {};
};
