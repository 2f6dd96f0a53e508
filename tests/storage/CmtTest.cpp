#include "storage/Cmt.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "TestFiles.h"
#include "framework/DeviceRegistry.h"
#include "framework/IOBus.h"
#include "framework/Scheduler.h"
#include "machine/PortMap.h"
#include "machine/SIO.h"
#include "platform/WindowLink.h"
#include "storage/TapeImage.h"

using namespace testfiles;

namespace {

constexpr int32_t kEventTicks = 88 * 125 / 6;  // 1833

// A machine without a CPU: every slice runs exactly as long as it is asked to.
class Clock final : public Scheduler {
 public:
  int32_t RunSlice(int32_t ticks) override { return ticks > 0 ? ticks : 1; }
  void TruncateSlice(int32_t) override {}
  int32_t GetSliceTicks() override { return 0; }
};

class Window final : public IWindowLink {
 public:
  void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message == UM_TAPECHANGED && wParam == 0 && lParam == 0) posts++;
  }
  bool RequestKeyState(uint8_t*, int) override { return false; }
  int posts = 0;
};

// Stands on the receive-ready line of the serial interface and notes when bytes arrive.
class Line final : public Device {
 public:
  explicit Line(ITime& time) : Device(0), time(time) {}
  const PortTables* GetPortTables() const override { return &tables; }
  static void Raise(IDevice* dev, uint32_t, uint32_t data) {
    Line* l = static_cast<Line*>(dev);
    if (data) l->times.push_back(l->time.GetTime());
  }
  ITime& time;
  std::vector<int32_t> times;
  static constexpr OutFunction out[] = {Raise};
  static constexpr PortTables tables = {nullptr, out};
};

constexpr PortBinding kSIOPorts[] = {
    {0x20, BindOut, PC8801::C8251::OutWriteData},
    {0x21, BindOut, PC8801::C8251::OutWriteControl},
    {PC8801::TapeToSIO, BindOut, PC8801::C8251::OutReceiveByte},
    {0x20, BindIn, PC8801::C8251::InReadData},
    {0x21, BindIn, PC8801::C8251::InReadStatus},
    {0, BindEnd, 0},
};
constexpr PortBinding kLinePorts[] = {{PC8801::IntRequest0, BindOut, 0}, {0, BindEnd, 0}};

// The serial interface wired as the machine wires it, the deck and a window.
class CmtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.Init();
    bus.Init(PC8801::kMachinePortCount, &registry);
    ASSERT_TRUE(bus.Connect(&sio, kSIOPorts));
    ASSERT_TRUE(sio.Init(&bus, PC8801::IntRequest0, PC8801::TapeRequest));
    ASSERT_TRUE(bus.Connect(&cmt, MachinePortMap::TapePorts));
    ASSERT_TRUE(cmt.Init(&clock, &bus, PC8801::TapeToSIO));
    ASSERT_TRUE(bus.Connect(&line, kLinePorts));
    cmt.SetNotifyWindow(&window);
  }

  // A tape of blocks of the given lengths, block b filled with bytes b * 16 + i.
  void MountTape(std::vector<int> lengths) {
    TapeImage t;
    t.Load(path);
    for (size_t b = 0; b < lengths.size(); b++) {
      for (int i = 0; i < lengths[b]; i++) t.Write(uint8_t(b * 16 + i), i == 0);
      t.SeekNext();
    }
    ASSERT_TRUE(t.Save(path));
    cmt.Close();
    ASSERT_TRUE(cmt.Open(path));
  }
  void Out(uint32_t port, uint32_t data) { bus.Out(port, data); }
  uint32_t In(uint32_t port) { return bus.In(port); }
  void StartPlayback() {
    Out(0x21, 0x4E);  // mode: asynchronous x16, 8 bits, no parity
    Out(0x21, 0x14);  // command: receive enable, error reset
    Out(0x30, 0x08);  // motor on
  }

  TempDir dir;
  std::string path = dir.File("tape.t88");
  Clock clock;
  DeviceRegistry registry;
  IOBus bus;
  CCmt cmt;
  PC8801::C8251 sio{DeviceID("SIO "), &cmt, CCmt::WriteByteTo};
  Line line{clock};
  Window window;
};

TEST_F(CmtTest, MotorNeedsATape) {
  EXPECT_EQ(In(0x40) & 0x04, 0u);  // no carrier
  Out(0x21, 0x4E);
  Out(0x21, 0x14);
  Out(0x30, 0x08);
  MountTape({40});
  EXPECT_EQ(In(0x40) & 0x04, 0x04u);
  clock.Advance(20 * kEventTicks);
  EXPECT_TRUE(line.times.empty());  // mounting did not start the motor
  Out(0x21, 0x14);
  Out(0x30, 0x08);
  clock.Advance(3 * kEventTicks);
  EXPECT_EQ(line.times.size(), 1u);
}

TEST_F(CmtTest, PlaybackDeliversEveryThirdEventAndARequestHurriesTheNext) {
  MountTape({10});
  StartPlayback();
  clock.Advance(3 * kEventTicks + 100);
  ASSERT_EQ(line.times, (std::vector<int32_t>{3 * kEventTicks}));
  EXPECT_EQ(In(0x21) & 0x02, 0x02u);  // RxRDY
  EXPECT_EQ(In(0x20), 0x00u);         // the first byte of block 0
  // The read asked for the next byte: the pending event fires one tick after the read.
  const int32_t readAt = 3 * kEventTicks + 100;
  clock.Advance(3 * kEventTicks);
  ASSERT_EQ(line.times.size(), 2u);
  EXPECT_EQ(line.times[1], readAt + 1 + 2 * kEventTicks);
  EXPECT_EQ(In(0x20), 0x01u);
  EXPECT_GT(window.posts, 1);
}

TEST_F(CmtTest, RepeatedCommandWordsKeepOneByteEvent) {
  MountTape({10});
  StartPlayback();
  for (int i = 0; i < 40; i++) Out(0x21, 0x14);
  clock.Advance(6 * kEventTicks);
  EXPECT_EQ(line.times, (std::vector<int32_t>{3 * kEventTicks, 6 * kEventTicks}));
  // The scheduler has its slots left: the deck holds exactly one.
  int taken = 0;
  while (clock.ScheduleEvent(1000, &line, [](IDevice*, int32_t) {}, 0, false)) taken++;
  EXPECT_EQ(taken, Scheduler::kSlots - 1);
}

TEST_F(CmtTest, InternalResetStopsPlaybackAndExpectsAModeWord) {
  MountTape({10});
  StartPlayback();
  Out(0x21, 0x45);  // internal reset, with the enable bits set as well
  clock.Advance(10 * kEventTicks);
  EXPECT_TRUE(line.times.empty());
  Out(0x21, 0xCE);  // taken as a mode word: parity disabled makes the info word 0xCC
  Out(0x21, 0x01);  // transmit enable: the next motor stop saves the tape
  Out(0x30, 0x00);
  TapeImage back;
  back.Load(path);
  EXPECT_EQ(back.GetInfo(), 0xCC);
}

TEST_F(CmtTest, MotorStopSkipsTheRestOfTheBlock) {
  MountTape({10, 5});
  StartPlayback();
  clock.Advance(3 * kEventTicks);
  ASSERT_EQ(line.times.size(), 1u);
  In(0x20);
  const int before = window.posts;
  Out(0x30, 0x00);
  EXPECT_EQ(cmt.GetCurrent(), 1);  // the rest of block 0 was skipped
  EXPECT_EQ(window.posts, before + 1);
  Out(0x30, 0x08);
  clock.Advance(10 * kEventTicks);
  EXPECT_EQ(line.times.size(), 1u);  // the receive enable was cleared with the stop
  Out(0x21, 0x14);
  clock.Advance(3 * kEventTicks);
  ASSERT_EQ(line.times.size(), 2u);
  EXPECT_EQ(In(0x20), 0x10u);  // block 1's first byte
  cmt.SeekEnd();
  EXPECT_FALSE(cmt.HasMoreData());
}

TEST_F(CmtTest, RecordingIsSavedOnceAtMotorStop) {
  cmt.Open(path);  // no file yet: an empty tape that records
  Out(0x21, 0x4E);
  Out(0x21, 0x11);  // transmit enable
  Out(0x30, 0x08);
  for (int i = 0; i < 30; i++) Out(0x20, 0x80 + i);
  EXPECT_FALSE(std::filesystem::exists(path));
  Out(0x30, 0x00);
  TapeImage back;
  ASSERT_EQ(back.Load(path), 30);
  EXPECT_EQ(back.GetInfo(), 0x1CC);
  EXPECT_EQ(back.ReadByte(), 0x80);
  EXPECT_EQ(cmt.GetNames().size(), 2u);

  std::filesystem::remove(path);
  Out(0x30, 0x08);
  Out(0x30, 0x00);
  EXPECT_FALSE(std::filesystem::exists(path));  // no new transmit enable: nothing written

  // The next recording becomes a block of its own.
  Out(0x21, 0x11);
  Out(0x30, 0x08);
  for (int i = 0; i < 5; i++) Out(0x20, 0x40);
  Out(0x30, 0x00);
  ASSERT_EQ(back.Load(path), 35);
  EXPECT_EQ(back.GetCount(), 2);
}

TEST_F(CmtTest, FailedSaveIsReportedAndRetriedAtClose) {
  MountTape({10});
  const Bytes original = ReadAll(path);
  cmt.SeekEnd();  // record behind block 0
  Out(0x21, 0x4E);
  Out(0x21, 0x11);
  Out(0x30, 0x08);
  for (int i = 0; i < 4000; i++) cmt.WriteByte(uint8_t(i));
  {
    FileSizeLimit limit(256);
    Out(0x30, 0x00);
  }
  EXPECT_TRUE(cmt.LastSaveFailed());
  EXPECT_EQ(ReadAll(path), original);
  int error = 0;
  EXPECT_TRUE(cmt.TakeSaveFailure(&error));  // once for the failure
  EXPECT_EQ(error, EFBIG);
  EXPECT_FALSE(cmt.TakeSaveFailure(&error));
  cmt.Close();
  EXPECT_FALSE(cmt.LastSaveFailed());
  EXPECT_FALSE(cmt.TakeSaveFailure(&error));
  TapeImage back;
  EXPECT_EQ(back.Load(path), 10 + 4000);
}

// A guest that goes on recording to a file it may not write: the run of failures is told once;
// a save that succeeds, or another tape, ends the run, and the next failure is told again.
TEST_F(CmtTest, ARunOfFailedSavesIsToldOnceUntilASaveSucceedsOrTheTapeChanges) {
  MountTape({10});
  const std::string other = dir.File("other.t88");
  std::filesystem::copy_file(path, other);
  Out(0x21, 0x4E);
  auto record = [&] {
    Out(0x21, 0x11);
    Out(0x30, 0x08);
    for (int i = 0; i < 5; i++) cmt.WriteByte(uint8_t(i));
    Out(0x30, 0x00);
  };
  const struct {
    const char* what;
    mode_t mode;        // of the mounted file before the recording
    bool mountOther;    // the other file is mounted first
    bool failed;        // LastSaveFailed after it
    bool told;          // TakeSaveFailure gives it
  } steps[] = {
      {"first failure", 0444, false, true, true},
      {"the same file fails again", 0444, false, true, false},
      {"and again", 0444, false, true, false},
      {"a save succeeds", 0644, false, false, false},
      {"a failure after it", 0444, false, true, true},
      {"again, not told", 0444, false, true, false},
      {"another tape that fails", 0444, true, true, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.mountOther) {
      ::chmod(path.c_str(), 0644);
      ASSERT_TRUE(cmt.Open(other));  // the recording on the first tape is written as it goes
    }
    ::chmod(cmt.GetFileName().c_str(), step.mode);
    record();
    EXPECT_EQ(cmt.LastSaveFailed(), step.failed);
    int error = 0;
    EXPECT_EQ(cmt.TakeSaveFailure(&error), step.told);
    if (step.told) {
      EXPECT_EQ(error, EACCES);
    }
    EXPECT_FALSE(cmt.TakeSaveFailure(&error));
  }
  EXPECT_EQ(cmt.GetSaveError(), EACCES);
  ::chmod(other.c_str(), 0644);
}

// A failure that was not taken yet is not told once a later save has succeeded.
TEST_F(CmtTest, AFailureFollowedByASuccessfulSaveIsNotTold) {
  MountTape({10});
  Out(0x21, 0x4E);
  for (mode_t mode : {0444, 0644}) {
    ::chmod(path.c_str(), mode);
    Out(0x21, 0x11);
    Out(0x30, 0x08);
    cmt.WriteByte(0x55);
    Out(0x30, 0x00);
  }
  EXPECT_FALSE(cmt.LastSaveFailed());
  EXPECT_FALSE(cmt.TakeSaveFailure(nullptr));
}

TEST_F(CmtTest, AFileThatIsNoTapeIsRefusedAndTheMountedOneStays) {
  MountTape({10, 20});
  cmt.SeekNext();
  const std::string wrong = dir.File("wrong.t88");
  Bytes other = ReadAll(path);
  other[0] = 'X';  // not the header
  WriteAll(wrong, other);
  window.posts = 0;
  EXPECT_FALSE(cmt.Open(wrong));
  EXPECT_EQ(cmt.GetOpenFailure(), CCmt::OpenFailure::FileRefused);
  EXPECT_NE(cmt.GetRefusal().find("T88 テープイメージではありません"), std::string::npos) << cmt.GetRefusal();
  EXPECT_EQ(cmt.GetFileName(), path);
  EXPECT_EQ(cmt.GetCurrent(), 1);
  EXPECT_EQ(cmt.GetLastIndex(), 2);
  EXPECT_EQ(window.posts, 0);
  // The tape still plays, from its second block.
  StartPlayback();
  clock.Advance(3 * kEventTicks);
  ASSERT_EQ(line.times.size(), 1u);
  EXPECT_EQ(In(0x20), 0x10u);

  // A sound file is taken, and the tape before it closed.
  const std::string copy = dir.File("other.t88");
  std::filesystem::copy_file(path, copy);
  EXPECT_TRUE(cmt.Open(copy));
  EXPECT_EQ(cmt.GetOpenFailure(), CCmt::OpenFailure::None);
  EXPECT_EQ(cmt.GetRefusal(), "");
  EXPECT_EQ(cmt.GetReadProblem(), "");
  EXPECT_FALSE(cmt.IsWriteProtected());
  EXPECT_EQ(cmt.GetFileName(), copy);
  EXPECT_EQ(cmt.GetCurrent(), 0);
}

// T88 bytes of `blocks` blocks of 20 bytes, block b filled with b, and when asked a first half of
// one more block that no second half follows.
Bytes TapeFile(int blocks, bool loneHalf) {
  const char text[] = "PC-8801 Tape Image(T88)";
  Bytes b(text, text + sizeof text);
  auto data = [&](const Bytes& bytes) {
    Put16(b, 0x0101);
    Put16(b, uint32_t(12 + bytes.size()));
    Put32(b, 0);
    Put32(b, 16);
    Put16(b, uint32_t(bytes.size()));
    Put16(b, 0xCC);
    Append(b, bytes);
  };
  for (int i = 0; i < blocks; i++) {
    data(Bytes(16, uint8_t(i)));
    data(Bytes(4, uint8_t(i)));
  }
  if (loneHalf) data(Bytes(16, 0xEE));
  Put16(b, 0);
  Put16(b, 0);
  return b;
}

// A file read in part (cut inside its second block, of more blocks than a tape holds, ending in a
// lone first half): what was read plays, the reason is named, and recording on it never reaches
// the file.
TEST_F(CmtTest, AFileReadInPartIsMountedWriteProtected) {
  MountTape({10, 20});
  Bytes cut = ReadAll(path);
  cut.resize(cut.size() - 30);  // the trailer and the end of the last data tag
  const struct {
    const char* what;
    Bytes file;
    std::vector<const char*> problem;  // parts of the text
    int count;
  } cases[] = {
      {"cut", cut, {"バイトしか残っていません", "その前の 1 ブロック"}, 1},
      {"300 blocks", TapeFile(300, false), {"256 ブロックまでしか入りません", "その後ろの 44 ブロックは読み込んでいません"}, 256},
      {"lone first half", TapeFile(2, true), {"ブロック 3 の前半だけ", "その前の 2 ブロック"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.File("part.t88");
    WriteAll(file, c.file);
    ASSERT_TRUE(cmt.Open(file));
    EXPECT_TRUE(cmt.IsWriteProtected());
    for (const char* part : c.problem)
      EXPECT_NE(cmt.GetReadProblem().find(part), std::string::npos) << cmt.GetReadProblem();
    line.times.clear();
    StartPlayback();
    clock.Advance(3 * kEventTicks);
    ASSERT_EQ(line.times.size(), 1u);
    EXPECT_EQ(In(0x20), 0x00u);

    cmt.SeekEnd();
    EXPECT_EQ(cmt.GetCurrent(), c.count);
    if (cmt.GetCurrent() == TapeImage::kMaxBlocks) cmt.SeekPrev();  // over the last block there is
    Out(0x21, 0x11);  // transmit enable
    for (int i = 0; i < 5; i++) Out(0x20, 0x40 + i);
    Out(0x30, 0x00);
    EXPECT_EQ(ReadAll(file), c.file);
    EXPECT_TRUE(cmt.LastSaveFailed());
    int error = 0;
    EXPECT_TRUE(cmt.TakeSaveFailure(&error));
    EXPECT_EQ(error, EROFS);
    EXPECT_FALSE(cmt.Unmount());  // the recording is kept until it is given up
    EXPECT_TRUE(cmt.HasTape());
    cmt.GiveUpRecording();
    EXPECT_TRUE(cmt.Unmount());
    EXPECT_FALSE(cmt.HasTape());
    EXPECT_EQ(cmt.GetReadProblem(), "");
    EXPECT_EQ(ReadAll(file), c.file);
    Out(0x21, 0x40);  // internal reset: the next case begins with a mode word
  }
}

// A recording that cannot be written keeps its tape mounted against Close, Unmount and Open,
// until it can be written or is given up.
TEST_F(CmtTest, AnUnwritableRecordingStaysUntilWrittenOrGivenUp) {
  MountTape({10});
  const Bytes original = ReadAll(path);
  const std::string other = dir.File("other.t88");
  std::filesystem::copy_file(path, other);
  ::chmod(path.c_str(), 0444);
  cmt.SeekEnd();
  Out(0x21, 0x4E);
  Out(0x21, 0x11);
  Out(0x30, 0x08);
  for (int i = 0; i < 8; i++) cmt.WriteByte(uint8_t(i));
  Out(0x30, 0x00);
  ASSERT_TRUE(cmt.LastSaveFailed());

  EXPECT_FALSE(cmt.Open(other));
  EXPECT_EQ(cmt.GetOpenFailure(), CCmt::OpenFailure::RecordingUnsaved);
  EXPECT_EQ(cmt.GetFileName(), path);
  EXPECT_EQ(cmt.GetLastIndex(), 2);  // the recording is listed after the first block
  EXPECT_FALSE(cmt.Close());
  EXPECT_FALSE(cmt.Unmount());
  EXPECT_EQ(ReadAll(path), original);

  // Writable again: the next try writes it.
  ::chmod(path.c_str(), 0644);
  EXPECT_TRUE(cmt.Open(other));
  TapeImage back;
  EXPECT_EQ(back.Load(path), 10 + 8);

  // Given up: the other tape comes, and the file keeps what it had.
  ::chmod(other.c_str(), 0444);
  const Bytes otherBytes = ReadAll(other);
  Out(0x21, 0x11);
  Out(0x30, 0x08);
  cmt.WriteByte(0x99);
  Out(0x30, 0x00);
  ASSERT_FALSE(cmt.Open(path));
  // Giving up for a file that is refused keeps the tape and its recording.
  const std::string folder = dir.File("folder.t88");
  std::filesystem::create_directory(folder);
  EXPECT_FALSE(cmt.Open(folder, true));
  EXPECT_EQ(cmt.GetOpenFailure(), CCmt::OpenFailure::FileRefused);
  EXPECT_EQ(cmt.GetFileName(), other);
  EXPECT_TRUE(cmt.LastSaveFailed());
  EXPECT_TRUE(cmt.Open(path, true));
  EXPECT_FALSE(cmt.LastSaveFailed());
  EXPECT_FALSE(cmt.TakeSaveFailure(nullptr));
  EXPECT_EQ(cmt.GetFileName(), path);
  EXPECT_EQ(ReadAll(other), otherBytes);
}

TEST_F(CmtTest, TransportMovesNotifyOncePerBlock) {
  MountTape({10, 20, 30});
  window.posts = 0;
  cmt.SeekEnd();
  EXPECT_EQ(window.posts, 3);
  EXPECT_FALSE(cmt.HasMoreData());
  EXPECT_EQ(cmt.GetCurrent(), 3);
  EXPECT_EQ(cmt.GetLastIndex(), 3);
  cmt.SeekPrev();
  window.posts = 0;
  cmt.SeekTop();
  EXPECT_EQ(window.posts, 2);
  EXPECT_EQ(cmt.GetCurrent(), 0);

  cmt.Close();
  EXPECT_TRUE(cmt.HasTape());  // Close keeps the path
  EXPECT_EQ(cmt.GetLastIndex(), -1);
  EXPECT_EQ(cmt.GetCurrent(), 0);
  EXPECT_TRUE(cmt.GetNames().empty());
  window.posts = 0;
  cmt.SeekNext();
  EXPECT_EQ(window.posts, 0);
  cmt.Unmount();
  EXPECT_FALSE(cmt.HasTape());
  EXPECT_EQ(In(0x40) & 0x04, 0u);
}

TEST_F(CmtTest, GapUnitsCountWhileRecording) {
  cmt.Open(path);
  cmt.CountClocks(5000);
  EXPECT_FALSE(cmt.HasGap());  // motor off
  Out(0x21, 0x4E);
  Out(0x21, 0x01);
  Out(0x30, 0x08);
  cmt.CountClocks(832);
  EXPECT_FALSE(cmt.HasGap());
  cmt.CountClocks(1);
  EXPECT_TRUE(cmt.HasGap());
}

TEST_F(CmtTest, TheWholePathIsUsedForLoadingAndSaving) {
  std::string deep = dir.Path();
  while (deep.size() < 300) deep += "/" + std::string(60, 'd');
  std::filesystem::create_directories(deep);
  std::string file = deep + "/tape.t88";
  ASSERT_GT(file.size(), 259u);
  cmt.Open(file);
  EXPECT_EQ(cmt.GetFileName(), file);
  Out(0x21, 0x4E);
  Out(0x21, 0x01);
  Out(0x30, 0x08);
  cmt.WriteByte(0x33);
  Out(0x30, 0x00);
  EXPECT_FALSE(cmt.LastSaveFailed());
  TapeImage back;
  EXPECT_EQ(back.Load(file), 1);
}

TEST_F(CmtTest, StateHoldsTheMotor) {
  uint8_t block[CCmt::kStateSize] = {};
  MountTape({1});
  Out(0x30, 0x08);
  ASSERT_TRUE(cmt.StoreState(block));
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[1], 1);
  block[1] = 0;
  EXPECT_TRUE(cmt.RestoreState(block));
  uint8_t again[CCmt::kStateSize] = {};
  cmt.StoreState(again);
  EXPECT_EQ(again[1], 0);
  block[0] = 2;
  block[1] = 1;
  EXPECT_FALSE(cmt.RestoreState(block));
  cmt.StoreState(again);
  EXPECT_EQ(again[1], 0);
}

TEST(CmtLifetime, DestroyingTheDeckCancelsItsEvent) {
  Clock clock;
  clock.Init();
  TempDir dir;
  std::string path = dir.File("t.t88");
  {
    TapeImage t;
    t.Load(path);
    for (int i = 0; i < 10; i++) t.Write(uint8_t(i), i == 0);
    ASSERT_TRUE(t.Save(path));
  }
  auto* cmt = new CCmt;
  cmt->Init(&clock, nullptr, 0);
  cmt->Open(path);
  CCmt::SnoopControl(cmt, 0x21, 0x4E);
  CCmt::SnoopControl(cmt, 0x21, 0x14);
  CCmt::WriteSystemControl(cmt, 0x30, 0x08);
  delete cmt;
  EXPECT_EQ(clock.Advance(10 * kEventTicks), 10 * kEventTicks);  // nothing of the deck fires
  Device other(0);
  int taken = 0;
  while (clock.ScheduleEvent(1000, &other, [](IDevice*, int32_t) {}, 0, false)) taken++;
  EXPECT_EQ(taken, Scheduler::kSlots);  // the deck gave its slot back
}

}  // namespace
