/*
 * Tests the board between two CPUs by giving it two buses, one carrying the sub CPU's ports and
 * one the main side's, so that a write on one bus can be checked as a read on the other. Some
 * tests let the Z80 run a ROM program against the board, others play the sub side by hand through
 * subBus. ROM files must be in the temporary folder before Build, because the board is initialised
 * while that folder is current. The sub CPU advances only inside RunSub, so every step of an
 * exchange is timed by the test.
 */
#include "storage/SubSystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "TestFiles.h"
#include "framework/IOBus.h"
#include "framework/MemoryManager.h"
#include "z80/CZ80.h"

using namespace testfiles;
using PC8801::SubSystem;

namespace {

// The sub CPU reaches its 8255 at FCh-FFh, as the main CPU reaches the other one.
const PortBinding kSubPorts[] = {
    {0xFC, BindIn, SubSystem::InSubAIndex},   {0xFD, BindIn, SubSystem::InSubBIndex},
    {0xFE, BindIn, SubSystem::InSubCIndex},   {0xFC, BindOut, SubSystem::OutSubAIndex},
    {0xFD, BindOut, SubSystem::OutSubBIndex}, {0xFE, BindOut, SubSystem::OutSubCIndex},
    {0xFF, BindOut, SubSystem::OutSubControlIndex}, {0, BindEnd, 0},
};
// The port numbers equal those of the sub table without clashing, since each table is connected to
// its own bus.
const PortBinding kMainPorts[] = {
    {0xFC, BindIn, SubSystem::InMainAIndex},   {0xFD, BindIn, SubSystem::InMainBIndex},
    {0xFE, BindIn, SubSystem::InMainCIndex},   {0xFC, BindOut, SubSystem::OutMainAIndex},
    {0xFD, BindOut, SubSystem::OutMainBIndex}, {0xFE, BindOut, SubSystem::OutMainCIndex},
    {0xFF, BindOut, SubSystem::OutMainControlIndex}, {0, BindEnd, 0},
};

// Runs the test in a folder of its own, where the board looks for its ROM files.
class InFolder {
 public:
  explicit InFolder(const std::string& path) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) old_ = buf;
    EXPECT_EQ(::chdir(path.c_str()), 0);
  }
  // An empty old_ means getcwd failed; the process then stays in the test folder.
  ~InFolder() {
    if (!old_.empty()) {
      EXPECT_EQ(::chdir(old_.c_str()), 0);
    }
  }

 private:
  std::string old_;
};

Bytes SubsysROM() { return ReadAll(std::string(TARVOLIN_BUILD_DIR) + "/testroms/subsys.rom"); }

// A board with its sub CPU, and a main-side bus.
class SubSystemTest : public ::testing::Test {
 protected:
  // The guard lasts only for this call, so later file access uses the old directory again. The
  // chain stops at the first failure, and memory comes first because the board and the CPU are
  // both initialised with it.
  bool Build() {
    InFolder here(dir.Path());
    return memory.Init(0x10000, cpu.readPages, cpu.writePages) && subBus.Init(256, nullptr) &&
           mainBus.Init(256, nullptr) && board.Init(&memory) && subBus.Connect(&board, kSubPorts) &&
           mainBus.Connect(&board, kMainPorts) && cpu.Init(&memory, &subBus, 0);
  }
  void RunSub(int32_t clocks) { cpu.Run(clocks); }

  TempDir dir;
  MemoryManager memory;
  CZ80 cpu{DeviceID("CPU2")};
  IOBus subBus, mainBus;
  SubSystem board{DeviceID("SUBS")};
};

TEST_F(SubSystemTest, SubCPUBootsItsROMAndAnswersTheMainSide) {
  const Bytes rom = SubsysROM();
  ASSERT_FALSE(rom.empty());
  WriteAll(dir.File("DISK.ROM"), rom);
  ASSERT_TRUE(Build());
  mainBus.Out(0xFF, 0x91);  // the main side: A in, B out, C upper out, C lower in

  RunSub(20000);
  EXPECT_EQ(mainBus.In(0xFC), 0x5Au) << "the sub side announced itself";
  RunSub(20000);
  EXPECT_FALSE(board.IsActive()) << "the sub CPU only polls port C";

  // The ROM program answers with the byte plus one; FFh covers the wrap to 00h.
  for (uint8_t v : {0x41, 0xFF, 0x10}) {
    mainBus.Out(0xFD, v);
    EXPECT_TRUE(board.IsActive());
    // With bit 7 clear, a control write changes a single C bit: 09h is bit number 4 with value 1,
    // and 08h clears it again. The sub side sees it as its C bit 0.
    mainBus.Out(0xFF, 0x09);  // set C bit 4: request
    RunSub(2000);
    EXPECT_EQ(mainBus.In(0xFE) & 0x01, 0x01u) << "answered";
    EXPECT_EQ(mainBus.In(0xFC), uint32_t(uint8_t(v + 1)));
    EXPECT_EQ(memory.ReadByte(0x4000), uint32_t(uint8_t(v + 1)));
    mainBus.Out(0xFF, 0x08);
    RunSub(2000);
    EXPECT_EQ(mainBus.In(0xFE) & 0x01, 0x00u) << "released";
  }
  // One count for each of the three exchanges.
  EXPECT_EQ(memory.ReadByte(0x4001), 3u);
}

TEST_F(SubSystemTest, CPCROMIsTakenFromItsOffsetBeforeDiskROM) {
  Bytes cpc(0x14000, 0x00);
  Append(cpc, SubsysROM());
  WriteAll(dir.File("CPC.ROM"), cpc);
  // The 11h filler differs from the program, so taking the wrong file would show.
  WriteAll(dir.File("DISK.ROM"), Bytes(0x2000, 0x11));
  ASSERT_TRUE(Build());
  for (uint32_t a = 0; a < 0x2000; a++) {
    const uint32_t want = a < cpc.size() - 0x14000 ? cpc[0x14000 + a] : 0xFF;  // a short file
    ASSERT_EQ(memory.ReadByte(a), want) << a;
  }
}

TEST_F(SubSystemTest, WithoutROMTheSubCPUHaltsAndTheMapHoldsItsShape) {
  ASSERT_TRUE(Build());
  // F3h and 76h are DI and HALT: with interrupts disabled, the CPU stays parked.
  EXPECT_EQ(memory.ReadByte(0), 0xF3u);
  EXPECT_EQ(memory.ReadByte(1), 0x76u);
  for (uint32_t a : {0x0002u, 0x1FFFu}) EXPECT_EQ(memory.ReadByte(a), 0xFFu) << a;
  memory.WriteByte(0x0002, 0x12);
  EXPECT_EQ(memory.ReadByte(0x0002), 0xFFu) << "ROM is not written";
  // The edges of the unmapped ranges, where writes are dropped and reads give FFh.
  for (uint32_t a : {0x2000u, 0x3FFFu, 0x8000u, 0xFFFFu}) {
    memory.WriteByte(a, 0x34);
    EXPECT_EQ(memory.ReadByte(a), 0xFFu) << a;
  }
  for (uint32_t a : {0x4000u, 0x7FFFu}) {
    EXPECT_EQ(memory.ReadByte(a), 0u) << a;
    memory.WriteByte(a, 0x56);
    EXPECT_EQ(memory.ReadByte(a), 0x56u) << a;
  }
  RunSub(100);
  EXPECT_EQ(cpu.GetPC(), 1u) << "halted on the HALT";
}

TEST_F(SubSystemTest, PortsCrossAsTheModeWordsSay) {
  ASSERT_TRUE(Build());
  subBus.Out(0xFD, 0xA5);
  subBus.Out(0xFC, 0x3C);
  subBus.Out(0xFE, 0x7E);
  mainBus.Out(0xFD, 0x66);
  mainBus.Out(0xFE, 0x09);
  mainBus.Out(0xFF, 0x91);  // clears the main latches; A and C lower read the sub side
  EXPECT_EQ(mainBus.In(0xFD), 0x00u) << "the mode word cleared B";
  mainBus.Out(0xFD, 0x66);
  mainBus.Out(0xFE, 0x30);
  EXPECT_EQ(mainBus.In(0xFC), 0xA5u) << "A reads the sub side's B";
  EXPECT_EQ(mainBus.In(0xFD), 0x66u) << "B reads its own latch";
  // The high digit is the main side's own 30h; the low digit is the upper half of the sub side's
  // 7Eh, giving 37h.
  EXPECT_EQ(mainBus.In(0xFE), 0x37u) << "C lower reads the sub side's C upper";
  // All ports out on the main side: the sub side sees the main latches where it reads.
  subBus.Out(0xFF, 0x9B);  // everything in
  EXPECT_EQ(subBus.In(0xFC), 0x66u);
  EXPECT_EQ(subBus.In(0xFD), 0x00u);
  // The halves of C cross over, so the main side's 30h arrives as 03h.
  EXPECT_EQ(subBus.In(0xFE), 0x03u);
  SubSystem::Reset(&board, 0, 0);
  EXPECT_EQ(mainBus.In(0xFC), 0x00u);
  EXPECT_EQ(mainBus.In(0xFE), 0x00u);
}

TEST_F(SubSystemTest, IdlePollsMakeItInactiveUntilAnyOtherAccess) {
  ASSERT_TRUE(Build());
  // The test brackets the idle limit without fixing it: still active after 199 polls, inactive
  // after 1199.
  for (int i = 0; i < 199; i++) subBus.In(0xFE);
  EXPECT_TRUE(board.IsActive());
  for (int i = 0; i < 1000; i++) subBus.In(0xFE);
  EXPECT_FALSE(board.IsActive());
  // A read is enough to wake the board, even one from the main side.
  mainBus.In(0xFC);
  EXPECT_TRUE(board.IsActive());
}

TEST_F(SubSystemTest, StateRoundTripAndRefusedVersion) {
  WriteAll(dir.File("DISK.ROM"), SubsysROM());
  ASSERT_TRUE(Build());
  mainBus.Out(0xFF, 0x91);
  RunSub(2000);
  mainBus.Out(0xFD, 0x20);
  mainBus.Out(0xFF, 0x09);
  RunSub(2000);
  Bytes block(board.GetStateSize());
  // That is 16 bytes more than the 16384 of RAM at 4000h-7FFFh.
  ASSERT_EQ(block.size(), 16400u);
  ASSERT_TRUE(board.StoreState(block.data()));

  // This board has no buses and is initialised outside the test folder; its CPU only lends the
  // page tables. The port handlers are therefore called directly below.
  MemoryManager otherMemory;
  CZ80 otherCPU(DeviceID("CPU2"));
  SubSystem other(DeviceID("SUBS"));
  ASSERT_TRUE(otherMemory.Init(0x10000, otherCPU.readPages, otherCPU.writePages));
  ASSERT_TRUE(other.Init(&otherMemory));
  ASSERT_TRUE(other.RestoreState(block.data()));
  Bytes again(block.size());
  ASSERT_TRUE(other.StoreState(again.data()));
  EXPECT_EQ(again, block);
  EXPECT_EQ(otherMemory.ReadByte(0x4000), 0x21u);
  EXPECT_EQ(SubSystem::InMainA(&other, 0), 0x21u);
  // The request was never withdrawn, so the answer bit is still up in the saved state.
  EXPECT_EQ(SubSystem::InMainC(&other, 0) & 0x01, 0x01u);

  Bytes before(block.size());
  ASSERT_TRUE(other.StoreState(before.data()));
  Bytes bad = block;
  bad[0] = 2;
  // A second changed byte reveals a restore that copies data before it refuses the version in byte
  // 0.
  bad[16] ^= 0xFF;
  EXPECT_FALSE(other.RestoreState(bad.data()));
  ASSERT_TRUE(other.StoreState(again.data()));
  EXPECT_EQ(again, before);
}

}  // namespace
