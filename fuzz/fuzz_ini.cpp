// The settings file reader and writer over arbitrary file contents: loading clamps every value,
// and writing one key changes what that key reads and nothing else.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzFile.h"
#include "framework/Config.h"
#include "platform/Profile.h"
#include "win/Settings.h"

namespace {

// Built on the first call and reused, so each input overwrites the same file in the process's
// scratch folder.
std::string TempPath() {
  static const std::string path = fuzzfile::GetScratch().Path("fuzz.ini");
  return path;
}

// Aborts rather than using assert, so a failed check still stops the run when NDEBUG is defined.
void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = TempPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  Config config;
  LoadConfig(&config, path, true);
  Check(config.CPUClock >= 1 && config.CPUClock <= 1000);
  Check(config.RefreshTiming >= 1 && config.RefreshTiming <= 4);
  Check(config.ERAMBank >= 0 && config.ERAMBank <= 256);
  Check(config.BASICMode == 0 || config.BASICMode == 0x20);
  // Zero passes apart from the range: 0 is accepted, 7999 aborts.
  Check(config.Sound == 0 || (config.Sound >= 8000 && config.Sound <= 110934) ||
        config.Sound == 11025 || config.Sound == 22050 || config.Sound == 44100 ||
        config.Sound == 48000 || config.Sound == 55467);
  Check((config.Flags & Config::FlagFullLine) && !(uint32_t(config.Flags) & Config::FlagPaletteBlend));

  // Read before the write to compare afterwards: the same key in another section, and another key
  // in the same section. The flags record whether each lookup succeeded, which the strings alone
  // may not show.
  std::string otherBefore, dipBefore;
  bool hadOther = platform::GetProfileString("Other", "CPUClock", &otherBefore, path);
  bool hadDip = platform::GetProfileString("Tarvolin", "DipSw", &dipBefore, path);
  if (platform::WriteProfileString("Tarvolin", "CPUClock", "123", path)) {
    // Looked up in lower case, so key names must match regardless of case; the default of -1
    // cannot pass for the 123 written.
    Check(platform::GetProfileInt("Tarvolin", "cpuclock", -1, path) == 123);
    std::string otherAfter, dipAfter;
    Check(platform::GetProfileString("Other", "CPUClock", &otherAfter, path) == hadOther);
    Check(otherAfter == otherBefore);
    Check(platform::GetProfileString("Tarvolin", "DipSw", &dipAfter, path) == hadDip);
    Check(dipAfter == dipBefore);
  }
  std::remove(path.c_str());
  return 0;
}
