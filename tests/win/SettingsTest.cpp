/*
 * Checks how the settings record is read from and written to ini files, using real files in a
 * temporary folder that each test makes for itself. Loading is tested by comparing the resulting
 * record, either whole as raw integers or one field at a time through member pointers. Saving is
 * tested by comparing the complete file text, so a change to a neighbouring line, line ending or
 * key spelling fails too. The last test moves the current directory, which the whole process
 * shares, and must put it back.
 */
#include "win/Settings.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "../platform/SmallFileSystem.h"
#include "../platform/TempDir.h"
#include "framework/Config.h"

namespace {

// Starts the record at all zero bytes, so a field that the loader leaves alone reads as 0 and not
// as leftover stack contents.
Config Zeroed() {
  Config c;
  std::memset(&c, 0, sizeof c);
  return c;
}

TEST(Settings, MissingFileGivesTheDefaults) {
  // The settings record field by field, in its fixed order, as a missing file leaves a fresh
  // record (volumes 0; ClockClass is the main window's to set).
  const int32_t defaults[30] = {
      0x2420003,  // Flags: 2020003h with bit 22 forced on
      0x20,       // Flag2
      40,         // CPUClock
      1000,       // Speed
      1,          // RefreshTiming
      0,          // ClockClass
      3993600,    // OPNClock
      55467,      // Sound
      4,          // ERAMBank
      0,          // KeyboardType
      0, 0, 0, 0, // VolumeFM, VolumeSSG, VolumeADPCM, VolumeRhythm
      0, 0, 0, 0, 0, 0,  // VolumeRhythmVoice
      0x725,      // DipSw
      200,        // SoundBuffer
      4,          // MouseSensibility
      2,          // CPUMode
      8000,       // LPFCutoff
      4,          // LPFOrder
      100,        // ROMEOLatency
      64,         // PositionX
      64,         // PositionY
      0x20,       // BASICMode
  };
  // Thirty 4-byte integers make 120 bytes. A field added to the record stops the build here until
  // the table has a row for it, and the equal size is what lets the whole record be copied into an
  // integer array below.
  static_assert(sizeof defaults == sizeof(Config));
  TempDir dir;
  Config loaded = Zeroed();
  LoadConfig(&loaded, dir.File("none.ini"), true);
  int32_t got[30];
  // Fields are compared by position, so reordering the record shows up as a wrong index. A swap of
  // two fields with equal defaults would pass.
  std::memcpy(got, &loaded, sizeof got);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(got[i], defaults[i]) << "field " << i;

  // The record the machine tests and the host start from is the same.
  Config fresh;
  // The nonzero fill exposes any field InitConfig skips: it would read 0x5A5A5A5A, where a zeroed
  // record would hide the omission for every field whose default is 0.
  std::memset(&fresh, 0x5A, sizeof fresh);
  InitConfig(&fresh);
  std::memcpy(got, &fresh, sizeof got);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(got[i], defaults[i]) << "InitConfig, field " << i;
}

// Each row is a file with a single key, loaded with defaults on. Sound takes two kinds of value: a
// small number selects a rate (3 gives 44100, 6 gives 55467), while from 7 up it is a rate held to
// 8000..110934, so 7 gives 8000. Also, -1 means missing and yields the default before any clamp
// applies: CPUClock=-7 becomes 1, but CPUClock=-1 becomes 40.
TEST(Settings, ValuesAreClampedAndNormalised) {
  struct Case {
    const char* line;
    int32_t Config::*field;
    int32_t expected;
  } cases[] = {
      {"cpuclock=50", &Config::CPUClock, 50},  // keys are read without regard to case
      {"CPUClock=0", &Config::CPUClock, 1},
      {"CPUClock=-7", &Config::CPUClock, 1},
      {"CPUClock=5000", &Config::CPUClock, 1000},
      {"CPUClock=-1", &Config::CPUClock, 40},  // a stored -1 counts as missing
      {"RefreshTiming=0", &Config::RefreshTiming, 1},
      {"RefreshTiming=9", &Config::RefreshTiming, 4},
      {"BASICMode=0", &Config::BASICMode, 0},
      {"BASICMode=33", &Config::BASICMode, 0x20},
      {"Sound=0", &Config::Sound, 0},
      {"Sound=3", &Config::Sound, 44100},
      {"Sound=4", &Config::Sound, 44100},
      {"Sound=6", &Config::Sound, 55467},
      {"Sound=7", &Config::Sound, 8000},
      {"Sound=200000", &Config::Sound, 110934},
      {"Sound=-5", &Config::Sound, 0},  // never read outside the rate table
      {"OPNClock=1", &Config::OPNClock, 1000000},
      {"OPNClock=99999999", &Config::OPNClock, 10000000},
      {"ERAMBank=-3", &Config::ERAMBank, 0},
      {"ERAMBank=300", &Config::ERAMBank, 256},
      {"SoundBuffer=10", &Config::SoundBuffer, 50},
      {"SoundBuffer=5000", &Config::SoundBuffer, 1000},
      {"MouseSensibility=0", &Config::MouseSensibility, 1},
      {"MouseSensibility=11", &Config::MouseSensibility, 10},
      {"CPUMode=-2", &Config::CPUMode, 0},
      {"CPUMode=3", &Config::CPUMode, 2},
      {"LPFCutoff=100", &Config::LPFCutoff, 3000},
      {"LPFCutoff=30000", &Config::LPFCutoff, 24000},
      {"LPFOrder=1", &Config::LPFOrder, 2},
      {"LPFOrder=17", &Config::LPFOrder, 16},
      {"ROMEOLatency=-10", &Config::ROMEOLatency, 0},
      {"ROMEOLatency=501", &Config::ROMEOLatency, 500},
      {"Flags=268435456", &Config::Flags, 0x400000},  // bit 28 never survives, bit 22 always set
      {"Flag2=28", &Config::Flag2, 0},
      {"DipSw=-2", &Config::DipSw, -2},             // no clamp
      {"PositionX=-300", &Config::PositionX, -300},  // no clamp
      {"KeyboardType=+9", &Config::KeyboardType, 9},
  };
  TempDir dir;
  std::string ini = dir.File("t.ini");
  for (const Case& c : cases) {
    // The section name is in lower case here and capitalised elsewhere, and line ends are CRLF
    // here and LF in other tests; the loader has to accept all of these.
    TempDir::Write(ini, std::string("[tarvolin]\r\n") + c.line + "\r\n");
    Config loaded = Zeroed();
    LoadConfig(&loaded, ini, true);
    EXPECT_EQ(loaded.*c.field, c.expected) << c.line;
  }
}

// Turning defaults off protects only fields whose key is absent and which the loader does not
// adjust afterwards. DipSw stays 77, but Flags goes from 0 to 0x400000 and Speed from 5 to 1000
// although the file names neither.
TEST(Settings, WithoutDefaultsMissingKeysKeepTheirFields) {
  TempDir dir;
  std::string ini = dir.File("t.ini");
  TempDir::Write(ini, "[Tarvolin]\nCPUClock=80\n");
  Config loaded = Zeroed();
  loaded.DipSw = 77;
  loaded.Speed = 5;
  LoadConfig(&loaded, ini, false);
  EXPECT_EQ(loaded.CPUClock, 80);
  EXPECT_EQ(loaded.DipSw, 77);
  EXPECT_EQ(loaded.Flags, 0x400000) << "the fixed bit changes happen anyway";
  EXPECT_EQ(loaded.Speed, 1000);

  // 123 is a marker: a failed read must leave the caller's variable as it was. This holds even
  // with defaults enabled, because -1 is the value that stands for a missing key.
  int32_t out = 123;
  EXPECT_FALSE(ReadIntKey(ini, "DipSw", &out, -1, true)) << "a default of -1 is no default";
  EXPECT_EQ(out, 123);
}

// The CPUClock under [Other] is a decoy that must keep its 1. In the right section the key is
// found whatever its case and keeps its spelling, while the spaces after the old value go. The new
// DipSw line lands before the blank line that separates the sections.
TEST(Settings, SaveWritesOnlyClockAndDipSwitchesAndKeepsEveryOtherLine) {
  TempDir dir;
  std::string ini = dir.File("t.ini");
  const std::string before =
      "; my settings\r\n"
      "[Other]\r\n"
      "CPUClock=1\r\n"
      "\r\n"
      "[TARVOLIN]\r\n"
      "Flags=  33  \r\n"
      "cpuClock=40 \r\n"
      "PositionX=10\r\n"
      "\r\n"
      "[Last]\r\n"
      "x=\"y\"\r\n";
  TempDir::Write(ini, before);
  Config settings;
  LoadConfig(&settings, ini, true);
  settings.CPUClock = 80;
  settings.PositionX = 999;  // changes in memory, never saved
  SaveConfig(&settings, ini, true);
  // "DipSw" was missing: forced, it is written after the section's last key, in decimal (0x725).
  const std::string after =
      "; my settings\r\n"
      "[Other]\r\n"
      "CPUClock=1\r\n"
      "\r\n"
      "[TARVOLIN]\r\n"
      "Flags=  33  \r\n"
      "cpuClock=80\r\n"
      "PositionX=10\r\n"
      "DipSw=1829\r\n"
      "\r\n"
      "[Last]\r\n"
      "x=\"y\"\r\n";
  EXPECT_EQ(TempDir::Read(ini), after);

  // The reload shows that the written clock reads back. 0x725 is also the DipSw default, so it is
  // the text comparison above that proves the key reached the file.
  Config reloaded;
  LoadConfig(&reloaded, ini, true);
  EXPECT_EQ(reloaded.CPUClock, 80);
  EXPECT_EQ(reloaded.DipSw, 0x725);
}

TEST(Settings, WriteWithoutForceOnlyOverAnExistingKey) {
  TempDir dir;
  std::string ini = dir.File("t.ini");
  TempDir::Write(ini, "[Tarvolin]\nCPUClock=40\n");
  // Without force an absent key is refused, and the file comparison below confirms no line was
  // added. Values are written as given: -45 is stored although a load would clamp it to 1.
  EXPECT_FALSE(WriteIntKey(ini, "DipSw", 5, false));
  EXPECT_TRUE(WriteIntKey(ini, "CPUClock", -45, false));
  EXPECT_EQ(TempDir::Read(ini), "[Tarvolin]\nCPUClock=-45\n");

  std::string fresh = dir.File("fresh.ini");
  Config settings;
  InitConfig(&settings);
  SaveConfig(&settings, fresh, false);
  EXPECT_FALSE(std::filesystem::exists(fresh)) << "nothing to overwrite, nothing written";
  // Forced saving creates the file, its section header and both keys, with CRLF line ends.
  SaveConfig(&settings, fresh, true);
  EXPECT_EQ(TempDir::Read(fresh), "[Tarvolin]\r\nCPUClock=40\r\nDipSw=1829\r\n");
}

// A settings file that cannot be written stays as it was, and the caller learns why.
TEST(Settings, SaveThatCannotBeDoneKeepsTheFileAndSaysWhy) {
  TempDir dir;
  const std::string before = "[Tarvolin]\r\nCPUClock=40\r\nDipSw=1829\r\n; " + std::string(200, 'x') + "\r\n";
  Config settings;
  InitConfig(&settings);
  // Differs from the 40 in the files, so a save that went through despite the obstacle would
  // change the text.
  settings.CPUClock = 80;

  const std::string locked = dir.File("locked.ini");
  TempDir::Write(locked, before);
  ::chmod(locked.c_str(), 0444);
  const std::string folder = dir.File("ro");
  std::filesystem::create_directory(folder);
  // The file has to be in place before the folder loses its write bits, since afterwards no new
  // entry can be created there.
  TempDir::Write(folder + "/t.ini", before);
  ::chmod(folder.c_str(), 0555);
  SmallFileSystem fs(dir.File("small"), "16k");
  if (fs.mounted) {
    // Written before the filler, which then takes the space that is left.
    TempDir::Write(fs.where + "/t.ini", before);
    // The rest of the file system filled up: no room for a new copy.
    if (std::FILE* filler = std::fopen((fs.where + "/filler").c_str(), "wb")) {
      const std::string block(1024, 'f');
      // The flush after each block matters: fwrite may only fill the stdio buffer and report
      // success, and the lack of space then appears when the buffer is written out. The loop ends
      // at the first short write or failed flush.
      while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
      }
      std::fclose(filler);
    }
  }
  const struct {
    const char* what;
    std::string ini;
    int error;
  } cases[] = {
      {"file without write bits", locked, EACCES},
      {"folder without write bits", folder + "/t.ini", EACCES},
      {"full file system", fs.where + "/t.ini", ENOSPC},
  };
  for (const auto& c : cases) {
    // Mounting can fail on a host, so only this row is skipped, with the reason printed; the two
    // permission rows still run.
    if (c.error == ENOSPC && !fs.mounted) {
      std::printf("skipped \"%s\": cannot mount a small tmpfs here: %s\n", c.what, fs.reason.c_str());
      continue;
    }
    // Starts at 0 so that a failed save which reports no cause does not match the expected error.
    int error = 0;
    EXPECT_FALSE(SaveConfig(&settings, c.ini, true, &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(TempDir::Read(c.ini), before) << c.what;
  }
  ::chmod(folder.c_str(), 0755);
  // With the write bits back the same save succeeds, so the earlier refusal came from the folder's
  // mode and left nothing behind that blocks a later save.
  EXPECT_TRUE(SaveConfig(&settings, folder + "/t.ini", true));
}

TEST(Settings, ReadDirectoryKeyEntersOnlyAnExistingFolder) {
  TempDir dir;
  const std::string ini = dir.File("t.ini");
  // The current directory is reported with symbolic links resolved, so the expected path is
  // resolved as well; otherwise a temporary folder reached through a link would compare as
  // different.
  const std::string folder = std::filesystem::canonical(dir.path).string() + "/work";
  std::filesystem::create_directory(folder);
  TempDir::Write(dir.File("plain"), "x");
  TempDir::Write(ini, "[Tarvolin]\nGood=" + folder + "\nFile=" + dir.File("plain") + "\nMissing=" + dir.File("gone") +
                          "\nComment=;" + folder + "\nEmpty=\n");
  const std::filesystem::path start = std::filesystem::current_path();
  // Entering needs either this bit in the options or the force argument. The forced row clears the
  // bit to show that force alone is enough, and the rows with bad values set it, so that only the
  // value can be the cause of the refusal.
  const uint32_t withBit = Config::FlagDefault1;
  const uint32_t withoutBit = 0;
  const struct {
    const char* key;
    const uint32_t* options;
    bool force;
    bool enters;
  } cases[] = {
      {"Good", &withBit, false, true},
      {"Good", &withoutBit, true, true},    // forced
      {"Good", &withoutBit, false, false},  // neither the option nor force
      {"File", &withBit, false, false},     // a file is no folder
      {"Missing", &withBit, false, false},
      {"Comment", &withBit, false, false},
      {"Empty", &withBit, false, false},
      {"Absent", &withBit, false, false},
  };
  for (const auto& c : cases) {
    // Each row begins at the starting directory; otherwise a row that must not enter would inherit
    // the folder from the row before.
    std::filesystem::current_path(start);
    EXPECT_EQ(ReadDirectoryKey(c.options, ini, c.key, c.force), c.enters) << c.key;
    EXPECT_EQ(std::filesystem::current_path(), c.enters ? std::filesystem::path(folder) : start) << c.key;
  }
  // Leaves the folder before the temporary directory object goes out of scope, and gives later
  // tests in this process their original directory.
  std::filesystem::current_path(start);
}

}  // namespace
