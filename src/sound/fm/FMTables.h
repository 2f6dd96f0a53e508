// Static tables of the FM core, shared by every chip in the process. The computed ones are
// filled once by the Build functions of FMCore.h; the rest are constants.
#pragma once

#include <array>
#include <cstdint>

namespace FM {

extern int32_t LogSineTable[1024];     // -log2(sin) of a half wave x 512, odd = negative
extern int32_t ExpTable[16384];        // 2^-(index/512) x 8192, odd = negative; 0 from 8192 on
extern int32_t PMTable[2][8][256];     // [set][PMS][LFO position] phase factor x 65536
extern int32_t AMTable[2][4][256];     // [set][AMS][LFO position] attenuation in ExpTable units
extern int32_t KeyFractionTable[64];

extern const int32_t EnvelopeRateScale[16];
extern const std::array<std::array<int8_t, 8>, 64> DecayStepTable;
extern const std::array<std::array<int8_t, 8>, 64> AttackShiftTable;
extern const int8_t DetuneTable[8 * 32];
extern const std::array<uint8_t, 128> KeyCodeTable;
extern const float SecondDetuneFactors[4];
extern const uint8_t ConnectionTable[8][6];
extern const int32_t KeyCodeBaseTable[16];
extern const int8_t SSGEGTable[8][2][3][2];

}  // namespace FM
