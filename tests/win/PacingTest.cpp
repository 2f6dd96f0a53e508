#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "win/EmulationThread.h"
#include "win/HostTimer.h"

namespace {

// Host time that moves only when the machine works or the thread sleeps.
struct FakeClock final : IPacingClock {
  uint32_t now = 0;
  std::vector<int> sleeps;
  uint32_t GetTime() override { return now; }
  void Sleep(int ms) override {
    sleeps.push_back(ms);
    now += static_cast<uint32_t>(ms) * 100;
  }
};

struct RunCall {
  int32_t ticks, clock, soundClock;
};

// A machine whose frames and draws cost a scripted amount of host time.
struct FakeMachine final : IFrameMachine {
  explicit FakeMachine(FakeClock& clock) : clock(clock) {}
  int32_t GetFrameTicks() override { return frameTicks; }
  void SyncRealChip() override { syncs++; }
  int32_t Run(int32_t ticks, int32_t c, int32_t s) override {
    runs.push_back({ticks, c, s});
    clock.now += runs.size() <= runCost.size() ? runCost[runs.size() - 1] : defaultRunCost;
    return ticks;
  }
  void RenderFrame(bool force) override {
    EXPECT_FALSE(force);
    drawnAfterRun.push_back(static_cast<int>(runs.size()));
    clock.now += drawCost;
  }
  FakeClock& clock;
  int32_t frameTicks = 1666;
  std::vector<uint32_t> runCost;  // host time of each Run in order
  uint32_t defaultRunCost = 0;
  uint32_t drawCost = 0;
  int syncs = 0;
  std::vector<RunCall> runs;
  std::vector<int> drawnAfterRun;  // frame numbers (1-based) that were drawn
};

struct Pacing {
  FakeClock clock;
  FakeMachine machine{clock};
  EmulationThread thread{&clock};
  Pacing(int32_t cpuClock, int32_t speed, int32_t refresh, uint32_t start = 0) {
    clock.now = start;
    thread.SetClock(cpuClock);
    thread.SetSpeed(speed);
    thread.SetRefresh(refresh);
    thread.Attach(&machine);
    thread.BeginPacing();
  }
  void Frames(int n) {
    for (int i = 0; i < n; i++) thread.RunFrame();
  }
};

TEST(Pacing, PeriodFollowsSpeedAcrossTheTimeWrap) {
  struct Case {
    int32_t speed, period, soundClock;
  } cases[] = {
      {100, 1666, 40},  // 16.66 ms, the frame of a machine without CRTC timing
      {50, 3332, 20},   // half speed: twice the period
      {200, 833, 80},   // double speed: half the period
  };
  for (const Case& c : cases) {
    const uint32_t start = 0xFFFFF000u;  // host time wraps during the run
    Pacing p(40, c.speed, 1, start);
    p.Frames(100);
    ASSERT_EQ(p.machine.runs.size(), 100u);
    EXPECT_EQ(p.machine.runs[0].ticks, 1666);
    EXPECT_EQ(p.machine.runs[0].clock, 40);
    EXPECT_EQ(p.machine.runs[0].soundClock, c.soundClock);
    EXPECT_EQ(p.machine.syncs, 100);
    // Sleeps are whole milliseconds; the frame base advances by whole periods, so the remainder is
    // caught up and 100 frames take 100 periods to within one millisecond.
    uint32_t spent = p.clock.now - start;
    EXPECT_LE(spent, 100u * c.period) << c.speed;
    EXPECT_GT(spent, 100u * c.period - 100) << c.speed;
    EXPECT_EQ(p.thread.TakeClockCount(), 100u * 1666 * 40);
    EXPECT_EQ(p.thread.TakeClockCount(), 0u);
  }
}

TEST(Pacing, DrawsEveryRefreshthCountedOnTimeFrame) {
  // The first on-time frame is not counted (no on-time frame before it); from then on every
  // refresh-th frame is drawn.
  struct Case {
    int32_t refresh;
    std::vector<int> drawn;
  } cases[] = {
      {1, {2, 3, 4, 5, 6, 7, 8, 9}},
      {2, {3, 5, 7, 9}},
      {3, {4, 7}},
      {4, {5, 9}},
  };
  for (const Case& c : cases) {
    Pacing p(40, 100, c.refresh);
    p.Frames(9);
    EXPECT_EQ(p.machine.drawnAfterRun, c.drawn) << "refresh " << c.refresh;
  }
}

TEST(Pacing, DrawThatUsesUpThePeriodStopsTheCountingForOneFrame) {
  Pacing p(40, 100, 1);
  p.machine.drawCost = 1800;  // longer than a period
  p.Frames(2);
  ASSERT_EQ(p.machine.drawnAfterRun, std::vector<int>{2});
  size_t sleepsBefore = p.clock.sleeps.size();
  p.machine.drawCost = 0;
  p.Frames(2);
  EXPECT_EQ(p.clock.sleeps.size(), sleepsBefore + 2) << "both frames were on time";
  EXPECT_EQ(p.machine.drawnAfterRun, (std::vector<int>{2, 4})) << "frame 3 follows a frame that ran over";
}

TEST(Pacing, MachineThatNeverKeepsUpDrawsOncePer20LateFrames) {
  Pacing p(40, 100, 1);
  p.machine.defaultRunCost = 2 * 1666;
  p.Frames(19);
  EXPECT_TRUE(p.machine.drawnAfterRun.empty()) << "19 late frames draw nothing";
  p.Frames(41);
  EXPECT_EQ(p.machine.drawnAfterRun, (std::vector<int>{20, 40, 60}));
  EXPECT_TRUE(p.clock.sleeps.empty());

  // The time base restarted at the draw: a quick frame right after it is on time again and sleeps,
  // though 60 frames of lag were never caught up.
  p.machine.defaultRunCost = 0;
  p.Frames(1);
  ASSERT_EQ(p.clock.sleeps.size(), 1u);
  EXPECT_EQ(p.clock.sleeps[0], 16);
}

TEST(Pacing, LateFrameKeepsTheOnTimeChainAndItsDrawResetsTheLateCount) {
  Pacing p(40, 100, 1);
  // Frame 1 on time (sleeps 16 ms, not counted); frame 2 late (ends at 4600, its period at 3332);
  // frame 3 on time again (1268 into its period). A late frame leaves the chain of on-time frames
  // as it was, so frame 3 is counted and drawn.
  p.machine.runCost = {0, 3000, 0};
  p.Frames(3);
  EXPECT_EQ(p.machine.drawnAfterRun, std::vector<int>{3});

  // That draw restarted the late count: 19 more late frames (20 since the start) draw nothing.
  p.machine.defaultRunCost = 2 * 1666;
  p.Frames(19);
  EXPECT_EQ(p.machine.drawnAfterRun, std::vector<int>{3});
  p.Frames(1);
  EXPECT_EQ(p.machine.drawnAfterRun, (std::vector<int>{3, 23}));
}

TEST(Pacing, UnpacedFixedClockRunsBurstsFor10ms) {
  Pacing p(-40, 100, 1);
  p.machine.defaultRunCost = 300;  // 3 ms of host time per 5 ms burst
  p.Frames(1);
  ASSERT_EQ(p.machine.runs.size(), 4u) << "bursts until 10 ms of host time have passed";
  for (const RunCall& r : p.machine.runs) {
    EXPECT_EQ(r.ticks, 500);
    EXPECT_EQ(r.clock, 40);
    EXPECT_EQ(r.soundClock, 100);
  }
  EXPECT_EQ(p.machine.drawnAfterRun, std::vector<int>{4}) << "every pass draws once";
  EXPECT_EQ(p.machine.syncs, 1);
  EXPECT_EQ(p.thread.TakeClockCount(), 4u * 500 * 40);
  EXPECT_TRUE(p.clock.sleeps.empty());
}

TEST(Pacing, UnpacedAdaptiveClockFollowsTheSpeedReached) {
  struct Case {
    int32_t speed;
    uint32_t burstCost;  // host time per burst
    int32_t burstTicks;
    int32_t next;        // adaptive clock of the second pass
    const char* shows;
  } cases[] = {
      {100, 500, 500, 101, "real time keeps the clock, plus 1"},
      {100, 1000, 500, 51, "half real time halves it"},
      {200, 500, 1000, 101, "speed scales the burst length, not the formula"},
      {100, 1, 500, 10000, "emulated time counts at most 1000 ms; the clock at most 10000"},
  };
  for (const Case& c : cases) {
    Pacing p(0, c.speed, 1);
    p.machine.defaultRunCost = c.burstCost;
    p.Frames(1);
    ASSERT_FALSE(p.machine.runs.empty());
    EXPECT_EQ(p.machine.runs[0].ticks, c.burstTicks) << c.shows;
    EXPECT_EQ(p.machine.runs[0].clock, 100) << c.shows;
    size_t first = p.machine.runs.size();
    p.Frames(1);
    ASSERT_GT(p.machine.runs.size(), first);
    EXPECT_EQ(p.machine.runs[first].clock, c.next) << c.shows;
    EXPECT_EQ(p.machine.runs[first].soundClock, c.next) << c.shows;
  }
}

TEST(HostTimer, CarriesRemaindersAndWrapsAt32Bits) {
  uint64_t counter = ~uint64_t{0} - 1000;  // the counter itself wraps too
  HostTimer timer([&] { return counter; }, 3000000000u);  // 30000 counts per 10 us
  EXPECT_EQ(timer.GetTime(), 0u);
  counter += 45000;  // one and a half units
  EXPECT_EQ(timer.GetTime(), 1u);
  counter += 15000;  // the carried half makes a second unit
  EXPECT_EQ(timer.GetTime(), 2u);

  counter += uint64_t{30000} * (0xFFFFFFF0u - 2);
  EXPECT_EQ(timer.GetTime(), 0xFFFFFFF0u);
  counter += uint64_t{30000} * 0x20;
  uint32_t after = timer.GetTime();
  EXPECT_EQ(after, 0x10u);
  EXPECT_EQ(after - 0xFFFFFFF0u, 0x20u) << "differences stay right across the wrap";

  // A reading long after the last one (hours of a blocked thread) loses nothing.
  counter += uint64_t{30000} * 100000000u;
  EXPECT_EQ(timer.GetTime(), 0x10u + 100000000u);
}

TEST(HostTimer, MonotonicClockAdvances) {
  HostTimer timer;
  uint32_t a = timer.GetTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(timer.GetTime() - a, 200u);  // at least 2 ms in 10 us units
}

}  // namespace
