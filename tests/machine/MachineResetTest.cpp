// A reset out of whatever the guest left running: the next boot starts at 0000h of the ROM,
// also when the guest ran from main RAM or extended RAM there, and when the reset frees the
// extended RAM it ran from; and whatever ROM the guest selected at 6000-7FFFh, the reset puts
// the BASIC ROM back there.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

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

struct SelectCase {
  const char* name;
  uint8_t select;      // written to port 71h before the reset
  bool romsPresent;    // e1.rom and e7.rom beside n88.rom
  uint8_t readBefore;  // port 71h as the guest then reads it
  uint32_t bankBefore; // what 6000h reads from then
};

const SelectCase kSelectCases[] = {
    {"BASICROMWithExtensionROMs", 0xFF, true, 0xFF, BankN88ROM},
    {"BASICROMWithout", 0xFF, false, 0xFF, BankN88ROM},
    {"N88ExtensionBankWithExtensionROMs", 0xFE, true, 0xFE, BankN88ExtROM0},
    {"N88ExtensionBankWithout", 0xFE, false, 0xFE, BankN88ExtROM0},
    {"ExtensionROM1", 0xFD, true, 0xFD, BankExtROM1},
    {"ExtensionROM1Absent", 0xFD, false, 0xFF, BankN88ROM},
    {"ExtensionROM7", 0x7F, true, 0x7F, BankExtROM1 + 6},
    {"ExtensionROM7Absent", 0x7F, false, 0xFF, BankN88ROM},
    {"AllSelectedWithExtensionROMs", 0x00, true, 0x7C, BankN88ExtROM0},
    {"AllSelectedWithout", 0x00, false, 0xFE, BankN88ExtROM0},
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class ExtensionROMSelect : public MachineTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(ExtensionROMSelect, ResetBringsTheBASICROMBack) {
  const SelectCase& c = GetParam();
  if (c.romsPresent) {
    for (const char* name : {"e1.rom", "e7.rom"})
      std::ofstream(roms.path + "/" + name, std::ios::binary) << std::string(0x2000, char(0xE1 + (name[1] - '1')));
  }
  ASSERT_TRUE(Boot("reset.rom"));
  MemoryManager* mm = pc.GetMemoryManager();
  const uint32_t basicAt6000 = mm->ReadByte(0x6000);
  ASSERT_EQ(In(0x71), 0xFFu);

  Out(0x71, c.select);
  ASSERT_EQ(In(0x71), c.readBefore);
  ASSERT_EQ(pc.GetMemory()->GetReadBank(0x6000), c.bankBefore);
  DeviceRegistry* registry = pc.GetRegistry();
  std::vector<uint8_t> state(registry->GetStateSize());
  ASSERT_TRUE(registry->StoreState(state.data(), uint32_t(state.size())));

  pc.Reset();
  EXPECT_EQ(In(0x71), 0xFFu);
  EXPECT_EQ(pc.GetMemory()->GetReadBank(0x6000), uint32_t(BankN88ROM));
  EXPECT_EQ(mm->ReadByte(0x6000), basicAt6000);

  // A state saved before the reset brings the guest's selection back.
  ASSERT_TRUE(registry->RestoreState(state.data(), uint32_t(state.size())));
  EXPECT_EQ(In(0x71), c.readBefore);
  EXPECT_EQ(pc.GetMemory()->GetReadBank(0x6000), c.bankBefore);
  pc.Reset();
  ASSERT_EQ(In(0x71), 0xFFu);

  // The select still follows the guest after the reset, absent ROMs still refused.
  Out(0x71, 0xBF);
  EXPECT_EQ(In(0x71), 0xFFu);
  Out(0x71, 0xFD);
  EXPECT_EQ(In(0x71), c.romsPresent ? 0xFDu : 0xFFu);
  EXPECT_EQ(mm->ReadByte(0x6000), c.romsPresent ? 0xE1u : basicAt6000);
}

INSTANTIATE_TEST_SUITE_P(Selections, ExtensionROMSelect, ::testing::ValuesIn(kSelectCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
