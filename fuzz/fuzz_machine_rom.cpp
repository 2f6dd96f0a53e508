// The main memory's ROM loader over arbitrary file contents and lengths, as "n88.rom" or as
// the combined "pc88.rom", with the same bytes as extension ROM 1: the file's bytes appear at
// their addresses, what no file fills reads FFh, and an empty extension ROM stays absent.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "FuzzFile.h"
#include "framework/Config.h"
#include "framework/IOBus.h"
#include "framework/MemoryManager.h"
#include "machine/Memory.h"
#include "machine/PortMap.h"

namespace {

// The folder for the files, under TMPDIR; each input removes its files again.
const std::string& FolderPath() {
  static const std::string path = [] {
    std::string p = fuzzfile::GetScratch().Path("");
    p.pop_back();
    return p;
  }();
  return path;
}

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen((FolderPath() + "/" + name).c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool combined = size > 0 && (data[0] & 1);
  WriteFile(combined ? "pc88.rom" : "n88.rom", data, size);
  WriteFile("e1.rom", data, size);

  MemoryManager mm;
  IOBus bus;
  if (!mm.Init(0x10000) || !bus.Init(PC8801::kMachinePortCount, nullptr)) std::abort();
  auto memory = std::make_unique<PC8801::Memory>(DeviceID("MEM1"));
  if (!bus.Connect(memory.get(), MachinePortMap::MemoryPorts)) std::abort();
  if (!memory->Init(&mm, &bus, nullptr, FolderPath())) std::abort();
  Config config{};  // no extended RAM: nothing here reads it
  memory->Configure(config);
  bus.Out(PC8801::SystemReset, 0);

  // N88 BASIC: the first 32 KB of either file.
  const uint32_t probes[] = {0x0000, 0x5FFF, 0x6000, 0x7FFF, uint32_t(size / 2) & 0x7FFF};
  for (uint32_t a : probes) {
    const uint32_t want = a < size ? data[a] : 0xFF;
    if (mm.ReadByte(a) != want) std::abort();
  }
  // Extension ROM 1 at 6000-7FFF once selected; absent when the file is empty.
  bus.Out(0x71, 0xFD);
  const bool present = size > 0;
  if ((bus.In(0x71) & 0x02) != (present ? 0 : 0x02)) std::abort();
  if (present) {
    const uint32_t want = data[0];
    if (mm.ReadByte(0x6000) != want) std::abort();
    if (mm.ReadByte(0x7FFF) != (size > 0x1FFF ? data[0x1FFF] : 0xFFu)) std::abort();
  }
  for (const char* name : {"n88.rom", "pc88.rom", "e1.rom"})
    std::filesystem::remove(FolderPath() + "/" + name);
  return 0;
}
