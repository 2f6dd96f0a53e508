// The whole machine as the host assembles it, for the fuzz targets that run guests and frames:
// the ROM folder with the test font, a frame in memory that checks what it is handed, and the
// mixer hearing both FM boards and the beeper. Frame() runs one frame as the emulation thread
// does (Run(), RenderFrame, ReadSound()); Run() checks that the machine ran the ticks asked for
// plus at most one instruction's overrun.
//
// Building a machine costs far more than running a few frames of it, so a process builds one
// (Shared()) and every input starts from a snapshot of the whole machine's state: Baseline()
// stores every registered device's block, BringBack() resets the machine, hands the snapshot back
// and checks that the devices then store exactly it. A device whose reset or restore keeps
// something of an earlier input is found there, not carried silently into the next one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/common/MemoryDraw.h"
#include "FuzzFile.h"
#include "framework/Config.h"
#include "framework/DeviceRegistry.h"
#include "machine/Beep.h"
#include "machine/Memory.h"
#include "machine/PC88.h"
#include "sound/OPNIF.h"
#include "sound/Sound.h"
#include "storage/Cmt.h"

namespace fuzzmachine {

constexpr int kProbeInstructions = 12;    // of the demo after a reset
constexpr int32_t kStepClocks = 128;      // more than any one step of the CPU: the longest
                                          // instruction or a HALT spin, with an interrupt taken
constexpr uint32_t kN80ROM = 0x10000;     // the N80 ROM's place in Memory::rom
constexpr uint32_t kN88Size = 0x8000;
constexpr uint32_t kN80Size = 0x8000;
constexpr int32_t kFrameSamples = 735;    // about one frame of sound at the output rate

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline const std::vector<uint8_t>& DemoROM() {
  static const std::vector<uint8_t> demo = [] {
    std::vector<uint8_t> d = ReadFile(std::string(TARVOLIN_BUILD_DIR) + "/testroms/demo.rom");
    if (d.empty()) std::abort();
    d.resize(kN88Size, 0xFF);
    return d;
  }();
  return demo;
}

// The ROM folder: the test font, and the n88.rom of the input at hand.
inline const std::string& ROMFolder() {
  static const std::string folder = [] {
    const std::vector<uint8_t> font = ReadFile(std::string(TARVOLIN_BUILD_DIR) + "/testroms/FONT.ROM");
    if (font.empty()) std::abort();
    fuzzfile::GetScratch().Put("FONT.ROM", font.data(), font.size());
    return fuzzfile::GetScratch().Path("");
  }();
  return folder;
}

inline void WriteROM(const uint8_t* data, size_t size) {
  ROMFolder();
  fuzzfile::GetScratch().Put("n88.rom", data, size);
}

// What the demo's first instructions leave behind.
struct Probe {
  uint32_t pc, sp, hl, bc;
  uint8_t iff1;
  uint8_t stack[2];
  bool operator==(const Probe&) const = default;
};

// The machine with the few fields of its own that no device block holds put back as Init
// leaves them, so that a shared machine runs an input's frames as a fresh one would.
class SharedPC final : public CPC {
 public:
  void ClearFrameState() {
    region = Region::Empty();
    clockRemainder = 0;
    frameChanged = false;
  }
};

// The guest machine as the host assembles it, with the mixer hearing both boards.
struct Machine {
  MemoryDraw draw;  // strict: it checks the regions and palette ranges it is handed
  SharedPC pc;
  CCmt tape;  // goes before the machine, as the host deletes it: it cancels its events
  PC8801::Sound mixer;
  Config config{};
  std::vector<int16_t> sound = std::vector<int16_t>(2 * 1024);

  bool Init() {
    draw.strict = true;
    if (!pc.Init(&draw, nullptr, &tape, ROMFolder())) return false;
    InitConfig(&config);
    if (!mixer.Init(&pc, 44100, 4096)) std::abort();
    for (ISoundSource* s : {static_cast<ISoundSource*>(pc.GetOPN1()),
                            static_cast<ISoundSource*>(pc.GetOPN2()),
                            static_cast<ISoundSource*>(pc.GetBeep())})
      if (s) s->Connect(&mixer);
    Configure();
    pc.Reset();
    return true;
  }
  ~Machine() { pc.DestroySoundSources(); }

  void Configure() {
    pc.Configure(config);
    mixer.Configure(config);
  }

  void Frame(bool force) {
    Run(pc.GetFrameTicks());
    pc.RenderFrame(force);
    ReadSound(kFrameSamples);
  }
  // Runs `ticks` as the emulation thread runs a frame's and checks that it ran them, plus at most
  // one instruction's overrun.
  void Run(int32_t ticks) {
    const int32_t cpt = config.CPUClock;
    pc.SyncRealChip();
    const int32_t before = pc.GetTime();
    const int32_t ran = pc.Run(ticks, cpt, cpt);
    if (ran < ticks || ran > ticks + 1 + (kStepClocks + cpt - 1) / cpt) std::abort();
    if (pc.GetTime() - before != ran) std::abort();
  }
  // Reads sound as the host's output does: the mixer renders what the boards and the beeper
  // made since the last read.
  void ReadSound(int32_t frames) { mixer.GetOutput()->ReadFrames(sound.data(), frames); }

  Probe ProbeReset() {
    pc.Reset();
    CZ80* cpu = pc.GetCPU();
    for (int i = 0; i < kProbeInstructions; ++i) cpu->ExecuteOne();
    const uint8_t* ram = pc.GetMemory()->ram;
    const uint32_t sp = cpu->regs.sp & 0xFFFF;
    return {cpu->GetPC(), sp, cpu->regs.hl & 0xFFFF, cpu->regs.bc & 0xFFFF, cpu->regs.iff1,
            {ram[sp], ram[(sp + 1) & 0xFFFF]}};
  }

  // The demo in place of both BASIC ROMs, so that either boot mode starts on it.
  void PutROM(const uint8_t* image) {
    std::memcpy(pc.GetMemory()->rom, image, kN88Size);
    std::memcpy(pc.GetMemory()->rom + kN80ROM, image, kN80Size);
  }
  // The BASIC ROMs as a folder with only this n88.rom loads them: its first 32K, what it leaves
  // out and the N80 ROM reading FFh.
  void LoadN88(const uint8_t* data, size_t size) {
    uint8_t* rom = pc.GetMemory()->rom;
    std::memset(rom, 0xFF, kN88Size);
    std::memcpy(rom, data, std::min<size_t>(size, kN88Size));
    std::memset(rom + kN80ROM, 0xFF, kN80Size);
  }

  // Every registered device's state block, as the registry stores the machine.
  std::vector<uint8_t> Snapshot() {
    std::vector<uint8_t> state;
    Store(state);
    return state;
  }
  // Cleared first: some blocks have bytes their device never writes.
  void Store(std::vector<uint8_t>& state) {
    DeviceRegistry* registry = pc.GetRegistry();
    state.assign(registry->GetStateSize(), 0);
    if (!registry->StoreState(state.data(), uint32_t(state.size()))) std::abort();
  }
  // The snapshot that inputs start from: the state as stored after one restore of it. A board's
  // reset leaves register values that no write gives (29h of an OPN board reads 1Fh, a write
  // stores 3) and a restore writes them, so only from the second round trip on must a restore
  // give back exactly what was stored.
  std::vector<uint8_t> Baseline() {
    std::vector<uint8_t> state = Snapshot();
    if (!pc.GetRegistry()->RestoreState(state.data(), uint32_t(state.size()))) std::abort();
    return Snapshot();
  }
  // Resets the machine under this config, hands the snapshot back and checks that it holds:
  // what the next input starts from is then the snapshot's state, whatever the last one left.
  void BringBack(const std::vector<uint8_t>& state) {
    Configure();
    pc.Reset();
    pc.ClearFrameState();
    DeviceRegistry* registry = pc.GetRegistry();
    if (!registry->RestoreState(state.data(), uint32_t(state.size()))) {
      std::fprintf(stderr, "the machine refused its own snapshot\n");
      std::abort();
    }
    std::vector<uint8_t>& now = stored;  // kept: a fresh one per input costs page faults
    Store(now);
    if (now.size() != state.size()) {
      std::fprintf(stderr, "the machine stores %zu bytes after restoring %zu\n", now.size(),
                   state.size());
      std::abort();
    }
    // The records: id, size, the block padded to 4 bytes.
    for (size_t record = 0; record + 8 <= state.size();) {
      uint32_t id, length;
      std::memcpy(&id, &state[record], 4);
      std::memcpy(&length, &state[record + 4], 4);
      if (length == 0) break;
      const uint8_t* want = &state[record + 8];
      const uint8_t* got = &now[record + 8];
      // Byte by byte only where the record differs: each compare is traced for the fuzzer.
      const bool differs = std::memcmp(got, want, length) != 0;
      for (uint32_t at = 0; differs && at < length; ++at) {
        if (got[at] != want[at] && !Unreplayed(id, want, at, uint8_t(got[at] ^ want[at]))) {
          std::fprintf(stderr, "restoring the snapshot left %.4s elsewhere: byte %u of its %u is "
                       "%02X, %02X expected\n", reinterpret_cast<const char*>(&id), at, length,
                       got[at], want[at]);
          std::abort();
        }
      }
      record += 8 + ((length + 3) & ~3u);
    }
  }

 private:
  std::vector<uint8_t> stored;

  // Bytes (or bits, of `differ`) that a restore does not set, so that they keep what an earlier
  // input left: the display controller's reset bytes past the stored count and its start
  // command while the display is stopped, which it keeps as received and never replays; the
  // bits of the screen's port latches that a write of them leaves alone outside the extended
  // mode (31h but for bits 0, 3 and 4; 32h but for bit 5; 33h, written only in that mode); and
  // the calendar's time, which runs on the host's clock (a second may pass between the restore
  // and the store).
  static bool Unreplayed(uint32_t id, const uint8_t* block, uint32_t at, uint8_t differ) {
    if (id == DeviceID("CALN")) return at >= 16 && at < 24;
    if (id == DeviceID("SCRN"))
      return (at == 41 && !(differ & 0x19)) || (at == 42 && !(differ & 0x20)) || at == 43;
    if (id != DeviceID("CRTC")) return false;
    return (at >= 5u + std::min<uint32_t>(block[3], 6) && at < 11) || (at == 11 && !block[4]);
  }
};

// The process's machine, booted on the demo with the test font. Only the first call builds it.
inline Machine& Shared() {
  static Machine* const machine = [] {
    const std::vector<uint8_t>& demo = DemoROM();
    WriteROM(demo.data(), demo.size());
    auto* m = new Machine;
    if (!m->Init()) std::abort();
    return m;
  }();
  return *machine;
}

}  // namespace fuzzmachine
