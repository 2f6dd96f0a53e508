#include "sound/fm/SSG.h"

#include <algorithm>
#include <cmath>

namespace FM {

namespace {

int32_t SSGLevelTable[32];
int32_t SSGShapeTable[16][64];
uint32_t SSGNoiseTable[2048];

constexpr uint32_t kToneLimit = 1u << 24;  // steps above this are tones beyond half the rate
constexpr uint32_t kEnvelopeEnd = 1u << 30;

// Level entries 2-31 fall by 1.5 dB each; entries 0 and 1 are silence. Values are capped so
// that twelve of them still sum within 32 bits at any requested level.
void BuildLevelTable(int32_t db) {
  double x = std::pow(10.0, db / 40.0) * 5461.333333333333;
  const double r = 1.189207115;
  SSGLevelTable[0] = SSGLevelTable[1] = 0;
  for (int i = 31; i >= 2; --i) {
    SSGLevelTable[i] = static_cast<int32_t>(std::min(x, 16777216.0));
    x /= r;
  }
}

// Each shape is two halves of 32 entries: zero, rise, fall or top.
void BuildShapeTable() {
  enum Segment { kZero, kRise, kFall, kTop };
  static const Segment halves[16][2] = {
      {kFall, kZero}, {kFall, kZero}, {kFall, kZero}, {kFall, kZero},  // 0-3
      {kRise, kZero}, {kRise, kZero}, {kRise, kZero}, {kRise, kZero},  // 4-7
      {kFall, kFall},                                                  // 8
      {kFall, kZero},                                                  // 9
      {kFall, kRise},                                                  // 10
      {kFall, kTop},                                                   // 11
      {kRise, kRise},                                                  // 12
      {kRise, kTop},                                                   // 13
      {kRise, kFall},                                                  // 14
      {kRise, kZero},                                                  // 15
  };
  for (int s = 0; s < 16; ++s) {
    for (int h = 0; h < 2; ++h) {
      for (int i = 0; i < 32; ++i) {
        int e = 0;
        switch (halves[s][h]) {
          case kZero: e = 0; break;
          case kRise: e = i; break;
          case kFall: e = 31 - i; break;
          case kTop: e = 31; break;
        }
        SSGShapeTable[s][h * 32 + i] = SSGLevelTable[e];
      }
    }
  }
}

// A 17-bit LFSR from 14321, 32 output bits per word, the first in bit 31.
void BuildNoiseTable() {
  if (SSGNoiseTable[0]) return;
  uint32_t state = 14321;
  for (uint32_t& word : SSGNoiseTable) {
    uint32_t w = 0;
    for (int b = 31; b >= 0; --b) {
      const uint32_t bit = state & 1;
      w |= bit << b;
      state = (state >> 1) | (((state ^ (state >> 2)) & 1) << 16);
    }
    word = w;
  }
}

uint32_t Divide(uint32_t base, uint32_t divisor) { return divisor ? base / divisor : base; }

}  // namespace

SSG::SSG() {
  SetLevel(0);
  BuildNoiseTable();
  Reset();
  channelMask = 0x3F;
}

// A rate of 0 leaves the bases at 0: the SSG stands still rather than divide by zero.
void SSG::SetClock(uint32_t clock, uint32_t rate) {
  if (rate) {
    toneBase = static_cast<uint32_t>(static_cast<double>(clock) * 4194304.0 / rate);
    envelopeBase = static_cast<uint32_t>(static_cast<double>(clock) * 1048576.0 / rate);
    noiseBase = static_cast<uint32_t>(static_cast<double>(clock) * 4096.0 / rate);
  } else {
    toneBase = envelopeBase = noiseBase = 0;
  }
  for (int ch = 0; ch < 3; ++ch) SetToneStep(ch);
  SetEnvelopeStep();
  noiseStep = Divide(noiseBase, regs[6] & 0x1F) / 2;
}

void SSG::SetToneStep(int ch) {
  const uint32_t tp = (regs[2 * ch + 1] * 256u + regs[2 * ch]) & 0xFFF;
  toneStep[ch] = Divide(toneBase, tp);
}

void SSG::SetEnvelopeStep() {
  const uint32_t ep = regs[12] * 256u + regs[11];
  envelopeStep = ep ? envelopeBase / ep : envelopeBase * 2;
}

void SSG::WriteRegister(uint32_t reg, uint32_t data) {
  if (reg >= 16) return;
  regs[reg] = static_cast<uint8_t>(data);
  switch (reg) {
    case 0: case 1: SetToneStep(0); break;
    case 2: case 3: SetToneStep(1); break;
    case 4: case 5: SetToneStep(2); break;
    case 6: noiseStep = Divide(noiseBase, data & 0x1F); break;
    case 8: case 9: case 10: {
      const int ch = static_cast<int>(reg - 8);
      fixedLevel[ch] = (channelMask & (1 << ch)) ? SSGLevelTable[(data & 15) * 2 + 1] : 0;
      break;
    }
    case 11: case 12: SetEnvelopeStep(); break;
    case 13:
      envelopeCounter = 0;
      shapeRow = SSGShapeTable[data & 15];
      break;
    default: break;  // 7, 14, 15: stored only
  }
}

void SSG::Reset() {
  for (uint32_t r = 0; r < 14; ++r) WriteRegister(r, 0);
  regs[7] = regs[14] = regs[15] = 0xFF;
}

void SSG::SetLevel(int32_t db) {
  BuildLevelTable(db);
  BuildShapeTable();
  UpdateFixedLevels();
}

void SSG::SetMuteMask(uint32_t bits) {
  channelMask = static_cast<int32_t>(~bits);
  UpdateFixedLevels();
}

void SSG::UpdateFixedLevels() {
  for (int ch = 0; ch < 3; ++ch) {
    fixedLevel[ch] = (channelMask & (1 << ch)) ? SSGLevelTable[(regs[8 + ch] & 15) * 2 + 1] : 0;
  }
}

namespace {

// The three channels side by side in the lanes of one vector (the fourth lane stays silent):
// each sub-step is then a handful of whole-vector operations.
using Lanes = uint32_t __attribute__((vector_size(16)));

// +amplitude where the gate is 1, -amplitude where it is 0 (lane by lane).
inline Lanes Gated(Lanes amplitude, Lanes gate) {
  const Lanes m = gate - 1;  // 0 or all ones
  return (amplitude ^ m) - m;
}

}  // namespace

// The counters and settings are copied into locals for the block, the three channels go side
// by side in vector lanes; the sum of the lanes after four sub-steps is the same integer sum.
template <bool kEnvelope, bool kNoise>
void SSG::Mix(int32_t* dest, int32_t frames, const int32_t* amplitude, const bool* useEnvelope,
              const uint32_t* toneEnable, const uint32_t* noiseEnable) {
  Lanes amp = {uint32_t(amplitude[0]), uint32_t(amplitude[1]), uint32_t(amplitude[2]), 0};
  const Lanes envelopeLanes = {useEnvelope[0] ? ~0u : 0, useEnvelope[1] ? ~0u : 0, useEnvelope[2] ? ~0u : 0, 0};
  const Lanes fixed = amp & ~envelopeLanes;
  const Lanes toneOn = {toneEnable[0], toneEnable[1], toneEnable[2], 0};
  const Lanes noiseOn = {noiseEnable[0], noiseEnable[1], noiseEnable[2], 0};
  Lanes tone = {toneCounter[0], toneCounter[1], toneCounter[2], 0};
  const Lanes toneDelta = {toneStep[0], toneStep[1], toneStep[2], 0};
  uint32_t envelope = envelopeCounter;
  const uint32_t envelopeDelta = envelopeStep;
  uint32_t noiseCount = noiseCounter;
  const uint32_t noiseDelta = noiseStep;
  const int32_t* shape = shapeRow;
  const bool alternating = AlternatingShape();
  for (int32_t f = 0; f < frames; ++f) {
    Lanes sum = {0, 0, 0, 0};
    for (int sub = 0; sub < 4; ++sub) {
      if constexpr (kEnvelope) {
        const uint32_t e = static_cast<uint32_t>(shape[envelope >> 24]);
        envelope += envelopeDelta;
        if (envelope >= kEnvelopeEnd) {
          envelope = alternating ? envelope & (kEnvelopeEnd - 1) : (envelope | (kEnvelopeEnd >> 1)) & (kEnvelopeEnd - 1);
        }
        amp = fixed | (envelopeLanes & e);
      }
      uint32_t noise = 0;
      if constexpr (kNoise || kEnvelope) {
        noise = (SSGNoiseTable[noiseCount >> 22] >> ((noiseCount >> 17) & 31)) & 1;
        noiseCount += noiseDelta;
      }
      sum += Gated(amp, ((tone >> 26) & 1 & toneOn) | (noise & noiseOn));
      tone += toneDelta;
    }
    const int32_t v = static_cast<int32_t>(sum[0] + sum[1] + sum[2]) / 4;
    dest[2 * f] += v;
    dest[2 * f + 1] += v;
  }
  toneCounter[0] = tone[0];
  toneCounter[1] = tone[1];
  toneCounter[2] = tone[2];
  envelopeCounter = envelope;
  noiseCounter = noiseCount;
}

void SSG::AddSamples(int32_t* dest, int32_t frames) {
  if (frames <= 0) return;
  uint32_t toneEnable[3];
  uint32_t noiseEnable[3];
  bool anyEnable = false;
  bool anyNoise = false;
  for (int ch = 0; ch < 3; ++ch) {
    const bool t = !(regs[7] & (1 << ch));
    const bool n = !(regs[7] & (8 << ch));
    anyEnable |= t || n;
    anyNoise |= n;
    toneEnable[ch] = (t && toneStep[ch] <= kToneLimit) ? 1 : 0;
    noiseEnable[ch] = n ? 1 : 0;
  }
  if (!((regs[8] | regs[9] | regs[10]) & 0x1F) && !anyEnable) return;

  int32_t amplitude[3];
  bool useEnvelope[3];
  bool anyEnvelope = false;
  for (int ch = 0; ch < 3; ++ch) {
    useEnvelope[ch] = (channelMask & (1 << ch)) && (regs[8 + ch] & 0x10);
    anyEnvelope |= useEnvelope[ch];
    amplitude[ch] = useEnvelope[ch] ? 0 : fixedLevel[ch];
  }
  if (anyEnvelope) {
    Mix<true, true>(dest, frames, amplitude, useEnvelope, toneEnable, noiseEnable);
    return;
  }
  if (anyNoise) Mix<false, true>(dest, frames, amplitude, useEnvelope, toneEnable, noiseEnable);
  else Mix<false, false>(dest, frames, amplitude, useEnvelope, toneEnable, noiseEnable);

  // The envelope runs on while no channel listens, in one step per call.
  uint64_t c = (envelopeCounter >> 8) + static_cast<uint64_t>(envelopeStep >> 6) * static_cast<uint32_t>(frames);
  constexpr uint64_t kEnd = 1u << 22;
  if (c >= kEnd) c = AlternatingShape() ? c % kEnd : (c | (kEnd >> 1)) % kEnd;
  envelopeCounter = static_cast<uint32_t>(c << 8);
}

}  // namespace FM
