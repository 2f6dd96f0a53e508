// The OPNB: the six-channel core with six ADPCM-A channels and an ADPCM-B unit on nibble
// addressing. Both memories belong to the caller; fetches beyond their sizes read 0.
#include <algorithm>
#include <cmath>

#include "sound/fm/OPN.h"

namespace FM {

namespace {

// Predictor change for each step row and nibble, shared by every OPNB. A channel's d stays within
// 0 to 768, so d / 16 picks rows 0 to 48.
int32_t ADPCMATable[49][16];
const int32_t ADPCMADeltaTable[16] = {1, 3, 5, 7, 9, 11, 13, 15, -1, -3, -5, -7, -9, -11, -13, -15};
// Counted in sixteenths of a table row: -16 goes one row back, 144 goes nine forward.
const int32_t ADPCMAStepAdjust[16] = {-16, -16, -16, -16, 32, 80, 112, 144, -16, -16, -16, -16, 32, 80, 112, 144};

void BuildADPCMATable() {
  for (int s = 0; s < 49; ++s) {
    // 1.1^s by repeated squaring
    double p = 1.0, b = 1.1;
    for (int e = s; e; e >>= 1, b *= b) {
      if (e & 1) p *= b;
    }
    // Row 0 has f = 48, so nibble 0 gives 6, nibble 7 gives 90 and nibble 8 gives -6.
    const int32_t f = static_cast<int32_t>(p * 16 * 3);
    for (int n = 0; n < 16; ++n) ADPCMATable[s][n] = (f * ADPCMADeltaTable[n]) / 8;
  }
}

// Louder is negative: 20 gives -13, while -192 gives 128, the total volume at which MixADPCMA
// returns at once.
int32_t Attenuation(int32_t db) { return -(std::min(db, 20) * 2) / 3; }

}  // namespace

OPNB::OPNB() {
  adpcmMask = 0;
  adpcmEndFlag = 0x8000;
  adpcmAddressing = -1;
  BuildADPCMATable();
}

bool OPNB::Init(uint32_t c, uint32_t r, bool option, uint8_t* memA, int32_t sizeA, uint8_t* memB,
                int32_t sizeB) {
  SetClockAndRate(c, r, option);
  OPNABase::Init();
  adpcmAMemory = memA;
  adpcmASize = std::max(sizeA, 0);
  adpcmMemory = memB;
  adpcmMemorySize = static_cast<uint32_t>(std::max(sizeB, 0));
  adpcmMask = 0;
  // Rounds the size up to a power of two for the mask: 0x30000 bytes stop at k = 18 with 0x3FFFF.
  // Sizes above 2^24 get 0xFFFFFF.
  for (int k = 0; k <= 24; ++k) {
    if (static_cast<uint64_t>(adpcmMemorySize) <= (1ull << k)) {
      adpcmMask = (1u << k) - 1;
      break;
    }
    if (k == 24) adpcmMask = (1u << 24) - 1;
  }
  limitAddr = adpcmMask;
  Reset();
  SetFMLevel(0);
  ssg.SetLevel(0);
  SetADPCMBLevel(0);
  SetADPCMATotalLevel(0);
  // Has to follow Reset, which replaces each channel whole, its volume included.
  for (int i = 0; i < 6; ++i) SetADPCMALevel(i, 0);
  SetMuteMask(0);
  return true;
}

bool OPNB::SetClockAndRate(uint32_t c, uint32_t r, bool) {
  OPNABase::SetClockAndRate(c, r);
  // One nibble is due per 65536 accumulated, so c / 432 a second: c = 8000000 at a rate of 44100
  // gives a step of 27519.
  adpcmAStep = r ? static_cast<uint32_t>(c / 54.0 * 8192 / r) : 0;
  return true;
}

void OPNB::Reset() {
  OPNABase::Reset();
  reg29 = -1;
  statusMask = -1;
  adpcmAKey = 0;
  for (ADPCMAChannel& a : adpcmA) a = ADPCMAChannel{};
}

void OPNB::WriteRegister(uint32_t addr, uint32_t data) {
  addr &= 0x1FF;
  data &= 0xFF;
  switch (addr) {
    case 0x10: WriteADPCMBRegister(0x00, data & 0x91); return;
    case 0x11: WriteADPCMBRegister(0x01, data & 0xC0); return;
    case 0x12: case 0x13: case 0x14: case 0x15:
    case 0x19: case 0x1A: case 0x1B:
      WriteADPCMBRegister(addr - 0x10, data);
      return;
    case 0x1C:
      // A set bit both masks its flag and clears it: 0x01 acts on channel 0's end flag, status bit
      // 8. As status is changed directly, the interrupt line is worked out again below.
      statusMask = ~static_cast<int32_t>((data & 0xBF) << 8);
      status &= statusMask;
      SetInterruptLine((status & reg29 & statusMask) != 0);
      return;
    case 0x29: case 0x2D: case 0x2E: case 0x2F: return;
    case 0x100:
      // With bit 7 set the named channels stop, so 0x83 stops 0 and 1; 0x03 restarts them, even
      // while they play.
      if (data & 0x80) {
        adpcmAKey &= static_cast<uint8_t>(~data);
      } else {
        adpcmAKey |= static_cast<uint8_t>(data & 0x3F);
        for (int c = 0; c < 6; ++c) {
          if (!(data & (1u << c))) continue;
          ClearStatus(0x100u << c);
          ADPCMAChannel& a = adpcmA[c];
          a.position = a.start;
          a.accumulator = 0;
          a.x = a.d = 0;
          a.currentByte = 0;
        }
      }
      return;
    case 0x101:
      adpcmATotalLevel = static_cast<uint8_t>(~data & 0x3F);
      return;
    default: break;
  }
  if (addr >= 0x108 && addr <= 0x10D) {
    ADPCMAChannel& a = adpcmA[addr & 7];
    a.pan = static_cast<uint8_t>(data >> 6);
    a.level = static_cast<uint8_t>(~data & 0x1F);
    return;
  }
  if (addr >= 0x110 && addr <= 0x12D && (addr & 7) < 6) {
    const uint32_t c = addr & 7;
    const uint32_t which = (addr - 0x110) >> 3;  // 0 start lo, 1 start hi, 2 stop lo, 3 stop hi
    adpcmARegs[which][c] = static_cast<uint8_t>(data);
    ADPCMAChannel& a = adpcmA[c];
    if (which < 2) {
      // The registers count 256-byte units and positions count nibbles, hence 512: 0x0102 starts
      // at nibble 0x20400, which is byte 0x10200.
      a.start = (adpcmARegs[1][c] * 256u + adpcmARegs[0][c]) * 512;
      a.position = a.start;
    } else {
      // The stop unit is played too, so the end lies one unit further: 0x0102 gives 0x20600.
      a.stop = (adpcmARegs[3][c] * 256u + adpcmARegs[2][c]) * 512 + 512;
    }
    return;
  }
  OPNABase::WriteRegister(addr, data);
}

uint32_t OPNB::ReadExtendedStatus() const {
  return (static_cast<uint32_t>(statusMask) >> 8) & (static_cast<uint32_t>(status) >> 8);
}

void OPNB::SetADPCMBLevel(int32_t db) {
  db = std::min(db, 20);
  adpcmLevelBase = db <= -192 ? 0 : static_cast<int32_t>(std::pow(10.0, db / 40.0) * 65536);
}

void OPNB::SetADPCMATotalLevel(int32_t db) { adpcmATotalVolume = Attenuation(db); }

void OPNB::SetADPCMALevel(int index, int32_t db) {
  if (index < 0 || index >= 6) return;
  adpcmA[index].volume = Attenuation(db);
}

void OPNB::AddSamples(int32_t* dest, int32_t frames) {
  if (frames <= 0) return;
  MixFM(dest, frames);
  ssg.AddSamples(dest, frames);
  MixADPCMB(dest, frames);
  MixADPCMA(dest, frames);
}

void OPNB::MixADPCMA(int32_t* dest, int32_t frames) {
  if (adpcmATotalVolume >= 128 || !(adpcmAKey & 0x3F)) return;
  for (int c = 0; c < 6; ++c) {
    if (!(adpcmAKey & (1u << c))) continue;
    ADPCMAChannel& a = adpcmA[c];
    // The clamp keeps the table index below within 1 to 159.
    const int32_t att = std::clamp(adpcmATotalLevel + a.volume + a.level + adpcmATotalVolume, -31, 127);
    const int32_t factor = ADPCMLevelTable[att + 32] >> 4;
    const bool muted = (sampleMuteMask >> c) & 1;
    const bool left = (a.pan & 2) && !muted;
    const bool right = (a.pan & 1) && !muted;
    for (int32_t f = 0; f < frames; ++f) {
      a.accumulator += adpcmAStep;
      // Tested before decoding, so a finished channel adds nothing more to this block.
      if (a.position >= a.stop) {
        RaiseStatus(0x100u << c);
        adpcmAKey &= static_cast<uint8_t>(~(1u << c));
        break;
      }
      // Between nibbles the last x is repeated; a step above 65536 decodes several nibbles in some
      // frames and only the last is heard.
      while (a.accumulator > 65536) {
        uint32_t nibble;
        if (!(a.position & 1)) {
          const uint32_t byte = a.position >> 1;
          a.currentByte = (adpcmAMemory && byte < static_cast<uint32_t>(adpcmASize)) ? adpcmAMemory[byte] : 0;
          nibble = a.currentByte >> 4;
        } else {
          nibble = a.currentByte & 15;
        }
        a.position += 1;
        // The row comes from d as the previous nibble left it, so x must be updated first. From x
        // = 0 and d = 0, nibble 7 gives x = 90 and d = 144, which is row 9 for the next.
        a.x = std::clamp(a.x + ADPCMATable[a.d / 16][nibble], -6144, 6143);
        a.d = std::clamp(a.d + ADPCMAStepAdjust[nibble], 0, 768);
        a.accumulator -= 65536;
      }
      const int32_t v = (a.x * factor) >> 10;
      if (left) dest[2 * f] += v;
      if (right) dest[2 * f + 1] += v;
    }
  }
}

}  // namespace FM
