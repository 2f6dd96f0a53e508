/*
 * Checks how a guest-style file name is turned into a host path: backslashes become slashes, an
 * exact match wins, and otherwise the last component is matched without regard to case. The
 * fixture builds a temporary folder with names that differ in case alone, so it needs a
 * case-sensitive file system.
 */
#include "platform/FileLookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class FileLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "lookup.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The trailing slash lets the tests append names directly.
    dir = tmpl + "/";
    ::mkdir((dir + "rom").c_str(), 0755);
    for (const char* name : {"rom/FONT.ROM", "rom/font.rom", "rom/n88.rom", "Kanji1.Rom"})
      std::ofstream(dir + name) << name;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
};

TEST_F(FileLookupTest, ExactNameFirstThenAnyCase) {
  const struct {
    const char* asked;
    const char* found;
  } cases[] = {
      {"rom/font.rom", "rom/font.rom"},   // exact, although FONT.ROM matches too
      {"rom/FONT.ROM", "rom/FONT.ROM"},
      {"rom/Font.Rom", "rom/FONT.ROM"},   // several matches: the first in byte order
      {"rom/N88.ROM", "rom/n88.rom"},
      {"rom\\n88.ROM", "rom/n88.rom"},    // backslash as separator
      {"KANJI1.ROM", "Kanji1.Rom"},
      {"rom/none.rom", "rom/none.rom"},   // no match: as asked, for creating
      {"ROM/n88.rom", "ROM/n88.rom"},     // only the last component is matched
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::ResolvePath(dir + c.asked), dir + c.found) << c.asked;
}

TEST_F(FileLookupTest, RelativeNamesLookInTheCurrentFolder) {
  char cwd[4096];
  // The current folder is shared by the whole process, so it is saved here and put back at the
  // end, before TearDown deletes the temporary one.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  // A relative name comes back relative, without the folder in front.
  EXPECT_EQ(platform::ResolvePath("kanji1.rom"), "Kanji1.Rom");
  EXPECT_EQ(platform::ResolvePath("kanji2.rom"), "kanji2.rom");
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(FileLookup, BackslashesBecomeSlashes) {
  EXPECT_EQ(platform::ToHostPath("a\\b\\c.d88"), "a/b/c.d88");
  EXPECT_EQ(platform::ToHostPath("/x/y"), "/x/y");
}

}  // namespace
