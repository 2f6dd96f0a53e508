/*
 * Checks the wait, set and reset rules of Event in both modes, within one thread and across
 * threads, and the lower bound of SleepMilliseconds. Waits take a timeout in milliseconds: 0 only
 * polls, and -1 waits without a limit.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Sleep.h"

namespace {

using platform::Event;
using Clock = std::chrono::steady_clock;

TEST(Event, AutoResetReleasesOneWaitManualResetStaysSet) {
  Event automatic;
  EXPECT_FALSE(automatic.Wait(0));
  automatic.Set();
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(1)) << "the signal was consumed";

  Event manual(Event::Mode::ManualReset);
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.IsSet());
  EXPECT_FALSE(manual.Wait(1));
}

TEST(Event, SetFromAnotherThreadEndsAWait) {
  Event ready;
  std::thread setter([&] {
    // The delay makes it likely that the wait has begun, but the test holds in either order
    // because a signal set early is kept.
    platform::SleepMilliseconds(5);
    ready.Set();
  });
  EXPECT_TRUE(ready.Wait(-1));
  setter.join();

  // Every waiter of a manual-reset event is released.
  Event go(Event::Mode::ManualReset);
  std::atomic<int> released{0};
  // Wait returns true as 1, so the sum counts the released threads; a timeout would add 0.
  std::thread a([&] { released += go.Wait(10000); });
  std::thread b([&] { released += go.Wait(10000); });
  go.Set();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
}

TEST(Sleep, LastsAtLeastTheTimeAsked) {
  auto before = Clock::now();
  platform::SleepMilliseconds(15);
  EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(15));
  before = Clock::now();
  platform::SleepMilliseconds(-5);  // nothing to wait for
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
}

}  // namespace
