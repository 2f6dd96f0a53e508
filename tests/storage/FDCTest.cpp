#include "storage/FDC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "TestFiles.h"
#include "framework/Config.h"
#include "framework/IOBus.h"
#include "framework/Scheduler.h"
#include "storage/DiskManger.h"

using namespace testfiles;
using PC8801::FDC;

namespace {

constexpr uint32_t kIntPort = 0x100;
constexpr uint32_t kStatusPort = 0x101;

// A machine without a CPU: every slice runs exactly as long as it is asked to.
class Clock final : public Scheduler {
 public:
  int32_t RunSlice(int32_t ticks) override { return ticks > 0 ? ticks : 1; }
  void TruncateSlice(int32_t) override {}
  int32_t GetSliceTicks() override { return 0; }
};

// Listens on the interrupt and status ports.
class Lines final : public Device {
 public:
  Lines() : Device(0) {}
  static void OnInterrupt(IDevice* d, uint32_t, uint32_t v) {
    Lines* l = static_cast<Lines*>(d);
    if (v && !l->level) l->raised++;
    l->level = v;
  }
  static void OnStatus(IDevice* d, uint32_t, uint32_t v) { static_cast<Lines*>(d)->driveStatus = v; }
  const PortTables* GetPortTables() const override {
    static const OutFunction out[] = {OnInterrupt, OnStatus};
    static const PortTables tables = {nullptr, out};
    return &tables;
  }
  uint32_t level = 0;
  int raised = 0;
  uint32_t driveStatus = 0;
};

const PortBinding kLinePorts[] = {
    {kIntPort, BindOut, 0},
    {kStatusPort, BindOut, 1},
    {0, BindEnd, 0},
};

struct Sector {
  uint8_t c, h, r, n;
  uint8_t deleted = 0;  // 0x10 = deleted data mark
  uint8_t status = 0;   // 0xB0 = data error
  uint8_t density = 0;  // 0x00 double, 0x40 single
};

Bytes Data(uint8_t c, uint8_t h, uint8_t r) {
  Bytes b(256);
  for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(c * 71 + h * 37 + r * 13 + i * 5);
  return b;
}

// A 2D disk (cylinder c on the drive's track 2c): D88 entry 2c + h.
Bytes BuildD88(const std::map<int, std::vector<Sector>>& tracks, bool protect) {
  Bytes out(688, 0);
  std::memcpy(out.data(), "FDCTEST", 7);
  out[26] = protect ? 0x10 : 0;
  out[27] = 0x00;
  for (const auto& [entry, sectors] : tracks) {
    const uint32_t at = uint32_t(out.size());
    for (int i = 0; i < 4; i++) out[32 + 4 * entry + i] = uint8_t(at >> (8 * i));
    for (const Sector& s : sectors) {
      Put8(out, s.c); Put8(out, s.h); Put8(out, s.r); Put8(out, s.n);
      Put16(out, uint32_t(sectors.size()));
      Put8(out, s.density); Put8(out, s.deleted); Put8(out, s.status);
      for (int i = 0; i < 5; i++) Put8(out, 0);
      Put16(out, 256);
      Append(out, Data(s.c, s.h, s.r));
    }
  }
  const uint32_t size = uint32_t(out.size());
  for (int i = 0; i < 4; i++) out[28 + i] = uint8_t(size >> (8 * i));
  return out;
}

// Cylinder 0 head 0: R1, R2, R3 (deleted), R4 (data error); head 1: R1, R2; cylinder 1: R1, R2.
Bytes StandardDisk(bool protect = false) {
  std::map<int, std::vector<Sector>> t;
  t[0] = {{0, 0, 1, 1}, {0, 0, 2, 1}, {0, 0, 3, 1, 0x10}, {0, 0, 4, 1, 0, 0xB0}};
  t[1] = {{0, 1, 1, 1}, {0, 1, 2, 1}};
  t[2] = {{1, 0, 1, 1}, {1, 0, 2, 1}};
  return BuildD88(t, protect);
}

uint32_t Get32At(const Bytes& b, size_t at) {
  return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct Outcome {
  Bytes data;    // bytes read in the execution phase
  Bytes result;  // bytes of the result phase
  int32_t ticks = 0;
  int written = 0;  // bytes taken in the execution phase
};

class FDCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dm.Init());
    ASSERT_TRUE(clock.Init());
    ASSERT_TRUE(bus.Init(0x110, nullptr));
    ASSERT_TRUE(bus.Connect(&lines, kLinePorts));
    ASSERT_TRUE(fdc.Init(&dm, &clock, &bus, kIntPort, kStatusPort));
    path = dir.File("disk.d88");
  }

  void MountDisk(const Bytes& image, int drive = 0) {
    WriteAll(path, image);
    ASSERT_TRUE(dm.Mount(drive, path, false, 0, false));
  }

  uint8_t Status() { return uint8_t(FDC::InStatus(&fdc, 0)); }

  // Writes the command bytes, each only when the controller asks for one.
  void Command(const Bytes& bytes) {
    for (uint8_t b : bytes) {
      ASSERT_EQ(Status() & 0xC0, 0x80) << "controller not ready for a command byte";
      FDC::OutData(&fdc, 0, b);
    }
  }

  // Moves bytes as the controller asks until it is idle again. `tcAfter` bytes into the
  // execution phase (0 = never) terminal count is given; write phases take bytes of `out`.
  Outcome Drive(const Bytes& out = {}, size_t tcAfter = 0, int32_t limit = 200000) {
    Outcome o;
    const int32_t start = clock.GetTime();
    size_t moved = 0;
    while (clock.GetTime() - start < limit) {
      const uint8_t st = Status() & 0xF0;
      if (!(st & 0x80)) {
        clock.Advance(1);
        continue;
      }
      if (st == 0x80) break;
      if (st == 0xF0) {
        o.data.push_back(uint8_t(FDC::InData(&fdc, 0)));
        moved++;
      } else if (st == 0xB0) {
        FDC::OutData(&fdc, 0, out.empty() ? 0 : out[size_t(o.written) % out.size()]);
        o.written++;
        moved++;
      } else if (st == 0xD0) {
        o.result.push_back(uint8_t(FDC::InData(&fdc, 0)));
        continue;
      } else {
        ADD_FAILURE() << "unexpected status " << int(st);
        break;
      }
      if (tcAfter && moved == tcAfter) FDC::InTerminalCount(&fdc, 0);
    }
    o.ticks = clock.GetTime() - start;
    return o;
  }

  Outcome Run(const Bytes& cmd, const Bytes& out = {}, size_t tcAfter = 0) {
    Command(cmd);
    return Drive(out, tcAfter);
  }

  TempDir dir;
  std::string path;
  DiskManger dm;
  Clock clock;
  IOBus bus;
  Lines lines;
  FDC fdc{DeviceID("FDC ")};
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) Append(all, p);
  return all;
}

Bytes Head(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// The command set against the standard disk in drive 0, one fresh controller per row.
struct CommandCase {
  const char* what;
  Bytes command;
  Bytes data;    // expected bytes of the execution phase
  size_t tcAfter;
  Bytes result;
  Bytes out = {};  // bytes given to a write or scan, repeated
};

class FDCCommandTest : public FDCTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(FDCCommandTest, GivesDataAndResult) {
  const CommandCase& k = GetParam();
  MountDisk(StandardDisk());
  Outcome o = Run(k.command, k.out, k.tcAfter);
  EXPECT_EQ(o.data, k.data);
  EXPECT_EQ(o.result, k.result);
  EXPECT_EQ(Status(), 0x80);
  // One interrupt per data byte, and one for a seven-byte result.
  EXPECT_EQ(lines.raised, int(o.data.size()) + o.written + (o.result.size() == 7 ? 1 : 0));
  EXPECT_EQ(lines.driveStatus & 0x03, 0u) << "the busy bit went with the command";
}

const CommandCase kCommandCases[] = {
    {"read one sector, no terminal count: end of cylinder",
     {0x46, 0x00, 0, 0, 1, 1, 1, 0x1B, 0xFF}, Data(0, 0, 1), 0,
     {0x40, 0x80, 0x00, 1, 0, 1, 1}},
    {"read two sectors up to EOT",
     {0x46, 0x00, 0, 0, 1, 1, 2, 0x1B, 0xFF}, Cat({Data(0, 0, 1), Data(0, 0, 2)}), 0,
     {0x40, 0x80, 0x00, 1, 0, 1, 1}},
    {"terminal count after the first sector: normal end, R moved on",
     {0x46, 0x00, 0, 0, 1, 1, 2, 0x1B, 0xFF}, Data(0, 0, 1), 256,
     {0x00, 0x00, 0x00, 0, 0, 2, 1}},
    {"terminal count in the middle of a sector",
     {0x46, 0x00, 0, 0, 1, 1, 2, 0x1B, 0xFF}, Head(Data(0, 0, 1), 10), 10,
     {0x00, 0x00, 0x00, 0, 0, 1, 1}},
    {"multi-track read runs on to head 1",
     {0xC6, 0x00, 0, 0, 2, 1, 2, 0x1B, 0xFF}, Cat({Data(0, 0, 2), Data(0, 1, 1), Data(0, 1, 2)}), 0,
     {0x40, 0x80, 0x00, 1, 0, 1, 1}},
    {"head 1 in HD/US shows in ST0",
     {0x46, 0x04, 0, 1, 2, 1, 2, 0x1B, 0xFF}, Data(0, 1, 2), 0,
     {0x44, 0x80, 0x00, 1, 1, 1, 1}},
    {"deleted sector read as data: control mark",
     {0x46, 0x00, 0, 0, 3, 1, 3, 0x1B, 0xFF}, Data(0, 0, 3), 0,
     {0x00, 0x00, 0x40, 0, 0, 3, 1}},
    {"deleted sector with SK: skipped, end of cylinder",
     {0x66, 0x00, 0, 0, 3, 1, 3, 0x1B, 0xFF}, {}, 0,
     {0x40, 0x80, 0x00, 0, 0, 3, 1}},
    {"READ DELETED DATA on a deleted sector",
     {0x4C, 0x00, 0, 0, 3, 1, 3, 0x1B, 0xFF}, Data(0, 0, 3), 0,
     {0x40, 0x80, 0x00, 1, 0, 1, 1}},
    {"READ DELETED DATA on a normal sector: control mark",
     {0x4C, 0x00, 0, 0, 1, 1, 1, 0x1B, 0xFF}, Data(0, 0, 1), 0,
     {0x00, 0x00, 0x40, 0, 0, 1, 1}},
    {"data error: transferred, then ST1 and ST2 data error",
     {0x46, 0x00, 0, 0, 4, 1, 4, 0x1B, 0xFF}, Data(0, 0, 4), 0,
     {0x40, 0x20, 0x20, 0, 0, 4, 1}},
    {"missing sector: no data",
     {0x46, 0x00, 0, 0, 9, 1, 9, 0x1B, 0xFF}, {}, 0,
     {0x40, 0x04, 0x00, 0, 0, 9, 1}},
    {"other cylinder on the track: wrong cylinder",
     {0x46, 0x00, 2, 0, 1, 1, 1, 0x1B, 0xFF}, {}, 0,
     {0x40, 0x04, 0x10, 2, 0, 1, 1}},
    {"single density asked of a double-density track: no data",
     {0x06, 0x00, 0, 0, 1, 1, 1, 0x1B, 0xFF}, {}, 0,
     {0x40, 0x04, 0x00, 0, 0, 1, 1}},
    {"unit 2 is not ready",
     {0x46, 0x02, 0, 0, 1, 1, 1, 0x1B, 0xFF}, {}, 0,
     {0x4A, 0x00, 0x00, 0, 0, 1, 1}},
    {"read ID", {0x4A, 0x00}, {}, 0, {0x00, 0x00, 0x00, 0, 0, 1, 1}},
    {"read ID on head 1", {0x4A, 0x04}, {}, 0, {0x04, 0x00, 0x00, 0, 1, 1, 1}},
    {"read ID in single density: no sector", {0x0A, 0x00}, {}, 0, {0x40, 0x01, 0x00, 0, 0, 0, 0}},
    {"scan equal with 0xFF (matches anything): hit",
     {0x51, 0x00, 0, 0, 1, 1, 1, 0x1B, 0x01}, {}, 0, {0x00, 0x00, 0x08, 0, 0, 1, 1}, {0xFF}},
    {"scan equal with the sector's own bytes: hit",
     {0x51, 0x00, 0, 0, 1, 1, 1, 0x1B, 0x01}, {}, 0, {0x00, 0x00, 0x08, 0, 0, 1, 1}, Data(0, 0, 1)},
    {"scan equal with zeros: not satisfied at the end of the track",
     {0x51, 0x00, 0, 0, 1, 1, 2, 0x1B, 0x01}, {}, 0, {0x00, 0x80, 0x04, 1, 0, 1, 1}, {0x00}},
    {"scan high or equal with zeros: hit",
     {0x5D, 0x00, 0, 0, 1, 1, 1, 0x1B, 0x01}, {}, 0, {0x00, 0x00, 0x08, 0, 0, 1, 1}, {0x00}},
    {"scan low or equal with zeros: the sectors' bytes are higher, not satisfied",
     {0x59, 0x00, 0, 0, 1, 1, 2, 0x1B, 0x01}, {}, 0, {0x00, 0x80, 0x04, 1, 0, 1, 1}, {0x00}},
    {"read diagnostic gives the first sector's data",
     {0x42, 0x00, 0, 0, 1, 1, 1, 0x1B, 0xFF}, Data(0, 0, 1), 0,
     {0x40, 0x80, 0x00, 1, 0, 1, 1}},
    {"sense device status of unit 0", {0x04, 0x00}, {}, 0, {0x38}},
    {"sense device status of unit 3", {0x04, 0x03}, {}, 0, {0x83}},
    {"sense interrupt status with nothing pending", {0x08}, {}, 0, {0x80}},
    {"invalid command", {0x00}, {}, 0, {0x80}},
    {"specify takes two bytes and answers nothing", {0x03, 0xDF, 0x02}, {}, 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Commands, FDCCommandTest, ::testing::ValuesIn(kCommandCases));

TEST_F(FDCTest, InvalidCommandHoldsResultUntilRead) {
  Command({0x00});
  EXPECT_EQ(Status(), 0xD0);
  EXPECT_EQ(FDC::InData(&fdc, 0), 0x80u);
  EXPECT_EQ(Status(), 0x80);
}

TEST_F(FDCTest, ReadWaitsPerSectorAndFastTimingShortensIt) {
  MountDisk(StandardDisk());
  Outcome real = Run({0x46, 0x00, 0, 0, 1, 1, 1, 0x1B, 0xFF});
  EXPECT_GE(real.ticks, 500 + 20);  // 250 << N before the sector, 20 to the end of the track

  Config config = {};
  config.Flag2 = Config::Flag2FDCOption11;
  fdc.Configure(config);
  Outcome fast = Run({0x46, 0x00, 0, 0, 1, 1, 1, 0x1B, 0xFF});
  EXPECT_EQ(fast.data, Data(0, 0, 1));
  EXPECT_LT(fast.ticks, 10);  // (500 + 127) / 128 and (20 + 127) / 128
}

TEST_F(FDCTest, SkippedDeletedSectorEndsAfterOneThousandTicks) {
  MountDisk(StandardDisk());
  Outcome o = Run({0x66, 0x00, 0, 0, 3, 1, 3, 0x1B, 0xFF});
  EXPECT_GE(o.ticks, 500 + 1000);
  EXPECT_LT(o.ticks, 500 + 1000 + 20);
}

TEST_F(FDCTest, SeekRecalibrateAndSenseInterruptStatus) {
  MountDisk(StandardDisk());
  Command({0x0F, 0x00, 5});  // SEEK unit 0 to cylinder 5, double step
  EXPECT_EQ(Status(), 0x81) << "idle at once, unit 0 seeking";
  EXPECT_EQ(lines.driveStatus & 0x10, 0x10u);
  clock.Advance(4499);
  EXPECT_EQ(Status(), 0x81);
  EXPECT_EQ(lines.level, 0u);
  clock.Advance(1);
  EXPECT_EQ(Status(), 0x80);
  EXPECT_EQ(lines.level, 1u);
  EXPECT_EQ(lines.driveStatus & 0x10, 0u);
  EXPECT_EQ(Run({0x08}).result, (Bytes{0x20, 5}));
  EXPECT_EQ(Run({0x08}).result, (Bytes{0x80}));
  EXPECT_EQ(Run({0x04, 0x00}).result, (Bytes{0x28})) << "off cylinder 0";

  // On cylinder 1 READ ID finds that cylinder's sectors.
  Command({0x0F, 0x00, 1});
  clock.Advance(8 * 400 + 500);  // drive track 10 to 2
  EXPECT_EQ(Run({0x08}).result, (Bytes{0x20, 1}));
  Bytes id = Run({0x4A, 0x00}).result;  // the head may meet either sector first
  ASSERT_EQ(id.size(), 7u);
  EXPECT_EQ(Bytes(id.begin(), id.begin() + 5), (Bytes{0x00, 0x00, 0x00, 1, 0}));
  EXPECT_EQ(id[6], 1);

  Command({0x07, 0x00});  // RECALIBRATE
  clock.Advance(2 * 400 + 500);
  EXPECT_EQ(Run({0x08}).result, (Bytes{0x20, 0}));
  EXPECT_EQ(Run({0x04, 0x00}).result, (Bytes{0x38}));

  // A seek of unit 2 fails at once; single step after drive control bit 2.
  Command({0x0F, 0x02, 3});
  EXPECT_EQ(Run({0x08}).result, (Bytes{0x6A, 0}));
  FDC::OutDriveControl(&fdc, 0, 0x04);
  Command({0x0F, 0x00, 1});
  clock.Advance(900);
  EXPECT_EQ(Run({0x08}).result, (Bytes{0x20, 1}));
  EXPECT_EQ(Bytes(Run({0x4A, 0x00}).result).at(1), 0x01) << "track 1 of a 2D disk holds nothing";
}

TEST_F(FDCTest, DeletedControllerGivesItsEventsBack) {
  Device probe(0);
  const auto freeSlots = [&] {
    int n = 0;
    while (clock.ScheduleEvent(1000000, &probe, [](IDevice*, int32_t) {}, 0, false)) n++;
    clock.CancelDeviceEvents(&probe);
    return n;
  };
  const int before = freeSlots();
  MountDisk(StandardDisk());
  auto* second = new FDC(DeviceID("FDC2"));
  ASSERT_TRUE(second->Init(&dm, &clock, &bus, kIntPort, kStatusPort));
  for (uint8_t b : {0x0F, 0x00, 5}) FDC::OutData(second, 0, b);  // a seek: its end is pending
  EXPECT_EQ(freeSlots(), before - 1);
  delete second;
  EXPECT_EQ(freeSlots(), before);
  clock.Advance(10000);
  EXPECT_EQ(lines.level, 0u) << "the deleted controller's seek never ends";
}

TEST_F(FDCTest, TwoSeeksEndingTogetherAreSensedOneByOne) {
  MountDisk(StandardDisk());
  ASSERT_TRUE(dm.Mount(1, path, false, 0, false));  // the file without a disk is enough
  Command({0x0F, 0x00, 2});
  Command({0x0F, 0x01, 2});
  EXPECT_EQ(Status(), 0x83);
  clock.Advance(4 * 400 + 500);
  EXPECT_EQ(Run({0x08}).result, (Bytes{0x20, 2}));
  EXPECT_EQ(Run({0x08}).result, (Bytes{0x21, 2}));
  EXPECT_EQ(Run({0x08}).result, (Bytes{0x80}));
}

TEST_F(FDCTest, WrittenSectorReadsBackAndReachesTheFile) {
  MountDisk(StandardDisk());
  const Bytes first = Bytes(256, 0xA5), second = Data(9, 9, 9);
  Outcome w = Run({0x45, 0x00, 0, 0, 1, 1, 2, 0x1B, 0xFF}, Cat({first, second}));
  EXPECT_EQ(w.written, 512);
  EXPECT_EQ(w.result, (Bytes{0x40, 0x80, 0x00, 1, 0, 1, 1}));
  EXPECT_EQ(Run({0x46, 0x00, 0, 0, 1, 1, 2, 0x1B, 0xFF}).data, Cat({first, second}));

  // Terminal count ten bytes into a sector: the rest of it is written as zeros.
  Outcome partial = Run({0x45, 0x04, 0, 1, 2, 1, 2, 0x1B, 0xFF}, Bytes(256, 0x11), 10);
  EXPECT_EQ(partial.result, (Bytes{0x04, 0x00, 0x00, 0, 1, 2, 1}));
  Bytes expected(256, 0);
  std::fill(expected.begin(), expected.begin() + 10, 0x11);
  EXPECT_EQ(Run({0x46, 0x04, 0, 1, 2, 1, 2, 0x1B, 0xFF}).data, expected);

  // WRITE DELETED DATA on cylinder 1 leaves a deleted mark.
  Command({0x0F, 0x00, 1});
  clock.Advance(2 * 400 + 500);
  EXPECT_EQ(Run({0x08}).result, (Bytes{0x20, 1}));
  EXPECT_EQ(Run({0x49, 0x00, 1, 0, 1, 1, 1, 0x1B, 0xFF}, Bytes(256, 0x22)).result,
            (Bytes{0x40, 0x80, 0x00, 2, 0, 1, 1}));

  ASSERT_TRUE(dm.Unmount(0));
  std::map<int, std::vector<Sector>> t;
  t[0] = {{0, 0, 1, 1}, {0, 0, 2, 1}, {0, 0, 3, 1, 0x10}, {0, 0, 4, 1, 0, 0xB0}};
  t[1] = {{0, 1, 1, 1}, {0, 1, 2, 1}};
  t[2] = {{1, 0, 1, 1, 0x10}, {1, 0, 2, 1}};
  Bytes file = ReadAll(path);
  Bytes want = BuildD88(t, false);
  auto place = [&](int entry, int index, const Bytes& data) {
    const uint32_t track = Get32At(want, 32 + 4 * entry);
    std::copy(data.begin(), data.end(), want.begin() + track + index * (16 + 256) + 16);
  };
  place(0, 0, first);
  place(0, 1, second);
  place(1, 1, expected);
  place(2, 0, Bytes(256, 0x22));
  EXPECT_EQ(file, want);
}

TEST_F(FDCTest, WriteToProtectedDiskTakesTheDataAndFails) {
  MountDisk(StandardDisk(true));
  Outcome o = Run({0x45, 0x00, 0, 0, 1, 1, 1, 0x1B, 0xFF}, Bytes(256, 0x77));
  EXPECT_EQ(o.written, 256);
  EXPECT_EQ(o.result, (Bytes{0x40, 0x02, 0x00, 0, 0, 1, 1}));
  EXPECT_EQ(Run({0x46, 0x00, 0, 0, 1, 1, 1, 0x1B, 0xFF}).data, Data(0, 0, 1));
  EXPECT_EQ(Run({0x04, 0x00}).result, (Bytes{0x78})) << "ST3 shows the protection";
  // A format is refused too; C, H, R stay as the read left them.
  EXPECT_EQ(Run({0x4D, 0x00, 1, 1, 0x1B, 0xE5}, {0, 0, 1, 1}).result,
            (Bytes{0x40, 0x02, 0x00, 1, 0, 1, 1}));
}

// A disk whose sectors say 0 sectors per track is read one sector a track and only read: the
// guest's write fails as on a protected disk, and the file keeps all of its 5040 bytes.
TEST_F(FDCTest, WriteToADiskReadInPartFailsAndLeavesItsFile) {
  std::map<int, std::vector<Sector>> t;
  for (uint8_t r = 1; r <= 16; r++) t[0].push_back({0, 0, r, 1});
  Bytes image = BuildD88(t, false);
  ASSERT_EQ(image.size(), 5040u);
  for (size_t at = 688; at < image.size(); at += 16 + 256) image[at + 4] = image[at + 5] = 0;
  MountDisk(image);
  EXPECT_EQ(Run({0x45, 0x00, 0, 0, 1, 1, 1, 0x1B, 0xFF}, Bytes(256, 0x77)).result,
            (Bytes{0x40, 0x02, 0x00, 0, 0, 1, 1}));
  EXPECT_EQ(Run({0x46, 0x00, 0, 0, 1, 1, 1, 0x1B, 0xFF}).data, Data(0, 0, 1));
  ASSERT_TRUE(dm.Unmount(0));
  EXPECT_EQ(ReadAll(path), image);
}

TEST_F(FDCTest, WriteIDFormatsAndEmptiesTracks) {
  MountDisk(StandardDisk());
  // Two 512-byte sectors R 7 and 8 on head 1, filled with 0xE5.
  Outcome f = Run({0x4D, 0x04, 2, 2, 0x1B, 0xE5}, {0, 1, 7, 2, 0, 1, 8, 2});
  EXPECT_EQ(f.written, 8);
  EXPECT_GE(f.ticks, 40000);
  EXPECT_EQ(f.result, (Bytes{0x04, 0x00, 0x00, 0, 0, 0, 2}));
  EXPECT_EQ(Run({0x4A, 0x04}).result, (Bytes{0x04, 0x00, 0x00, 0, 1, 7, 2}));
  EXPECT_EQ(Run({0x4A, 0x04}).result, (Bytes{0x04, 0x00, 0x00, 0, 1, 8, 2}));
  EXPECT_EQ(Run({0x46, 0x04, 0, 1, 8, 2, 8, 0x1B, 0xFF}).data, Bytes(512, 0xE5));

  Outcome empty = Run({0x4D, 0x04, 2, 0, 0x1B, 0xE5});
  EXPECT_EQ(empty.written, 0);
  EXPECT_GE(empty.ticks, 10000);
  EXPECT_LT(empty.ticks, 10100);
  EXPECT_EQ(Run({0x4A, 0x04}).result, (Bytes{0x44, 0x01, 0x00, 1, 1, 1, 2}))
      << "no ID on the track; the registers as the read's end left them";
}

TEST_F(FDCTest, ReadWithoutDiskWaitsForOne) {
  Command({0x46, 0x00, 0, 0, 1, 1, 1, 0x1B, 0xFF});
  clock.Advance(50000);
  EXPECT_EQ(Status() & 0x80, 0) << "still waiting";
  MountDisk(StandardDisk());
  Outcome o = Drive();
  EXPECT_EQ(o.data, Data(0, 0, 1));
  EXPECT_EQ(o.result, (Bytes{0x40, 0x80, 0x00, 1, 0, 1, 1}));
}

TEST_F(FDCTest, ResetEndsCommandAndSeek) {
  MountDisk(StandardDisk());
  Command({0x0F, 0x00, 30});
  Command({0x46, 0x00, 0, 0, 1, 1, 1, 0x1B, 0xFF});
  FDC::OutDriveControl(&fdc, 0, 0x01);
  EXPECT_EQ(lines.driveStatus & 0x04, 0x04u);
  FDC::Reset(&fdc, 0, 0);
  EXPECT_EQ(Status(), 0x80);
  EXPECT_EQ(lines.level, 0u);
  EXPECT_EQ(lines.driveStatus, 0u);
  clock.Advance(100000);
  EXPECT_EQ(Status(), 0x80) << "no event of the old commands fires";
  EXPECT_EQ(Run({0x08}).result, (Bytes{0x80}));
}

// Sizes and counts from the guest never reach past the buffer (run under AddressSanitizer).
TEST_F(FDCTest, HostileParametersStayInsideTheBuffer) {
  // Head 1 of cylinder 0 also holds a sector whose ID says 32 KB and one whose ID says N = 0.
  std::map<int, std::vector<Sector>> t;
  t[0] = {{0, 0, 1, 1}, {0, 0, 2, 1}};
  t[1] = {{0, 1, 5, 8}, {0, 1, 6, 0}};
  MountDisk(BuildD88(t, false));
  struct Hostile {
    Bytes command;
    Bytes out;
  } cases[] = {
      {{0x46, 0x04, 0, 1, 5, 8, 5, 0x1B, 0xFF}, {}},     // 32 KB sector length
      {{0x46, 0x04, 0, 1, 5, 0xFF, 5, 0x1B, 0xFF}, {}},  // N 255
      {{0x46, 0x04, 0, 1, 6, 0, 6, 0x1B, 0x00}, {}},     // N 0, DTL 0: nothing to move
      {{0x45, 0x04, 0, 1, 5, 8, 5, 0x1B, 0xFF}, {1}},    // write of 32 KB
      {{0x45, 0x04, 0, 1, 6, 0, 6, 0x1B, 0x00}, {1}},    // write of 0 bytes
      {{0x51, 0x04, 0, 1, 5, 8, 5, 0x1B, 0x02}, {0xFF}}, // scan of 32 KB, step 2
      {{0x42, 0x00, 0, 0, 1, 7, 2, 0x1B, 0xFF}, {}},     // diagnostic read of 16 KB sectors
      {{0x46, 0x00, 0, 0, 1, 1, 200, 0x1B, 0xFF}, {}},   // EOT beyond the track
      {{0x4D, 0x04, 8, 255, 0x1B, 0x00}, {0, 1, 1, 8}},  // format 255 sectors of 32 KB
  };
  // A 32 KB read moves the buffer's 16 KB, no more.
  Command({0x46, 0x04, 0, 1, 5, 8, 5, 0x1B, 0xFF});
  Outcome big = Drive();
  ASSERT_EQ(big.data.size(), size_t(FDC::kBufferSize));
  EXPECT_TRUE(std::equal(big.data.begin(), big.data.begin() + 256, Data(0, 1, 5).begin()));
  EXPECT_EQ(big.result, (Bytes{0x44, 0x80, 0x00, 1, 1, 1, 8}));

  for (const Hostile& k : cases) {
    Command(k.command);
    Outcome o = Drive(k.out, 0, 5000000);
    EXPECT_LE(o.data.size(), 4 * size_t(FDC::kBufferSize));
    EXPECT_EQ(o.result.size(), 7u) << int(k.command[0]);
    EXPECT_EQ(Status(), 0x80);
  }
}

TEST_F(FDCTest, RandomPortTrafficIsSurvived) {
  MountDisk(StandardDisk());
  std::mt19937 rng(8801);
  for (int i = 0; i < 200000; i++) {
    const uint32_t v = rng();
    switch (v % 8) {
      case 0: FDC::InStatus(&fdc, 0); break;
      case 1: FDC::InData(&fdc, 0); break;
      case 2: if (v % 64 == 2) FDC::InTerminalCount(&fdc, 0); break;
      case 3: if (v % 4096 == 3) FDC::Reset(&fdc, 0, 0); break;
      case 4:
      case 5: FDC::OutData(&fdc, 0, v >> 8); break;
      case 6: if (v % 256 == 6) FDC::OutDriveControl(&fdc, 0, v >> 8); break;
      case 7: clock.Advance(int32_t((v >> 8) % 600)); break;
    }
  }
  FDC::Reset(&fdc, 0, 0);
  EXPECT_EQ(Run({0x4A, 0x00}).result.size(), 7u) << "still answers after the noise";
}

}  // namespace

namespace {

TEST_F(FDCTest, StateRoundTripContinuesTheTransfer) {
  MountDisk(StandardDisk());
  Command({0x46, 0x00, 0, 0, 1, 1, 2, 0x1B, 0xFF});
  while (Status() != 0xF0) clock.Advance(1);
  Bytes got;
  for (int i = 0; i < 100; i++) got.push_back(uint8_t(FDC::InData(&fdc, 0)));

  Bytes block(FDC::kStateSize);
  ASSERT_EQ(fdc.GetStateSize(), 16480u);
  ASSERT_TRUE(fdc.StoreState(block.data()));

  FDC copy(DeviceID("FDC "));
  ASSERT_TRUE(copy.Init(&dm, &clock, &bus, kIntPort, kStatusPort));
  ASSERT_TRUE(copy.RestoreState(block.data()));
  Bytes again(FDC::kStateSize);
  ASSERT_TRUE(copy.StoreState(again.data()));
  EXPECT_EQ(again, block);

  // The copy goes on where the original stood, into the second sector and the end.
  for (int guard = 0; guard < 100000; guard++) {
    const uint8_t st = uint8_t(FDC::InStatus(&copy, 0));
    if (st == 0x80) break;
    if (st == 0xF0) got.push_back(uint8_t(FDC::InData(&copy, 0)));
    else if (st == 0xD0) got.push_back(uint8_t(FDC::InData(&copy, 0)));
    else clock.Advance(1);
  }
  EXPECT_EQ(got, Cat({Data(0, 0, 1), Data(0, 0, 2), {0x40, 0x80, 0x00, 1, 0, 1, 1}}));
}

TEST_F(FDCTest, StateOfAWaitingScanKeepsItsHit) {
  MountDisk(StandardDisk());
  Command({0x51, 0x00, 0, 0, 1, 1, 1, 0x1B, 0x01});
  while (Status() != 0xB0) clock.Advance(1);
  FDC::OutData(&fdc, 0, 0xFF);
  Bytes block(FDC::kStateSize);
  ASSERT_TRUE(fdc.StoreState(block.data()));
  FDC copy(DeviceID("FDC "));
  ASSERT_TRUE(copy.Init(&dm, &clock, &bus, kIntPort, kStatusPort));
  ASSERT_TRUE(copy.RestoreState(block.data()));
  for (int i = 1; i < 256; i++) FDC::OutData(&copy, 0, 0xFF);
  Bytes result;
  while (FDC::InStatus(&copy, 0) == 0xD0) result.push_back(uint8_t(FDC::InData(&copy, 0)));
  EXPECT_EQ(result, (Bytes{0x00, 0x00, 0x08, 0, 0, 1, 1}));
}

TEST_F(FDCTest, RestoreRefusesBadBlocksAndKeepsItsState) {
  MountDisk(StandardDisk());
  Command({0x46, 0x00, 0, 0, 1, 1, 1, 0x1B, 0xFF});
  while (Status() != 0xF0) clock.Advance(1);
  Bytes good(FDC::kStateSize);
  ASSERT_TRUE(fdc.StoreState(good.data()));

  struct Bad {
    const char* what;
    size_t offset;
    uint32_t value;
    int width;
  } cases[] = {
      {"version 2", 0, 2, 1},
      {"version 0", 0, 0, 1},
      {"pointer with the count past the buffer", 12, 16200, 4},
      {"count beyond the buffer", 16, 20000, 4},
      {"no count in a transfer", 16, 0, 4},
      {"phase 9", 20, 9, 4},
      {"saved phase 200", 24, 200, 4},
      {"timer phase 3", 28, 3, 4},
      {"diagnostic pointer past its end", 36, 7000, 4},
      {"seeking unit 2", 5, 4, 1},
      {"cylinder of unit 0 far out", 72, 0x7FFFFFFF, 4},
      {"step shift 5", 72 + 9, 5, 1},
  };
  for (const Bad& k : cases) {
    Bytes bad = good;
    for (int i = 0; i < k.width; i++) bad[k.offset + i] = uint8_t(k.value >> (8 * i));
    if (k.offset == 36) bad[40] = 100, bad[41] = 0, bad[42] = 0, bad[43] = 0;  // end 100
    EXPECT_FALSE(fdc.RestoreState(bad.data())) << k.what;
    Bytes now(FDC::kStateSize);
    ASSERT_TRUE(fdc.StoreState(now.data()));
    EXPECT_EQ(now, good) << k.what << ": the state changed";
  }
}

// States in the layout that stored blocks have always had, written here from its offsets
// alone: each restores, and stores again byte for byte. The first is a READ DATA of R1-R2 that
// has given 100 bytes of R1 and goes on from there; the second sets every field to a value of
// its own, so that a field read from or written to the wrong place shows.
void Put(Bytes& block, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; i++) block[at + i] = uint8_t(value >> (8 * i));
}

Bytes ReadingState() {
  Bytes b(16480, 0);
  Put(b, 0, 1, 1);        // version
  Put(b, 3, 0xFF, 1);     // DTL
  Put(b, 4, 2, 1);        // EOT
  Put(b, 7, 0xF0, 1);     // main status: read transfer
  Put(b, 8, 0x46, 1);     // READ DATA, MFM
  Put(b, 9, 0xFC, 1);     // data register: the 100th byte
  Put(b, 11, 1, 1);       // terminal count honoured
  Put(b, 12, 100, 4);     // pointer
  Put(b, 16, 156, 4);     // count
  Put(b, 20, 3, 4);       // phase: read
  Put(b, 34, 1, 1);       // R
  Put(b, 35, 1, 1);       // N
  Put(b, 36, 0xFFFFFFFF, 4);  // no track image
  Put(b, 72 + 9, 1, 1);   // unit 0: two drive tracks a cylinder
  Put(b, 84 + 9, 1, 1);   // unit 1
  const Bytes sector = Data(0, 0, 1);
  std::copy(sector.begin(), sector.end(), b.begin() + 96);
  return b;
}

Bytes EveryFieldState() {
  Bytes b(16480, 0);
  Put(b, 0, 1, 1);            // version
  Put(b, 1, 0x05, 1);         // HD/US: head 1, unit 1
  Put(b, 2, 0x04, 1);         // its copy for ST0
  Put(b, 3, 0x80, 1);         // DTL
  Put(b, 4, 9, 1);            // EOT
  Put(b, 5, 2, 1);            // unit 1 seeks
  Put(b, 6, 0x41, 1);         // ST0
  Put(b, 7, 0xB0, 1);         // main status: write transfer
  Put(b, 8, 0x45, 1);         // WRITE DATA, MFM
  Put(b, 9, 0x5A, 1);         // data register
  Put(b, 10, 1, 1);           // a seek end waits to be sensed
  Put(b, 11, 1, 1);           // terminal count honoured
  Put(b, 12, 40, 4);          // pointer
  Put(b, 16, 216, 4);         // count
  Put(b, 20, 4, 4);           // phase: write
  Put(b, 24, 2, 4);           // saved phase
  Put(b, 28, 7, 4);           // timer phase: end
  Put(b, 32, 3, 1);           // C
  Put(b, 33, 1, 1);           // H
  Put(b, 34, 5, 1);           // R
  Put(b, 35, 2, 1);           // N
  Put(b, 36, 10, 4);          // track image position
  Put(b, 40, 300, 4);         // its length
  Put(b, 44, 50, 4);          // bytes of the sector to come
  Put(b, 48, 256, 4);         // bytes of the sector
  Put(b, 52, 0x00102041, 4);  // ST0, ST1, ST2
  Put(b, 60, 2, 4);           // WRITE ID: N
  Put(b, 64, 16, 4);          // WRITE ID: sectors
  Put(b, 68, 0x1B, 1);        // WRITE ID: GPL
  Put(b, 69, 0xE5, 1);        // WRITE ID: filler
  Put(b, 72, 6, 4);           // unit 0: cylinder
  Put(b, 76, 0x20, 4);        // unit 0: ST0 to sense
  Put(b, 80, 0x80, 1);        // unit 0: high density
  Put(b, 81, 1, 1);           // unit 0: step shift
  Put(b, 84, 12, 4);          // unit 1: cylinder
  for (size_t i = 96; i < b.size(); i++) b[i] = uint8_t(i * 7);
  return b;
}

TEST_F(FDCTest, StatesOfTheStoredLayoutRestoreAndStoreAgainByteForByte) {
  MountDisk(StandardDisk());
  for (const Bytes& stored : {ReadingState(), EveryFieldState()}) {
    FDC copy(DeviceID("FDC "));
    ASSERT_TRUE(copy.Init(&dm, &clock, &bus, kIntPort, kStatusPort));
    ASSERT_TRUE(copy.RestoreState(stored.data()));
    Bytes again(FDC::kStateSize);
    ASSERT_TRUE(copy.StoreState(again.data()));
    EXPECT_EQ(again, stored);
    EXPECT_EQ(FDC::InStatus(&copy, 0), stored[5] | stored[7]) << "seeking mask and main status";
  }

  // The read goes on from byte 100 of R1, through R2, to its result.
  FDC copy(DeviceID("FDC "));
  ASSERT_TRUE(copy.Init(&dm, &clock, &bus, kIntPort, kStatusPort));
  ASSERT_TRUE(copy.RestoreState(ReadingState().data()));
  Bytes got;
  for (int guard = 0; guard < 100000; guard++) {
    const uint8_t st = uint8_t(FDC::InStatus(&copy, 0));
    if (st == 0x80) break;
    if (st == 0xF0 || st == 0xD0) got.push_back(uint8_t(FDC::InData(&copy, 0)));
    else clock.Advance(1);
  }
  Bytes rest = Data(0, 0, 1);
  rest.erase(rest.begin(), rest.begin() + 100);
  EXPECT_EQ(got, Cat({rest, Data(0, 0, 2), {0x40, 0x80, 0x00, 1, 0, 1, 1}}));
}

}  // namespace
