// The rhythm sample reader over arbitrary file contents: every instrument file holds the input.
// A refused file leaves every instrument silent; an accepted one plays within its samples.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "sound/fm/OPN.h"

namespace {

FM::OPNA& Chip() {
  static FM::OPNA* chip = [] {
    auto* c = new FM::OPNA;
    if (!c->Init(7987200, 55467, false, nullptr)) std::abort();
    return c;
  }();
  return *chip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& scratch = fuzzfile::GetScratch();
  for (const char* name : {"2608_BD.WAV", "2608_SD.WAV", "2608_TOP.WAV", "2608_HH.WAV",
                           "2608_TOM.WAV", "2608_RIM.WAV"}) {
    // A fresh file each time: truncating one in place makes the file system flush it.
    std::remove(scratch.Path(name).c_str());
    scratch.Put(name, data, size);
  }
  FM::OPNA& chip = Chip();
  const std::string dir = scratch.Path("");
  const bool loaded = chip.LoadRhythmWaves(dir.c_str());
  chip.WriteRegister(0x11, 0x3F);
  for (uint32_t i = 0; i < 6; ++i) chip.WriteRegister(0x18 + i, 0xDF);
  chip.WriteRegister(0x10, 0x3F);
  std::vector<int32_t> buf(2 * 512, 0);
  chip.AddSamples(buf.data(), 512);
  for (int32_t v : buf) {
    if (!loaded && v != 0) std::abort();
    if (v > 6 * 32768 || v < -6 * 32768) std::abort();
  }
  chip.WriteRegister(0x10, 0xBF);
  return 0;
}
