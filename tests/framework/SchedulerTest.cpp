#include "framework/Scheduler.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// A machine whose CPU runs exactly the ticks asked (one tick when asked for 0 or less), plus a
// fixed overrun, and can run a hook at a given point inside a slice.
class FakeMachine final : public Scheduler {
 public:
  int32_t RunSlice(int32_t ticks) override {
    requests.push_back(ticks);
    running = true;
    progress = 0;
    target = ticks <= 0 ? 1 : ticks;
    if (hook && hookAt > 0 && hookAt <= target) {
      progress = hookAt;
      auto h = std::move(hook);
      hook = nullptr;
      h();
    }
    if (progress < target) progress = target;
    const int32_t ran = progress + overrun;
    running = false;
    progress = 0;
    return ran;
  }
  void TruncateSlice(int32_t ticks) override {
    truncations.push_back(ticks);
    if (running) target = progress + ticks;
  }
  int32_t GetSliceTicks() override { return running ? progress : 0; }

  std::vector<int32_t> requests;
  std::vector<int32_t> truncations;
  std::function<void()> hook;
  int32_t hookAt = 0;
  int32_t overrun = 0;

 private:
  bool running = false;
  int32_t progress = 0;
  int32_t target = 0;
};

struct Fired {
  int32_t time;
  int32_t arg;
  bool operator==(const Fired&) const = default;
};

// A device that logs every event it receives, with the time it saw.
class Timer final : public Device {
 public:
  Timer(FakeMachine* m, std::vector<Fired>* log) : Device(DeviceID("TIM1")), m(m), log(log) {}
  static void Fire(IDevice* d, int32_t arg) {
    auto* t = static_cast<Timer*>(d);
    t->log->push_back({t->m->GetTime(), arg});
    if (t->onFire) t->onFire(arg);
  }
  FakeMachine* m;
  std::vector<Fired>* log;
  std::function<void(int32_t)> onFire;
};

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m.Init()); }
  EventSlot* At(int32_t delay, int32_t arg, Timer* t = nullptr, bool repeat = false) {
    return m.ScheduleEvent(delay, t ? t : &timer, Timer::Fire, arg, repeat);
  }

  FakeMachine m;
  std::vector<Fired> log;
  Timer timer{&m, &log};
  Timer other{&m, &log};
};

TEST_F(SchedulerTest, WithoutEventsOneSliceRunsTheWholeRequest) {
  EXPECT_EQ(m.Advance(1666), 1666);
  EXPECT_EQ(m.requests, std::vector<int32_t>{1666});
  EXPECT_EQ(m.GetTime(), 1666);
  // The overrun of the last instruction is reported and kept in the clock.
  m.overrun = 3;
  EXPECT_EQ(m.Advance(100), 103);
  EXPECT_EQ(m.GetTime(), 1769);
}

TEST_F(SchedulerTest, SlicesEndAtEachExpiryAndEventsFireAfterTheirSlice) {
  At(20, 2);
  At(10, 1);
  EXPECT_EQ(m.Advance(100), 100);
  EXPECT_EQ(m.requests, (std::vector<int32_t>{10, 10, 80}));
  EXPECT_EQ(log, (std::vector<Fired>{{10, 1}, {20, 2}}));
}

TEST_F(SchedulerTest, RepeatingEventFiresOncePerPeriod) {
  At(5, 7, nullptr, true);
  m.Advance(22);
  EXPECT_EQ(m.requests, (std::vector<int32_t>{5, 5, 5, 5, 2}));
  EXPECT_EQ(log, (std::vector<Fired>{{5, 7}, {10, 7}, {15, 7}, {20, 7}}));
}

TEST_F(SchedulerTest, RepeatWithoutAPositivePeriodRunsOnce) {
  At(0, 1, nullptr, true);
  At(-5, 2, nullptr, true);
  EXPECT_EQ(m.Advance(10), 10);
  EXPECT_EQ(log, (std::vector<Fired>{{1, 2}, {1, 1}}));
}

TEST_F(SchedulerTest, EventScheduledInsideTheRunningSliceCutsItShort) {
  m.hookAt = 30;
  m.hook = [&] {
    EXPECT_EQ(m.GetTime(), 30);
    At(20, 9);
  };
  m.Advance(100);
  EXPECT_EQ(m.truncations, std::vector<int32_t>{20});
  EXPECT_EQ(m.requests, (std::vector<int32_t>{100, 50}));
  EXPECT_EQ(log, (std::vector<Fired>{{50, 9}}));
}

TEST_F(SchedulerTest, EventBeyondTheRunningSliceLeavesItAlone) {
  m.hookAt = 30;
  m.hook = [&] { At(80, 9); };
  m.Advance(100);
  EXPECT_TRUE(m.truncations.empty());
  EXPECT_TRUE(log.empty());
  m.Advance(100);
  EXPECT_EQ(m.requests, (std::vector<int32_t>{100, 10, 90}));
  EXPECT_EQ(log, (std::vector<Fired>{{110, 9}}));
}

TEST_F(SchedulerTest, DueEventsFireInDescendingSlotOrder) {
  At(10, 0);
  At(10, 1);
  At(5, 2);  // due earlier, but fires in the same walk only if still pending: it fires at 5
  At(10, 3);
  m.Advance(10);
  EXPECT_EQ(log, (std::vector<Fired>{{5, 2}, {10, 3}, {10, 1}, {10, 0}}));
}

TEST_F(SchedulerTest, EventsScheduledFromAHandlerWithNoDelay) {
  // Slot 0 is a spare freed below the handler's slot 1: an event placed there fires in the
  // same walk; one placed above the handler fires after a further slice of one instruction.
  EventSlot* spare = At(1000, 0);
  At(10, 1);
  m.CancelEvent(spare);
  timer.onFire = [&](int32_t arg) {
    if (arg == 1) {
      EXPECT_EQ(At(0, 2), spare);  // the lowest free slot
      At(0, 3);                    // above the handler: slot 2
    }
  };
  m.Advance(20);
  EXPECT_EQ(log, (std::vector<Fired>{{10, 1}, {10, 2}, {11, 3}}));
  EXPECT_EQ(m.requests, (std::vector<int32_t>{10, 0, 9}));
}

TEST_F(SchedulerTest, SeventeenthLiveEventIsRefused) {
  std::vector<EventSlot*> slots;
  for (int i = 0; i < Scheduler::kSlots; i++) {
    slots.push_back(At(100 + i, i));
    ASSERT_NE(slots.back(), nullptr);
  }
  EXPECT_EQ(At(5, 99), nullptr);
  EXPECT_EQ(m.ScheduleEvent(5, &other, Timer::Fire, 99, false), nullptr);
  // What a device holding the null slot does is harmless.
  EXPECT_TRUE(m.CancelEvent(nullptr));
  m.RescheduleEvent(nullptr, 5, &timer, Timer::Fire, 98, false);
  m.Advance(50);
  EXPECT_TRUE(log.empty());
  // A cancelled slot is free again.
  m.CancelEvent(slots[7]);
  EXPECT_EQ(At(5, 77), slots[7]);
}

TEST_F(SchedulerTest, CancelledEventsNeverFireAndTheirSlotsAreReused) {
  EventSlot* s0 = At(10, 0);
  EventSlot* s1 = At(10, 1);
  EventSlot* s2 = At(10, 2);
  EXPECT_TRUE(m.CancelEvent(s2));
  EXPECT_TRUE(m.CancelEvent(s1));
  m.Advance(20);
  EXPECT_EQ(log, (std::vector<Fired>{{10, 0}}));
  EXPECT_EQ(At(5, 3), s0);
  EXPECT_EQ(At(5, 4), s1);
}

TEST_F(SchedulerTest, CancelDeviceEventsLeavesOtherDevicesAlone) {
  At(10, 1);
  At(10, 2, &other);
  At(10, 3);
  At(10, 4, &other);
  EXPECT_TRUE(m.CancelDeviceEvents(&timer));
  m.Advance(20);
  EXPECT_EQ(log, (std::vector<Fired>{{10, 4}, {10, 2}}));
}

TEST_F(SchedulerTest, OneShotReArmingItselfKeepsFiring) {
  EventSlot* slot = nullptr;
  timer.onFire = [&](int32_t arg) { m.RescheduleEvent(slot, 7, &timer, Timer::Fire, arg + 1, false); };
  slot = At(7, 0);
  m.Advance(30);
  EXPECT_EQ(log, (std::vector<Fired>{{7, 0}, {14, 1}, {21, 2}, {28, 3}}));
}

TEST_F(SchedulerTest, RescheduleReplacesAPendingEvent) {
  EventSlot* slot = At(50, 1);
  m.RescheduleEvent(slot, 10, &timer, Timer::Fire, 2, false);
  m.Advance(100);
  EXPECT_EQ(log, (std::vector<Fired>{{10, 2}}));
}

// Slots are shared by every device: whatever one device leaves free, fired, cancelled or given
// back when it leaves, the next device can take, and a device that leaves fires nothing more.
// Each case runs on the first device; then the other device takes every slot it can get, and
// what fires afterwards is the other device's events and the first device's pending ones only.
TEST_F(SchedulerTest, EveryFreeSlotServesEveryDevice) {
  struct Case {
    const char* shows;
    std::function<void()> first;
    int freeForOther;
    int firstStillLive;  // events of the first device that are still to fire
  };
  const Case cases[] = {
      {"ten one-shots fired",
       [this] {
         for (int i = 0; i < 10; i++) At(5 + i, i);
         m.Advance(20);
       },
       16, 0},
      {"all sixteen armed",
       [this] {
         for (int i = 0; i < Scheduler::kSlots; i++) At(100, i);
       },
       0, 16},
      {"all sixteen armed, one cancelled",
       [this] {
         EventSlot* s[Scheduler::kSlots];
         for (int i = 0; i < Scheduler::kSlots; i++) s[i] = At(100, i);
         m.CancelEvent(s[9], &timer);
       },
       1, 15},
      {"three live, seven fired",
       [this] {
         for (int i = 0; i < 10; i++) At(i < 7 ? 5 : 100, i);
         m.Advance(10);
       },
       13, 3},
      {"left with sixteen slots, repeating and one-shot",
       [this] {
         for (int i = 0; i < Scheduler::kSlots; i++) At(10 + i, i, nullptr, i % 2 == 0);
         m.Advance(12);
         while (At(100, 50)) {}
         m.CancelDeviceEvents(&timer);
       },
       16, 0},
      {"a thousand events in bursts that fill every slot, half cancelled, half fired",
       [this] {
         std::vector<EventSlot*> burst;
         for (int n = 0; n < 1000;) {
           for (EventSlot* s; n < 1000 && (s = At(50, n % 100)); n++) burst.push_back(s);
           for (size_t i = 0; i < burst.size(); i += 2) m.CancelEvent(burst[i], &timer);
           burst.clear();
           m.Advance(60);
         }
       },
       16, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(m.Init());
    c.first();
    const size_t firstLog = log.size();
    int taken = 0;
    while (At(1000 + taken, 1000 + taken, &other)) taken++;
    EXPECT_EQ(taken, c.freeForOther) << c.shows;
    m.Advance(2000);
    int others = 0, firsts = 0;
    for (size_t i = firstLog; i < log.size(); i++) (log[i].arg >= 1000 ? others : firsts)++;
    EXPECT_EQ(others, taken) << c.shows;
    EXPECT_EQ(firsts, c.firstStillLive) << c.shows;
    log.clear();
  }
}

TEST_F(SchedulerTest, NextEventGoesToTheLowestFreeSlotWhoeverArmedIt) {
  EventSlot* s0 = At(5, 0);
  EventSlot* s1 = At(100, 1);
  EventSlot* s2 = At(5, 2);
  m.Advance(10);  // slots 0 and 2 fired
  EXPECT_EQ(At(10, 3, &other), s0);
  EXPECT_EQ(At(10, 4, &other), s2);
  EXPECT_NE(At(10, 5, &other), s1);
}

// A pointer kept after its one-shot fired, once another device's event sits in that slot,
// reaches nothing: neither a cancel nor a re-arm through it touches the other device's event.
TEST_F(SchedulerTest, StalePointerCannotTouchAnotherDevicesEvent) {
  struct Case {
    const char* shows;
    std::function<void(EventSlot*)> stale;
  };
  const Case cases[] = {
      {"cancel", [this](EventSlot* p) { m.CancelEvent(p, &timer); }},
      {"re-arm sooner", [this](EventSlot* p) {
         m.RescheduleEvent(p, 3, &timer, Timer::Fire, 3, false);
       }},
      {"re-arm as repeating", [this](EventSlot* p) {
         m.RescheduleEvent(p, 2, &timer, Timer::Fire, 3, true);
       }},
      {"cancel, then the device's events all go", [this](EventSlot* p) {
         m.CancelEvent(p, &timer);
         m.CancelDeviceEvents(&timer);
       }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(m.Init());
    log.clear();
    EventSlot* stale = At(5, 1);
    m.Advance(10);  // the one-shot fires; the device keeps its pointer
    EventSlot* theirs = At(10, 2, &other);
    ASSERT_EQ(theirs, stale) << c.shows << ": the freed slot is the lowest free one";
    c.stale(stale);
    m.Advance(20);
    EXPECT_EQ(log, (std::vector<Fired>{{5, 1}, {20, 2}})) << c.shows;
  }
}

TEST_F(SchedulerTest, FiredSlotCanBeReArmedByItsDeviceWhileFree) {
  EventSlot* slot = At(5, 1);
  m.Advance(10);
  m.RescheduleEvent(slot, 5, &timer, Timer::Fire, 2, false);
  EXPECT_EQ(At(5, 3, &other), slot + 1) << "the slot is live again";
  m.Advance(10);
  EXPECT_EQ(log, (std::vector<Fired>{{5, 1}, {15, 3}, {15, 2}}));
}

TEST_F(SchedulerTest, PointersThatAreNoSlotAreIgnored) {
  EventSlot foreign{};
  EventSlot* mine = At(5, 1);
  m.CancelEvent(&foreign);
  m.RescheduleEvent(&foreign, 1, &timer, Timer::Fire, 2, false);
  m.CancelEvent(reinterpret_cast<EventSlot*>(reinterpret_cast<char*>(mine) + 4));
  m.Advance(10);
  EXPECT_EQ(log, (std::vector<Fired>{{5, 1}}));
  EXPECT_EQ(foreign.device, nullptr);
}

TEST_F(SchedulerTest, ClockWrapsOnDifferences) {
  m.Advance(0x7FFFFFF0);
  At(0x20, 1);
  At(0x10, 2, nullptr, true);
  EXPECT_EQ(m.Advance(0x40), 0x40);
  const int32_t base = 0x7FFFFFF0;
  auto t = [&](int32_t d) { return int32_t(uint32_t(base) + uint32_t(d)); };
  EXPECT_EQ(log, (std::vector<Fired>{{t(0x10), 2}, {t(0x20), 2}, {t(0x20), 1}, {t(0x30), 2},
                                     {t(0x40), 2}}));
  EXPECT_EQ(m.GetTime(), t(0x40));
  EXPECT_LT(m.GetTime(), 0);
}

TEST_F(SchedulerTest, InitFreesEverySlotAndStopsTheClock) {
  At(5, 1);
  m.Advance(3);
  ASSERT_TRUE(m.Init());
  EXPECT_EQ(m.GetTime(), 0);
  m.Advance(10);
  EXPECT_TRUE(log.empty());
}

}  // namespace
