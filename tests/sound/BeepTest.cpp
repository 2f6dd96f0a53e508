#include "machine/Beep.h"

#include <gtest/gtest.h>

#include <vector>

#include "FakeSources.h"

namespace {

class FakeControl final : public ISoundControl {
 public:
  bool Connect(ISoundSource* s) override {
    ++connects;
    connected = s;
    return s->SetSampleRate(MixingRate);
  }
  bool Disconnect(ISoundSource* s) override {
    ++disconnects;
    if (connected == s) connected = nullptr;
    return true;
  }
  bool Update(ISoundSource*) override {
    ++updates;
    return true;
  }
  int32_t GetSampleRemainder(ISoundSource*) override { return remainder; }

  ISoundSource* connected = nullptr;
  int connects = 0, disconnects = 0, updates = 0;
  int32_t remainder = 0;
};

class Beeper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(beep.Init());
    beep.Connect(&control);
  }
  void Write(uint32_t data, int32_t remainder = 0) {
    control.remainder = remainder;
    PC8801::Beep::SetLines(&beep, 0x40, data);
  }
  std::vector<SampleL> Render(int32_t frames, SampleL fill = 0) {
    std::vector<SampleL> out(2 * frames, fill);
    beep.AddSamples(out.data(), frames);
    return out;
  }

  FakeControl control;
  PC8801::Beep beep;  // destroyed first: it leaves the control
};

TEST_F(Beeper, SingIsAConstantLevel) {
  Write(0x80);
  EXPECT_EQ(control.updates, 1);
  for (SampleL v : Render(100)) ASSERT_EQ(v, 8192);
  Write(0xA0);  // tone and sing together: still the full level
  for (SampleL v : Render(100)) ASSERT_EQ(v, 8192);
}

// At 55467 Hz the phase steps 708 per sub-sample: bit 16 flips every 65536 / (8 x 708) frames.
TEST_F(Beeper, ToneIsA2400HzSquareWave) {
  Write(0x20);
  const std::vector<SampleL> out = Render(MixingRate);  // one second
  int rising = 0;
  SampleL lo = 8192, hi = 0;
  for (uint32_t f = 1; f < MixingRate; ++f) {
    ASSERT_EQ(out[2 * f], out[2 * f + 1]);
    lo = std::min(lo, out[2 * f]);
    hi = std::max(hi, out[2 * f]);
    if (out[2 * f - 2] < 4096 && out[2 * f] >= 4096) ++rising;
  }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 8192);
  EXPECT_NEAR(rising, 2400, 5);  // 708 x 8 x 55467 / 131072 = 2396.8
}

// Every frame of the tone, rendered in calls of uneven length, is 1024 for each of its 8
// sub-samples whose phase has bit 16 set: the phase steps 2400 / rate x 16384 per sub-sample.
// At rates down to 4800 Hz a frame holds at most one edge of the wave, below it may hold more.
TEST_F(Beeper, ToneFramesCountTheHighSubSamplesAtEveryRate) {
  for (uint32_t rate : {55467u, 48000u, 44100u, 22050u, 8000u, 4800u, 4000u, 2000u}) {
    Write(0x20);
    ASSERT_TRUE(beep.SetSampleRate(rate));  // phase 0, the tone on from the first sub-sample
    const auto step = static_cast<uint32_t>(2400.0 / rate * 16384);
    uint32_t phase = 0;
    std::vector<SampleL> out;
    for (int32_t chunk = 1; out.size() < 2 * 5000; chunk = chunk * 3 % 97 + 1) {
      const std::vector<SampleL> part = Render(chunk);
      out.insert(out.end(), part.begin(), part.end());
    }
    int mismatches = 0;
    for (size_t f = 0; f < out.size() / 2; ++f) {
      SampleL expected = 0;
      for (int k = 0; k < 8; ++k, phase += step) expected += (phase & 0x10000) ? 1024 : 0;
      mismatches += out[2 * f] != expected || out[2 * f + 1] != expected;
    }
    EXPECT_EQ(mismatches, 0) << rate;
  }
}

// The change lands at sub-sample remainder / 500 of the next frame rendered; the sub-samples
// before it keep the old level.
TEST_F(Beeper, EdgesLandOnTheSubSampleOfTheirStamp) {
  struct {
    uint32_t before, after;
    int32_t remainder;
    SampleL firstFrame;
  } cases[] = {
      {0x00, 0x80, 0, 8192},      // sing on at the frame's start
      {0x00, 0x80, 499, 8192},
      {0x00, 0x80, 500, 7168},    // 7 of 8 sub-samples on
      {0x00, 0x80, 1200, 6144},
      {0x00, 0x80, 1999, 5120},
      {0x80, 0x00, 1200, 2048},   // sing off: sub-samples 0-1 still on
      {0x80, 0x00, 0, 0},
  };
  for (const auto& c : cases) {
    Write(c.before);
    Render(1);
    Write(c.after, c.remainder);
    const std::vector<SampleL> out = Render(3);
    EXPECT_EQ(out[0], c.firstFrame) << c.remainder;
    EXPECT_EQ(out[1], c.firstFrame) << c.remainder;
    EXPECT_EQ(out[2], c.after ? 8192 : 0) << c.remainder;
  }
}

TEST_F(Beeper, ToneSwitchedOffMidFrameKeepsItsHighHalfUntilTheStamp) {
  Write(0x20);
  Render(12);  // phase 12 x 5664 = 67968: bit 16 set for the whole next frame
  Write(0x00, 1200);
  const std::vector<SampleL> out = Render(2, 0);
  EXPECT_EQ(out[0], 2048);  // sub-samples 0 and 1
  EXPECT_EQ(out[2], 0);
}

TEST_F(Beeper, SilentBeeperLeavesTheBufferAlone) {
  const std::vector<SampleL> out = Render(50, 123);
  for (SampleL v : out) ASSERT_EQ(v, 123);
  beep.AddSamples(nullptr, 0);  // no frames: nothing touched
}

TEST_F(Beeper, SameBitsAgainDoNotUpdate) {
  Write(0x80, 700);
  EXPECT_EQ(control.updates, 1);
  Write(0x80, 1500);   // unchanged
  Write(0x9F, 1500);   // other bits only
  EXPECT_EQ(control.updates, 1);
  EXPECT_EQ(Render(1)[0], 7168);  // still the stamp of the first write (sub-sample 1)
}

TEST_F(Beeper, NoSingIgnoresBit7AndDropsASetLevel) {
  Write(0x80);
  Render(1);
  // What the machine's Configure does under FlagNoSing.
  beep.latch &= 0x20;
  beep.enableMask = 0x20;
  for (SampleL v : Render(10)) ASSERT_EQ(v, 0);
  const int updates = control.updates;
  Write(0x80);
  EXPECT_EQ(control.updates, updates);
  for (SampleL v : Render(10)) ASSERT_EQ(v, 0);
  Write(0xA0);  // the tone still works
  EXPECT_EQ(beep.latch.load(), 0x20);
}

TEST_F(Beeper, ConnectLeavesTheOldControlFirst) {
  EXPECT_EQ(control.connected, &beep);
  EXPECT_EQ(control.connects, 1);
  FakeControl other;
  beep.Connect(&other);
  EXPECT_EQ(control.disconnects, 1);
  EXPECT_EQ(other.connected, &beep);
  beep.Connect(nullptr);
  EXPECT_EQ(other.connected, nullptr);
  Write(0x80);  // no control: nothing to update, the latch still follows
  EXPECT_EQ(other.updates, 0);
  EXPECT_EQ(beep.latch.load(), 0x80);
}

TEST_F(Beeper, StateKeepsTheLatch) {
  Write(0xA0);
  uint8_t block[8];
  ASSERT_EQ(beep.GetStateSize(), 8u);
  ASSERT_TRUE(beep.StoreState(block));
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[1], 0xA0);
  Write(0x00);
  ASSERT_TRUE(beep.RestoreState(block));
  EXPECT_EQ(beep.latch.load(), 0xA0);
  block[0] = 2;
  block[1] = 0x20;
  EXPECT_FALSE(beep.RestoreState(block));
  EXPECT_EQ(beep.latch.load(), 0xA0);
  EXPECT_EQ(beep.GetID(), DeviceID("BEEP"));
  ASSERT_NE(beep.GetPortTables(), nullptr);
  EXPECT_EQ(beep.GetPortTables()->out[PC8801::Beep::OutSetLines], &PC8801::Beep::SetLines);
}

}  // namespace
