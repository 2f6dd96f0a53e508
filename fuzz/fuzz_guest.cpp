// A hostile guest on the whole machine: the input is a BASIC ROM image that the machine boots,
// led by a small script of frames, resets and settings changes. Both FM boards are mixed, every
// frame is drawn and its sound read, as the host does it. What must hold:
//   - a frame runs the ticks asked for, plus at most one instruction's overrun;
//   - after a reset the CPU starts on the ROM: with the demo ROM put in place of the guest's,
//     its first instructions reach the same state as on a freshly booted machine, whatever the
//     guest had mapped, configured or left running before.
//
// Input: byte 0 low nibble = n script steps of 6 bytes each (none: a default script), then the
// ROM image (the rest; what it leaves out reads FFh).
//   step {op, a, b, c, d, e}, op % 4:
//     0 run 1 + a % 4 frames (bit 7 of a: render forced), within the input's budget
//     1 reset
//     2 reset onto the demo ROM and check its first instructions, then put the guest's ROM back
//     3 settings: clock a, extended RAM banks b, board and mode bits c, DIP switches d and e
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzMachine.h"

namespace {

// What an input may run, in CPU clocks: two frames of the machine as booted. A guest at a
// faster clock runs fewer frames; the frame that reaches the limit is cut short, and checked,
// drawn and heard all the same. At a slower clock the frames are bounded too: each is drawn and
// heard, whatever few instructions it runs.
constexpr int kBudgetFrames = 2;
constexpr int kMaxFrames = 8;

using namespace fuzzmachine;

// The shared machine as booted, its snapshot, and the state its first instructions on the demo
// reach after a reset.
struct Boot {
  Machine& m = Shared();
  Config config = m.config;
  int64_t budget = kBudgetFrames * int64_t(m.pc.GetFrameTicks()) * config.CPUClock;
  std::vector<uint8_t> state = m.Baseline();
  Probe reference = [this] {
    m.PutROM(DemoROM().data());
    const Probe probe = m.ProbeReset();
    m.config = config;
    m.BringBack(state);
    return probe;
  }();
};

Boot& Booted() {
  static Boot boot;
  return boot;
}

void Settings(Config& c, const uint8_t* s) {
  static const int32_t clocks[] = {1, 4, 20, 40, 80, 160};
  static const int32_t banks[] = {0, 1, 2, 4, 16, 256};
  c.CPUClock = clocks[s[1] % std::size(clocks)];
  c.ERAMBank = banks[s[2] % std::size(banks)];
  const uint8_t m = s[3];
  uint32_t flags = uint32_t(c.Flags) &
                   ~uint32_t(Config::FlagOPN1IsOPNA | Config::FlagOPN2Enable | Config::FlagOPN2IsOPNA |
                             Config::FlagNoSing | Config::FlagPCG | Config::FlagMonitor15kHz |
                             Config::FlagDigitalFullLevel | Config::FlagDrawLowPriority);
  if (m & 0x01) flags |= Config::FlagOPN1IsOPNA;
  if (m & 0x02) flags |= Config::FlagOPN2Enable;
  if (m & 0x04) flags |= Config::FlagOPN2IsOPNA;
  if (m & 0x08) flags |= Config::FlagNoSing;
  if (m & 0x10) flags |= Config::FlagPCG;
  if (s[5] & 0x80) flags |= Config::FlagMonitor15kHz;
  if (s[5] & 0x40) flags |= Config::FlagDigitalFullLevel;
  if (s[5] & 0x20) flags |= Config::FlagDrawLowPriority;
  c.Flags = int32_t(flags);
  c.Flag2 = (c.Flag2 & ~int32_t(Config::Flag2OPN1Gated | Config::Flag2FMMixMode)) |
            ((m & 0x20) ? int32_t(Config::Flag2OPN1Gated) : 0) |
            ((m & 0x40) ? int32_t(Config::Flag2FMMixMode) : 0);
  c.BASICMode = (m & 0x80) ? 0 : 0x20;
  c.DipSw = int32_t(s[4] | (s[5] & 0x0F) << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Boot& boot = Booted();
  const Probe& reference = boot.reference;
  if (size < 1) return 0;
  // Run, check the reset, grow the extended RAM, check again, run on: a frame each time.
  static const uint8_t kDefaultScript[] = {
      0, 0, 0, 0, 0, 0,  //
      2, 0, 0, 0, 0, 0,  //
      3, 3, 1, 0, 0, 0,  //
      2, 0, 0, 0, 0, 0,  //
      0, 0, 0, 0, 0, 0,
  };
  size_t steps = data[0] & 0x0F;
  const uint8_t* script = data + 1;
  if (size < 1 + 6 * steps) return 0;
  const uint8_t* rom = data + 1 + 6 * steps;
  const size_t romSize = size - 1 - 6 * steps;
  if (steps == 0) {
    script = kDefaultScript;
    steps = sizeof kDefaultScript / 6;
  }
  // The machine as booted, with the guest's ROM in place of the demo, from its reset on.
  Machine* m = &boot.m;
  m->LoadN88(rom, romSize);
  m->pc.Reset();

  int64_t budget = boot.budget;
  int frames = 0;
  for (size_t i = 0; i < steps; ++i) {
    const uint8_t* s = script + 6 * i;
    switch (s[0] % 4) {
      case 0:
        for (int n = 1 + s[1] % 4; n > 0 && budget > 0 && frames < kMaxFrames; --n, ++frames) {
          const int32_t cpt = m->config.CPUClock;
          const int32_t frame = m->pc.GetFrameTicks();
          const int32_t ticks = int32_t(std::min<int64_t>(frame, (budget + cpt - 1) / cpt));
          budget -= int64_t(ticks) * cpt;
          m->Run(ticks);
          m->pc.RenderFrame(s[1] & 0x80);
          m->ReadSound(int32_t(int64_t(kFrameSamples) * ticks / std::max(frame, 1)));
        }
        break;
      case 1:
        m->pc.Reset();
        break;
      case 2: {
        std::vector<uint8_t> n88(m->pc.GetMemory()->rom, m->pc.GetMemory()->rom + kN88Size);
        std::vector<uint8_t> n80(m->pc.GetMemory()->rom + kN80ROM,
                                 m->pc.GetMemory()->rom + kN80ROM + kN80Size);
        m->PutROM(DemoROM().data());
        const Probe got = m->ProbeReset();
        if (!(got == reference)) {
          std::fprintf(stderr, "reset onto the demo: PC %04X SP %04X HL %04X BC %04X, expected "
                       "PC %04X SP %04X HL %04X BC %04X\n", got.pc, got.sp, got.hl, got.bc,
                       reference.pc, reference.sp, reference.hl, reference.bc);
          std::abort();
        }
        std::memcpy(m->pc.GetMemory()->rom, n88.data(), kN88Size);
        std::memcpy(m->pc.GetMemory()->rom + kN80ROM, n80.data(), kN80Size);
        break;
      }
      default:
        Settings(m->config, s);
        m->Configure();
        break;
    }
  }
  // Back to the boot, checked, before the next input: this one's state must not reach it.
  m->PutROM(DemoROM().data());
  m->config = boot.config;
  m->BringBack(boot.state);
  return 0;
}
