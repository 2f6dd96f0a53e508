// Hostile state blocks restored into every device that keeps one, then frames run on what was
// restored. Each device's block is first stored from a machine running the demo (so a block
// nobody touched is valid), then the input patches some of them, and each patched one is handed
// back in a buffer of exactly its size. What must hold:
//   - a device takes back its own untouched block (each one once, as the process starts);
//   - a block it refuses leaves it as it was (it stores the same block again);
//   - no restore, and no frame after it, reads or writes outside the device's memory.
//
// The machine is shared by the inputs: each starts from the snapshot of the mode it picks, taken
// on the demo after two frames, shortly before a vertical retrace, brought back and checked
// (FuzzMachine.h).
//
// What runs on the restored state is a quarter of a frame, the least that reaches every
// device's running code: the CPU executes, the display controller fetches its last rows by DMA,
// reaches the vertical retrace (the interrupt controller takes its interrupt) and starts the
// next frame; the machine's clock interrupt and the boards' timers run. Then one forced draw of the
// whole screen from the restored display registers and memory, one read of the sound the boards
// and the beeper made, and the floppy controller's and the sub-system's ports. More frames only
// run the same code again on the state the first one left.
//
// Input: byte 0 picks the boards' modes and the extended RAM; then patches of
// {device, offset low, offset high, length, bytes...}, the offset wrapping inside the block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzMachine.h"
#include "machine/Base.h"
#include "framework/IOBus.h"
#include "framework/MemoryManager.h"
#include "machine/PortMap.h"
#include "FuzzDisk.h"
#include "storage/DiskManger.h"
#include "storage/FDC.h"
#include "storage/SubSystem.h"

namespace {

using namespace fuzzmachine;

constexpr int kModes = 64;  // byte 0's six low bits

// The slice each input runs, in sixteenths of a frame. Its snapshot is taken three quarters of
// a slice before the display controller's frame ends, so that the slice crosses the vertical
// retrace (the last 3 of the 28 row times) and the next frame's start.
constexpr int32_t kSliceSixteenths = 4;
constexpr int32_t kStepTicks = 16;  // while looking for the retrace

bool InRetrace(CPC& pc) {
  IDevice* base = pc.GetRegistry()->Find(DeviceID("BASE"));
  return PC8801::Base::ReadSystemStatus(base, 0x40) & 0x20;
}

// Byte 0: the boards' modes (bits 0-2) and the extended RAM banks (bits 3-5).
Config ModeConfig(const Config& booted, uint8_t mode) {
  Config c = booted;
  c.Flags |= int32_t(((mode & 1) ? Config::FlagOPN1IsOPNA : 0) |
                     ((mode & 2) ? Config::FlagOPN2Enable : 0) |
                     ((mode & 4) ? Config::FlagOPN2IsOPNA : 0));
  c.ERAMBank = (mode >> 3) & 7;
  return c;
}

// A device outside the machine put back: reset, its block handed back, the block checked.
void BringBack(IDevice* d, void (*reset)(IDevice*, uint32_t, uint32_t),
               const std::vector<uint8_t>& block) {
  reset(d, 0, 0);
  std::vector<uint8_t> now(block.size());
  if (!d->RestoreState(block.data()) || !d->StoreState(now.data()) || now != block) {
    const uint32_t id = d->GetID();
    std::fprintf(stderr, "%.4s did not come back to its snapshot\n", reinterpret_cast<const char*>(&id));
    std::abort();
  }
}

// The shared machine in every mode after a reset and two frames of the demo, and the devices
// outside its build, the floppy controller and the sub-system board, with their snapshots.
struct Boot {
  Boot() {
    const std::vector<uint8_t>& demo = DemoROM();
    m.PutROM(demo.data());
    for (int mode = 0; mode < kModes; ++mode) {
      m.config = ModeConfig(booted, uint8_t(mode));
      m.Configure();
      m.pc.Reset();
      m.pc.ClearFrameState();
      m.Frame(false);
      m.Frame(false);
      // The demo restarts the display controller's timing as it sets it up: its frames start
      // where they like. Run to the next frame's start, then to the snapshot's place.
      for (int i = 0; !InRetrace(m.pc); ++i) {
        if (i > 1000) std::abort();
        m.Run(kStepTicks);
      }
      while (InRetrace(m.pc)) m.Run(1);
      const int32_t frameTicks = m.pc.GetFrameTicks();
      m.Run(frameTicks - frameTicks * kSliceSixteenths * 3 / 64);
      states[mode] = m.Baseline();
    }
    if (!subBus.Init(PC8801::kMachinePortCount, nullptr) || !subMemory.Init(0x10000)) std::abort();
    if (!fdc.Init(fuzzdisk::Disks(), &m.pc, &subBus, 0x100, 0x101)) std::abort();
    if (!sub.Init(&subMemory)) std::abort();
    for (uint32_t id : {DeviceID("CPU1"), DeviceID("MEM1"), DeviceID("DMAC"), DeviceID("INTC"),
                        DeviceID("OPN1"), DeviceID("OPN2"), DeviceID("SIO "), DeviceID("SIOM"),
                        DeviceID("CALN"), DeviceID("BEEP"), DeviceID("BASE"), DeviceID("CRTC"),
                        DeviceID("SCRN"), DeviceID("TAPE"), DeviceID("KNJ1"), DeviceID("KNJ2")}) {
      IDevice* d = m.pc.GetRegistry()->Find(id);
      if (!d) std::abort();
      devices.push_back(d);
    }
    devices.push_back(&fdc);
    devices.push_back(&sub);
    blocks.resize(devices.size());
    exact.resize(devices.size());
    // Where each device's record lies in every mode's snapshot.
    for (int mode = 0; mode < kModes; ++mode) {
      const std::vector<uint8_t>& state = states[mode];
      records[mode].assign(devices.size(), Record{});
      for (size_t at = 0; at + 8 <= state.size();) {
        uint32_t id, length;
        std::memcpy(&id, &state[at], 4);
        std::memcpy(&length, &state[at + 4], 4);
        if (id == 0) break;
        for (size_t i = 0; i < devices.size(); ++i)
          if (devices[i]->GetID() == id) records[mode][i] = {&state[at + 8], length};
        at += 8 + ((length + 3) & ~size_t(3));
      }
    }
    for (IDevice* d : {static_cast<IDevice*>(&fdc), static_cast<IDevice*>(&sub)}) {
      std::vector<uint8_t> b(d->GetStateSize());  // after one round trip, as the machine's
      if (!d->StoreState(b.data()) || !d->RestoreState(b.data()) || !d->StoreState(b.data()))
        std::abort();
      (d == &fdc ? fdcState : subState) = std::move(b);
    }
    for (int mode = 0; mode < kModes; ++mode) {
      records[mode][devices.size() - 2] = {fdcState.data(), uint32_t(fdcState.size())};
      records[mode][devices.size() - 1] = {subState.data(), uint32_t(subState.size())};
    }
    // Every device takes back its own block from a buffer of exactly its size, in every mode.
    // Inputs hand back only the blocks they patch.
    for (int mode = 0; mode < kModes; ++mode) {
      m.config = ModeConfig(booted, uint8_t(mode));
      m.BringBack(states[mode]);
      for (size_t i = 0; i < devices.size(); ++i) {
        const Record& r = records[mode][i];
        if (r.size != devices[i]->GetStateSize()) std::abort();
        if (r.size == 0) continue;
        std::vector<uint8_t> block(r.block, r.block + r.size);
        if (!devices[i]->RestoreState(block.data())) {
          const uint32_t id = devices[i]->GetID();
          std::fprintf(stderr, "%.4s refused its own block\n", reinterpret_cast<const char*>(&id));
          std::abort();
        }
      }
    }
    m.config = ModeConfig(booted, 0);
    m.BringBack(states[0]);
    // The buffers an input uses, at their full sizes now: an input whose allocations outnumber
    // its frees is run again and the heap searched for a leak.
    size_t largest = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
      size_t most = 0;
      for (int mode = 0; mode < kModes; ++mode) {
        most = std::max<size_t>(most, records[mode][i].size);
        if (exact[i].empty()) exact[i].resize(records[mode][i].size);
      }
      blocks[i].reserve(most);
      largest = std::max(largest, most);
    }
    before.reserve(largest);
    after.reserve(largest);
  }

  Machine& m = Shared();
  const Config booted = m.config;
  std::vector<uint8_t> states[kModes];
  IOBus subBus;
  MemoryManager subMemory;
  PC8801::FDC fdc{DeviceID("FDC ")};
  PC8801::SubSystem sub{DeviceID("SUBS")};
  std::vector<uint8_t> fdcState, subState;
  std::vector<IDevice*> devices;  // every device with a state block
  // Each device's block in a mode's snapshot: what it stores once the snapshot is brought back.
  struct Record {
    const uint8_t* block = nullptr;
    uint32_t size = 0;
  };
  std::vector<Record> records[kModes];
  // Kept from input to input: a machine's blocks are large, and allocations cost page faults.
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<std::vector<uint8_t>> exact;  // a block's bytes in a buffer of exactly its size
  std::vector<uint8_t> before, after;
};

Boot& Booted() {
  static Boot* const boot = new Boot;  // kept to the end: the controller's events are the machine's
  return *boot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Boot& boot = Booted();
  if (size < 1) return 0;
  Machine* m = &boot.m;
  const uint8_t mode = data[0] % kModes;
  m->config = ModeConfig(boot.booted, mode);
  m->BringBack(boot.states[mode]);
  PC8801::FDC* fdc = &boot.fdc;
  PC8801::SubSystem* sub = &boot.sub;
  BringBack(fdc, PC8801::FDC::Reset, boot.fdcState);
  BringBack(sub, PC8801::SubSystem::Reset, boot.subState);

  const std::vector<IDevice*>& devices = boot.devices;
  std::vector<std::vector<uint8_t>>& blocks = boot.blocks;
  // A patched block starts as the device stores it now: the snapshot's, as the bring-back
  // checked.
  std::vector<bool> touched(devices.size(), false);
  for (size_t i = 1; i + 4 <= size;) {
    const size_t which = data[i] % devices.size();
    const uint32_t offset = data[i + 1] | data[i + 2] << 8;
    size_t n = data[i + 3];
    i += 4;
    if (n > size - i) n = size - i;
    const Boot::Record& r = boot.records[mode][which];
    if (n > 0 && r.size > 0) {
      std::vector<uint8_t>& b = blocks[which];
      if (!touched[which]) {
        b.assign(r.block, r.block + r.size);
        touched[which] = true;
      }
      for (size_t k = 0; k < n; ++k) b[(offset + k) % b.size()] = data[i + k];
    }
    i += n;
  }

  // Only the touched blocks go back in: the bring-back has just restored every untouched one,
  // and checked it, on this same machine.
  for (size_t i = 0; i < devices.size(); ++i) {
    IDevice* d = devices[i];
    if (!touched[i]) continue;
    const uint32_t id = d->GetID();
    // A touched block may be refused, and then the device must be as it was.
    std::vector<uint8_t>& before = boot.before;
    before.assign(d->GetStateSize(), 0);
    if (before.size() != blocks[i].size()) std::abort();
    if (!d->StoreState(before.data())) std::abort();
    // A copy in a buffer of exactly the block's size (a vector that never grows past it), so
    // that a read past it is seen.
    std::vector<uint8_t>& block = boot.exact[i];
    if (block.size() != blocks[i].size()) {
      block.clear();
      block.shrink_to_fit();
      block.resize(blocks[i].size());
    }
    std::memcpy(block.data(), blocks[i].data(), blocks[i].size());
    if (d->RestoreState(block.data())) continue;
    std::vector<uint8_t>& after = boot.after;
    after.assign(before.size(), 0);
    if (!d->StoreState(after.data()) || after != before) {
      std::fprintf(stderr, "%.4s changed while refusing a block\n", reinterpret_cast<const char*>(&id));
      std::abort();
    }
  }

  const int32_t frameTicks = m->pc.GetFrameTicks();
  m->Run(std::max(frameTicks * kSliceSixteenths / 16, 1));
  m->pc.RenderFrame(true);
  m->ReadSound(kFrameSamples * kSliceSixteenths / 16);
  // The restored board and controller run too.
  for (uint32_t port = 0; port < 16; ++port) {
    PC8801::SubSystem::InMainA(sub, port);
    PC8801::SubSystem::InSubC(sub, port);
    boot.subMemory.ReadByte(0x4000 + port * 0x400);
  }
  PC8801::FDC::InStatus(fdc, 0);
  PC8801::FDC::InData(fdc, 0);
  // The resets that the next input's start makes run here, on what this input restored, so
  // that one failing is laid to the input that caused it; the next start checks where they led.
  PC8801::FDC::Reset(fdc, 0, 0);
  PC8801::SubSystem::Reset(sub, 0, 0);
  m->pc.Reset();
  return 0;
}
