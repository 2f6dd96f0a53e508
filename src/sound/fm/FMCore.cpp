#include "sound/fm/FMCore.h"

#include <algorithm>
#include <climits>
#include <type_traits>

#include "sound/fm/FMTables.h"

namespace FM {

// ---------------------------------------------------------------------------------------------
// ChipParams

ChipParams::ChipParams() : ratio(0), amIndex(0), pmIndex(0), pmValue(0), multable{} {}

void ChipParams::SetClockRatio(uint32_t value) {
  if (value == ratio) return;
  ratio = value;
  BuildMultiplierTable();
}

// MUL 0 counts as one half.
void ChipParams::BuildMultiplierTable() {
  for (int d = 0; d < 4; ++d) {
    const double x = static_cast<double>(SecondDetuneFactors[d]) * static_cast<double>(ratio);
    for (int m = 0; m < 16; ++m) {
      multable[d][m] = static_cast<int32_t>((m == 0 ? 1 : 2 * m) * x);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Operator

namespace {
constexpr int32_t kEnvelopeCounterReload = 786048;
constexpr int32_t kOffLevel = 955;
}  // namespace

Operator::Operator() {
  BuildOperatorTables();
  amRow = AMTable[0][0];
}

void Operator::SetTL(uint32_t tl, bool csm) {
  latchedTotalLevel = static_cast<int32_t>(tl & 127);
  if (csm) return;
  totalLevel = latchedTotalLevel;
  changed = true;
}

void Operator::SetFrequency(uint32_t value) {
  frequencyStep = static_cast<int32_t>((value & 0x7FF) << ((value >> 11) & 7));
  keyCode = KeyCodeTable[(value >> 7) & 0x7F];
  changed = true;
}

void Operator::SetEnvelopeRate(int32_t rate) {
  envelopeRate = rate;
  envelopeCounterStep = EnvelopeRateScale[rate / 4] * static_cast<int32_t>(chip->ratio);
}

void Operator::LoadSSGEG() {
  const int fast = attackRate >= ((ssgShape == 8 || ssgShape == 12) ? 56 : 60) ? 1 : 0;
  const int8_t* e = SSGEGTable[ssgShape & 7][fast][ssgPhase];
  ssgOffset = e[0] * 512;
  ssgDirection = e[1];
}

// A negative sum (an SSG-EG ramp a few units past its end) counts as full level: the table
// index must stay in range.
void Operator::UpdateEnvelopeOutput() {
  int32_t e = ssgShape ? ssgDirection * level + ssgOffset + totalLevelTerm : level + totalLevelTerm;
  e = std::clamp(e, 0, 1023);
  envelopeOutput = e * 8;
}

void Operator::Refresh() {
  if (!changed) return;
  changed = false;
  phaseStep = static_cast<uint32_t>(frequencyStep + DetuneTable[detune + keyCode]) *
              static_cast<uint32_t>(chip->multable[secondDetune][multiple]);
  pmStep = phaseStep >> 11;
  keyScaledRate = keyCode >> (3 - keyScale);
  totalLevelTerm = muted ? 1023 : totalLevel * 8;

  auto scaled = [this](int32_t rate) { return rate ? std::min(rate + keyScaledRate, 63) : 0; };
  switch (phase) {
    case EnvelopePhase::Attack:
      SetEnvelopeRate(scaled(attackRate));
      break;
    case EnvelopePhase::Decay:
      SetEnvelopeRate(scaled(decayRate));
      target = sustainTarget * 8;
      break;
    case EnvelopePhase::Sustain:
      SetEnvelopeRate(scaled(sustainRate));
      break;
    case EnvelopePhase::Release:
      SetEnvelopeRate(std::min(releaseRate + keyScaledRate, 63));
      break;
    case EnvelopePhase::Off:
      break;
  }
  if (ssgShape && phase != EnvelopePhase::Release) {
    if (ssgPhase == -1) ssgPhase = 0;
    LoadSSGEG();
  }
  amRow = AMTable[lfoTableSet][amEnabled ? (sensitivity >> 4) & 3 : 0];
  UpdateEnvelopeOutput();
}

void Operator::AdvanceEnvelope() {
  envelopeCounter = kEnvelopeCounterReload;
  const int step = envelopeStepCount & 7;
  if (phase == EnvelopePhase::Attack) {
    const int sh = AttackShiftTable[envelopeRate][step];
    if (sh >= 0) {
      level -= (level >> sh) + 1;
      if (level <= 0) EnterPhase(EnvelopePhase::Decay);
    }
  } else {
    const int inc = DecayStepTable[envelopeRate][step];
    if (!ssgShape) {
      level += inc;
      if (level >= target) {
        EnterPhase(phase == EnvelopePhase::Off ? EnvelopePhase::Off
                                               : static_cast<EnvelopePhase>(static_cast<int32_t>(phase) + 1));
      }
    } else {
      level += 4 * inc;
      if (level >= target) {
        switch (phase) {
          case EnvelopePhase::Decay: EnterPhase(EnvelopePhase::Sustain); break;
          case EnvelopePhase::Sustain: EnterPhase(EnvelopePhase::Attack); break;  // the shape repeats
          case EnvelopePhase::Release: EnterPhase(EnvelopePhase::Off); break;
          default: break;
        }
      }
    }
  }
  UpdateEnvelopeOutput();
  ++envelopeStepCount;
}

void Operator::EnterPhase(EnvelopePhase next) {
  auto scaled = [this](int32_t rate) { return rate ? std::min(rate + keyScaledRate, 63) : 0; };
  switch (next) {
    case EnvelopePhase::Attack:
      totalLevel = latchedTotalLevel;
      if (ssgShape) {
        if (++ssgPhase > 2) ssgPhase = 1;
        LoadSSGEG();
      }
      if (attackRate + keyScaledRate >= 62) {  // instant attack
        EnterPhase(EnvelopePhase::Decay);
        return;
      }
      SetEnvelopeRate(attackRate ? attackRate + keyScaledRate : 0);
      phase = EnvelopePhase::Attack;
      return;
    case EnvelopePhase::Decay:
      if (sustainTarget == 0) {
        EnterPhase(EnvelopePhase::Sustain);
        return;
      }
      level = 0;
      target = sustainTarget * 8;
      if (ssgShape) target = std::min(target, 512);
      SetEnvelopeRate(scaled(decayRate));
      phase = EnvelopePhase::Decay;
      return;
    case EnvelopePhase::Sustain:
      level = sustainTarget * 8;
      target = ssgShape ? 512 : 1024;
      SetEnvelopeRate(scaled(sustainRate));
      phase = EnvelopePhase::Sustain;
      return;
    case EnvelopePhase::Release:
      if (ssgShape) {
        level = ssgDirection * level + ssgOffset;
        ssgDirection = 1;
        ssgOffset = 0;
      }
      if (phase == EnvelopePhase::Attack || level < kOffLevel) {
        target = 1024;
        SetEnvelopeRate(std::min(releaseRate + keyScaledRate, 63));
        phase = EnvelopePhase::Release;
        return;
      }
      [[fallthrough]];
    case EnvelopePhase::Off:
    default:
      level = kOffLevel;
      target = kOffLevel;
      UpdateEnvelopeOutput();
      envelopeRate = 0;
      envelopeCounterStep = static_cast<int32_t>(chip->ratio);
      phase = EnvelopePhase::Off;
      return;
  }
}

void Operator::KeyOn() {
  if (keyed) return;
  keyed = true;
  if (phase == EnvelopePhase::Release || phase == EnvelopePhase::Off) {
    ssgPhase = -1;
    EnterPhase(EnvelopePhase::Attack);
    UpdateEnvelopeOutput();
    output = previousOutput = 0;
    phaseAccumulator = 0;
  }
}

void Operator::KeyOff() {
  if (!keyed) return;
  keyed = false;
  EnterPhase(EnvelopePhase::Release);
}

// The key is released too: a key-on after a reset must sound.
void Operator::Reset() {
  keyed = false;
  totalLevel = latchedTotalLevel = 127;
  EnterPhase(EnvelopePhase::Off);
  changed = true;
  envelopeCounter = 0;
  envelopeStepCount = 0;
  ssgPhase = 0;
  phaseAccumulator = 0;
  output = previousOutput = 0;
}

int32_t Operator::StepNoise(uint32_t noise) {
  const int32_t before = output;
  StepEnvelope();
  const int32_t l = std::max(0, 1023 - totalLevelTerm - level);
  output = (noise & 1) ? 2 * l : -2 * l;
  return before;
}

// ---------------------------------------------------------------------------------------------
// Channel

Channel::Channel() {
  BuildKeyFractionTable();
  SetConnection(0);
  pmRow = PMTable[0][0];
}

void Channel::SetChip(ChipParams* params) {
  chip = params;
  for (Operator& o : op) o.SetChip(params);
}

void Channel::SetLFOTableSet(int32_t set) {
  for (Operator& o : op) o.SetLFOTableSet(set);
}

void Channel::SetConnection(uint32_t n) {
  connection = n & 7;
  op[0].ClearOutput();
}

void Channel::SetFrequency(uint32_t value) {
  for (Operator& o : op) o.SetFrequency(value);
}

void Channel::KeyControl(uint32_t bits) {
  for (int n = 0; n < 4; ++n) {
    if (bits & (1u << n)) op[n].KeyOn();
    else op[n].KeyOff();
  }
}

void Channel::Reset() {
  for (Operator& o : op) o.Reset();
}

int32_t Channel::Refresh() {
  for (Operator& o : op) o.Refresh();
  pmRow = PMTable[op[0].GetLFOTableSet()][op[0].GetSensitivity() & 7];
  bool active = false;
  bool am = false;
  for (const Operator& o : op) {
    active |= o.GetPhase() != EnvelopePhase::Off;
    am |= o.IsAMEnabled();
  }
  const bool lfo = (op[0].GetSensitivity() & (am ? 0x37u : 0x07u)) != 0;
  return (active ? 1 : 0) | (lfo ? 2 : 0);
}

// ---------------------------------------------------------------------------------------------
// Rendering a block of one channel
//
// A channel is rendered for a whole block before the next one starts: its operators' per-sample
// fields (phase, envelope counter and output, last outputs) then live in registers for the
// block instead of being loaded and stored every sample, the connection and the LFO choice are
// fixed for the block (one loop per connection), and only the envelope generator's rare steps
// go back to the operator itself. The block runs in stretches between those steps: within a
// stretch no envelope counter can run out, so its frames skip the counters, which are brought
// up to date at the stretch's end. Sample and SampleLFO are this renderer run for one frame.

// One operator's per-sample state for the length of a block.
struct OperatorLane {
  explicit OperatorLane(Operator& o)
      : op(o), phase(o.phaseAccumulator), step(o.phaseStep), pmStep(o.pmStep), counter(o.envelopeCounter),
        counterStep(o.envelopeCounterStep), envelope(o.envelopeOutput), output(o.output), am(o.amRow) {}
  void Store() const {
    op.phaseAccumulator = phase;
    op.envelopeCounter = counter;
    op.output = output;
  }
  // The envelope counter runs down every sample; when it runs out, the operator steps its
  // envelope (perhaps into another phase) and the lane takes the new values back.
  void StepEnvelope() {
    counter -= counterStep;
    if (counter > 0) [[likely]] return;
    op.envelopeCounter = counter;
    op.AdvanceEnvelope();
    counter = op.envelopeCounter;
    counterStep = op.envelopeCounterStep;
    envelope = op.envelopeOutput;
  }
  // Frames that can pass before the envelope counter runs out.
  int32_t QuietFrames() const {
    if (counter <= 0) return 0;
    return counterStep > 0 ? (counter - 1) / counterStep : INT32_MAX;
  }
  // The counter after `frames` quiet frames.
  void SkipEnvelope(int32_t frames) { counter -= frames * counterStep; }

  Operator& op;
  uint32_t phase;
  uint32_t step;
  uint32_t pmStep;
  int32_t counter;
  int32_t counterStep;
  int32_t envelope;  // envelope output, ExpTable units
  int32_t output;
  const int32_t* am;  // AM row
};

namespace {

// The signed PM product wraps as a 32-bit value would: taken unsigned, which keeps it defined.
inline uint32_t PhaseModulation(int32_t pmValue, uint32_t pmStep) {
  const uint32_t product = static_cast<uint32_t>(pmValue) * pmStep;
  return static_cast<uint32_t>(static_cast<int32_t>(product) >> 5);
}

// The sum of the outputs of the operators named in `set` (bit n: operator n + 1).
constexpr int32_t Sum(uint8_t set, int32_t o1, int32_t o2, int32_t o3, int32_t o4) {
  return ((set & kOp1) ? o1 : 0) + ((set & kOp2) ? o2 : 0) + ((set & kOp3) ? o3 : 0) + ((set & kOp4) ? o4 : 0);
}

// An operator's input moves its sine index by half its value.
inline int32_t Modulation(int32_t input) { return input >> 1; }

// Operator 1's modulation from its own last two outputs: their sum shifted right by the feedback
// shift + 2; FB 0 (shift 31) feeds nothing back.
inline int32_t Feedback(int32_t sum, int32_t shift) { return shift < 31 ? sum >> (shift + 2) : 0; }

// One operator sample: the envelope counter runs down (kEnvelope: it may run out in this frame),
// the phase advances (with the LFO's phase modulation), and the output is the sine at the old
// phase moved by `modulation` sine steps, attenuated by envelope and AM. Attenuations from 7168
// on are silence; ExpTable reaches every sum the three terms can make, so the lookup needs no
// bound of its own.
template <bool kLFO, bool kEnvelope>
inline int32_t StepOperator(OperatorLane& l, int32_t modulation, int32_t pmValue, uint32_t amIndex) {
  if constexpr (kEnvelope) l.StepEnvelope();
  const uint32_t p = l.phase;
  l.phase += kLFO ? l.step + PhaseModulation(pmValue, l.pmStep) : l.step;
  const int32_t index = (static_cast<int32_t>(p >> 19) + modulation) & 1023;
  l.output = ExpTable[LogSineTable[index] + (kLFO ? l.am[amIndex] : 0) + l.envelope];
  return l.output;
}

}  // namespace

// Operators run 3, 2, 4, 1, each hearing its inputs' outputs as they stand when it runs:
// operators 1 and 2 feed their successors with the previous sample's output. Operator 1 feeds
// back on itself; in connection 7 it is heard with the previous sample's output without LFO and
// this sample's with it.
template <uint32_t kConnection, bool kLFO>
void Channel::RenderBlock(int32_t* out, int32_t frames, const uint8_t* pmIndex, const uint8_t* amIndex) {
  constexpr Connection kRoute = ConnectionTable[kConnection];
  static_assert(kRoute.input[0] == kOp1, "operator 1 always takes its own feedback");
  OperatorLane l1(op[0]);
  OperatorLane l2(op[1]);
  OperatorLane l3(op[2]);
  OperatorLane l4(op[3]);
  int32_t previous1 = op[0].previousOutput;
  const int32_t fbShift = feedbackShift;
  const int32_t* pm = pmRow;
  int32_t pmValue = 0;
  // One frame; kEnvelope: some envelope counter may run out in it.
  auto frame = [&](int32_t f, auto envelope) {
    constexpr bool kEnvelope = decltype(envelope)::value;
    uint32_t am = 0;
    if constexpr (kLFO) {
      pmValue = pm[pmIndex[f]];
      am = amIndex[f];
    }
    auto input = [&](int n) {
      return Modulation(Sum(kRoute.input[n], l1.output, l2.output, l3.output, l4.output));
    };
    StepOperator<kLFO, kEnvelope>(l3, input(2), pmValue, am);
    StepOperator<kLFO, kEnvelope>(l2, input(1), pmValue, am);
    StepOperator<kLFO, kEnvelope>(l4, input(3), pmValue, am);
    const int32_t o1 = l1.output;
    StepOperator<kLFO, kEnvelope>(l1, Feedback(o1 + previous1, fbShift), pmValue, am);
    previous1 = o1;
    out[f] += Sum(kRoute.heard, kLFO ? l1.output : o1, l2.output, l3.output, l4.output);
  };
  int32_t f = 0;
  while (f < frames) {
    const int32_t quiet =
        std::min({frames - f, l1.QuietFrames(), l2.QuietFrames(), l3.QuietFrames(), l4.QuietFrames()});
    for (const int32_t end = f + quiet; f < end; ++f) frame(f, std::false_type{});
    l1.SkipEnvelope(quiet);
    l2.SkipEnvelope(quiet);
    l3.SkipEnvelope(quiet);
    l4.SkipEnvelope(quiet);
    if (f < frames) frame(f++, std::true_type{});
  }
  op[0].previousOutput = previous1;
  if constexpr (kLFO) {
    if (frames > 0) chip->pmValue = pmValue;
  }
  l1.Store();
  l2.Store();
  l3.Store();
  l4.Store();
}

template <bool kLFO>
void Channel::RenderAny(int32_t* out, int32_t frames, const uint8_t* pmIndex, const uint8_t* amIndex) {
  switch (connection) {
    case 0: RenderBlock<0, kLFO>(out, frames, pmIndex, amIndex); break;
    case 1: RenderBlock<1, kLFO>(out, frames, pmIndex, amIndex); break;
    case 2: RenderBlock<2, kLFO>(out, frames, pmIndex, amIndex); break;
    case 3: RenderBlock<3, kLFO>(out, frames, pmIndex, amIndex); break;
    case 4: RenderBlock<4, kLFO>(out, frames, pmIndex, amIndex); break;
    case 5: RenderBlock<5, kLFO>(out, frames, pmIndex, amIndex); break;
    case 6: RenderBlock<6, kLFO>(out, frames, pmIndex, amIndex); break;
    default: RenderBlock<7, kLFO>(out, frames, pmIndex, amIndex); break;
  }
}

void Channel::Render(int32_t* out, int32_t frames) { RenderAny<false>(out, frames, nullptr, nullptr); }

void Channel::RenderLFO(int32_t* out, int32_t frames, const uint8_t* pmIndex, const uint8_t* amIndex) {
  RenderAny<true>(out, frames, pmIndex, amIndex);
}

int32_t Channel::Sample() {
  int32_t r = 0;
  Render(&r, 1);
  return r;
}

int32_t Channel::SampleLFO() {
  const auto pm = static_cast<uint8_t>(chip->pmIndex);
  const auto am = static_cast<uint8_t>(chip->amIndex);
  int32_t r = 0;
  RenderLFO(&r, 1, &pm, &am);
  return r;
}

// With operator 4 as noise the operators run 1, 2, 3 through the same connections: operator 1
// is heard and feeds the others with its previous sample's output, operator 2 feeds operator 3
// with this sample's. Operator 4's input is unused; its previous output is heard.
template <bool kLFO>
int32_t Channel::SampleNoiseT(uint32_t noise) {
  const Connection& route = ConnectionTable[connection];
  int32_t pmValue = 0;
  uint32_t am = 0;
  if constexpr (kLFO) {
    pmValue = chip->pmValue = pmRow[chip->pmIndex];
    am = chip->amIndex;
  }
  OperatorLane l1(op[0]);
  OperatorLane l2(op[1]);
  OperatorLane l3(op[2]);
  const int32_t o1 = l1.output;
  StepOperator<kLFO, true>(l1, Feedback(o1 + op[0].previousOutput, feedbackShift), pmValue, am);
  op[0].previousOutput = o1;
  auto input = [&](int n) { return Modulation(Sum(route.input[n], o1, l2.output, l3.output, op[3].output)); };
  StepOperator<kLFO, true>(l2, input(1), pmValue, am);
  StepOperator<kLFO, true>(l3, input(2), pmValue, am);
  l1.Store();
  l2.Store();
  l3.Store();
  const int32_t o4 = op[3].StepNoise(noise);
  return Sum(route.heard, o1, l2.output, l3.output, o4);
}

int32_t Channel::SampleNoise(uint32_t noise) { return SampleNoiseT<false>(noise); }

int32_t Channel::SampleNoiseLFO(uint32_t noise) { return SampleNoiseT<true>(noise); }

void Channel::SetKeyCodeFraction(uint32_t kc, uint32_t kf) {
  const uint32_t b = static_cast<uint32_t>(KeyCodeBaseTable[kc & 15] + 2) >> 2;
  const uint32_t f = ((b * static_cast<uint32_t>(KeyFractionTable[kf & 63])) * 4) & ~0x7FFFFu;
  const uint32_t step = f >> (19 - ((kc >> 4) & 7));
  for (Operator& o : op) o.SetFrequencyStep(static_cast<int32_t>(step), static_cast<int32_t>((kc >> 2) & 31));
}

}  // namespace FM
