// A periodic timer on a thread of its own, in place of the multimedia timer.
//
// The thread calls the callback at every multiple of the period from the start on the monotonic
// clock; a call that runs late is not repeated to catch up. Destroying the timer stops the thread
// and joins it, so no call runs afterwards. The callback must not destroy its own timer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/AudioBackend.h"

namespace platform {

class TimerThread final : public PeriodicTimer {
 public:
  // Null when the period is 0 or no thread can be started.
  static std::unique_ptr<TimerThread> Start(uint32_t periodMs, TimerCallback callback, void* user);
  ~TimerThread() override;

 private:
  TimerThread(uint32_t periodMs, TimerCallback callback, void* user);
  void ThreadMain();

  const uint32_t periodMs;
  const TimerCallback callback;
  void* const user;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;  // guarded by mutex
  std::thread thread;
};

}  // namespace platform
