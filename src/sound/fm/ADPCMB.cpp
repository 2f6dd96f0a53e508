// The ADPCM-B unit of the six-channel chips: one channel of 4-bit ADPCM from chip memory, with
// the CPU's access to that memory through the data register.
//
// Address counts: x1 layout 1/16 byte (playback steps 8 per nibble, CPU 16 per byte); x8 layout
// one nibble across eight bit planes of 32 KB (CPU steps 2 per byte); OPNB one nibble, high
// nibble first.
#include <algorithm>
#include <cmath>

#include "sound/fm/OPN.h"

namespace FM {

int32_t ADPCMLevelTable[160];

namespace {

const int32_t ADPCMBDeltaTable[16] = {1, 3, 5, 7, 9, 11, 13, 15, -1, -3, -5, -7, -9, -11, -13, -15};
const int32_t ADPCMBScaleTable[16] = {57, 57, 57, 57, 77, 102, 128, 153, 57, 57, 57, 57, 77, 102, 128, 153};

constexpr uint32_t kPlaneSize = 0x8000;

}  // namespace

void BuildADPCMLevelTable() {
  static const bool built = [] {
    for (int a = -32; a < 128; ++a) {
      ADPCMLevelTable[a + 32] = static_cast<int32_t>(std::pow(2.0, -a / 8.0) * 65536) - 1;
    }
    return true;
  }();
  (void)built;
}

void OPNABase::ResetADPCMB() {
  currentAddr = 0;
  adpcmLevel = 0;
  adpcmVolume = 0;
  adpcmX = 0;
  adpcmOut = adpcmP0 = adpcmP1 = 0;
  adpcmReadBuffer = 0;
  adpcmPosition = 0;
  adpcmPlaying = false;
  adpcmD = 127;
  adpcmStep = 256;
}

// OPNA: r = address - 100h, taken as 00h-10h.
void OPNABase::WriteADPCMBRegister(uint32_t r, uint32_t data) {
  const uint32_t unitShift = adpcmAddressing > 0 ? 6 : 9;  // 64 counts, or 512 nibbles
  switch (r) {
    case 0x00:
      if ((data & 0x80) && !adpcmPlaying) {
        currentAddr = startAddr;
        adpcmX = 0;
        adpcmD = 127;
        adpcmPosition = 0;
        adpcmPlaying = true;
      }
      if (data & 1) adpcmPlaying = false;
      control1 = static_cast<uint8_t>(data);
      break;
    case 0x01: control2 = static_cast<uint8_t>(data); break;
    case 0x02: case 0x03:
      adpcmRegs[r - 2] = static_cast<uint8_t>(data);
      startAddr = (adpcmRegs[1] * 256u + adpcmRegs[0]) << unitShift;
      currentAddr = startAddr;
      break;
    case 0x04: case 0x05:
      adpcmRegs[r - 2] = static_cast<uint8_t>(data);
      stopAddr = ((adpcmRegs[3] * 256u + adpcmRegs[2]) << unitShift) + (1u << unitShift);
      break;
    case 0x08:
      if ((control1 & 0x60) == 0x60) WriteADPCMMemory(data);
      break;
    case 0x09: case 0x0A:
      adpcmRegs[r - 5] = static_cast<uint8_t>(data);
      deltaN = std::max(256u, adpcmRegs[5] * 256u + adpcmRegs[4]);
      UpdateADPCMBStep();
      break;
    case 0x0B:
      adpcmLevel = static_cast<int32_t>(data);
      adpcmVolume = (adpcmLevel * adpcmLevelBase) >> 12;
      break;
    case 0x0C: case 0x0D:
      adpcmRegs[r - 6] = static_cast<uint8_t>(data);
      limitAddr = ((adpcmRegs[7] * 256u + adpcmRegs[6]) << 6) + 64;
      break;
    default: break;
  }
}

// CPU access to the OPNA's memory (x1: one byte per 16 counts; x8: one bit of every plane).
void OPNABase::WriteADPCMMemory(uint32_t data) {
  if (adpcmMemory) {
    if (control2 & 2) {
      const uint32_t byte = (currentAddr >> 4) & 0x7FFF;
      const uint8_t bit = static_cast<uint8_t>(1u << ((currentAddr >> 1) & 7));
      for (uint32_t k = 0; k < 8; ++k) {
        uint8_t& cell = adpcmMemory[k * kPlaneSize + byte];
        cell = (data >> k) & 1 ? (cell | bit) : (cell & ~bit);
      }
      currentAddr += 2;
    } else {
      adpcmMemory[(currentAddr >> 4) & 0x3FFFF] = static_cast<uint8_t>(data);
      currentAddr += 16;
    }
  }
  if (currentAddr == stopAddr) {
    RaiseStatus(4);
    currentAddr &= 0x3FFFFF;
    pendingStatus = 4;
  }
  if (currentAddr == limitAddr) currentAddr = 0;
  RaiseStatus(8);
}

uint32_t OPNABase::ReadADPCMMemory() {
  uint32_t data = 0;
  if (control2 & 2) {
    const uint32_t byte = (currentAddr >> 4) & 0x7FFF;
    const uint32_t bit = (currentAddr >> 1) & 7;
    if (adpcmMemory) {
      for (uint32_t k = 0; k < 8; ++k) data |= ((adpcmMemory[k * kPlaneSize + byte] >> bit) & 1u) << k;
    }
    currentAddr += 2;
  } else {
    if (adpcmMemory) data = adpcmMemory[(currentAddr >> 4) & 0x3FFFF];
    currentAddr += 16;
  }
  if (currentAddr == stopAddr) {
    RaiseStatus(4);
    currentAddr &= 0x3FFFFF;
    pendingStatus = 4;
  }
  if (currentAddr == limitAddr) currentAddr = 0;
  if (currentAddr < stopAddr) RaiseStatus(8);
  return data;
}

// Each byte arrives two reads after memory read mode is set up: the buffer runs one byte behind
// the memory and starts with what it held.
uint32_t OPNABase::ReadADPCMBData() {
  const uint32_t r = adpcmReadBuffer & 0xFF;
  adpcmReadBuffer >>= 8;
  if ((control1 & 0x60) == 0x20) adpcmReadBuffer |= ReadADPCMMemory() << 8;
  return r;
}

int32_t OPNABase::DecodeADPCMBNibble(uint32_t n) {
  adpcmX = std::clamp(adpcmX + (adpcmD * ADPCMBDeltaTable[n]) / 8, -32768, 32767);
  adpcmD = std::clamp((adpcmD * ADPCMBScaleTable[n]) / 64, 127, 24576);
  return adpcmX;
}

// Fetches the nibble at the current address and advances; bytes beyond the memory read 0.
uint32_t OPNABase::FetchADPCMBNibble() {
  const uint32_t m = currentAddr;
  uint32_t nibble = 0;
  if (adpcmAddressing < 0) {
    const uint32_t byte = (m >> 1) & adpcmMask;
    const uint32_t data = (adpcmMemory && byte < adpcmMemorySize) ? adpcmMemory[byte] : 0;
    nibble = (m & 1) ? data & 15 : data >> 4;
    currentAddr += 1;
  } else if (control2 & 2) {
    const uint32_t byte = (m >> 4) & 0x7FFF;
    const uint32_t bit = (m >> 1) & 7;
    const uint32_t plane0 = (m & 1) ? 0 : 4;
    if (adpcmMemory) {
      for (uint32_t j = 0; j < 4; ++j) nibble |= ((adpcmMemory[(plane0 + j) * kPlaneSize + byte] >> bit) & 1u) << j;
    }
    currentAddr += 1;
  } else {
    const uint32_t data = adpcmMemory ? adpcmMemory[(m >> 4) & 0x3FFFF] : 0;
    nibble = (m & 8) ? data & 15 : data >> 4;
    currentAddr += 8;
  }
  return nibble;
}

int32_t OPNABase::DecodeADPCMB() {
  const bool x1 = adpcmAddressing > 0 && !(control2 & 2);
  const bool high = x1 ? !(currentAddr & 8) : !(currentAddr & 1);
  const int32_t x = DecodeADPCMBNibble(FetchADPCMBNibble());
  if (high) return x;
  if (currentAddr == stopAddr) {
    if (control1 & 0x10) {  // repeat
      currentAddr = startAddr;
      adpcmX = 0;
      adpcmD = 127;
      return x;
    }
    currentAddr &= adpcmMask;
    RaiseStatus(adpcmEndFlag);
    adpcmPlaying = false;
  }
  if (currentAddr == limitAddr) currentAddr = 0;
  return x;
}

// Each interpolation point is the sum of the last two scaled samples.
void OPNABase::NextADPCMBSample() {
  const int32_t s = DecodeADPCMB();
  const int32_t o = static_cast<int32_t>((static_cast<int64_t>(s) * adpcmVolume) >> 13);
  adpcmP1 = adpcmOut + o;
  adpcmOut = o;
}

void OPNABase::MixADPCMB(int32_t* dest, int32_t frames) {
  const bool left = (control2 & 0x80) && !adpcmMute;
  const bool right = (control2 & 0x40) && !adpcmMute;
  auto add = [&](int32_t f, int32_t v) {
    if (left) dest[2 * f] += v;
    if (right) dest[2 * f + 1] += v;
  };
  if (adpcmStep <= 8192) {
    int32_t f = 0;
    for (; f < frames && adpcmPlaying; ++f) {
      if (adpcmPosition < 0) {
        adpcmPosition += 8192;
        adpcmP0 = adpcmP1;
        NextADPCMBSample();
      }
      const int64_t out = (static_cast<int64_t>(8192 - adpcmPosition) * adpcmP1 +
                           static_cast<int64_t>(adpcmPosition) * adpcmP0) >> 13;
      add(f, static_cast<int32_t>(out));
      adpcmPosition -= static_cast<int32_t>(adpcmStep);
    }
    // After the end the last point fades out.
    for (; f < frames && adpcmP0 != 0; ++f) {
      if (adpcmPosition < 0) {
        adpcmP0 = adpcmP1;
        adpcmPosition += 8192;
        adpcmP1 = 0;
      }
      add(f, static_cast<int32_t>((static_cast<int64_t>(adpcmP1) * adpcmPosition) >> 13));
      adpcmPosition -= static_cast<int32_t>(adpcmStep);
    }
  } else if (adpcmPlaying) {
    // At least one unit per sample, so that an absurd step cannot stall the loop.
    const int32_t r = std::min(-67108864 / static_cast<int32_t>(std::min<uint32_t>(adpcmStep, 0x7FFFFFFF)), -1);
    for (int32_t f = 0; f < frames; ++f) {
      int64_t acc = static_cast<int64_t>(adpcmPosition + 8192) * adpcmP0;
      bool stopped = false;
      while (adpcmPosition < 0) {
        adpcmP0 = adpcmP1;
        NextADPCMBSample();
        if (!adpcmPlaying) {
          stopped = true;
          break;
        }
        acc -= static_cast<int64_t>(std::max(adpcmPosition, r)) * adpcmP0;
        adpcmPosition -= r;
      }
      if (stopped) break;
      adpcmPosition -= 8192;
      add(f, static_cast<int32_t>(acc >> 13));
    }
  }
  if (!adpcmPlaying) {
    adpcmOut = adpcmP0 = adpcmP1 = 0;
    adpcmPosition = 0;
  }
}

}  // namespace FM
