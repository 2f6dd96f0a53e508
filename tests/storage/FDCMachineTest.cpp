// The floppy controller beside the assembled machine, which never creates one: only under the
// debug switch do the machine's settings reach a controller that was handed to it.
#include <gtest/gtest.h>

#include "../machine/MachineFixture.h"
#include "framework/Config.h"
#include "storage/DiskManger.h"
#include "storage/FDC.h"

namespace {

class DebugCPC final : public CPC {
 public:
  void SetFDC(PC8801::FDC* controller) { fdc = controller; }
};

class FDCMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    roms.Copy(machine_test::TestROM("busy.rom"), "n88.rom");
    roms.Copy(machine_test::TestROM("FONT.ROM"), "FONT.ROM");
    ASSERT_TRUE(disks.Init());
    ASSERT_TRUE(pc.Init(&draw, &disks, nullptr, roms.path));
    InitConfig(&config);
    config.Flag2 |= Config::Flag2FDCOption11;  // fast timing, when it gets through
    ASSERT_TRUE(fdc.Init(&disks, &pc, pc.GetBus(), PC8801::FDC::kNoPort, PC8801::FDC::kNoPort));
    pc.SetFDC(&fdc);
  }
  // Seeks unit 0 to a cylinder and tells whether it still seeks 20 ticks later.
  bool StillSeeksAfter20Ticks(uint8_t cylinder) {
    FDC::Reset(&fdc, 0, 0);
    for (uint8_t b : {uint8_t(0x0F), uint8_t(0x00), cylinder}) FDC::OutData(&fdc, 0, b);
    pc.Run(20, 40, 40);
    return FDC::InStatus(&fdc, 0) & 0x01;
  }
  using FDC = PC8801::FDC;

  machine_test::ROMFolder roms;
  MemoryDraw draw;
  DiskManger disks;
  DebugCPC pc;
  Config config{};
  FDC fdc{DeviceID("FDC ")};  // destroyed before the machine whose scheduler holds its events
};

TEST_F(FDCMachineTest, SettingsReachTheControllerOnlyUnderTheDebugSwitch) {
  pc.Configure(config);
  pc.Reset();
  EXPECT_TRUE(StillSeeksAfter20Ticks(5)) << "real timing: 4500 ticks";
  pc.debugFDC = 1;
  pc.Configure(config);
  EXPECT_FALSE(StillSeeksAfter20Ticks(0)) << "fast timing: 10 ticks";
}

}  // namespace
