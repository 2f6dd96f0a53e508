// The posting queue from any thread to the UI thread: the host side of IWindowLink.
//
// Devices post the main window's private messages ({message, wParam, lParam}); the UI thread
// drains them with Dispatch. Posting never waits for the UI. While an UM_TAPECHANGED is queued a
// second one is dropped: the handler reads the tape's whole state, so one pending notice is enough.
//
// RequestKeyState posts UM_GETKEYSTATE with a request number in wParam and waits on a condition
// variable for the answer. Dispatch answers it from the key-state source that the main window
// registers; only the answer to the request still waiting is taken, so a late answer never fills
// the caller's buffer after it gave up, nor satisfies a later request. The source runs only for a
// request that still waits and under the queue's lock, so every state it hands out is taken: the
// key input counts on the machine seeing each snapshot it made.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/WindowLink.h"

namespace platform {

struct PostedMessage {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

class MessageQueue final : public IWindowLink {
 public:
  using Notify = std::function<void()>;
  using KeyStateSource = std::function<void(uint8_t state[256])>;
  using Handler = std::function<void(const PostedMessage&)>;

  MessageQueue() = default;
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Any thread.
  void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  bool RequestKeyState(uint8_t state[256], int timeoutMs) override;

  // UI side. notify runs on the posting thread when a message enters an empty queue; it must only
  // wake the UI thread (post an event) and never block. Clear both before the window goes.
  void SetNotify(Notify notify);
  // Runs on the UI thread inside Dispatch, under the queue's lock (so it must not post); fills
  // the 256-byte key state. Without a source, key state requests fail at once.
  void SetKeyStateSource(KeyStateSource source);

  // UI thread: handles every message queued so far in order, key-state requests itself and the
  // others through handler. Returns the number of messages taken.
  size_t Dispatch(const Handler& handler);

 private:
  void Answer(uintptr_t request);

  std::mutex mutex;
  std::condition_variable answered;
  std::vector<PostedMessage> queue;
  bool tapeChangePending = false;
  Notify notify;
  KeyStateSource keyStateSource;
  uint64_t request = 0;        // number of the newest key-state request
  bool waiting = false;        // its sender still waits
  uint64_t answeredRequest = 0;
  uint8_t answer[256] = {};
};

}  // namespace platform
