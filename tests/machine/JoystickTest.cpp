/*
 * Reads a fake pad through the joystick device's direction and button ports, where a pressed input
 * is a 0 bit. The device samples the pad on the first read after a retrace begins and answers from
 * that sample until the next retrace, so the tests change the pad and then call Retrace to make
 * the change visible.
 */
#include "machine/Joystick.h"

#include <gtest/gtest.h>

#include "framework/IOBus.h"

namespace {

using PC8801::JoyPad;

constexpr uint32_t kVRTCNotify = 0x10B;
constexpr uint32_t kJoystickA = 0x10C;
constexpr uint32_t kJoystickB = 0x10D;

// The port has no binding in the machine; this one puts it on the two joystick pseudo ports.
const PortBinding kPadBinding[] = {
    {kJoystickA, BindIn, JoyPad::InReadDirection},
    {kJoystickB, BindIn, JoyPad::InReadButtons},
    {kVRTCNotify, BindOut, JoyPad::OutOnVerticalRetrace},
    {0, BindEnd, 0},
};

class FakePad final : public PC8801::PadSource {
 public:
  uint8_t direction = 0, buttons = 0;
  // Counts the samples, which shows when the device asks the pad and not only what it answers.
  int reads = 0;
  void GetState(uint8_t state[2]) override {
    ++reads;
    state[0] = direction;
    state[1] = buttons;
  }
};

class JoystickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Init(0x111, nullptr));
    ASSERT_TRUE(bus.Connect(&joy, kPadBinding));
  }
  void Retrace() { bus.Out(kVRTCNotify, 1); }

  IOBus bus;
  JoyPad joy;
  FakePad pad;
};

TEST_F(JoystickTest, NoPadReadsAllOnes) {
  EXPECT_FALSE(joy.SetPadSource(nullptr));
  EXPECT_EQ(bus.In(kJoystickA), 0xFFu);
  EXPECT_EQ(bus.In(kJoystickB), 0xFFu);
}

TEST_F(JoystickTest, ButtonLayouts) {
  struct Case {
    const char* what;
    int layout;
    uint8_t direction, buttons;
    uint32_t expectDirection, expectButtons;
  };
  // The button port has A in bit 0 and B in bit 1. Layout 0 maps pad bits 0 and 2 to A and bits 1
  // and 3 to B, so 0x0A reads as 0xFD. Directions are the low four bits inverted: 0xF3 gives 0xFC.
  const Case cases[] = {
      {"up and pad button 2 is A", 0, 0x01, 0x04, 0xFE, 0xFE},
      {"pad button 1 is A", 0, 0x0A, 0x01, 0xF5, 0xFE},
      {"pad buttons 1 and 3 are B", 0, 0x00, 0x0A, 0xFF, 0xFD},
      {"high pad bits are no direction", 0, 0xF3, 0xF0, 0xFC, 0xFF},
      {"swapped: pad button 2 is B", 1, 0x08, 0x04, 0xF7, 0xFD},
      {"swapped: pad button 1 is A", 1, 0x00, 0x02, 0xFF, 0xFE},
      {"off", 2, 0x0F, 0x0F, 0xFF, 0xFF},
      {"unknown layouts are the default", 7, 0x00, 0x01, 0xFF, 0xFE},
  };
  ASSERT_TRUE(joy.SetPadSource(&pad));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    joy.SetButtonLayout(c.layout);
    pad.direction = c.direction;
    pad.buttons = c.buttons;
    // Without it the reads below would still return the sample of the previous case.
    Retrace();
    EXPECT_EQ(bus.In(kJoystickA), c.expectDirection);
    EXPECT_EQ(bus.In(kJoystickB), c.expectButtons);
  }
}

TEST_F(JoystickTest, SampledOncePerFrame) {
  ASSERT_TRUE(joy.SetPadSource(&pad));
  pad.direction = 0x02;
  // This read takes the sample for both ports, so the pad changes below stay unseen until Retrace,
  // even on the port not read yet.
  EXPECT_EQ(bus.In(kJoystickB), 0xFFu);
  pad.direction = 0x04;
  pad.buttons = 0x01;
  EXPECT_EQ(bus.In(kJoystickA), 0xFDu) << "the sample of the frame's first read";
  EXPECT_EQ(bus.In(kJoystickB), 0xFFu);
  bus.Out(kVRTCNotify, 0);
  EXPECT_EQ(bus.In(kJoystickA), 0xFDu) << "retrace end takes no new sample";
  EXPECT_EQ(pad.reads, 1);
  Retrace();
  EXPECT_EQ(pad.reads, 1) << "sampled on the next read, not at the retrace";
  EXPECT_EQ(bus.In(kJoystickA), 0xFBu);
  EXPECT_EQ(bus.In(kJoystickB), 0xFEu);
  EXPECT_EQ(pad.reads, 2);
}

}  // namespace
