/*
 * Runs emulated time in slices that end at the next event and, after each one, calls the events
 * that are due. ScheduleEvent and RescheduleEvent fill slots through Arm; Advance looks for the
 * earliest expiry, lets RunSlice execute up to it and moves time on by what it reports as run. An
 * event armed during a slice can shorten it through TruncateSlice. The scans go up to highest, and
 * slots below it may be free, marked by a null device.
 */
#include "framework/Scheduler.h"

#include <cstdint>

Scheduler::~Scheduler() = default;

bool Scheduler::Init() {
  highest = -1;
  time = 0;
  sliceEnd = 0;
  for (EventSlot& s : slots) s = {};
  return true;
}

// Makes the slot count among those in use; slots skipped over on the way up are free. Called
// before the slot is filled.
void Scheduler::MarkInUse(int index) {
  while (highest < index) slots[++highest].device = nullptr;
}

void Scheduler::Arm(EventSlot& slot, int32_t delay, IDevice* device, EventFunction func,
                    int32_t arg, bool repeat) {
  MarkInUse(int(&slot - slots));
  const int32_t now = GetTime();
  slot.expiry = int32_t(uint32_t(now) + uint32_t(delay));
  slot.device = device;
  slot.func = func;
  slot.arg = arg;
  slot.period = repeat && delay > 0 ? delay : 0;
  // Times wrap around, so they are compared by the sign of their difference. An event due at 940,
  // armed at 900 while the slice runs to 1000, truncates the slice to 40.
  if (int32_t(uint32_t(sliceEnd) - uint32_t(slot.expiry)) > 0) {
    TruncateSlice(int32_t(uint32_t(slot.expiry) - uint32_t(now)));
    sliceEnd = slot.expiry;
  }
}

bool Scheduler::IsSlot(const EventSlot* slot) const {
  const auto p = reinterpret_cast<uintptr_t>(slot);
  const auto first = reinterpret_cast<uintptr_t>(slots);
  return p >= first && p < first + sizeof slots && (p - first) % sizeof(EventSlot) == 0;
}

EventSlot* Scheduler::ScheduleEvent(int32_t delay, IDevice* device, EventFunction func,
                                    int32_t arg, bool repeat) {
  if (!device || !func) return nullptr;
  // The lowest free slot up to the highest in use, else the one just above it.
  int chosen = 0;
  while (chosen <= highest && slots[chosen].device) chosen++;
  if (chosen >= kSlots) return nullptr;
  Arm(slots[chosen], delay, device, func, arg, repeat);
  return &slots[chosen];
}

void Scheduler::RescheduleEvent(EventSlot* slot, int32_t delay, IDevice* device,
                                EventFunction func, int32_t arg, bool repeat) {
  if (!slot || !device || !func || !IsSlot(slot)) return;
  // A pointer kept past its event: the slot now holds another device's live event.
  const bool live = slot - slots <= highest && slot->device;
  if (live && slot->device != device) return;
  Arm(*slot, delay, device, func, arg, repeat);
}

bool Scheduler::CancelEvent(EventSlot* slot) {
  if (!slot || !IsSlot(slot)) return true;
  slot->device = nullptr;
  if (slot - slots == highest) highest--;
  return true;
}

bool Scheduler::CancelDeviceEvents(IDevice* device) {
  for (int i = highest; i >= 0; i--) {
    if (slots[i].device != device) continue;
    slots[i].device = nullptr;
    if (i == highest) highest--;
  }
  return true;
}

int32_t Scheduler::Advance(int32_t ticks) {
  int32_t left = ticks;
  while (left > 0) {
    int32_t slice = left;
    for (int i = 0; i <= highest; i++) {
      const EventSlot& s = slots[i];
      if (!s.device) continue;
      const int32_t until = int32_t(uint32_t(s.expiry) - uint32_t(time));
      if (until < slice) slice = until;
    }
    sliceEnd = int32_t(uint32_t(time) + uint32_t(slice));
    const int32_t ran = RunSlice(slice);
    time = int32_t(uint32_t(time) + uint32_t(ran));
    left -= ran;
    // With the end pulled back to time, an event that a handler arms for later does not truncate a
    // slice that is already over.
    sliceEnd = time;

    for (int i = highest; i >= 0; i--) {
      EventSlot& s = slots[i];
      if (!s.device || int32_t(uint32_t(s.expiry) - uint32_t(time)) > 0) continue;
      IDevice* device = s.device;
      if (s.period != 0) {
        // Counted from the old expiry, not from time, so overruns do not add up: with period 100,
        // an event due at 1000 and served at 1003 comes next at 1100.
        s.expiry = int32_t(uint32_t(s.expiry) + uint32_t(s.period));
      } else {
        // Freed before the call, so the handler can schedule into this slot again.
        s.device = nullptr;
        if (i == highest) highest--;
      }
      s.func(device, s.arg);
    }
  }
  return ticks - left;
}
