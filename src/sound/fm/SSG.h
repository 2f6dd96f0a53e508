// The SSG: three square-wave channels with a noise generator and a hardware envelope, inside
// every OPN-family chip as its registers 0-15.
//
//   0-1, 2-3, 4-5  tone period A, B, C (12 bits)     6   noise period (5 bits)
//   7   mixer: bit i = 0 tone of channel i on, bit 3+i = 0 its noise on (I/O direction bits kept)
//   8-10  volume A, B, C (bits 0-3; bit 4 = envelope)  11-12  envelope period   13  shape
//   14-15 I/O ports: stored only; the board serves the port reads itself
//
// Output: four sub-steps per output frame, mono, added to both sides of the int32 stereo
// buffer. Tone frequency = clock / (8 x TP) for the clock it is given. Level and shape tables
// are shared by every SSG and rebuilt by SetLevel.
#pragma once

#include <cstdint>

namespace FM {

class SSG final {
 public:
  SSG();

  void SetClock(uint32_t clock, uint32_t rate);
  void WriteRegister(uint32_t reg, uint32_t data);
  uint32_t ReadRegister(uint32_t reg) const { return reg < 16 ? regs[reg] : 0; }
  void Reset();
  // 0.5 dB steps, 0 = unity.
  void SetLevel(int32_t db);
  // Bit i set mutes channel i (0 = A).
  void SetMuteMask(uint32_t bits);
  void AddSamples(int32_t* dest, int32_t frames);

 private:
  template <bool kEnvelope, bool kNoise>
  void Mix(int32_t* dest, int32_t frames, const int32_t* amplitude, const bool* useEnvelope,
           const uint32_t* toneEnable, const uint32_t* noiseEnable);
  void SetToneStep(int ch);
  void SetEnvelopeStep();
  void UpdateFixedLevels();
  bool AlternatingShape() const { return (regs[13] & 0x0B) == 0x0A; }

  uint8_t regs[16] = {};
  const int32_t* shapeRow = nullptr;  // SSGShapeTable row of register 13
  int32_t fixedLevel[3] = {};         // amplitude without the envelope (0 when muted)
  uint32_t toneCounter[3] = {};
  uint32_t toneStep[3] = {};
  uint32_t envelopeCounter = 0;       // 64 entries over 2^30
  uint32_t envelopeStep = 0;
  uint32_t noiseCounter = 0;          // bits 22-31 pick the word, 17-21 the bit
  uint32_t noiseStep = 0;
  uint32_t toneBase = 0;              // clock x 2^22 / rate
  uint32_t envelopeBase = 0;          // clock x 2^20 / rate
  uint32_t noiseBase = 0;             // clock x 2^12 / rate
  int32_t channelMask = 0x3F;         // bit i = channel i audible
};

}  // namespace FM
