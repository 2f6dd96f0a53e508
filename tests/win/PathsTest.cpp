#include "win/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../platform/TempDir.h"

namespace {

TEST(Paths, FormedBesideTheProgram) {
  InitPaths("/opt/tv/bin/tarvolin");
  EXPECT_EQ(GetModulePath(), "/opt/tv/bin/tarvolin");
  EXPECT_EQ(GetIniPath(), "/opt/tv/bin/tarvolin.ini");
  EXPECT_EQ(GetExeDirectory(), "/opt/tv/bin/");
  EXPECT_EQ(MakeROMPath("n88.rom"), "/opt/tv/bin/rom/n88.rom");
  EXPECT_EQ(GetTapeDirectory(), "/opt/tv/bin/tape");

  InitPaths("/p/tarvolin.bin");  // the ini replaces the program's extension
  EXPECT_EQ(GetIniPath(), "/p/tarvolin.ini");

  // Far longer than the 260 characters a fixed buffer would hold.
  std::string deep = "/" + std::string(300, 'd') + "/" + std::string(300, 'e') + "/tarvolin";
  InitPaths(deep);
  EXPECT_EQ(GetIniPath(), deep + ".ini");
  EXPECT_EQ(MakeROMPath("FONT.ROM"), deep.substr(0, deep.size() - 8) + "rom/FONT.ROM");
}

TEST(Paths, RealProgramPathDoesNotDependOnTheCurrentFolder) {
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path("/");
  InitPaths();
  std::filesystem::current_path(cwd);
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(GetModulePath(), self.string());
  EXPECT_EQ(GetExeDirectory(), self.parent_path().string() + "/");
  EXPECT_EQ(GetTapeDirectory(), self.parent_path().string() + "/tape");
  EXPECT_EQ(GetIniPath(), (self.parent_path() / self.stem()).string() + ".ini");
}

// The tape dialog's folder is made on first use; where it cannot be, the dialog starts in the
// program's folder instead of being handed a folder that is not there.
TEST(Paths, TheTapeFolderIsMadeOnFirstUse) {
  TempDir dir;
  InitPaths(dir.File("tarvolin"));
  EXPECT_EQ(PrepareTapeDirectory(), dir.File("tape"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("tape")));
  TempDir::Write(dir.File("tape/a.t88"), "kept");
  EXPECT_EQ(PrepareTapeDirectory(), dir.File("tape"));  // an existing folder is used as it is
  EXPECT_EQ(TempDir::Read(dir.File("tape/a.t88")), "kept");

  TempDir blocked;
  TempDir::Write(blocked.File("tape"), "a file, not a folder");
  InitPaths(blocked.File("tarvolin"));
  EXPECT_EQ(PrepareTapeDirectory(), blocked.File(""));
}

TEST(Paths, PartsOfAFileName) {
  struct Case {
    const char* path;
    const char* name;
    const char* extension;
    const char* base;
  } cases[] = {
      {"/home/u/tapes/GAME.T88", "GAME.T88", ".T88", "GAME"},  // the extension keeps its case
      {"/home/u/game.d88", "game.d88", ".d88", "game"},
      {"a.b.c", "a.b.c", ".c", "a.b"},                        // no folder: the last dot cuts
      {"/dir.with.dots/noext", "noext", "", "noext"},          // dots in a folder do not count
      {"plain", "plain", "", "plain"},
      {"/tapes/", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFileName(c.path), c.name) << c.path;
    EXPECT_EQ(GetFileExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(GetBaseName(c.path), c.base) << c.path;
  }
}

}  // namespace
