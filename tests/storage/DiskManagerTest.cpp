#include "storage/DiskManger.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "TestFiles.h"
#include "framework/FileIO.h"
#include "../platform/SmallFileSystem.h"

using namespace testfiles;

namespace {

uint32_t ID(int c, int h, int r, int n) { return uint32_t(c) | uint32_t(h) << 8 | uint32_t(r) << 16 | uint32_t(n) << 24; }

struct Sector {
  uint8_t c, h, r, n;
  Bytes data;
  uint8_t density = 0x00;  // 0x00 double, 0x40 single
  uint8_t deleted = 0x00;
  uint8_t status = 0x00;
  int count = -1;  // the sector count field; -1 = the track's real count
};

// A D88 disk laid out the way the manager writes one: header, table, tracks in entry order.
struct D88 {
  std::string title = "TESTDISK";
  uint8_t media = 0x10;
  uint8_t protect = 0x00;
  std::map<int, std::vector<Sector>> tracks;  // by D88 track entry

  Bytes Build() const {
    Bytes out(688, 0);
    std::memcpy(out.data(), title.data(), std::min<size_t>(title.size(), 16));
    out[26] = protect;
    out[27] = media;
    for (const auto& [entry, sectors] : tracks) {
      uint32_t at = static_cast<uint32_t>(out.size());
      for (int i = 0; i < 4; i++) out[32 + 4 * entry + i] = uint8_t(at >> (8 * i));
      for (const Sector& s : sectors) {
        Put8(out, s.c); Put8(out, s.h); Put8(out, s.r); Put8(out, s.n);
        Put16(out, s.count < 0 ? static_cast<uint32_t>(sectors.size()) : static_cast<uint32_t>(s.count));
        Put8(out, s.density); Put8(out, s.deleted); Put8(out, s.status);
        for (int i = 0; i < 5; i++) Put8(out, 0);
        Put16(out, static_cast<uint32_t>(s.data.size()));
        Append(out, s.data);
      }
    }
    uint32_t size = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; i++) out[28 + i] = uint8_t(size >> (8 * i));
    return out;
  }
};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// A 2DD disk with `sectors` 256-byte sectors on track entry 0 (cylinder 0, head 0).
D88 SimpleDisk(int sectors, uint8_t seed, const char* title = "TESTDISK") {
  D88 d;
  d.title = title;
  for (int r = 1; r <= sectors; r++) d.tracks[0].push_back({0, 0, uint8_t(r), 1, Pattern(256, uint8_t(seed + r))});
  return d;
}

Bytes RawImage() {
  const char sig[] = "Tarvolin RawDisk";
  Bytes b(sig, sig + 16);
  for (int i = 0; i < 80 * 16; i++) Append(b, Pattern(256, static_cast<uint8_t>(i)));
  return b;
}

class DiskManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dm.Init()); }

  FloppyDrive& Unit(int drive) { return *dm.GetFloppyDrive(drive); }
  // Reads a sector of the disk in a drive; the head goes to `cylinder` first.
  uint32_t Read(int drive, int cylinder, uint32_t flags, uint32_t id, Bytes& out) {
    out.assign(FloppyDrive::kBufferSize, 0);
    Unit(drive).Seek(cylinder);
    return Unit(drive).ReadSector(flags, id, out.data());
  }
  uint32_t Write(int drive, int cylinder, uint32_t flags, uint32_t id, const Bytes& data) {
    Unit(drive).Seek(cylinder);
    return Unit(drive).WriteSector(flags, id, data.data(), static_cast<uint32_t>(data.size()), false);
  }

  TempDir dir;
  DiskManger dm;
};

TEST_F(DiskManagerTest, EmptyFileGetsABlankDiskWithoutTracks) {
  std::string path = dir.File("new.d88");
  ASSERT_TRUE(dm.Mount(0, path, false, 0, true));
  EXPECT_EQ(dm.GetDiskCount(0), 0);
  EXPECT_EQ(dm.GetMountedIndex(0), -1);
  EXPECT_TRUE(dm.IsFileHeld(path));

  ASSERT_TRUE(dm.AppendBlankDisk(0, "A TITLE LONGER THAN SIXTEEN", 1));
  EXPECT_EQ(dm.GetDiskCount(0), 1);
  EXPECT_STREQ(dm.GetDiskTitle(0, 0), "A TITLE LONGER T");
  for (int n : {1, -1, 64}) EXPECT_EQ(dm.GetDiskTitle(0, n), nullptr) << n;
  Bytes file = ReadAll(path);
  D88 blank;
  blank.title = "A TITLE LONGER T";
  EXPECT_EQ(file, blank.Build());

  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  EXPECT_EQ(dm.GetMountedIndex(0), 0);
  uint32_t id;
  EXPECT_EQ(Unit(0).ReadID(0x40, &id), 0x140u);  // no sector anywhere
  EXPECT_TRUE(dm.Unmount(0));
  EXPECT_EQ(ReadAll(path), file);
  EXPECT_FALSE(dm.IsFileHeld(path));
}

TEST_F(DiskManagerTest, OneSectorDiskIsWrittenBackByteExact) {
  std::string path = dir.File("one.d88");
  D88 disk = SimpleDisk(1, 3);
  WriteAll(path, disk.Build());
  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  Bytes got;
  EXPECT_EQ(Read(0, 0, 0x40, ID(0, 0, 1, 1), got), 0u);
  EXPECT_TRUE(std::equal(disk.tracks[0][0].data.begin(), disk.tracks[0][0].data.end(), got.begin()));

  Bytes data = Pattern(256, 0x90);
  EXPECT_EQ(Write(0, 0, 0x40, ID(0, 0, 1, 1), data), 0u);
  EXPECT_TRUE(dm.Unmount(0));
  disk.tracks[0][0].data = data;
  EXPECT_EQ(ReadAll(path), disk.Build());
}

TEST_F(DiskManagerTest, UnchangedDiskIsNotRewritten) {
  std::string path = dir.File("keep.d88");
  Bytes original = SimpleDisk(2, 1).Build();
  original.insert(original.begin() + 688 + 40, 0x00);  // not the writer's layout any more
  original[28] += 1;
  WriteAll(path, original);
  auto before = std::filesystem::last_write_time(path);
  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  Bytes got;
  Read(0, 0, 0x40, ID(0, 0, 1, 1), got);
  EXPECT_TRUE(dm.Unmount(0));
  EXPECT_EQ(ReadAll(path), original);
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

TEST_F(DiskManagerTest, GrowingTheMiddleOfThreeDisksMovesTheLastIntact) {
  std::string path = dir.File("three.d88");
  D88 d0 = SimpleDisk(2, 10, "DISK0"), d1 = SimpleDisk(2, 20, "DISK1"), d2 = SimpleDisk(3, 30, "DISK2");
  d1.tracks[0][0].n = 3;  // its ID asks for 1024 bytes; the file holds 256
  Bytes b0 = d0.Build(), b1 = d1.Build(), b2 = d2.Build();
  Bytes file = b0;
  Append(file, b1);
  Append(file, b2);
  Bytes trailing = {'T', 'A', 'I', 'L'};
  Append(file, trailing);
  WriteAll(path, file);

  ASSERT_TRUE(dm.Mount(0, path, false, 1, false));
  EXPECT_EQ(dm.GetDiskCount(0), 3);
  EXPECT_STREQ(dm.GetDiskTitle(0, 2), "DISK2");
  // Written with its full 1024 bytes, the first sector takes the room of the second one.
  Bytes big = Pattern(1024, 0x44);
  ASSERT_EQ(Write(0, 0, 0x40, ID(0, 0, 1, 3), big), 0u);
  ASSERT_TRUE(dm.Unmount(0));

  d1.tracks[0] = {{0, 0, 1, 3, big}};
  Bytes grown = d1.Build();
  ASSERT_EQ(grown.size(), b1.size() + 1024 - 2 * 256 - 16);
  Bytes expected = b0;
  Append(expected, grown);
  Append(expected, b2);
  Append(expected, trailing);
  EXPECT_EQ(ReadAll(path), expected);

  // Disk 2's recorded offset moved with it.
  ASSERT_TRUE(dm.Mount(1, path, false, 2, false));
  Bytes got;
  EXPECT_EQ(Read(1, 0, 0x40, ID(0, 0, 3, 1), got), 0u);
  EXPECT_TRUE(std::equal(d2.tracks[0][2].data.begin(), d2.tracks[0][2].data.end(), got.begin()));
  Write(1, 0, 0x40, ID(0, 0, 3, 1), Pattern(256, 1));
  ASSERT_TRUE(dm.Unmount(1));
  d2.tracks[0][2].data = Pattern(256, 1);
  Bytes now = ReadAll(path);
  Bytes tail(now.end() - static_cast<long>(b2.size() + 4), now.end());
  Bytes expectedTail = d2.Build();
  Append(expectedTail, trailing);
  EXPECT_EQ(tail, expectedTail);
}

TEST_F(DiskManagerTest, AppendedDiskGoesAfterTheLastDiskAndKeepsWhatFollows) {
  std::string path = dir.File("append.d88");
  Bytes first = SimpleDisk(1, 5).Build();
  Bytes file = first;
  Bytes junk(300, 0xAB);  // no disk header: the scan stops here
  Append(file, junk);
  WriteAll(path, file);
  ASSERT_TRUE(dm.Mount(0, path, false, -1, false));
  ASSERT_TRUE(dm.AppendBlankDisk(0, "SECOND", 2));
  EXPECT_EQ(dm.GetDiskCount(0), 2);
  D88 blank;
  blank.title = "SECOND";
  blank.media = 0x20;
  Bytes expected = first;
  Append(expected, blank.Build());
  Append(expected, junk);
  EXPECT_EQ(ReadAll(path), expected);
  ASSERT_TRUE(dm.Mount(1, path, false, 1, false));
  EXPECT_EQ(dm.GetMountedIndex(1), 1);
}

TEST_F(DiskManagerTest, BlankBasicFormatLayout) {
  std::string path = dir.File("basic.d88");
  ASSERT_TRUE(dm.Mount(1, path, false, 0, true));
  ASSERT_TRUE(dm.AppendBlankDisk(1, "BASIC", 0));
  ASSERT_TRUE(dm.Mount(1, path, false, 0, false));
  EXPECT_FALSE(dm.WriteBlankBasicDisk(0));  // nothing in drive 0
  ASSERT_TRUE(dm.WriteBlankBasicDisk(1));
  ASSERT_TRUE(dm.Unmount(1));

  D88 expected;
  expected.title = "BASIC";
  expected.media = 0x00;
  for (int i = 0; i < 80; i++) {
    for (int r = 1; r <= 16; r++) {
      Bytes data(256, 0xFF);
      if (i == 0 && r == 1) data[0] = 0xC9;
      if (i == 37 && r == 13) {
        data.assign(256, 0x00);
        data[1] = 0xFF;
      }
      if (i == 37 && r >= 14) data[74] = data[75] = 0xFE;
      expected.tracks[i].push_back({uint8_t(i / 2), uint8_t(i & 1), uint8_t(r), 1, data});
    }
  }
  EXPECT_EQ(ReadAll(path), expected.Build());

  // Only 2D disks take the format.
  std::string dd = dir.File("dd.d88");
  WriteAll(dd, SimpleDisk(1, 0).Build());
  ASSERT_TRUE(dm.Mount(0, dd, false, 0, false));
  EXPECT_FALSE(dm.WriteBlankBasicDisk(0));
}

TEST_F(DiskManagerTest, TwoDEntriesSitOnDoubledCylindersAndCylinder41IsWrittenBack) {
  std::string path = dir.File("2d.d88");
  D88 disk;
  disk.media = 0x00;
  disk.tracks[5] = {{2, 1, 1, 1, Pattern(256, 5)}};    // cylinder 2, head 1: slot 9
  disk.tracks[83] = {{41, 1, 1, 1, Pattern(256, 83)}}; // cylinder 41, head 1: slot 165
  WriteAll(path, disk.Build());
  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  Bytes got;
  EXPECT_EQ(Read(0, 4, 0x41, ID(2, 1, 1, 1), got), 0u);  // drive cylinder 4 = disk cylinder 2
  EXPECT_EQ(got[10], Pattern(256, 5)[10]);
  EXPECT_EQ(Write(0, 82, 0x41, ID(41, 1, 1, 1), Pattern(256, 0xC1)), 0u);
  ASSERT_TRUE(dm.Unmount(0));
  disk.tracks[83][0].data = Pattern(256, 0xC1);
  EXPECT_EQ(ReadAll(path), disk.Build());
}

TEST_F(DiskManagerTest, SectorFlagsRoundTripThroughTheFile) {
  std::string path = dir.File("flags.d88");
  D88 disk;
  disk.media = 0x20;  // 2HD: sectors are seen with the high-density flag
  disk.tracks[2] = {{1, 0, 1, 1, Pattern(256, 1), 0x00, 0x10, 0x00},   // deleted
                    {1, 0, 2, 1, Pattern(256, 2), 0x00, 0x00, 0xB0},   // data error
                    {1, 0, 3, 1, Pattern(256, 3), 0x40, 0x00, 0x00},   // single density
                    {1, 0, 4, 1, Pattern(256, 4), 0x41, 0x00, 0x00}};  // stray density bit
  WriteAll(path, disk.Build());
  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  Bytes got;
  EXPECT_EQ(Read(0, 1, 0xC0, ID(1, 0, 1, 1), got), 0x400000u);
  EXPECT_EQ(Read(0, 1, 0xC0, ID(1, 0, 2, 1), got), 0x202040u);
  EXPECT_EQ(Read(0, 1, 0x80, ID(1, 0, 3, 1), got), 0u);
  EXPECT_EQ(Read(0, 1, 0x80, ID(1, 0, 4, 1), got), 0u);  // the stray bit is no deleted mark
  dm.MarkTrackChanged(0, 2);
  ASSERT_TRUE(dm.Unmount(0));
  disk.tracks[2][3].density = 0x40;  // written back as the plain single-density byte
  EXPECT_EQ(ReadAll(path), disk.Build());
}

TEST_F(DiskManagerTest, RawImageIsReadAndWrittenBackAsD88) {
  std::string path = dir.File("raw.img");
  Bytes raw = RawImage();
  WriteAll(path, raw);
  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  EXPECT_STREQ(dm.GetDiskTitle(0, 0), "(no name)");
  Bytes got;
  // Track 3 = cylinder 1, head 1, on drive cylinder 2; sector 16 is the raw image's 64th sector.
  EXPECT_EQ(Read(0, 2, 0x41, ID(1, 1, 16, 1), got), 0u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 256, raw.begin() + 16 + 63 * 256));
  Bytes data = Pattern(256, 0x77);
  ASSERT_EQ(Write(0, 0, 0x40, ID(0, 0, 1, 1), data), 0u);
  ASSERT_TRUE(dm.Unmount(0));

  D88 expected;
  expected.title = "(no name)";
  expected.media = 0x00;
  for (int i = 0; i < 80; i++)
    for (int r = 1; r <= 16; r++) {
      size_t at = 16 + size_t(i * 16 + r - 1) * 256;
      expected.tracks[i].push_back({uint8_t(i / 2), uint8_t(i & 1), uint8_t(r), 1, Bytes(raw.begin() + at, raw.begin() + at + 256)});
    }
  expected.tracks[0][0].data = data;
  EXPECT_EQ(ReadAll(path), expected.Build());
}

TEST_F(DiskManagerTest, ShortRawImageIsReadButNotWritten) {
  std::string path = dir.File("short.img");
  Bytes raw = RawImage();
  raw.resize(16 + 3 * 256 + 100);
  WriteAll(path, raw);
  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  Bytes got;
  EXPECT_EQ(Read(0, 0, 0x40, ID(0, 0, 3, 1), got), 0u);
  EXPECT_EQ(Read(0, 0, 0x40, ID(0, 0, 4, 1), got), 0x440u);
  EXPECT_EQ(Write(0, 0, 0x40, ID(0, 0, 1, 1), Pattern(256, 0)), 0x240u);
  EXPECT_TRUE(dm.Unmount(0));
  EXPECT_EQ(ReadAll(path), raw);
}

TEST_F(DiskManagerTest, TwoDrivesShareOneFileButNeverOneDisk) {
  std::string path = dir.File("share.d88");
  Bytes file = SimpleDisk(1, 1).Build();
  Append(file, SimpleDisk(1, 2).Build());
  WriteAll(path, file);
  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  ASSERT_TRUE(dm.Mount(1, dir.Path() + "/./share.d88", false, 0, false));
  EXPECT_EQ(dm.GetMountedIndex(1), -1);  // disk 0 is in drive 0 already
  EXPECT_EQ(dm.GetDiskCount(1), 2);
  ASSERT_TRUE(dm.Mount(1, path, false, 1, false));
  EXPECT_EQ(dm.GetMountedIndex(1), 1);

  // Both drives write; each write-back keeps the other disk's data.
  ASSERT_EQ(Write(0, 0, 0x40, ID(0, 0, 1, 1), Pattern(256, 0xA0)), 0u);
  ASSERT_EQ(Write(1, 0, 0x40, ID(0, 0, 1, 1), Pattern(256, 0xB0)), 0u);
  ASSERT_TRUE(dm.Unmount(0));
  EXPECT_TRUE(dm.IsFileHeld(path));
  ASSERT_TRUE(dm.Unmount(1));
  EXPECT_FALSE(dm.IsFileHeld(path));
  D88 a = SimpleDisk(1, 1), b = SimpleDisk(1, 2);
  a.tracks[0][0].data = Pattern(256, 0xA0);
  b.tracks[0][0].data = Pattern(256, 0xB0);
  Bytes expected = a.Build();
  Append(expected, b.Build());
  EXPECT_EQ(ReadAll(path), expected);
}

TEST_F(DiskManagerTest, FilesAreToldApartByWhatTheyAreNotByTheirNames) {
  std::string upper = dir.File("A.d88"), lower = dir.File("a.d88"), link = dir.File("hard.d88");
  WriteAll(upper, SimpleDisk(1, 1).Build());
  WriteAll(lower, SimpleDisk(1, 2).Build());
  std::filesystem::create_hard_link(upper, link);
  ASSERT_TRUE(dm.Mount(0, upper, false, 0, false));
  EXPECT_FALSE(dm.IsFileHeld(lower));
  EXPECT_TRUE(dm.IsFileHeld(link));
  ASSERT_TRUE(dm.Mount(1, lower, false, 0, false));
  EXPECT_EQ(dm.GetMountedIndex(1), 0);  // its own file, so its own disk 0
  ASSERT_TRUE(dm.Mount(1, link, false, 0, false));
  EXPECT_EQ(dm.GetMountedIndex(1), -1);  // the same file as drive 0's
}

TEST_F(DiskManagerTest, ReadOnlyFilesAreNeverWritten) {
  std::string path = dir.File("ro.d88");
  Bytes original = SimpleDisk(1, 4).Build();
  WriteAll(path, original);
  ASSERT_TRUE(dm.Mount(0, path, true, 0, false));
  EXPECT_EQ(Write(0, 0, 0x40, ID(0, 0, 1, 1), Pattern(256, 0)), 0x240u);
  EXPECT_EQ(Unit(0).GetStatus() & 0x40, 0x40u);
  EXPECT_FALSE(dm.AppendBlankDisk(0, "X", 0));

  D88 basic;
  basic.media = 0x00;
  basic.protect = 0x10;
  std::string protectedDisk = dir.File("wp.d88");
  WriteAll(protectedDisk, basic.Build());
  ASSERT_TRUE(dm.Mount(1, protectedDisk, true, 0, false));
  EXPECT_FALSE(dm.WriteBlankBasicDisk(1));  // a write-protected disk is not formatted
  EXPECT_TRUE(dm.Unmount(1));
  EXPECT_EQ(ReadAll(protectedDisk), basic.Build());
  EXPECT_TRUE(dm.Unmount(0));
  EXPECT_EQ(ReadAll(path), original);

  // A file without write bits, asked for read and write, is held write-protected: for root too.
  std::string locked = dir.File("locked.d88");
  WriteAll(locked, original);
  ::chmod(locked.c_str(), 0444);
  ASSERT_TRUE(dm.Mount(0, locked, false, 0, false));
  EXPECT_EQ(Unit(0).GetStatus() & 0x40, 0x40u);
  EXPECT_EQ(Write(0, 0, 0x40, ID(0, 0, 1, 1), Pattern(256, 0)), 0x240u);
  EXPECT_TRUE(dm.Unmount(0));
  EXPECT_EQ(ReadAll(locked), original);
}

// A write-back that fails keeps the disk and its changes in the drive, and nothing else goes in,
// until the write succeeds.
TEST_F(DiskManagerTest, AFailedWriteBackKeepsTheChangedDiskInItsDrive) {
  const std::string sub = dir.File("disks");
  std::filesystem::create_directory(sub);
  const std::string path = sub + "/game.d88";
  const std::string other = dir.File("other.d88");
  Bytes original = SimpleDisk(8, 4).Build();
  WriteAll(path, original);
  WriteAll(other, SimpleDisk(1, 7).Build());
  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  ASSERT_EQ(Write(0, 0, 0x40, ID(0, 0, 1, 1), Pattern(256, 0x99)), 0u);

  struct Failure {
    const char* what;
    std::function<void()> make, undo;
    int error;
  };
  const Failure failures[] = {
      {"file size limit", [] {}, [] {}, EFBIG},
      {"read-only folder", [&] { ::chmod(sub.c_str(), 0555); }, [&] { ::chmod(sub.c_str(), 0755); }, EACCES},
  };
  for (const Failure& f : failures) {
    f.make();
    {
      std::unique_ptr<FileSizeLimit> limit;
      if (f.error == EFBIG) limit = std::make_unique<FileSizeLimit>(1024);
      EXPECT_FALSE(dm.Unmount(0)) << f.what;
      EXPECT_EQ(dm.GetLastWriteError(), f.error) << f.what;
      EXPECT_FALSE(dm.Mount(0, other, false, 0, false)) << f.what;  // the changed disk stays
    }
    f.undo();
    EXPECT_EQ(ReadAll(path), original) << f.what;
    EXPECT_EQ(dm.GetMountedIndex(0), 0) << f.what;
    EXPECT_EQ(dm.GetFileName(0), path) << f.what;
    Bytes got;
    EXPECT_EQ(Read(0, 0, 0x40, ID(0, 0, 1, 1), got), 0u) << f.what;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 256, Pattern(256, 0x99).begin())) << f.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sub), {}), 1) << "no temporary left: " << f.what;
  }
  // Once the file can be written the same unmount writes the change.
  EXPECT_TRUE(dm.Unmount(0));
  EXPECT_EQ(dm.GetMountedIndex(0), -1);
  D88 changed = SimpleDisk(8, 4);
  changed.tracks[0][0].data = Pattern(256, 0x99);
  EXPECT_EQ(ReadAll(path), changed.Build());
}

TEST_F(DiskManagerTest, AFullFileSystemKeepsTheChangedDiskInItsDrive) {
  SmallFileSystem fs(dir.File("small"), "64k");
  if (!fs.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << fs.reason;
  const std::string path = fs.where + "/game.d88";
  D88 disk;
  for (int r = 1; r <= 16; r++) disk.tracks[0].push_back({0, 0, uint8_t(r), 1, Pattern(256, uint8_t(r))});
  for (int r = 1; r <= 16; r++) disk.tracks[1].push_back({0, 1, uint8_t(r), 1, Pattern(256, uint8_t(r))});
  const Bytes original = disk.Build();
  WriteAll(path, original);
  WriteAll(fs.where + "/filler", Bytes(64 * 1024 - 2 * original.size() + 4096, 0));  // room for one copy only
  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  ASSERT_EQ(Write(0, 0, 0x40, ID(0, 0, 1, 1), Pattern(256, 0x55)), 0u);
  EXPECT_FALSE(dm.Unmount(0));
  EXPECT_EQ(dm.GetLastWriteError(), ENOSPC);
  EXPECT_EQ(ReadAll(path), original);
  EXPECT_EQ(dm.GetMountedIndex(0), 0);
  std::filesystem::remove(fs.where + "/filler");
  EXPECT_TRUE(dm.Unmount(0));
  disk.tracks[0][0].data = Pattern(256, 0x55);
  EXPECT_EQ(ReadAll(path), disk.Build());
}

TEST_F(DiskManagerTest, FailedAppendLeavesTheFileAndTheListAsTheyWere) {
  std::string path = dir.File("append.d88");
  Bytes original = SimpleDisk(4, 4).Build();
  WriteAll(path, original);
  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  {
    FileSizeLimit limit(original.size() + 100);
    EXPECT_FALSE(dm.AppendBlankDisk(0, "MORE", 1));
  }
  EXPECT_EQ(dm.GetDiskCount(0), 1);
  EXPECT_EQ(ReadAll(path), original);
  EXPECT_TRUE(dm.AppendBlankDisk(0, "MORE", 1));
  EXPECT_EQ(dm.GetDiskCount(0), 2);
}

TEST_F(DiskManagerTest, CreateNeverCutsAFileThatIsThere) {
  std::string path = dir.File("busy.d88");
  Bytes original = SimpleDisk(1, 4).Build();
  WriteAll(path, original);
  FileIO other(path.c_str(), 0);  // another opener holds the file
  ASSERT_TRUE(other.GetFlags() & FileIO::StateOpen);
  EXPECT_FALSE(dm.Mount(0, path, false, 0, true));
  other.Close();
  EXPECT_EQ(ReadAll(path), original);
}

TEST_F(DiskManagerTest, FlushTracksWritesInPlaceOrAsksForARewrite) {
  std::string path = dir.File("flush.d88");
  D88 disk = SimpleDisk(2, 9);
  disk.tracks[0][0].n = 3;
  WriteAll(path, disk.Build());
  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  ASSERT_EQ(Write(0, 0, 0x40, ID(0, 0, 2, 1), Pattern(256, 0x31)), 0u);
  EXPECT_TRUE(dm.FlushTracks());
  disk.tracks[0][1].data = Pattern(256, 0x31);
  EXPECT_EQ(ReadAll(path), disk.Build());

  // A sector that grows no longer fits its place: nothing is written in place.
  Bytes before = ReadAll(path);
  ASSERT_EQ(Write(0, 0, 0x40, ID(0, 0, 1, 3), Pattern(1024, 0x32)), 0u);
  EXPECT_TRUE(dm.FlushTracks());
  EXPECT_EQ(ReadAll(path), before);
  ASSERT_TRUE(dm.Unmount(0));  // the whole disk is written back
  disk.tracks[0] = {{0, 0, 1, 3, Pattern(1024, 0x32)}};
  EXPECT_EQ(ReadAll(path), disk.Build());
}

// Damaged and hostile disk files: refused, or read up to the damage and never written.
TEST_F(DiskManagerTest, HostileFilesAreRefusedOrReadUpToTheDamage) {
  auto withSize = [](Bytes b, uint32_t size) {
    for (int i = 0; i < 4; i++) b[28 + i] = uint8_t(size >> (8 * i));
    return b;
  };
  const Bytes good = SimpleDisk(2, 1).Build();
  struct Case {
    const char* what;
    Bytes file;
    bool mounts;
    bool readable;   // sector 1 of track 0 reads back
    bool keepsFile;  // damaged: held write-protected, so the file is never rewritten
  };
  std::vector<Case> cases;
  cases.push_back({"title without a NUL", [&] { Bytes b = good; std::memset(b.data(), 'X', 25); return b; }(), false, false, true});
  cases.push_back({"size above 4 MiB", withSize(good, 0x400001), false, false, true});
  cases.push_back({"size 0", withSize(good, 0), false, false, true});
  cases.push_back({"size below the header", withSize(good, 100), false, false, true});
  cases.push_back({"unknown media type", [&] { Bytes b = good; b[27] = 0x30; return b; }(), false, false, true});
  cases.push_back({"shorter than a header", Bytes(good.begin(), good.begin() + 200), false, false, true});
  cases.push_back({"raw image after a D88 disk", [&] { Bytes b = good; Append(b, RawImage()); return b; }(), false, false, true});
  cases.push_back({"track table pointing inside the header", [&] { Bytes b = good; b[32] = 0x40; b[33] = 0; return b; }(), false, false, true});
  {
    D88 d = SimpleDisk(2, 1);
    Bytes b = d.Build();
    b[32 + 4 * 3] = 0xFF;  // entry 3 far outside the disk
    b[32 + 4 * 3 + 1] = 0xFF;
    cases.push_back({"track offset outside the disk", b, true, true, false});
  }
  {
    Bytes b = good;
    b[688 + 14] = 0xFF;  // the first sector's data size runs past the disk
    b[688 + 15] = 0xFF;
    cases.push_back({"sector data outside the disk", b, true, false, true});
  }
  {
    Bytes b = good;
    for (size_t at : {688u, 688u + 272u}) b[at + 4] = b[at + 5] = 0xFF;  // 65535 sectors on the track
    cases.push_back({"huge sector count", b, true, true, true});
  }
  {
    D88 d = SimpleDisk(2, 1);
    Bytes b = d.Build();
    b.resize(b.size() - 100);  // the file ends inside the last sector
    cases.push_back({"file cut inside a sector", b, true, true, true});
  }
  {
    D88 blank;
    Bytes b = blank.Build();
    b[32] = 0x80;  // a track at 384, inside what the file no longer holds
    b[33] = 0x01;
    b.resize(500);  // the header itself is cut short: the rest reads as zeros
    cases.push_back({"header cut short", b, true, false, true});
  }
  {
    D88 d = SimpleDisk(1, 1);
    for (int j = 1; j < 164; j++) d.tracks[j] = d.tracks[0];
    Bytes b = d.Build();
    for (int j = 1; j < 164; j++) std::memcpy(&b[32 + 4 * j], &b[32], 4);  // every entry on one track
    // The copies behind the other entries are never read.
    cases.push_back({"every track entry on the same bytes", b, true, true, true});
  }
  // Disks of which some bytes are not read: written back, they would lose them.
  {
    D88 d = SimpleDisk(16, 1);
    for (Sector& s : d.tracks[0]) s.count = 0;  // read as one sector
    Bytes b = d.Build();
    cases.push_back({"sector count 0 on a track of 16", b, true, true, true});
  }
  {
    D88 d = SimpleDisk(3, 1);
    for (Sector& s : d.tracks[0]) s.count = 2;
    cases.push_back({"sector count short of the track", d.Build(), true, true, true});
  }
  {
    Bytes b = good;
    b.insert(b.begin() + 688, 16, 0xEE);  // between the header and the first track
    b[32] += 16;
    b[28] += 16;
    cases.push_back({"bytes before the first track", b, true, true, true});
  }
  {
    Bytes b = good;
    Append(b, Bytes(100, 0xEE));  // after the last track, inside the disk's size
    b = withSize(b, uint32_t(b.size()));
    cases.push_back({"bytes after the last track", b, true, true, true});
  }
  {
    D88 d = SimpleDisk(2, 1);
    d.tracks[2] = {{1, 0, 1, 1, Pattern(256, 9)}};
    Bytes b = d.Build();
    b[32 + 4 * 1] = 0xFF;  // entry 1 outside the disk: it and entry 2 behind it are dropped
    b[32 + 4 * 1 + 1] = 0xFF;
    cases.push_back({"a track behind a dropped entry", b, true, true, true});
  }
  {
    D88 d = SimpleDisk(2, 1);
    d.media = 0x00;  // 2D: entries from 84 on are not read
    d.tracks[90] = {{45, 0, 1, 1, Pattern(256, 9)}};
    cases.push_back({"a 2D track entry beyond 84", d.Build(), true, true, true});
  }

  for (const Case& c : cases) {
    std::string path = dir.File("hostile.d88");
    WriteAll(path, c.file);
    DiskManger m;
    m.Init();
    ASSERT_EQ(m.Mount(0, path, false, 0, false), c.mounts) << c.what;
    if (!c.mounts) {
      EXPECT_EQ(m.GetMountedIndex(0), -1) << c.what;
      continue;
    }
    FloppyDrive& u = *m.GetFloppyDrive(0);
    Bytes got(FloppyDrive::kBufferSize);
    u.Seek(0);
    EXPECT_EQ(u.ReadSector(0x40, ID(0, 0, 1, 1), got.data()) == 0, c.readable) << c.what;
    if (c.readable) {
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + 256, Pattern(256, 2).begin())) << c.what;
    }
    FloppyDrive::FormatParams format{nullptr, 1, 0, 0};
    EXPECT_EQ(u.FormatTrack(0x40, &format), c.keepsFile ? 0x240u : 0u) << c.what;
    EXPECT_TRUE(m.Unmount(0)) << c.what;
    if (c.keepsFile) {
      EXPECT_EQ(ReadAll(path), c.file) << c.what;  // held write-protected
    }
  }
}

TEST_F(DiskManagerTest, ADamagedMiddleTrackEndsOnlyThatTrack) {
  D88 d;
  for (int entry = 0; entry < 3; entry++)
    for (int r = 1; r <= 2; r++)
      d.tracks[entry].push_back({uint8_t(entry / 2), uint8_t(entry & 1), uint8_t(r), 1, Pattern(256, uint8_t(entry * 16 + r))});
  Bytes b = d.Build();
  const size_t secondSectorOfEntry1 = 688 + 2 * 272 + 272;
  b[secondSectorOfEntry1 + 14] = 0xFF;  // its data size runs past the end of the disk
  b[secondSectorOfEntry1 + 15] = 0xFF;
  const std::string path = dir.File("middle.d88");
  WriteAll(path, b);
  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  Bytes got;
  const struct {
    int cylinder, head, r;
    uint32_t status;
  } reads[] = {
      {0, 0, 2, 0x000},  // the track before the damage
      {0, 1, 1, 0x000},  // the damaged track up to the damage
      {0, 1, 2, 0x440},  // the damaged sector itself is not there
      {1, 0, 1, 0x000},  // the track after the damage
      {1, 0, 2, 0x000},
  };
  for (const auto& r : reads) {
    EXPECT_EQ(Read(0, r.cylinder, 0x40 | uint32_t(r.head), ID(r.cylinder, r.head, r.r, 1), got), r.status)
        << r.cylinder << "/" << r.head << "/" << r.r;
    if (r.status == 0) {
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + 256, Pattern(256, uint8_t((r.cylinder * 2 + r.head) * 16 + r.r)).begin()));
    }
  }
  // Held write-protected: the file is never rewritten from what could be read.
  EXPECT_EQ(Unit(0).GetStatus() & 0x40, 0x40u);
  EXPECT_EQ(Write(0, 1, 0x40, ID(1, 0, 1, 1), Pattern(256, 0)), 0x240u);
  EXPECT_TRUE(dm.Unmount(0));
  EXPECT_EQ(ReadAll(path), b);
}

// A track whose sectors say 0 sectors is read as one sector, and the disk is only read: the
// write-back of the one sector would cut the file from 5040 to 960 bytes.
TEST_F(DiskManagerTest, SectorCountZeroReadsOneSectorAndKeepsTheFile) {
  std::string path = dir.File("zero.d88");
  D88 d = SimpleDisk(16, 1);
  for (Sector& s : d.tracks[0]) s.count = 0;
  const Bytes file = d.Build();
  ASSERT_EQ(file.size(), 5040u);
  WriteAll(path, file);
  ASSERT_TRUE(dm.Mount(0, path, false, 0, false));
  Bytes got;
  EXPECT_EQ(Read(0, 0, 0x40, ID(0, 0, 1, 1), got), 0u);
  EXPECT_EQ(Read(0, 0, 0x40, ID(0, 0, 2, 1), got), 0x440u);
  EXPECT_EQ(Unit(0).GetStatus() & 0x40, 0x40u);
  EXPECT_EQ(Write(0, 0, 0x40, ID(0, 0, 1, 1), Pattern(256, 0x55)), 0x240u);
  EXPECT_FALSE(dm.WriteBlankBasicDisk(0));
  dm.MarkTrackChanged(0, 0);
  EXPECT_TRUE(dm.FlushTracks());
  EXPECT_EQ(ReadAll(path), file);
  EXPECT_TRUE(dm.Unmount(0));
  EXPECT_EQ(ReadAll(path), file);
}

TEST_F(DiskManagerTest, BadDriveNumbersAndIndexesAreRefused) {
  std::string path = dir.File("one.d88");
  WriteAll(path, SimpleDisk(1, 1).Build());
  for (int drive : {-1, 2}) {
    EXPECT_FALSE(dm.Mount(drive, path, false, 0, false));
    EXPECT_FALSE(dm.Unmount(drive));
    EXPECT_EQ(dm.GetMountedIndex(drive), -1);
    EXPECT_EQ(dm.GetDiskCount(drive), 0);
    EXPECT_EQ(dm.GetDiskTitle(drive, 0), nullptr);
    EXPECT_EQ(dm.GetFloppyDrive(drive), nullptr);
    dm.MarkTrackChanged(drive, 0);
  }
  EXPECT_FALSE(dm.Mount(0, path, false, 1, false));  // beyond the disk count
  EXPECT_FALSE(dm.IsFileHeld(path));
  EXPECT_FALSE(dm.Mount(0, dir.File("absent.d88"), false, 0, false));
}

}  // namespace
