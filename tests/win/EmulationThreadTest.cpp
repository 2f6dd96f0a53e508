/*
 * Drives a real EmulationThread with a machine that only counts its calls, so idling, clock
 * counting and shutdown can be checked without emulating anything. The thread calls the machine
 * from its own side while the test polls atomic counters through WaitFor. Where frames are
 * expected, Init comes first, then SetClock and SetRunning; Cleanup ends the thread, after which
 * the counters no longer move.
 */
#include "win/EmulationThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "win/HostTimer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Run reports exactly the ticks it was asked for, so the clock total can be predicted from the
// number of runs.
struct CountingMachine final : IFrameMachine {
  int32_t GetFrameTicks() override { return frameTicks.load(); }
  void SyncRealChip() override {}
  int32_t Run(int32_t ticks, int32_t, int32_t) override {
    runs++;
    return ticks;
  }
  void RenderFrame(bool) override { draws++; }
  std::atomic<int32_t> frameTicks{100};  // 1 ms frames
  std::atomic<int> runs{0};
  std::atomic<int> draws{0};
};

// The predicate runs on the calling thread, once per poll, so it may have side effects such as
// adding up a count.
template <typename Pred>
bool WaitFor(Pred pred) {
  auto until = Clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The host's time, with the thread's sleeps counted: an idle pass is one sleep.
struct CountingClock final : IPacingClock {
  uint32_t GetTime() override { return host.GetTime(); }
  void Sleep(int ms) override {
    ++sleeps;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  HostTimer host;
  std::atomic<int> sleeps{0};
};

TEST(EmulationThread, StartsIdleRunsAndLosesNoClockCount) {
  CountingMachine machine;
  CountingClock clock;
  EmulationThread thread(&clock);
  ASSERT_TRUE(thread.Init(&machine));
  EXPECT_TRUE(thread.HasThread());
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.GetClock(), 1);
  EXPECT_EQ(thread.GetSpeed(), 100);
  ASSERT_TRUE(WaitFor([&] { return clock.sleeps >= 2; }));
  EXPECT_EQ(machine.runs.load(), 0) << "the thread starts idle: its passes sleep and run nothing";

  thread.SetClock(40);
  thread.SetRunning(true);
  // Another thread takes the count while frames add to it; with an exchange no count is lost.
  uint64_t taken = 0;
  ASSERT_TRUE(WaitFor([&] {
    taken += thread.TakeClockCount();
    return machine.runs.load() >= 50;
  }));
  EXPECT_TRUE(thread.Cleanup());
  // With the thread gone, this last take collects whatever frames added after the previous one.
  taken += thread.TakeClockCount();
  // Each run adds 100 ticks times clock 40, so 50 runs must give 200000.
  EXPECT_EQ(taken, uint64_t(machine.runs.load()) * 100 * 40);
  EXPECT_GT(machine.draws.load(), 0);
  EXPECT_FALSE(thread.HasThread());
  EXPECT_TRUE(thread.Cleanup()) << "a second cleanup finds no thread";
}

TEST(EmulationThread, StopEndsAFrameSleepAtOnce) {
  CountingMachine machine;
  machine.frameTicks = 6000000;  // a 60-second frame: the thread sleeps for most of a minute
  EmulationThread thread;
  ASSERT_TRUE(thread.Init(&machine));
  thread.SetClock(40);
  thread.SetRunning(true);
  // Stopping before the first frame would leave no frame sleep to interrupt.
  ASSERT_TRUE(WaitFor([&] { return machine.runs.load() >= 1; }));
  auto before = Clock::now();
  thread.Cleanup();
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(30)) << "joined without waiting out the sleep";
  EXPECT_EQ(machine.runs.load(), 1);
}

TEST(EmulationThread, CleanupWithoutThreadIsHarmless) {
  EmulationThread thread;
  EXPECT_TRUE(thread.Cleanup());
  EXPECT_TRUE(thread.Cleanup());
}

}  // namespace
