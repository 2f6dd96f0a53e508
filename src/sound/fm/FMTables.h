// Static tables of the FM core, shared by every chip in the process. The computed ones are
// filled once by the Build functions of FMCore.h; the rest are constants.
#pragma once

#include <array>
#include <cstdint>

namespace FM {

extern int32_t LogSineTable[1024];     // -log2(sin) of a half wave x 512, odd = negative
// ExpTable reaches every attenuation an operator can sum: the largest LogSineTable entry, the
// deepest AM (table set 1, depth 3, at its peak) and the envelope output at 1023. Its entries
// from 7168 on are 0, so everything past 8191 is silence.
inline constexpr int32_t kLogSineMax = 4277;
inline constexpr int32_t kAMMax = 8160;
inline constexpr int32_t kEnvelopeOutputMax = 1023 * 8;
inline constexpr int32_t kExpTableSize = kLogSineMax + kAMMax + kEnvelopeOutputMax + 1;

extern int32_t ExpTable[kExpTableSize];  // 2^-(index/512) x 8192, odd = negative
extern int32_t PMTable[2][8][256];     // [set][PMS][LFO position] phase factor x 65536
extern int32_t AMTable[2][4][256];     // [set][AMS][LFO position] attenuation in ExpTable units
extern int32_t KeyFractionTable[64];

extern const int32_t EnvelopeRateScale[16];
extern const std::array<std::array<int8_t, 8>, 64> DecayStepTable;
extern const std::array<std::array<int8_t, 8>, 64> AttackShiftTable;
extern const int8_t DetuneTable[8 * 32];
extern const std::array<uint8_t, 128> KeyCodeTable;
extern const float SecondDetuneFactors[4];
extern const int32_t KeyCodeBaseTable[16];
extern const int8_t SSGEGTable[8][2][3][2];

// The eight connections. For each operator, the operators whose outputs add into its phase
// (its input), and the operators heard (the channel's output); bit n stands for operator n + 1.
// Operator 1's input is always itself, through the feedback shift.
struct Connection {
  uint8_t input[4];  // operators 1-4
  uint8_t heard;
};
inline constexpr uint8_t kOp1 = 1, kOp2 = 2, kOp3 = 4, kOp4 = 8;
// Inputs of operators 1, 2, 3, 4; heard. The comment draws it: > modulates, + adds.
inline constexpr Connection ConnectionTable[8] = {
    {{kOp1, kOp1, kOp2,        kOp3       }, kOp4},                       // 0: 1 > 2 > 3 > 4
    {{kOp1, 0,    kOp1 | kOp2, kOp3       }, kOp4},                       // 1: (1 + 2) > 3 > 4
    {{kOp1, 0,    kOp2,        kOp1 | kOp3}, kOp4},                       // 2: (1 + (2 > 3)) > 4
    {{kOp1, kOp1, 0,           kOp2 | kOp3}, kOp4},                       // 3: ((1 > 2) + 3) > 4
    {{kOp1, kOp1, 0,           kOp3       }, kOp2 | kOp4},                // 4: (1 > 2) + (3 > 4)
    {{kOp1, kOp1, kOp1,        kOp1       }, kOp2 | kOp3 | kOp4},         // 5: 1 > (2 + 3 + 4)
    {{kOp1, kOp1, 0,           0          }, kOp2 | kOp3 | kOp4},         // 6: (1 > 2) + 3 + 4
    {{kOp1, 0,    0,           0          }, kOp1 | kOp2 | kOp3 | kOp4},  // 7: 1 + 2 + 3 + 4
};

}  // namespace FM
