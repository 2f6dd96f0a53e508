// The whole machine as the host assembles it, for the fuzz targets that run guests and frames:
// the ROM folder with the test font, a frame in memory that checks what it is handed, and the
// mixer hearing both FM boards and the beeper. Frame() runs one frame as the emulation thread
// does and checks that it ran the ticks asked for plus at most one instruction's overrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "display/Draw.h"
#include "framework/Config.h"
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

class FrameDraw final : public Draw {
 public:
  bool Init(unsigned width, unsigned height, unsigned) override {
    image.assign(size_t(width) * height, 0x40);
    return true;
  }
  bool Cleanup() override { return true; }
  bool Lock(uint8_t** p, int32_t* bytesPerLine) override {
    *p = image.data();
    *bytesPerLine = 640;
    return true;
  }
  bool Unlock() override { return true; }
  uint32_t GetFlags() override { return flags; }
  void Resize(unsigned, unsigned) override {}
  void DrawRegion(const Region& r) override {
    // The text layer's blank frame names row 400 as its last; the back end clamps to the image.
    if (r.top <= r.bottom && (r.left < 0 || r.top < 0 || r.right > 640 || r.bottom > 400)) {
      std::fprintf(stderr, "region %d %d %d %d\n", r.left, r.top, r.right, r.bottom);
      std::abort();
    }
  }
  void SetPalette(unsigned first, unsigned count, const PaletteEntry*) override {
    if (first + count > 256) std::abort();
  }
  bool SetBackEndFlag(bool) override { return true; }

  uint32_t flags = DrawReady;
  std::vector<uint8_t> image;
};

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

// What the demo's first instructions leave behind.
struct Probe {
  uint32_t pc, sp, hl, bc;
  uint8_t iff1;
  uint8_t stack[2];
  bool operator==(const Probe&) const = default;
};

// The guest machine as the host assembles it, with the mixer hearing both boards.
struct Machine {
  FrameDraw draw;
  CPC pc;
  CCmt tape;  // goes before the machine, as the host deletes it: it cancels its events
  PC8801::Sound mixer;
  Config config{};
  std::vector<int16_t> sound = std::vector<int16_t>(2 * 1024);

  bool Init() {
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
    const int32_t ticks = pc.GetFrameTicks();
    const int32_t cpt = config.CPUClock;
    pc.SyncRealChip();
    const int32_t before = pc.GetTime();
    const int32_t ran = pc.Run(ticks, cpt, cpt);
    if (ran < ticks || ran > ticks + 1 + (kStepClocks + cpt - 1) / cpt) std::abort();
    if (pc.GetTime() - before != ran) std::abort();
    pc.RenderFrame(force);
    // About one frame of sound at the output rate.
    mixer.GetOutput()->ReadFrames(sound.data(), 735);
  }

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
};

inline void WriteROM(const uint8_t* data, size_t size) {
  ROMFolder();
  fuzzfile::GetScratch().Put("n88.rom", data, size);
}

}  // namespace fuzzmachine
