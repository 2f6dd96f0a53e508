/*
 * Drives FileIO against real files in a temporary directory and compares its return values, flags
 * and error codes with what ends up on disk. The fixture creates the directory before a test and
 * deletes it afterwards, so no test sees another's files. Its helpers write and read files through
 * the standard library, which keeps the expected contents independent of the class under test.
 * Where a test checks written data, it closes the FileIO first and only then reads the file back.
 */
#include "framework/FileIO.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

class FileIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string,
    // and tmpl then holds the real name.
    std::string tmpl = ::testing::TempDir() + "fileio.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl + "/";
  }
  // The quotes keep a temporary path with spaces as one shell argument.
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir + name; }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
  // test opens the same file through FileIO.
  void Make(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  std::string Content(const std::string& name) const {
    std::ifstream f(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    return ::stat(Path(name).c_str(), &st) == 0;
  }

  std::string dir;
};

TEST_F(FileIOTest, MissingFileIsNotFoundUnlessCreated) {
  FileIO f;
  EXPECT_FALSE(f.Open(Path("none.bin").c_str(), 0));
  // A failed open leaves no state bits behind; the reason is only available from GetError.
  EXPECT_EQ(f.GetFlags(), 0u);
  EXPECT_EQ(f.GetError(), FileIO::ErrorNotFound);
  EXPECT_FALSE(f.Open(Path("none.bin").c_str(), FileIO::OpenReadOnly));
  EXPECT_EQ(f.GetError(), FileIO::ErrorNotFound);
  EXPECT_TRUE(f.Open(Path("none.bin").c_str(), FileIO::OpenCreate));
  EXPECT_EQ(f.GetFlags(), uint32_t(FileIO::StateOpen));
  f.Close();
  EXPECT_TRUE(Exists("none.bin"));
  EXPECT_EQ(Content("none.bin"), "");
}

TEST_F(FileIOTest, CreateTruncatesAnExistingFile) {
  Make("a.bin", "old contents");
  FileIO f(Path("a.bin").c_str(), FileIO::OpenCreate);
  ASSERT_EQ(f.GetFlags(), uint32_t(FileIO::StateOpen));
  EXPECT_EQ(f.Write("new", 3), 3);
  f.Close();
  EXPECT_EQ(Content("a.bin"), "new");
}

TEST_F(FileIOTest, ReadOnlyWithCreateIsRefused) {
  FileIO f;
  // The contradictory modes must be rejected before the disk is touched, which is why the file's
  // absence is checked below.
  EXPECT_FALSE(f.Open(Path("ro.bin").c_str(), FileIO::OpenReadOnly | FileIO::OpenCreate));
  EXPECT_EQ(f.GetError(), FileIO::ErrorOther);
  EXPECT_FALSE(Exists("ro.bin"));
}

TEST_F(FileIOTest, ReadOnlyRefusesWrites) {
  Make("r.bin", "abcdef");
  FileIO f(Path("r.bin").c_str(), FileIO::OpenReadOnly);
  ASSERT_EQ(f.GetFlags(), uint32_t(FileIO::StateOpen | FileIO::StateReadOnly));
  // Refused writes must not move the position either: the first Read below still gets all six
  // bytes.
  EXPECT_EQ(f.Write("zz", 2), -1);
  EXPECT_EQ(f.PutByte('z'), -1);
  EXPECT_FALSE(f.SetEndOfFile());
  char buf[16];
  EXPECT_EQ(f.Read(buf, sizeof buf), 6);  // short at the end
  EXPECT_EQ(f.Read(buf, sizeof buf), 0);  // past it
  f.Close();
  EXPECT_EQ(Content("r.bin"), "abcdef");
}

TEST_F(FileIOTest, ClosedObjectIsHarmless) {
  FileIO f;
  char buf[4];
  EXPECT_EQ(f.Read(buf, 4), -1);
  EXPECT_EQ(f.Write(buf, 4), -1);
  EXPECT_EQ(f.PutByte(1), -1);
  EXPECT_FALSE(f.Seek(0, FileIO::SeekBegin));
  EXPECT_EQ(f.Tell(), 0);
  EXPECT_FALSE(f.SetEndOfFile());
  EXPECT_FALSE(f.Reopen(0));
}

// With the origin at 688, logical position 0 is byte 688 of the file. Begin seeks add the origin
// and Tell subtracts it, while current and end seeks work on real file positions.
TEST_F(FileIOTest, OriginOffsetsSeeksAndTells) {
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 13);
  Make("d88.bin", data);
  FileIO f(Path("d88.bin").c_str(), FileIO::OpenReadOnly);
  f.SetOrigin(688);
  ASSERT_TRUE(f.Seek(0, FileIO::SeekBegin));
  EXPECT_EQ(f.Tell(), 0);
  char c;
  ASSERT_EQ(f.Read(&c, 1), 1);
  EXPECT_EQ(c, data[688]);
  EXPECT_EQ(f.Tell(), 1);
  ASSERT_TRUE(f.Seek(9, FileIO::SeekCurrent));  // relative moves ignore the origin
  EXPECT_EQ(f.Tell(), 10);
  ASSERT_TRUE(f.Seek(-2, FileIO::SeekEnd));
  // Two bytes before the end is file position 998, which Tell reports as 310 after subtracting the
  // origin.
  EXPECT_EQ(f.Tell(), 1000 - 2 - 688);
  ASSERT_TRUE(f.Seek(-688, FileIO::SeekBegin));  // back to the file's first byte
  ASSERT_EQ(f.Read(&c, 1), 1);
  EXPECT_EQ(c, data[0]);
  EXPECT_FALSE(f.Seek(0, 3));
  // 688 - 689 gives file position -1, so the seek fails, while -688 above lands exactly on 0.
  EXPECT_FALSE(f.Seek(-689, FileIO::SeekBegin));  // before the file
}

// The cut at 4 leaves "0123". Seeking to 6 and writing one byte then grows the file to seven
// bytes, with the gap at 4 and 5 read back as zeros. The expected string needs its explicit length
// because of those embedded zeros.
TEST_F(FileIOTest, SetEndOfFileCutsOrExtends) {
  Make("e.bin", "0123456789");
  FileIO f(Path("e.bin").c_str(), 0);
  ASSERT_TRUE(f.Seek(4, FileIO::SeekBegin));
  EXPECT_TRUE(f.SetEndOfFile());
  ASSERT_TRUE(f.Seek(6, FileIO::SeekBegin));
  EXPECT_EQ(f.PutByte('x'), 1);
  f.Close();
  EXPECT_EQ(Content("e.bin"), std::string("0123\0\0x", 7));
}

// Readers share a file with each other, but a writer needs it alone: it is refused while a reader
// is open, and it keeps later readers out until it closes.
TEST_F(FileIOTest, SharingFollowsTheModes) {
  Make("s.bin", "shared");
  const std::string p = Path("s.bin");
  FileIO reader1(p.c_str(), FileIO::OpenReadOnly);
  FileIO reader2(p.c_str(), FileIO::OpenReadOnly);
  EXPECT_EQ(reader2.GetFlags() & FileIO::StateOpen, 1u);
  FileIO writer;
  EXPECT_FALSE(writer.Open(p.c_str(), 0));
  EXPECT_EQ(writer.GetError(), FileIO::ErrorSharing);
  // Creating over a held file neither succeeds nor cuts it.
  EXPECT_FALSE(writer.Open(p.c_str(), FileIO::OpenCreate));
  // The refusal has to come before any truncation, otherwise the readers would lose their data.
  EXPECT_EQ(writer.GetError(), FileIO::ErrorSharing);
  EXPECT_EQ(Content("s.bin"), "shared");
  reader1.Close();
  reader2.Close();
  ASSERT_TRUE(writer.Open(p.c_str(), 0));
  FileIO late;
  EXPECT_FALSE(late.Open(p.c_str(), FileIO::OpenReadOnly));
  EXPECT_EQ(late.GetError(), FileIO::ErrorSharing);
  writer.Close();
  EXPECT_TRUE(late.Open(p.c_str(), FileIO::OpenReadOnly));
}

TEST_F(FileIOTest, NamesAreFoundCaseInsensitivelyAndWithBackslashes) {
  ::mkdir(Path("Rom").c_str(), 0755);
  // On a case-sensitive file system the lower-case name opened below does not exist as such, so
  // the open succeeds only through a case-insensitive lookup.
  Make("Rom/KANJI1.ROM", "K");
  FileIO f;
  EXPECT_TRUE(f.Open((dir + "Rom\\kanji1.rom").c_str(), FileIO::OpenReadOnly));
  char c = 0;
  EXPECT_EQ(f.Read(&c, 1), 1);
  EXPECT_EQ(c, 'K');
  // The kept path is the caller's spelling.
  EXPECT_EQ(std::string(f.GetPath()), dir + "Rom\\kanji1.rom");
}

TEST_F(FileIOTest, LongPathsOpenInFullAndKeepAShortCopy) {
  std::string rel;
  // Each pass adds 41 characters and creates one level, since mkdir does not create missing
  // parents.
  while (dir.size() + rel.size() < 300) {
    rel += std::string(40, 'd') + "/";
    ASSERT_EQ(::mkdir(Path(rel).c_str(), 0755), 0);
  }
  const std::string full = Path(rel + "file.bin");
  ASSERT_GT(full.size(), 300u);
  FileIO f;
  ASSERT_TRUE(f.Open(full.c_str(), FileIO::OpenCreate));
  // Only the stored copy is cut, to 259 characters. The open itself must use the full path, or the
  // content check at the end would not find the file.
  EXPECT_EQ(std::string(f.GetPath()), full.substr(0, 259));
  EXPECT_EQ(f.Write("x", 1), 1);
  f.Close();
  EXPECT_EQ(Content(rel + "file.bin"), "x");
}

TEST_F(FileIOTest, FoldersAreNotFiles) {
  ::mkdir(Path("sub").c_str(), 0755);
  FileIO f;
  // POSIX lets a directory be opened for reading, so a successful system open is not enough to
  // accept a path.
  EXPECT_FALSE(f.Open(Path("sub").c_str(), FileIO::OpenReadOnly));
  EXPECT_EQ(f.GetError(), FileIO::ErrorOther);
}

TEST_F(FileIOTest, ReopenKeepsReadOnly) {
  Make("o.bin", "data");
  FileIO f(Path("o.bin").c_str(), FileIO::OpenReadOnly);
  // A refused Reopen leaves the current file open instead of closing it first.
  EXPECT_FALSE(f.Reopen(FileIO::OpenCreate));
  EXPECT_NE(f.GetFlags() & FileIO::StateOpen, 0u);  // still open
  // Passing 0 does not ask for read-only, yet the earlier restriction carries over and the write
  // below still fails.
  EXPECT_TRUE(f.Reopen(0));
  EXPECT_EQ(f.GetFlags(), uint32_t(FileIO::StateOpen | FileIO::StateReadOnly));
  EXPECT_EQ(f.Write("x", 1), -1);
}

TEST_F(FileIOTest, CreateExclusiveFailsOnAnExistingFile) {
  Make("x.bin", "keep");
  FileIO f;
  EXPECT_FALSE(f.CreateExclusive(Path("x.bin").c_str()));
  EXPECT_EQ(Content("x.bin"), "keep");
  EXPECT_TRUE(f.CreateExclusive(Path("y.bin").c_str()));
  EXPECT_EQ(f.Write("new", 3), 3);
  FileIO other;
  // f still holds the new file, and an exclusively created file is closed even to readers.
  EXPECT_FALSE(other.Open(Path("y.bin").c_str(), FileIO::OpenReadOnly));  // not shared
}

}  // namespace
