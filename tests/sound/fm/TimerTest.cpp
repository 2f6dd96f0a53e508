#include <gtest/gtest.h>

#include "sound/fm/OPN.h"

namespace {

// 7987200 Hz on a six-channel chip: FM clock 3993600 / 72 = 55466 Hz, one timer step 18.03 us.
constexpr double kStepUs = 1e6 / 55466;

class IrqOPNA final : public FM::OPNA {
 public:
  void SetInterruptLine(bool level) override {
    line = level;
    ++calls;
  }
  void OnTimerA() override {
    ++timerAExpiries;
    FM::OPNA::OnTimerA();
  }
  bool line = false;
  int calls = 0;
  int timerAExpiries = 0;
};

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(chip.Init(7987200, 55467, false, "/nonexistent/")); }
  void TimerA(uint32_t value) {
    chip.WriteRegister(0x24, value >> 2);
    chip.WriteRegister(0x25, value & 3);
  }
  IrqOPNA chip;
};

TEST_F(TimerTest, TimerAOverflowsAfterItsPeriodAndRaisesFlagAndIrq) {
  TimerA(1024 - 100);           // 100 steps
  chip.WriteRegister(0x27, 0x05);  // load and enable A
  const uint32_t period = static_cast<uint32_t>(100 * kStepUs);  // 1802.9 us
  EXPECT_EQ(chip.GetTimeToNextEvent(), period + 1);
  EXPECT_FALSE(chip.AdvanceTimers(period));
  EXPECT_EQ(chip.GetStatus() & 3, 0u);
  EXPECT_FALSE(chip.line);
  EXPECT_TRUE(chip.AdvanceTimers(1));
  EXPECT_EQ(chip.GetStatus() & 3, 1u);
  EXPECT_TRUE(chip.line);
  // It reloads itself: the next expiry is one period after the first.
  EXPECT_NEAR(chip.GetTimeToNextEvent(), 100 * kStepUs, 2);
  chip.WriteRegister(0x27, 0x15);  // reset flag A, keep running
  EXPECT_EQ(chip.GetStatus() & 3, 0u);
  EXPECT_FALSE(chip.line);
}

TEST_F(TimerTest, TimerValueLimits) {
  struct Case {
    uint32_t value;
    double steps;
  };
  for (const Case& c : {Case{1023, 1}, Case{0, 1024}, Case{512, 512}}) {
    chip.WriteRegister(0x27, 0x00);
    TimerA(c.value);
    chip.WriteRegister(0x27, 0x01);
    EXPECT_NEAR(chip.GetTimeToNextEvent(), c.steps * kStepUs, 1.01) << c.value;
  }
}

TEST_F(TimerTest, TimerBCountsSixteenTimesSlower) {
  chip.WriteRegister(0x26, 255);   // 1 step at 1/16 speed
  chip.WriteRegister(0x27, 0x0A);  // load and enable B
  EXPECT_NEAR(chip.GetTimeToNextEvent(), 16 * kStepUs, 1.01);
  EXPECT_FALSE(chip.AdvanceTimers(static_cast<uint32_t>(16 * kStepUs) - 1));
  EXPECT_TRUE(chip.AdvanceTimers(2));
  EXPECT_EQ(chip.GetStatus() & 3, 2u);
  EXPECT_TRUE(chip.line);
  chip.WriteRegister(0x27, 0x2A);  // reset flag B
  EXPECT_EQ(chip.GetStatus() & 3, 0u);
}

TEST_F(TimerTest, EarlierTimerDecidesTheNextEventAndStoppedTimersGiveZero) {
  EXPECT_EQ(chip.GetTimeToNextEvent(), 0u);
  TimerA(1024 - 10);
  chip.WriteRegister(0x26, 256 - 1);  // 16 steps
  chip.WriteRegister(0x27, 0x03);
  EXPECT_NEAR(chip.GetTimeToNextEvent(), 10 * kStepUs, 1.01);
  chip.WriteRegister(0x27, 0x02);  // A stops, B keeps running
  EXPECT_NEAR(chip.GetTimeToNextEvent(), 16 * kStepUs, 1.01);
  chip.WriteRegister(0x27, 0x00);
  EXPECT_EQ(chip.GetTimeToNextEvent(), 0u);
}

TEST_F(TimerTest, LoadBitThatStaysSetDoesNotRestart) {
  TimerA(1024 - 100);
  chip.WriteRegister(0x27, 0x01);
  chip.AdvanceTimers(1000);
  const uint32_t left = chip.GetTimeToNextEvent();
  chip.WriteRegister(0x27, 0x01);
  EXPECT_EQ(chip.GetTimeToNextEvent(), left);
}

TEST_F(TimerTest, ManyPeriodsInOneCallGiveOneExpiry) {
  TimerA(1024 - 10);
  chip.WriteRegister(0x27, 0x05);
  EXPECT_TRUE(chip.AdvanceTimers(static_cast<uint32_t>(35.5 * 10 * kStepUs)));
  EXPECT_EQ(chip.timerAExpiries, 1);
  EXPECT_EQ(chip.GetStatus() & 1, 1u);
  // The count keeps what is left of the last period (half of one).
  EXPECT_NEAR(chip.GetTimeToNextEvent(), 5 * 10 * kStepUs / 10, 2);
  // A huge interval is still one expiry and takes no time.
  EXPECT_TRUE(chip.AdvanceTimers(0xFFFFFFFF));
  EXPECT_EQ(chip.timerAExpiries, 2);
}

TEST_F(TimerTest, WithoutFlagEnableAnExpirySetsNoFlag) {
  TimerA(1023);
  chip.WriteRegister(0x27, 0x11);  // load A, reset flag A, no enable
  EXPECT_TRUE(chip.AdvanceTimers(100));
  EXPECT_EQ(chip.timerAExpiries, 1);
  EXPECT_EQ(chip.GetStatus() & 3, 0u);
  EXPECT_FALSE(chip.line);
}

TEST_F(TimerTest, IrqFollowsRegister29) {
  chip.WriteRegister(0x29, 0x00);  // no interrupt enables
  TimerA(1023);
  chip.WriteRegister(0x27, 0x05);
  chip.AdvanceTimers(100);
  EXPECT_EQ(chip.GetStatus() & 1, 1u);
  EXPECT_FALSE(chip.line);
  chip.WriteRegister(0x110, 0x80);  // flag control: clear every flag
  EXPECT_EQ(chip.GetStatus(), 0u);
}

TEST_F(TimerTest, CsmModeRekeysChannel3AtEveryTimerAExpiry) {
  // Channel 3, operator 4 alone (connection 7), instant attack; no key-on written.
  chip.WriteRegister(0xB2, 0x07);
  for (uint32_t a : {0x42u, 0x46u, 0x4Au}) chip.WriteRegister(a, 0x7F);
  chip.WriteRegister(0x4E, 0x00);
  chip.WriteRegister(0x5E, 0x1F);
  chip.WriteRegister(0x8E, 0x0F);
  chip.WriteRegister(0x3E, 0x01);
  chip.WriteRegister(0xA6, 0x22);
  chip.WriteRegister(0xA2, 0x00);
  std::vector<int32_t> buf(2 * 1000, 0);
  chip.AddSamples(buf.data(), 1000);
  for (int32_t v : buf) ASSERT_EQ(v, 0);
  TimerA(1023);
  chip.WriteRegister(0x27, 0x81);  // CSM, load A
  chip.AdvanceTimers(100);
  chip.AddSamples(buf.data(), 1000);
  int32_t peak = 0;
  for (int32_t v : buf) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 4000);
}

}  // namespace
