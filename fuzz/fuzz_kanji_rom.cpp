// The kanji ROM loader over arbitrary file contents and lengths: the image keeps its size, the
// file's bytes land at their offsets and the rest reads FFh.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzFile.h"
#include "machine/KanjiROM.h"

namespace {

const std::string& RomPath() {
  static const std::string path = fuzzfile::GetScratch().Path("kanji1.rom");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(RomPath().c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  PC8801::CKanjiROM rom(DeviceID("KNJ1"));
  if (!rom.Init(RomPath().c_str())) std::abort();
  const uint32_t probes[] = {0x0000, 0x7FFF, 0xFFFF, uint32_t(size / 2),
                             uint32_t(size * 31 % 0x10000)};
  for (uint32_t address : probes) {
    PC8801::CKanjiROM::SetAddressLow(&rom, 0xE8, address & 0xFF);
    PC8801::CKanjiROM::SetAddressHigh(&rom, 0xE9, address >> 8);
    const uint32_t offsets[] = {address * 2, address * 2 + 1};
    const uint32_t got[] = {PC8801::CKanjiROM::ReadDataHigh(&rom, 0xE9),
                            PC8801::CKanjiROM::ReadDataLow(&rom, 0xE8)};
    for (int i = 0; i < 2; ++i) {
      const uint32_t want = offsets[i] < size ? data[offsets[i]] : 0xFF;
      if (got[i] != want) std::abort();
    }
  }
  return 0;
}
