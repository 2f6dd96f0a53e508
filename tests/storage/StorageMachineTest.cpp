// The deck and the disk manager in the assembled machine: the tape runs on the machine's clock
// and ports, and a disk in drive 0 makes the machine boot from it.
#include <gtest/gtest.h>

#include "../machine/MachineFixture.h"
#include "TestFiles.h"
#include "platform/WindowLink.h"
#include "storage/Cmt.h"
#include "storage/DiskManger.h"
#include "storage/TapeImage.h"

using namespace testfiles;

namespace {

class Window final : public IWindowLink {
 public:
  void PostMessage(uint32_t message, uintptr_t, intptr_t) override { posts += message == UM_TAPECHANGED; }
  bool RequestKeyState(uint8_t*, int) override { return false; }
  int posts = 0;
};

class StorageMachineTest : public machine_test::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(disks.Init());
    cmt.SetNotifyWindow(&window);
  }
  bool BootWithStorage() {
    roms.Copy(machine_test::TestROM("busy.rom"), "n88.rom");
    roms.Copy(machine_test::TestROM("FONT.ROM"), "FONT.ROM");
    if (!pc.Init(&draw, &disks, &cmt, roms.path)) return false;
    InitConfig(&config);
    pc.Configure(config);
    pc.Reset();
    return true;
  }
  void MakeTape(int bytes) {
    TapeImage t;
    t.Load(tapePath);
    for (int i = 0; i < bytes; i++) t.Write(uint8_t(i), i == 0);
    ASSERT_TRUE(t.Save(tapePath));
  }

  TempDir dir;
  std::string tapePath = dir.File("tape.t88");
  DiskManger disks;
  CCmt cmt;
  Window window;
};

TEST_F(StorageMachineTest, ADiskInDriveZeroMakesTheMachineAutoboot) {
  std::string path = dir.File("boot.d88");
  ASSERT_TRUE(disks.Mount(1, path, false, 0, true));
  ASSERT_TRUE(disks.AppendBlankDisk(1, "BOOT", 0));
  ASSERT_TRUE(disks.Mount(1, path, false, 0, false));
  ASSERT_TRUE(BootWithStorage());
  EXPECT_EQ(In(0x40) & 0x08, 0x08u);  // a disk in drive 1 only: no autoboot

  ASSERT_TRUE(disks.Unmount(1));
  ASSERT_TRUE(disks.Mount(0, path, false, 0, false));
  pc.Configure(config);
  pc.Reset();
  EXPECT_EQ(In(0x40) & 0x08, 0x00u);
}

TEST_F(StorageMachineTest, TheTapePlaysOnTheMachineClock) {
  MakeTape(4);
  cmt.Open(tapePath);
  ASSERT_TRUE(BootWithStorage());
  EXPECT_EQ(In(0x40) & 0x04, 0x04u);  // carrier
  Out(0x21, 0x4E);
  Out(0x21, 0x14);
  Out(0x30, 0x08);
  window.posts = 0;
  pc.Run(3 * 1833 - 10, 40, 40);
  EXPECT_EQ(window.posts, 0);
  pc.Run(20, 40, 40);
  EXPECT_EQ(window.posts, 1);  // the first byte, on the third byte event
  std::vector<uint32_t> received;
  for (int i = 0; i < 40 && received.size() < 4; i++) {
    if (In(0x21) & 0x02) received.push_back(In(0x20));  // RxRDY: the serial interface has it
    pc.Run(1000, 40, 40);
  }
  EXPECT_EQ(received, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(window.posts, 4);
  EXPECT_EQ(cmt.GetCurrent(), 1);  // the block is played out
  EXPECT_FALSE(cmt.HasMoreData());
}

TEST_F(StorageMachineTest, BytesSentThroughTheSerialInterfaceAreRecorded) {
  cmt.Open(tapePath);
  ASSERT_TRUE(BootWithStorage());
  Out(0x21, 0x4E);
  Out(0x21, 0x11);  // transmit enable
  Out(0x30, 0x08);
  for (uint32_t b : {0x3Au, 0x00u, 0xC3u}) Out(0x20, b);
  Out(0xC3, 0x4E);  // the second serial interface feeds the same deck
  Out(0xC3, 0x01);
  Out(0xC2, 0x7E);
  Out(0x30, 0x00);  // the motor stops: the tape is written
  TapeImage back;
  ASSERT_EQ(back.Load(tapePath), 4);
  EXPECT_EQ(back.ReadByte(), 0x3A);
  back.ReadByte();
  EXPECT_EQ(back.ReadByte(), 0xC3);
  EXPECT_EQ(back.ReadByte(), 0x7E);
}

// The machine's reset resets the serial interface, and the deck with it: a guest that set the
// interface up before the reset records after it, and a recording under way at the reset is
// written back by it.
TEST_F(StorageMachineTest, AfterAResetTheGuestRecordsAsAfterPowerOn) {
  ASSERT_TRUE(BootWithStorage());
  const struct {
    const char* name;
    std::vector<uint32_t> control;  // written to port 21h before the reset
    bool recording;                 // a byte recorded, motor running, at the reset
  } cases[] = {
      {"nothing", {}, false},
      {"a mode word", {0x4E}, false},
      {"a mode and a receive command", {0x4E, 0x14}, false},
      {"recording", {0x4E, 0x11}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".t88");
    ASSERT_TRUE(cmt.Open(path));
    pc.Reset();  // as after power-on
    for (uint32_t w : c.control) Out(0x21, w);
    std::vector<uint8_t> want;
    if (c.recording) {
      Out(0x30, 0x08);
      Out(0x20, 0xA5);
      want.push_back(0xA5);
    }
    pc.Reset();
    TapeImage back;
    EXPECT_EQ(back.Load(path), int64_t(want.size()));  // written back by the reset's motor stop
    Out(0x21, 0x4E);  // mode: asynchronous x16, 8 bits, no parity
    Out(0x21, 0x11);  // command: transmit enable
    Out(0x30, 0x08);
    Out(0x20, 0x3C);
    want.push_back(0x3C);
    Out(0x30, 0x00);  // the motor stops: the tape is written
    ASSERT_EQ(back.Load(path), int64_t(want.size()));
    for (uint8_t b : want) EXPECT_EQ(back.ReadByte(), b);
  }
}

TEST_F(StorageMachineTest, TheMachineCountsTheTapeGapWhileRecording) {
  cmt.Open(tapePath);
  ASSERT_TRUE(BootWithStorage());
  Out(0x21, 0x4E);
  Out(0x21, 0x01);  // transmit enable
  Out(0x30, 0x08);
  EXPECT_FALSE(cmt.HasGap());
  pc.Run(100, 40, 40);
  EXPECT_TRUE(cmt.HasGap());
}

}  // namespace
