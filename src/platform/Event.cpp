/*
 * Builds the event from a flag, a mutex and a condition variable. The flag holds the signal, so a
 * Set that comes before the Wait is not lost.
 */
#include "platform/Event.h"

#include <chrono>

namespace platform {

void Event::Set() {
  {
    std::lock_guard<std::mutex> hold(mutex);
    signalled = true;
  }
  if (manual)
    changed.notify_all();
  else
    changed.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> hold(mutex);
  signalled = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> hold(mutex);
  return signalled;
}

bool Event::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex);
  auto isSet = [this] { return signalled; };
  bool got;
  if (timeoutMs < 0) {
    changed.wait(hold, isSet);
    got = true;
  } else {
    // The predicate absorbs spurious wakeups, and a limit of 0 just polls the flag.
    got = changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), isSet);
  }
  if (got && !manual) signalled = false;
  return got;
}

}  // namespace platform
