// The first FM board drives the real chip of a fake module: it gets the chip (the second board
// does not), forwards its register writes at once, resets the chip at every machine reset, and
// lets go of chip and board when the machine goes.
#include <gtest/gtest.h>

#include "../machine/MachineFixture.h"
#include "FakeBoards.h"
#include "sound/OPNIF.h"
#include "win/Piccolo.h"

namespace {

class FMBoardWithModule : public machine_test::MachineTest {
 protected:
  void SetUp() override {
    FakePci::Reset();
    FakeModule::Reset();
    FakeModule::SetModules({"GMC-OPNA"});
    PC8801::OPNIF::SetRealChipHost(Piccolo::Host());
    ASSERT_TRUE(Boot("busy.rom"));
  }
  void TearDown() override {
    PC8801::OPNIF::SetRealChipHost(nullptr);
    Piccolo::Shutdown();
  }
  void Write(uint32_t port, uint32_t reg, uint32_t data) {
    Out(port, reg);
    Out(port + 1, data);
  }
};

TEST_F(FMBoardWithModule, FirstBoardForwardsItsWritesToTheRealChip) {
  ASSERT_TRUE(pc.GetOPN1()->HasRealChip());
  EXPECT_FALSE(pc.GetOPN2()->HasRealChip()) << "one chip per host";
  EXPECT_EQ(pc.GetOPN1()->GetClock(), PC8801::OPNIF::kRealChipClock);
  const size_t resets = FakeModule::Snapshot().chipResets.size();
  EXPECT_GE(resets, 2u) << "at Init and at the machine's reset";

  config.Flags |= Config::FlagOPN1IsOPNA;
  pc.Configure(config);
  pc.Reset();
  FakeModule::Log log = FakeModule::Snapshot();
  EXPECT_EQ(log.chipResets.size(), resets + 1);
  EXPECT_EQ(log.ssgVolumes.back().second, 63) << "reset as an OPNA";

  const size_t before = log.writes.size();
  Write(0x44, 0x30, 0x71);
  Write(0x44, 0x20, 0x55);  // not forwarded
  Write(0x46, 0x08, 0x9C);  // bank 1 forwards everything
  Write(0xA8, 0x31, 0x01);  // the second board has no chip
  log = FakeModule::Snapshot();
  ASSERT_EQ(log.writes.size(), before + 2);
  EXPECT_EQ(log.writes[before].address, 0x30u);
  EXPECT_EQ(log.writes[before].data, 0x71);
  EXPECT_EQ(log.writes[before + 1].address, 0x108u);
  EXPECT_EQ(log.writes[before + 1].data, 0x9C);

  pc.DestroySoundSources();
  log = FakeModule::Snapshot();
  EXPECT_EQ(log.deinitialize, 1) << "the board went with the device that held its chip";
  EXPECT_EQ(log.writes[log.writes.size() - 1].data, 0x7F) << "muted on the way out";
}

}  // namespace
