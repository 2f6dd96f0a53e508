#include "sound/fm/OPN.h"

#include <algorithm>
#include <cmath>

namespace FM {

namespace {

// Register address bits 2-3 select the operator in the order 1, 3, 2, 4.
constexpr int kSlot[4] = {0, 2, 1, 3};

// The LFO moves one of its 128 steps every `period` FM samples, by 22h bits 0-2. At the chip's
// clock of 7987200 Hz (FM rate clock / 144) these give the chip's rates: FM rate / (128 x period).
// The data sheet lists periods one longer (109, 78, 72, 68, 63, 45, 9, 6: 3.98 to 72.2 Hz), but
// measurements of the chip show its period counter restarting one step off that count, so each
// period is one FM sample shorter and the fast settings run well above the listed rates.
constexpr uint32_t kLFOPeriods[8] = {
    108,  // 4.01 Hz
    77,   // 5.63 Hz
    71,   // 6.10 Hz
    67,   // 6.47 Hz
    62,   // 6.99 Hz
    44,   // 9.85 Hz
    8,    // 54.2 Hz
    5,    // 86.7 Hz
};

void SetOperatorParameter(Operator& op, uint32_t addr, uint32_t data, bool csmChannel) {
  switch (addr & 0xF0) {
    case 0x30:
      op.SetDT((data >> 4) & 7);
      op.SetMUL(data & 15);
      break;
    case 0x40: op.SetTL(data & 0x7F, csmChannel); break;
    case 0x50:
      op.SetKS((data >> 6) & 3);
      op.SetAR(data & 31);
      break;
    case 0x60:
      op.SetAMEnabled((data & 0x80) != 0);
      op.SetDR(data & 31);
      break;
    case 0x70: op.SetSR(data & 31); break;
    case 0x80:
      op.SetSL((data >> 4) & 15);
      op.SetRR(data & 15);
      break;
    case 0x90: op.SetSSGEG(data & 15); break;
    default: break;
  }
}

int32_t Clamp16(int32_t v) { return std::clamp(v, -32768, 32767); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// OPNBase

OPNBase::OPNBase() = default;

// CSM: every timer A expiry keys channel 3 off and at once on again.
void OPNBase::OnTimerA() {
  if ((control & 0xC0) == 0x80 && channel3) {
    channel3->KeyControl(0);
    channel3->KeyControl(15);
  }
}

void OPNBase::SetClockAndRate(uint32_t c, uint32_t r) {
  clock = c;
  rate = r;
  const uint8_t index = dividerIndex;
  dividerIndex = 0xFF;
  SelectClockDivider(index);
}

void OPNBase::SelectClockDivider(uint32_t index) {
  if (index == dividerIndex || index > 2) return;
  dividerIndex = static_cast<uint8_t>(index);
  static const uint32_t divisors[3][2] = {{6, 4}, {3, 2}, {2, 1}};  // FM, SSG
  const uint32_t fmClock = clock / divisors[index][0] / 12;
  ratio = rate ? (fmClock * 128 + rate / 2) / rate : fmClock * 128;
  SetTimerClock(fmClock);
  chip.SetClockRatio(ratio);
  ssg.SetClock(clock / divisors[index][1], rate);
  RebuildLFOSteps(fmClock);
}

// A full LFO cycle is 2^23 counter units over 128 x period FM samples: per output sample the
// counter moves 2^16 x FM clock / (period x rate), rounded. Taken from the FM clock itself rather
// than the rounded ratio, so the rates stay true at every output rate.
void OPNBase::RebuildLFOSteps(uint32_t fmClock) {
  const uint64_t r = rate ? rate : 1;
  for (int i = 0; i < 8; ++i) {
    const uint64_t d = kLFOPeriods[i] * r;
    lfoStepTable[i] = static_cast<uint32_t>(((static_cast<uint64_t>(fmClock) << 16) + d / 2) / d);
  }
}

void OPNBase::SetFMLevel(int32_t db) {
  db = std::min(db, 20);
  fmLevel = db <= -192 ? 0 : static_cast<int32_t>(std::pow(10.0, db / 40.0) * 16384);
}

void OPNBase::ResetBase() {
  status = 0;
  SelectClockDivider(0);
  timerACount = timerBCount = 0;
  ssg.Reset();
}

// ---------------------------------------------------------------------------------------------
// OPN

OPN::OPN() {
  for (Channel& c : ch) {
    c.SetChip(&chip);
    c.SetLFOTableSet(0);
  }
  channel3 = &ch[2];
  SetFMLevel(0);
}

bool OPN::Init(uint32_t c, uint32_t r) {
  OPNBase::SetClockAndRate(c, r);
  Reset();
  SetFMLevel(0);
  ssg.SetLevel(0);
  SetMuteMask(0);
  return true;
}

void OPN::Reset() {
  for (uint32_t a = 0x20; a < 0x28; ++a) WriteRegister(a, 0);
  for (uint32_t a = 0x30; a < 0xC0; ++a) WriteRegister(a, 0);
  ResetBase();
  for (Channel& c : ch) c.Reset();
}

void OPN::RaiseStatus(uint32_t bits) {
  if (status & static_cast<int32_t>(bits)) return;
  status |= static_cast<int32_t>(bits);
  SetInterruptLine(true);
}

void OPN::ClearStatus(uint32_t bits) {
  status &= ~static_cast<int32_t>(bits);
  if (!status) SetInterruptLine(false);
}

void OPN::WriteRegister(uint32_t addr, uint32_t data) {
  if (addr >= 0x100) return;
  data &= 0xFF;
  if (addr < 0x10) {
    ssg.WriteRegister(addr, data);
    return;
  }
  if (addr >= 0x30 && addr < 0xA0) {
    const uint32_t c = addr & 3;
    if (c == 3) return;
    if ((addr & 0xF0) == 0x60) data &= 0x1F;  // no AM on this chip
    const bool csm = c == 2 && (control & 0xC0) == 0x80;
    SetOperatorParameter(ch[c].op[kSlot[(addr >> 2) & 3]], addr, data, csm);
    return;
  }
  switch (addr) {
    case 0x24: case 0x25: WriteTimerA(addr, data); break;
    case 0x26: WriteTimerB(data); break;
    case 0x27: WriteControl(data); break;
    case 0x28:
      if ((data & 3) != 3) ch[data & 3].KeyControl(data >> 4);
      break;
    case 0x2D: case 0x2E: case 0x2F: SelectClockDivider(addr - 0x2D); break;
    case 0xA0: case 0xA1: case 0xA2:
      fnum[addr - 0xA0] = fnumLatch[addr - 0xA0] * 256 + static_cast<int32_t>(data);
      break;
    case 0xA4: case 0xA5: case 0xA6: fnumLatch[addr - 0xA4] = static_cast<uint8_t>(data); break;
    case 0xA8: case 0xA9: case 0xAA:
      fnum3[addr - 0xA8] = fnumLatch[3 + addr - 0xA8] * 256 + static_cast<int32_t>(data);
      break;
    case 0xAC: case 0xAD: case 0xAE: fnumLatch[3 + addr - 0xAC] = static_cast<uint8_t>(data); break;
    case 0xB0: case 0xB1: case 0xB2:
      ch[addr - 0xB0].SetFeedbackShift(FeedbackShiftTable[(data >> 3) & 7]);
      ch[addr - 0xB0].SetConnection(data & 7);
      break;
    default: break;
  }
}

uint32_t OPN::ReadRegister(uint32_t addr) const { return addr < 0x10 ? ssg.ReadRegister(addr) : 0; }

void OPN::SetMuteMask(uint32_t mask) {
  for (int c = 0; c < 3; ++c) {
    for (Operator& o : ch[c].op) o.SetMute((mask >> c) & 1);
  }
  ssg.SetMuteMask(mask >> 6);
}

void OPN::AddSamples(int32_t* dest, int32_t frames) {
  ssg.AddSamples(dest, frames);
  ch[0].SetFrequency(static_cast<uint32_t>(fnum[0]));
  ch[1].SetFrequency(static_cast<uint32_t>(fnum[1]));
  if (control & 0xC0) {
    ch[2].op[0].SetFrequency(static_cast<uint32_t>(fnum3[1]));
    ch[2].op[1].SetFrequency(static_cast<uint32_t>(fnum3[2]));
    ch[2].op[2].SetFrequency(static_cast<uint32_t>(fnum3[0]));
    ch[2].op[3].SetFrequency(static_cast<uint32_t>(fnum[2]));
  } else {
    ch[2].SetFrequency(static_cast<uint32_t>(fnum[2]));
  }
  const uint32_t activity = (ch[2].Refresh() << 4) | (ch[1].Refresh() << 2) | ch[0].Refresh();
  if (!(activity & 0x15)) return;
  // In chunks, each sounding channel rendering the whole chunk (see MixChannelsT).
  constexpr int32_t kChunk = 256;
  int32_t sum[kChunk];
  for (int32_t done = 0; done < frames; done += kChunk) {
    const int32_t n = std::min(frames - done, kChunk);
    std::fill_n(sum, n, 0);
    for (int c = 0; c < 3; ++c) {
      if (activity & (1u << (2 * c))) ch[c].Render(sum, n);
    }
    int32_t* d = dest + 2 * done;
    for (int32_t f = 0; f < n; ++f) {
      const int32_t v = (Clamp16(sum[f]) * fmLevel) >> 14;
      d[2 * f] += v;
      d[2 * f + 1] += v;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// OPNABase: the FM part of the six-channel chips

OPNABase::OPNABase() {
  for (Channel& c : ch) {
    c.SetChip(&chip);
    c.SetLFOTableSet(0);
  }
  channel3 = &ch[2];
  BuildLFOWaveTables();
  BuildADPCMLevelTable();
}

bool OPNABase::Init() {
  const uint8_t index = dividerIndex;
  dividerIndex = 0xFF;
  SelectClockDivider(index);
  Reset();
  SetFMLevel(0);
  ssg.SetLevel(0);
  SetMuteMask(0);
  return true;
}

// A rate of 0 leaves the ADPCM-B unit still rather than divide by zero.
void OPNABase::SetClockAndRate(uint32_t c, uint32_t r) {
  clock = c / 2;
  rate = r;
  adpcmBaseStep = r ? static_cast<uint32_t>(clock / 72.0 * 8192 / r) : 0;
  UpdateADPCMBStep();
  const uint8_t index = dividerIndex;
  dividerIndex = 0xFF;
  SelectClockDivider(index);
  lfoStep = (reg22 & 8) ? lfoStepTable[reg22 & 7] : 0;
}

void OPNABase::Reset() {
  ResetBase();
  for (uint32_t a = 0x20; a < 0x28; ++a) OPNABase::WriteRegister(a, 0);
  for (uint32_t a = 0x30; a < 0xC0; ++a) OPNABase::WriteRegister(a, 0);
  for (uint32_t a = 0x130; a < 0x1C0; ++a) OPNABase::WriteRegister(a, 0);
  for (uint32_t a = 0x100; a < 0x110; ++a) OPNABase::WriteRegister(a, 0);
  for (uint32_t a = 0x10; a < 0x20; ++a) OPNABase::WriteRegister(a, 0);
  for (int c = 0; c < 6; ++c) {
    pan[c] = 3;
    ch[c].Reset();
  }
  pendingStatus = 0;
  lfoCount = 0;
  status = 0;
  ResetADPCMB();
  statusMask = static_cast<int32_t>(0xFFFFFFE3u);
  SetInterruptLine(false);
}

void OPNABase::RaiseStatus(uint32_t bits) {
  if (status & static_cast<int32_t>(bits)) return;
  status |= static_cast<int32_t>(bits) & statusMask;
  SetInterruptLine((status & reg29 & statusMask) != 0);
}

void OPNABase::ClearStatus(uint32_t bits) {
  status &= ~static_cast<int32_t>(bits);
  SetInterruptLine((status & reg29 & statusMask) != 0);
}

uint32_t OPNABase::ReadExtendedStatus() {
  const uint32_t value = static_cast<uint32_t>((status | 8) & statusMask) | (adpcmPlaying ? 0x20 : 0);
  status |= pendingStatus;
  pendingStatus = 0;
  return value;
}

void OPNABase::SetADPCMLevel(int32_t db) {
  db = std::min(db, 20);
  adpcmLevelBase = db <= -192 ? 0 : static_cast<int32_t>(std::pow(10.0, db / 40.0) * 65536);
  adpcmVolume = (adpcmLevel * adpcmLevelBase) >> 12;
}

void OPNABase::SetMuteMask(uint32_t mask) {
  for (int c = 0; c < 6; ++c) {
    for (Operator& o : ch[c].op) o.SetMute((mask >> c) & 1);
  }
  ssg.SetMuteMask(mask >> 6);
  adpcmMute = (mask >> 9) & 1;
  sampleMuteMask = (mask >> 10) & 0x3F;
}

void OPNABase::WriteRegister(uint32_t addr, uint32_t data) {
  addr &= 0x1FF;
  data &= 0xFF;
  const uint32_t bank = addr >> 8;
  const uint32_t a = addr & 0xFF;
  if (a >= 0x30 && a < 0xA0) {
    const uint32_t c = a & 3;
    if (c == 3) return;
    const uint32_t n = c + 3 * bank;
    const bool csm = n == 2 && (control & 0xC0) == 0x80;
    SetOperatorParameter(ch[n].op[kSlot[(a >> 2) & 3]], a, data, csm);
    return;
  }
  if (a >= 0xA0 && a < 0xB8) {
    const uint32_t c = a & 3;
    if (c == 3) return;
    const uint32_t n = c + 3 * bank;
    switch (a & 0xFC) {
      case 0xA0:
        fnum[n] = fnumLatch[n] * 256 + static_cast<int32_t>(data);
        ch[n].SetFrequency(static_cast<uint32_t>(fnum[n]));
        break;
      case 0xA4: fnumLatch[n] = static_cast<uint8_t>(data); break;
      case 0xA8:
        if (!bank) fnum3[c] = fnumLatch[6 + c] * 256 + static_cast<int32_t>(data);
        break;
      case 0xAC:
        if (!bank) fnumLatch[6 + c] = static_cast<uint8_t>(data);
        break;
      case 0xB0:
        ch[n].SetFeedbackShift(FeedbackShiftTable[(data >> 3) & 7]);
        ch[n].SetConnection(data & 7);
        break;
      case 0xB4:
        pan[n] = static_cast<uint8_t>(data >> 6);
        for (Operator& o : ch[n].op) o.SetModulationSensitivity(data);
        break;
      default: break;
    }
    return;
  }
  if (bank) return;
  if (a < 0x10) {
    ssg.WriteRegister(a, data);
    return;
  }
  switch (a) {
    case 0x22:
      if ((reg22 ^ data) & 8) lfoCount = 0;
      reg22 = static_cast<uint8_t>(data);
      lfoStep = (data & 8) ? lfoStepTable[data & 7] : 0;
      break;
    case 0x24: case 0x25: WriteTimerA(a, data); break;
    case 0x26: WriteTimerB(data); break;
    case 0x27: WriteControl(data); break;
    case 0x28: {
      uint32_t c = data & 3;
      if (c == 3) break;
      if (data & 4) c += 3;
      ch[c].KeyControl(data >> 4);
      break;
    }
    case 0x29: reg29 = static_cast<int32_t>(data); break;
    case 0x2D: case 0x2E: case 0x2F: SelectClockDivider(a - 0x2D); break;
    default: break;
  }
}

// Special modes: operator 1 from A9h, 2 from AAh, 3 from A8h, 4 from the channel's own A2h.
void OPNABase::SetChannel3Frequencies() {
  if (control & 0xC0) {
    ch[2].op[0].SetFrequency(static_cast<uint32_t>(fnum3[1]));
    ch[2].op[1].SetFrequency(static_cast<uint32_t>(fnum3[2]));
    ch[2].op[2].SetFrequency(static_cast<uint32_t>(fnum3[0]));
    ch[2].op[3].SetFrequency(static_cast<uint32_t>(fnum[2]));
  } else {
    ch[2].SetFrequency(static_cast<uint32_t>(fnum[2]));
  }
}

void OPNABase::MixFM(int32_t* dest, int32_t frames) {
  if (fmLevel <= 0) return;
  SetChannel3Frequencies();
  uint32_t activity = (ch[2].Refresh() << 4) | (ch[1].Refresh() << 2) | ch[0].Refresh();
  if (reg29 & 0x80) {
    activity |= (ch[5].Refresh() << 10) | (ch[4].Refresh() << 8) | (ch[3].Refresh() << 6);
  }
  if (!(reg22 & 8)) activity &= 0x555;
  if (activity & 0x555) MixChannels(dest, frames, activity);
}

void OPNABase::MixChannels(int32_t* dest, int32_t frames, uint32_t activity) {
  if (activity & 0xAAA) MixChannelsT<true>(dest, frames, activity);
  else MixChannelsT<false>(dest, frames, activity);
}

// Channel c adds into cell pan[c]: 1 right, 2 left, 3 both; cell 0 is never heard. The frames
// go in chunks: each sounding channel renders the whole chunk into its cell (Channel::Render),
// with the LFO positions of every frame worked out first, then the cells are mixed down.
template <bool kLFO>
void OPNABase::MixChannelsT(int32_t* dest, int32_t frames, uint32_t activity) {
  constexpr int32_t kChunk = 256;
  int32_t cell[4][kChunk];
  uint8_t pmIndex[kChunk];
  uint8_t amIndex[kChunk];
  for (int32_t done = 0; done < frames; done += kChunk) {
    const int32_t n = std::min(frames - done, kChunk);
    // Cell 0 is cleared too: its sums are never heard, but they must not run on from old
    // stack bytes into a signed overflow.
    for (int k = 0; k < 4; ++k) std::fill_n(cell[k], n, 0);
    if constexpr (kLFO) {
      for (int32_t f = 0; f < n; ++f) {
        const uint32_t i = (lfoCount >> 15) & 255;
        pmIndex[f] = static_cast<uint8_t>(LFOWavePM[i]);
        amIndex[f] = static_cast<uint8_t>(LFOWaveAM[i]);
        lfoCount += lfoStep;
      }
      chip.pmIndex = pmIndex[n - 1];
      chip.amIndex = amIndex[n - 1];
    }
    for (int c = 0; c < 6; ++c) {
      if (!(activity & (1u << (2 * c)))) continue;
      if (kLFO) ch[c].RenderLFO(cell[pan[c]], n, pmIndex, amIndex);
      else ch[c].Render(cell[pan[c]], n);
    }
    int32_t* d = dest + 2 * done;
    for (int32_t f = 0; f < n; ++f) {
      const int32_t l = Clamp16(cell[2][f] + cell[3][f]);
      const int32_t r = Clamp16(cell[1][f] + cell[3][f]);
      d[2 * f] += (l * fmLevel) >> 14;
      d[2 * f + 1] += (r * fmLevel) >> 14;
    }
  }
}

}  // namespace FM
