// A thread's message queue, in place of posting to a thread and its message loop.
//
// Any thread posts {message, param}; the owning thread takes them in order with Get, which waits.
// PostQuit ends the loop: Get returns false once every message posted before it has been taken.
// The queue has room for 64 messages and never allocates, so a device's thread may post from its
// pull; a post to a full queue is refused.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

struct ThreadMessage {
  uint32_t message;
  uintptr_t param;
};

class ThreadMessages final {
 public:
  static constexpr uint32_t kQuit = 0x12;  // the loop's end

  bool Post(uint32_t message, uintptr_t param);
  bool PostQuit() { return Post(kQuit, 0); }
  // Waits for the next message; false for the quit message.
  bool Get(ThreadMessage* out);
  void Clear();

 private:
  static constexpr size_t kCapacity = 64;
  std::mutex mutex;
  std::condition_variable posted;
  std::array<ThreadMessage, kCapacity> queue{};
  size_t head = 0;   // oldest message
  size_t count = 0;
};

}  // namespace platform
