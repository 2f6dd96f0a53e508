// A reset out of whatever the guest left running: the next boot starts at 0000h of the ROM,
// also when the guest ran from main RAM or extended RAM there, and when the reset frees the
// extended RAM it ran from.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "MachineFixture.h"

using namespace machine_test;

namespace {

constexpr uint32_t kScenario = 0xA000;
constexpr uint32_t kBoots = 0xA001;
constexpr uint32_t kBank = 0xA002;
constexpr uint32_t kEntered = 0xA003;
constexpr uint32_t kDone = 0x8FFF;

struct ResetCase {
  const char* name;
  uint8_t scenario;    // what reset.asm ends in
  uint8_t bank;        // extended RAM bank it uses
  int32_t banksBefore; // ERAMBank of the first boot
  int32_t banksAfter;  // ERAMBank configured before the reset
};

const ResetCase kResetCases[] = {
    {"JrSelfInMainRAM", 1, 0, 4, 4},
    {"JrSelfInExtendedRAM", 2, 1, 4, 4},
    {"EndlessPrefixChainInMainRAM", 3, 0, 4, 4},
    {"PortLoopInMainRAM", 4, 0, 4, 4},
    {"BankSwitchLoopInExtendedRAM", 5, 0, 4, 4},
    {"ExtendedRAMShrunkFrom256To4Banks", 2, 200, 256, 4},
    {"ExtendedRAMRemovedFrom4Banks", 2, 3, 4, 0},
    {"ExtendedRAMGrownFrom4To256Banks", 2, 2, 4, 256},
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class MachineReset : public MachineTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(MachineReset, BootsFromTheROMAgain) {
  const ResetCase& c = GetParam();
  roms.Copy(TestROM("reset.rom"), "n88.rom");
  roms.Copy(TestROM("FONT.ROM"), "FONT.ROM");
  ASSERT_TRUE(pc.Init(&draw, nullptr, nullptr, roms.path));
  InitConfig(&config);
  config.ERAMBank = c.banksBefore;
  pc.Configure(config);
  pc.Reset();
  RAM()[kScenario] = c.scenario;
  RAM()[kBoots] = 0;
  RAM()[kBank] = c.bank;
  RAM()[kEntered] = 0;
  RAM()[kDone] = 0;

  for (int frame = 0; frame < 10 && RAM()[kEntered] != c.scenario; ++frame) pc.Run(1666, 40, 40);
  ASSERT_EQ(RAM()[kEntered], c.scenario) << "the guest never reached its loop";
  pc.Run(3 * 1666, 40, 40);  // well inside its loop
  ASSERT_EQ(RAM()[kBoots], 1);

  config.ERAMBank = c.banksAfter;
  pc.Configure(config);
  pc.Reset();
  ASSERT_EQ(pc.GetMemory()->eramBanks, uint32_t(c.banksAfter));
  EXPECT_TRUE(RunUntilDone());
  EXPECT_EQ(RAM()[kBoots], 2) << "the ROM did not run from 0000h after the reset";
}

INSTANTIATE_TEST_SUITE_P(GuestEndings, MachineReset, ::testing::ValuesIn(kResetCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
