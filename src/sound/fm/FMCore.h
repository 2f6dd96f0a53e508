// The FM synthesis core shared by every chip model of the FM namespace.
//
//   ChipParams  per chip: clock ratio (FM rate / output rate, 7 fraction bits), the multiplier
//               table [second detune][MUL], and the LFO's current AM and PM indexes
//   Operator    phase generator, envelope generator (with SSG-EG), output through log tables
//   Channel     four operators, eight connections, feedback on operator 1, optional LFO;
//               renders a block at a time (Render, RenderLFO), a sample being a block of one
//
//   Operator parameters by register row (the chip routes its writes to the setters):
//     30h DT/MUL  40h TL  50h KS/AR  60h AM/DR  70h SR  80h SL/RR  90h SSG-EG  B4h AMS/PMS
//
// Levels are logarithmic: one envelope unit is 1/64 octave (about 0.094 dB), 0-1023 spans
// 96 dB; an ExpTable index counts 1/512 octave with the sign in bit 0. Parameter setters only
// mark the operator; the values take effect at the next Refresh, which the chip runs before
// each block. Not built: the noise channel's LFSR (the chips here have none).
#pragma once

#include <cstdint>

namespace FM {

enum class EnvelopePhase : int32_t {
  Attack = 1,
  Decay = 2,
  Sustain = 3,
  Release = 4,
  Off = 5,
};

// Builds LogSineTable, ExpTable, PMTable and AMTable once per process.
void BuildOperatorTables();
void BuildModulationTables();
// The LFO's two wave tables, read by the six-channel chips.
void BuildLFOWaveTables();
void BuildKeyFractionTable();
extern int32_t LFOWavePM[256];
extern int32_t LFOWaveAM[256];
extern const int32_t FeedbackShiftTable[8];
extern const int32_t SustainLevelTable[16];

struct ChipParams {
  ChipParams();
  void SetClockRatio(uint32_t ratio);
  void BuildMultiplierTable();

  uint32_t ratio;             // FM rate / output rate, 7 fraction bits (128 = equal)
  uint32_t amIndex;           // into AMTable, set by the chip's LFO every sample
  uint32_t pmIndex;           // into PMTable, set by the chip's LFO every sample
  int32_t pmValue;            // PM value of the channel being computed
  int32_t multable[4][16];    // [second detune][MUL] phase multipliers
};

struct OperatorLane;

class Operator final {
 public:
  Operator();

  void SetChip(ChipParams* params) { chip = params; }
  void SetLFOTableSet(int32_t set) { lfoTableSet = set; }

  void SetDT(uint32_t dt) { detune = static_cast<int32_t>(dt & 7) * 32; changed = true; }
  void SetMUL(uint32_t mul) { multiple = static_cast<int32_t>(mul & 15); changed = true; }
  // In CSM mode the chip's third channel only latches TL: it applies at the next key-on.
  void SetTL(uint32_t tl, bool csm);
  void SetKS(uint32_t ks) { keyScale = static_cast<int32_t>(ks & 3); changed = true; }
  void SetAR(uint32_t ar) { attackRate = static_cast<int32_t>(ar & 31) * 2; changed = true; }
  void SetAMEnabled(bool on) { amEnabled = on; changed = true; }
  void SetDR(uint32_t dr) { decayRate = static_cast<int32_t>(dr & 31) * 2; changed = true; }
  void SetSR(uint32_t sr) { sustainRate = static_cast<int32_t>(sr & 31) * 2; changed = true; }
  void SetSL(uint32_t sl) { sustainTarget = SustainLevelTable[sl & 15]; changed = true; }
  void SetRR(uint32_t rr) { releaseRate = static_cast<int32_t>(rr & 15) * 4 + 2; changed = true; }
  void SetSSGEG(uint32_t shape) { ssgShape = (shape & 8) ? (shape & 15) : 0; changed = true; }
  void SetModulationSensitivity(uint32_t ms) { sensitivity = ms; changed = true; }
  void SetMute(bool mute) { muted = mute; changed = true; }
  // The 14-bit block/F-number word: block in bits 11-13, F-number in bits 0-10.
  void SetFrequency(uint32_t value);
  void SetFrequencyStep(int32_t step, int32_t code) {
    frequencyStep = step;
    keyCode = code;
    changed = true;
  }

  void Refresh();
  // Operator 4 as noise: steps the envelope, output := +-2 x its linear level by `noise` bit 0;
  // returns the output of the sample before.
  int32_t StepNoise(uint32_t noise);
  void KeyOn();
  void KeyOff();
  void Reset();
  void ClearOutput() { output = previousOutput = 0; }
  // The channel's block renderer keeps the per-sample fields in registers.
  friend class Channel;
  friend struct OperatorLane;

  int32_t GetOutput() const { return output; }
  EnvelopePhase GetPhase() const { return phase; }
  int32_t GetEnvelopeLevel() const { return level; }
  bool IsAMEnabled() const { return amEnabled; }
  uint32_t GetSensitivity() const { return sensitivity; }
  int32_t GetLFOTableSet() const { return lfoTableSet; }

 private:
  void AdvanceEnvelope();
  void EnterPhase(EnvelopePhase next);
  void SetEnvelopeRate(int32_t rate);
  void LoadSSGEG();
  void UpdateEnvelopeOutput();
  void StepEnvelope() {
    envelopeCounter -= envelopeCounterStep;
    if (envelopeCounter <= 0) AdvanceEnvelope();
  }

  ChipParams* chip = nullptr;
  int32_t output = 0;              // the last sample
  int32_t previousOutput = 0;      // the sample before
  int32_t frequencyStep = 0;       // F-number << block
  int32_t detune = 0;              // DT x 32, a row of DetuneTable
  int32_t secondDetune = 0;
  int32_t multiple = 0;            // MUL
  uint32_t phaseAccumulator = 0;
  uint32_t phaseStep = 0;
  uint32_t pmStep = 0;             // phase step >> 11
  int32_t lfoTableSet = 0;
  int32_t keyCode = 0;             // 0-31
  int32_t level = 955;             // envelope level, 0 loudest
  int32_t target = 955;            // level at which the current phase ends
  int32_t envelopeCounter = 0;
  int32_t envelopeCounterStep = 0;
  int32_t envelopeOutput = 0;      // clamped level x 8, in ExpTable units
  int32_t totalLevelTerm = 0;      // TL x 8, or 1023 muted
  int32_t envelopeRate = 0;        // 0-63
  int32_t envelopeStepCount = 0;   // low 3 bits pick the step-table column
  int32_t ssgOffset = 0;           // 0, 512 or 1024
  int32_t ssgDirection = 1;        // 1, -1 or 0
  int32_t ssgPhase = 0;            // -1 to 2
  int32_t keyScaledRate = 0;
  EnvelopePhase phase = EnvelopePhase::Off;
  const int32_t* amRow = nullptr;
  uint32_t sensitivity = 0;        // B4h: AMS bits 4-5, PMS bits 0-2
  int32_t totalLevel = 0;          // TL 0-127
  int32_t latchedTotalLevel = 0;
  int32_t attackRate = 0;          // 2 x AR
  int32_t decayRate = 0;           // 2 x DR
  int32_t sustainRate = 0;         // 2 x SR
  int32_t sustainTarget = 0;       // SustainLevelTable[SL]
  int32_t releaseRate = 0;         // 4 x RR + 2
  int32_t keyScale = 0;            // KS
  uint32_t ssgShape = 0;           // 0 or 8-15
  bool keyed = false;
  bool amEnabled = false;
  bool changed = false;
  bool muted = false;
};

class Channel final {
 public:
  Channel();

  void SetChip(ChipParams* params);
  void SetLFOTableSet(int32_t set);
  void SetConnection(uint32_t n);
  void SetFeedbackShift(int32_t shift) { feedbackShift = shift; }
  void SetFrequency(uint32_t value);
  void KeyControl(uint32_t bits);
  void Reset();
  // Bit 0: some operator is not Off. Bit 1: the channel needs the LFO.
  int32_t Refresh();
  int32_t Sample();
  int32_t SampleLFO();
  // The same samples as `frames` calls of Sample, added into out[0..frames-1].
  void Render(int32_t* out, int32_t frames);
  // The same as `frames` calls of SampleLFO, frame f with the LFO at pmIndex[f] and amIndex[f].
  void RenderLFO(int32_t* out, int32_t frames, const uint8_t* pmIndex, const uint8_t* amIndex);
  // Operator 4 as a noise source: `noise` bit 0 picks the sign of its level.
  int32_t SampleNoise(uint32_t noise);
  int32_t SampleNoiseLFO(uint32_t noise);
  void SetKeyCodeFraction(uint32_t kc, uint32_t kf);

  Operator op[4];  // operators 1-4

 private:
  template <uint32_t kConnection, bool kLFO>
  void RenderBlock(int32_t* out, int32_t frames, const uint8_t* pmIndex, const uint8_t* amIndex);
  template <bool kLFO>
  void RenderAny(int32_t* out, int32_t frames, const uint8_t* pmIndex, const uint8_t* amIndex);
  template <bool kLFO>
  int32_t SampleNoiseT(uint32_t noise);

  int32_t feedbackShift = 31;   // 31 = no feedback
  const int32_t* pmRow = nullptr;
  uint32_t connection = 0;      // 0-7, a row of ConnectionTable
  ChipParams* chip = nullptr;
};

}  // namespace FM
