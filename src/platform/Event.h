// An event that threads wait for: set, reset, and a wait with a time limit.
//
// Auto-reset: one successful wait consumes the signal. Manual-reset: the event stays set until
// Reset, releasing every waiter. Waits are measured on the monotonic clock.
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

class Event final {
 public:
  enum class Mode { AutoReset, ManualReset };

  explicit Event(Mode mode = Mode::AutoReset) : manual(mode == Mode::ManualReset) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;

  // Waits until the event is set or timeoutMs have passed (negative: no limit). True when set.
  bool Wait(int timeoutMs);

 private:
  const bool manual;
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
};

}  // namespace platform
