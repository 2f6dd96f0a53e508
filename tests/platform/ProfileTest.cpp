/*
 * The tests put ini files of exact bytes into a fresh TempDir, call the profile functions on them,
 * and compare either the value read or the whole file afterwards. Several write tests also read
 * the new value back, so the reader and the writer have to agree on the format. The broad read
 * test and the replace test share kFixture, so a changed line there can affect both.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "TempDir.h"

namespace {

using platform::GetProfileInt;
using platform::GetProfileString;
using platform::WriteProfileString;

// [Other] stands first with its own CPUClock, so a lookup that ignored sections would read 7
// instead of 50. The mixed case, blanks and CRLF ends are part of what is tested.
const char kFixture[] =
    "; settings\r\n"
    "[Other]\r\n"
    "CPUClock=7\r\n"
    "\r\n"
    "[  tarVOLIN ]\r\n"
    "  cpuclock = 50  \r\n"
    "Plus=+12\r\n"
    "Minus=-3\r\n"
    "Trailing=42abc\r\n"
    "Letters=abc\r\n"
    "Empty=\r\n"
    "Blank=   \r\n"
    "Quoted=\"x y\"\r\n"
    ";Commented=5\r\n"
    "Dup=1\r\n"
    "dup=2\r\n"
    "Wrap=4294967297\r\n"
    "NoEquals\r\n"
    "[Tarvolin]\r\n"
    "Second=9\r\n";

TEST(Profile, ReadsIntegersWithWindowsRules) {
  TempDir dir;
  std::string ini = dir.File("t.ini");
  TempDir::Write(ini, kFixture);
  struct Case {
    const char* section;
    const char* key;
    int32_t expected;
    const char* shows;
  } cases[] = {
      {"Tarvolin", "CPUClock", 50, "section and key match without case, blanks trimmed"},
      {"TARVOLIN", "Plus", 12, "a plus sign"},
      {"Tarvolin", "minus", -3, "a minus sign"},
      {"Tarvolin", "Trailing", 42, "digits up to the first other character"},
      {"Tarvolin", "Letters", 0, "no digits reads 0, not the default"},
      {"Tarvolin", "Empty", -1, "an empty value gives the default"},
      {"Tarvolin", "Blank", -1, "a blank value gives the default"},
      {"Tarvolin", "Commented", -1, "a comment line is no key"},
      {"Tarvolin", "Dup", 1, "the first of two equal keys wins"},
      {"Tarvolin", "Wrap", 1, "too many digits wrap at 32 bits"},
      {"Tarvolin", "NoEquals", -1, "a key without a value gives the default"},
      {"Tarvolin", "Second", -1, "a repeated section header is not read"},
      {"Other", "CPUClock", 7, "keys belong to their own section"},
      {"Missing", "CPUClock", -1, "a missing section gives the default"},
  };
  // No fixture key holds -1, so reading it shows that the default came back, while the 0 for
  // Letters shows that it did not. Wrap holds 4294967297, which is 2^32 + 1, so its low 32 bits
  // give 1.
  for (const Case& c : cases)
    EXPECT_EQ(GetProfileInt(c.section, c.key, -1, ini), c.expected) << c.shows;

  std::string text;
  // The surrounding quotes are stripped and the blank inside them stays.
  ASSERT_TRUE(GetProfileString("Tarvolin", "Quoted", &text, ini));
  EXPECT_EQ(text, "x y");
  EXPECT_FALSE(GetProfileString("Tarvolin", "Absent", &text, ini));
}

TEST(Profile, MissingOrUnreadableFileReadsAsAbsent) {
  TempDir dir;
  EXPECT_EQ(GetProfileInt("Tarvolin", "CPUClock", 40, dir.File("none.ini")), 40);
  EXPECT_EQ(GetProfileInt("Tarvolin", "CPUClock", 40, dir.path), 40);  // a directory
}

TEST(Profile, ByteOrderMarkDoesNotHideTheFirstSection) {
  TempDir dir;
  std::string ini = dir.File("t.ini");
  // The first three bytes are the UTF-8 byte order mark; taken as part of the line, they would
  // keep it from starting with a bracket.
  TempDir::Write(ini, "\xEF\xBB\xBF[Tarvolin]\nDipSw=5\n");
  EXPECT_EQ(GetProfileInt("Tarvolin", "DipSw", -1, ini), 5);
}

TEST(Profile, WriteReplacesOnlyTheKeyLine) {
  TempDir dir;
  std::string ini = dir.File("t.ini");
  TempDir::Write(ini, kFixture);
  ASSERT_TRUE(WriteProfileString("Tarvolin", "CPUCLOCK", "80", ini));
  std::string expected = kFixture;
  size_t at = expected.find("  cpuclock = 50  \r\n");
  // The 19 characters are the whole old line with its blanks and CRLF. Comparing the full text
  // then proves that the other lines, the duplicate keys and the second [Tarvolin] section kept
  // their bytes.
  expected.replace(at, 19, "cpuclock=80\r\n");  // the file's spelling of the key is kept
  EXPECT_EQ(TempDir::Read(ini), expected);
  EXPECT_EQ(GetProfileInt("Tarvolin", "CPUClock", -1, ini), 80);
}

TEST(Profile, WriteAddsKeyAtTheEndOfItsSection) {
  TempDir dir;
  std::string ini = dir.File("t.ini");
  TempDir::Write(ini, "[Tarvolin]\nFlags=1\n\n[Next]\nA=1\n");
  ASSERT_TRUE(WriteProfileString("tarvolin", "DipSw", "1829", ini));
  // The new key goes after the last key, before the blank line that separates the sections, and
  // takes the LF ending the file already uses.
  EXPECT_EQ(TempDir::Read(ini), "[Tarvolin]\nFlags=1\nDipSw=1829\n\n[Next]\nA=1\n");
}

TEST(Profile, WriteAddsSectionAndCreatesFile) {
  TempDir dir;
  std::string ini = dir.File("t.ini");
  TempDir::Write(ini, "[Other]\nA=1");  // no line ending at the end
  ASSERT_TRUE(WriteProfileString("Tarvolin", "CPUClock", "40", ini));
  // The unfinished last line gets its line ending first; otherwise the header would run on as part
  // of the value of A.
  EXPECT_EQ(TempDir::Read(ini), "[Other]\nA=1\n[Tarvolin]\nCPUClock=40\n");

  std::string fresh = dir.File("new.ini");
  ASSERT_TRUE(WriteProfileString("Tarvolin", "CPUClock", "-5", fresh));
  // A file made from nothing gets CRLF ends, unlike the LF file above.
  EXPECT_EQ(TempDir::Read(fresh), "[Tarvolin]\r\nCPUClock=-5\r\n");
  EXPECT_EQ(GetProfileInt("Tarvolin", "CPUClock", 0, fresh), -5);
}

TEST(Profile, StrayCarriageReturnsAreNotPartOfValues) {
  // A last line that lost its LF but kept its CR, and CR-only line ends: appending a section
  // behind them must not change what the keys already there read.
  TempDir dir;
  std::string ini = dir.File("t.ini");
  // The value itself starts with a bracket, so it also checks that such text after an equals sign
  // is not taken for a section header.
  TempDir::Write(ini, "[Tarvol]\rX=1\n[Other]\r\nCPUClock=[`Cro\r");
  std::string before;
  ASSERT_TRUE(GetProfileString("Other", "CPUClock", &before, ini));
  EXPECT_EQ(before, "[`Cro");
  ASSERT_TRUE(WriteProfileString("Tarvolin", "CPUClock", "123", ini));
  std::string after;
  ASSERT_TRUE(GetProfileString("Other", "CPUClock", &after, ini));
  EXPECT_EQ(after, before);
  EXPECT_EQ(GetProfileInt("Tarvolin", "CPUClock", -1, ini), 123);
}

TEST(Profile, WriteGoesThroughRenameAndKeepsModeAndLink) {
  TempDir dir;
  std::string real = dir.File("real.ini");
  std::string link = dir.File("link.ini");
  TempDir::Write(real, "[Tarvolin]\nCPUClock=1\n");
  // An explicit mode makes the later check independent of the umask.
  chmod(real.c_str(), 0600);
  std::filesystem::create_symlink(real, link);
  struct stat before{};
  stat(real.c_str(), &before);

  ASSERT_TRUE(WriteProfileString("Tarvolin", "CPUClock", "2", link));
  struct stat after{};
  stat(real.c_str(), &after);
  // The old file still exists while its replacement is written, so the two cannot share an inode
  // number; an equal number would mean a write in place.
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file replaced the old one";
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  // The write was given the link's path, so a rename onto that path itself would have turned the
  // link into a plain file and left real.ini unchanged.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(TempDir::Read(real), "[Tarvolin]\nCPUClock=2\n");
  size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path)) files++;
  // The two entries are real.ini and link.ini.
  EXPECT_EQ(files, 2u) << "no temporary file is left behind";
}

TEST(Profile, WriteThatCannotBeDoneIsRefused) {
  TempDir dir;
  // The folder does not exist: no temporary file can be made, nothing is created.
  std::string lost = dir.File("missing/t.ini");
  EXPECT_FALSE(WriteProfileString("Tarvolin", "CPUClock", "2", lost));
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));

  // A path that cannot be read (here a directory) is refused rather than replaced by a new file.
  std::string sub = dir.File("sub");
  std::filesystem::create_directory(sub);
  EXPECT_FALSE(WriteProfileString("Tarvolin", "CPUClock", "2", sub));
  EXPECT_TRUE(std::filesystem::is_directory(sub));
}

}  // namespace
