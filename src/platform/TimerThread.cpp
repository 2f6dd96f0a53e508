/*
 * Runs a callback periodically on its own thread. Start completes the object before launching
 * ThreadMain on it; the destructor sets the stop flag under the mutex, wakes the wait and joins.
 */
#include "platform/TimerThread.h"

#include <cassert>
#include <chrono>
#include <new>
#include <system_error>

namespace platform {

std::unique_ptr<TimerThread> TimerThread::Start(uint32_t periodMs, TimerCallback callback,
                                                void* user) {
  if (periodMs == 0 || callback == nullptr) return nullptr;
  std::unique_ptr<TimerThread> timer(new (std::nothrow) TimerThread(periodMs, callback, user));
  if (!timer) return nullptr;
  try {
    timer->thread = std::thread(&TimerThread::ThreadMain, timer.get());
  } catch (const std::system_error&) {
    return nullptr;  // the system refused a thread
  }
  return timer;
}

TimerThread::TimerThread(uint32_t period, TimerCallback cb, void* u)
    : periodMs(period), callback(cb), user(u) {}

TimerThread::~TimerThread() {
  assert(std::this_thread::get_id() != thread.get_id());
  {
    std::lock_guard<std::mutex> hold(mutex);
    stop = true;
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
}

void TimerThread::ThreadMain() {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(periodMs);
  auto next = Clock::now() + period;
  std::unique_lock<std::mutex> hold(mutex);
  while (true) {
    if (wake.wait_until(hold, next, [this] { return stop; })) return;
    // The callback runs unlocked, so the destructor can set stop meanwhile; the next wait then
    // returns at once.
    hold.unlock();
    callback(user);
    hold.lock();
    next += period;
    const auto now = Clock::now();
    // With a 10 ms period, a call due at 20 that ends at 47 makes next 47 instead of 30.
    if (next < now) next = now;  // late: the next call comes at once, missed ones are dropped
  }
}

}  // namespace platform
