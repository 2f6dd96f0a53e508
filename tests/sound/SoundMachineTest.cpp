// The mixer and the beeper joined to the machine as the host joins them: the mixer reads the
// machine's CPU clock and scheduler, the beeper sits on port 40h of the machine's bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../machine/MachineFixture.h"
#include "machine/Beep.h"
#include "sound/Sound.h"

namespace {

class SoundMachine : public machine_test::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Boot("busy.rom"));
    ASSERT_TRUE(mixer.Init(&pc, 44100, kRing));
    mixer.Configure(config);
    ASSERT_NE(pc.GetBeep(), nullptr);
    pc.GetBeep()->Connect(&mixer);
    Listen(kRing);  // past the silence a fresh ring starts with
  }
  ~SoundMachine() override { pc.DestroySoundSources(); }  // the host's order: sources first

  // Runs `frames` frames at 4 MHz and returns the loudest left sample of the output read in
  // step with them.
  int Listen(int outputFrames, int frames = 0) {
    int loudest = 0;
    std::vector<Sample> out(2 * 735);
    for (int f = 0; f < frames; ++f) {
      pc.Run(1666, 40, 40);
      mixer.GetOutput()->ReadFrames(out.data(), 735);  // 16.66 ms at 44100 Hz
      for (size_t i = 0; i < out.size(); i += 2) loudest = std::max<int>(loudest, out[i]);
    }
    std::vector<Sample> rest(2 * outputFrames);
    mixer.GetOutput()->ReadFrames(rest.data(), outputFrames);
    for (size_t i = 0; i < rest.size(); i += 2) loudest = std::max<int>(loudest, rest[i]);
    return loudest;
  }

  static constexpr int32_t kRing = 2048;
  PC8801::Sound mixer;
};

TEST_F(SoundMachine, PortWritesReachTheOutput) {
  EXPECT_EQ(Listen(0, 6), 0);  // reset wrote 0 to port 40h: silence
  Out(0x40, 0x80);             // sing
  EXPECT_GE(Listen(0, 6), 8190);
  Out(0x40, 0x00);
  Listen(kRing, 6);            // let the ring play out
  EXPECT_EQ(Listen(0, 6), 0);
}

TEST_F(SoundMachine, ConfigureWithNoSingMasksTheSingBit) {
  Out(0x40, 0x80);
  config.Flags |= Config::FlagNoSing;
  pc.Configure(config);
  EXPECT_EQ(pc.GetBeep()->latch.load(), 0);
  Out(0x40, 0xA0);  // only the tone gets through
  EXPECT_EQ(pc.GetBeep()->latch.load(), 0x20);
  config.Flags &= ~Config::FlagNoSing;
  pc.Configure(config);
  Out(0x40, 0xA0);
  EXPECT_EQ(pc.GetBeep()->latch.load(), 0xA0);
}

TEST_F(SoundMachine, DestroyingTheSourcesLeavesTheMixer) {
  pc.DestroySoundSources();
  EXPECT_EQ(pc.GetBeep(), nullptr);
  pc.Run(1666, 40, 40);  // the periodic render finds no source left
  std::vector<SampleL> out(2 * 16, 9);
  mixer.ReadFrames(out.data(), 16);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](SampleL v) { return v == 0; }));
}

}  // namespace
