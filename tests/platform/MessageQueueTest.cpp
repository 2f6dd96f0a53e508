#include "platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using platform::MessageQueue;
using platform::PostedMessage;

std::vector<PostedMessage> DrainAll(MessageQueue& queue) {
  std::vector<PostedMessage> got;
  queue.Dispatch([&](const PostedMessage& m) { got.push_back(m); });
  return got;
}

TEST(MessageQueue, DeliversInOrderAndCoalescesTapeChanges) {
  MessageQueue queue;
  int wakes = 0;
  queue.SetNotify([&] { wakes++; });
  queue.PostMessage(UM_TAPECHANGED, 0, 0);
  queue.PostMessage(UM_APPLYCONFIG, 1, -2);
  queue.PostMessage(UM_TAPECHANGED, 0, 0);  // one is still pending: dropped
  EXPECT_EQ(wakes, 1) << "only the message that entered an empty queue wakes the UI";

  std::vector<PostedMessage> got = DrainAll(queue);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, UM_TAPECHANGED);
  EXPECT_EQ(got[1].message, UM_APPLYCONFIG);
  EXPECT_EQ(got[1].wParam, 1u);
  EXPECT_EQ(got[1].lParam, -2);

  // Once taken, the next change is queued again.
  queue.PostMessage(UM_TAPECHANGED, 0, 0);
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(DrainAll(queue).size(), 1u);
  EXPECT_EQ(queue.Dispatch(nullptr), 0u);
}

TEST(MessageQueue, TapeChangePostedWhileHandlingOneIsKept) {
  MessageQueue queue;
  int handled = 0;
  queue.PostMessage(UM_TAPECHANGED, 0, 0);
  queue.Dispatch([&](const PostedMessage&) {
    if (handled++ == 0) queue.PostMessage(UM_TAPECHANGED, 0, 0);
  });
  EXPECT_EQ(handled, 1);
  queue.Dispatch([&](const PostedMessage&) { handled++; });
  EXPECT_EQ(handled, 2);
}

TEST(MessageQueue, KeyStateWithoutSourceFailsAtOnce) {
  MessageQueue queue;
  uint8_t state[256];
  std::memset(state, 0x55, sizeof state);
  EXPECT_FALSE(queue.RequestKeyState(state, 10000));  // returns without waiting 10 s
  EXPECT_EQ(state[0], 0x55);
  EXPECT_EQ(queue.Dispatch(nullptr), 0u) << "nothing was posted";
}

TEST(MessageQueue, LateAnswerNeverSatisfiesALaterRequest) {
  MessageQueue queue;
  int calls = 0;
  queue.SetKeyStateSource([&](uint8_t s[256]) {
    calls++;
    std::memset(s, calls, 256);
  });
  uint8_t state[256];
  std::memset(state, 0xEE, sizeof state);
  EXPECT_FALSE(queue.RequestKeyState(state, 1));  // nobody drains: times out
  EXPECT_EQ(state[7], 0xEE) << "a request that timed out leaves the buffer alone";

  // The stale request is answered by nobody; the next request's own answer is the one taken.
  std::atomic<bool> done{false};
  std::thread ui([&] {
    while (!done.load()) queue.Dispatch(nullptr);
  });
  EXPECT_TRUE(queue.RequestKeyState(state, 5000));
  done = true;
  ui.join();
  EXPECT_EQ(calls, 1) << "the given-up request was not answered";
  EXPECT_EQ(state[0], 1);
  EXPECT_EQ(state[255], 1);
}

// A source slower than the sender's wait: the sender cannot give up while the state is being
// taken, so a state handed out is always the answer it gets, never one that nobody sees.
TEST(MessageQueue, AStateTakenIsAlwaysDelivered) {
  MessageQueue queue;
  std::atomic<int> calls{0};
  queue.SetKeyStateSource([&](uint8_t s[256]) {
    calls++;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
    std::memset(s, calls.load(), 256);
  });
  std::atomic<bool> done{false};
  std::thread ui([&] {
    while (!done.load()) queue.Dispatch(nullptr);
  });
  // Ten rounds at least, and on until the UI thread has answered one: a loaded host may keep
  // it from running through a few 2 ms waits, which says nothing of the queue.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; (i < 10 || calls.load() == 0) && std::chrono::steady_clock::now() < until; i++) {
    const int before = calls.load();
    uint8_t state[256] = {};
    const bool got = queue.RequestKeyState(state, 2);
    EXPECT_EQ(got, calls.load() == before + 1) << i;
    if (got) {
      EXPECT_EQ(state[100], calls.load()) << i;
    }
  }
  done = true;
  ui.join();
  EXPECT_GT(calls.load(), 0) << "the UI thread answered none";
}

TEST(MessageQueue, ManyRequestsAgainstABusyUIThread) {
  MessageQueue queue;
  std::atomic<int> serial{0};
  queue.SetKeyStateSource([&](uint8_t s[256]) {
    int n = ++serial;
    for (int i = 0; i < 256; i++) s[i] = static_cast<uint8_t>(n + i);
  });
  std::atomic<bool> done{false};
  std::atomic<int> others{0};
  std::thread ui([&] {
    while (!done.load()) queue.Dispatch([&](const PostedMessage&) { others++; });
  });
  std::thread poster([&] {
    for (int i = 0; i < 200; i++) queue.PostMessage(UM_APPLYCONFIG, 0, 0);
  });
  int answered = 0;
  for (int i = 0; i < 200; i++) {
    uint8_t state[256];
    if (!queue.RequestKeyState(state, 2000)) continue;
    answered++;
    bool consistent = true;  // one answer, never a mix of two
    for (int k = 1; k < 256; k++) consistent &= state[k] == static_cast<uint8_t>(state[0] + k);
    EXPECT_TRUE(consistent);
  }
  poster.join();
  done = true;
  ui.join();
  queue.Dispatch([&](const PostedMessage&) { others++; });
  EXPECT_EQ(answered, 200);
  EXPECT_EQ(others.load(), 200);
}

}  // namespace
