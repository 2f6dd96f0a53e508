// Hostile state blocks restored into every device that keeps one, then frames run on what was
// restored. Each device's block is first stored from a machine running the demo (so a block
// nobody touched is valid), then the input patches it, then it is handed back in a buffer of
// exactly its size. What must hold:
//   - a device takes back its own untouched block;
//   - a block it refuses leaves it as it was (it stores the same block again);
//   - no restore, and no frame after it, reads or writes outside the device's memory.
//
// Input: byte 0 picks the boards' modes and the extended RAM; then patches of
// {device, offset low, offset high, length, bytes...}, the offset wrapping inside the block.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzMachine.h"
#include "framework/IOBus.h"
#include "framework/MemoryManager.h"
#include "machine/PortMap.h"
#include "FuzzDisk.h"
#include "storage/DiskManger.h"
#include "storage/FDC.h"
#include "storage/SubSystem.h"

namespace {

using namespace fuzzmachine;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<uint8_t>& demo = DemoROM();
  WriteROM(demo.data(), demo.size());
  auto m = std::make_unique<Machine>();
  if (!m->Init()) std::abort();
  const uint8_t mode = data[0];
  m->config.Flags |= int32_t(((mode & 1) ? Config::FlagOPN1IsOPNA : 0) |
                             ((mode & 2) ? Config::FlagOPN2Enable : 0) |
                             ((mode & 4) ? Config::FlagOPN2IsOPNA : 0));
  m->config.ERAMBank = (mode >> 3) & 7;
  m->Configure();
  m->pc.Reset();
  m->Frame(false);
  m->Frame(false);

  // The devices outside the machine's build: the floppy controller and the sub-system board.
  IOBus subBus;
  MemoryManager subMemory;
  if (!subBus.Init(PC8801::kMachinePortCount, nullptr) || !subMemory.Init(0x10000)) std::abort();
  auto fdc = std::make_unique<PC8801::FDC>(DeviceID("FDC "));
  if (!fdc->Init(fuzzdisk::Disks(), &m->pc, &subBus, 0x100, 0x101)) std::abort();
  auto sub = std::make_unique<PC8801::SubSystem>(DeviceID("SUBS"));
  if (!sub->Init(&subMemory)) std::abort();

  std::vector<IDevice*> devices;
  for (uint32_t id : {DeviceID("CPU1"), DeviceID("MEM1"), DeviceID("DMAC"), DeviceID("INTC"),
                      DeviceID("OPN1"), DeviceID("OPN2"), DeviceID("SIO "), DeviceID("SIOM"),
                      DeviceID("CALN"), DeviceID("BEEP"), DeviceID("BASE"), DeviceID("CRTC"),
                      DeviceID("SCRN"), DeviceID("TAPE"), DeviceID("KNJ1"), DeviceID("KNJ2")}) {
    IDevice* d = m->pc.GetRegistry()->Find(id);
    if (!d) std::abort();
    devices.push_back(d);
  }
  devices.push_back(fdc.get());
  devices.push_back(sub.get());

  std::vector<std::vector<uint8_t>> blocks;
  for (IDevice* d : devices) {
    std::vector<uint8_t> b(d->GetStateSize());
    if (!b.empty() && !d->StoreState(b.data())) std::abort();
    blocks.push_back(std::move(b));
  }
  std::vector<bool> touched(devices.size(), false);
  for (size_t i = 1; i + 4 <= size;) {
    const size_t which = data[i] % devices.size();
    const uint32_t offset = data[i + 1] | data[i + 2] << 8;
    size_t n = data[i + 3];
    i += 4;
    if (n > size - i) n = size - i;
    std::vector<uint8_t>& b = blocks[which];
    if (!b.empty()) {
      for (size_t k = 0; k < n; ++k) b[(offset + k) % b.size()] = data[i + k];
      touched[which] = touched[which] || n > 0;
    }
    i += n;
  }

  for (size_t i = 0; i < devices.size(); ++i) {
    IDevice* d = devices[i];
    if (blocks[i].empty()) continue;
    std::vector<uint8_t> before(d->GetStateSize());
    if (before.size() != blocks[i].size() || !d->StoreState(before.data())) std::abort();
    // A copy of exactly the block's size, so that a read past it is seen.
    std::unique_ptr<uint8_t[]> block(new uint8_t[blocks[i].size()]);
    std::memcpy(block.get(), blocks[i].data(), blocks[i].size());
    const uint32_t id = d->GetID();
    if (d->RestoreState(block.get())) continue;
    if (!touched[i]) {
      std::fprintf(stderr, "%.4s refused its own block\n", reinterpret_cast<const char*>(&id));
      std::abort();
    }
    std::vector<uint8_t> after(before.size());
    if (!d->StoreState(after.data()) || after != before) {
      std::fprintf(stderr, "%.4s changed while refusing a block\n", reinterpret_cast<const char*>(&id));
      std::abort();
    }
  }

  for (int f = 0; f < 3; ++f) m->Frame(f == 0);
  // The restored board and controller run too.
  for (uint32_t port = 0; port < 16; ++port) {
    PC8801::SubSystem::InMainA(sub.get(), port);
    PC8801::SubSystem::InSubC(sub.get(), port);
    subMemory.ReadByte(0x4000 + port * 0x400);
  }
  PC8801::FDC::InStatus(fdc.get(), 0);
  PC8801::FDC::InData(fdc.get(), 0);
  fdc.reset();  // its events go before the machine's scheduler
  return 0;
}
