/*
 * Keeps messages in a fixed ring under one mutex: Post fills the slot behind the newest, Get
 * blocks until a message exists and takes the oldest.
 */
#include "platform/ThreadMessages.h"

namespace platform {

bool ThreadMessages::Post(uint32_t message, uintptr_t param) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (count == kCapacity) return false;
    // With head 62 and count 3 the slot is 65 % 64 = 1.
    queue[(head + count) % kCapacity] = ThreadMessage{message, param};
    ++count;
  }
  posted.notify_one();
  return true;
}

bool ThreadMessages::Get(ThreadMessage* out) {
  std::unique_lock<std::mutex> hold(mutex);
  posted.wait(hold, [this] { return count > 0; });
  *out = queue[head];
  head = (head + 1) % kCapacity;
  --count;
  return out->message != kQuit;
}

void ThreadMessages::Clear() {
  std::lock_guard<std::mutex> hold(mutex);
  head = 0;
  count = 0;
}

}  // namespace platform
