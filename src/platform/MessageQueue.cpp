#include "platform/MessageQueue.h"

#include <chrono>
#include <cstring>

namespace platform {

void MessageQueue::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Notify wake;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (message == UM_TAPECHANGED) {
      if (tapeChangePending) return;
      tapeChangePending = true;
    }
    if (queue.empty()) wake = notify;
    queue.push_back({message, wParam, lParam});
  }
  if (wake) wake();
}

bool MessageQueue::RequestKeyState(uint8_t state[256], int timeoutMs) {
  uint64_t mine;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (!keyStateSource) return false;
    mine = ++request;
    waiting = true;
  }
  PostMessage(UM_GETKEYSTATE, static_cast<uintptr_t>(mine), 0);

  std::unique_lock<std::mutex> hold(mutex);
  bool got = answered.wait_for(hold, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                               [&] { return answeredRequest == mine; });
  waiting = false;
  if (got) std::memcpy(state, answer, sizeof answer);
  return got;
}

void MessageQueue::SetNotify(Notify n) {
  std::lock_guard<std::mutex> hold(mutex);
  notify = std::move(n);
}

void MessageQueue::SetKeyStateSource(KeyStateSource source) {
  std::lock_guard<std::mutex> hold(mutex);
  keyStateSource = std::move(source);
}

void MessageQueue::Answer(uintptr_t number) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    // A request that was given up or overtaken by a newer one gets no answer. The source runs
    // under the lock, so its sender cannot give up between the state taken and the answer: a
    // state that the source handed out always reaches the keyboard.
    if (!waiting || number != request || !keyStateSource) return;
    keyStateSource(answer);
    answeredRequest = number;
  }
  answered.notify_all();
}

size_t MessageQueue::Dispatch(const Handler& handler) {
  std::vector<PostedMessage> taken;
  {
    std::lock_guard<std::mutex> hold(mutex);
    taken.swap(queue);
    tapeChangePending = false;
  }
  for (const PostedMessage& m : taken) {
    if (m.message == UM_GETKEYSTATE)
      Answer(m.wParam);
    else if (handler)
      handler(m);
  }
  return taken.size();
}

}  // namespace platform
