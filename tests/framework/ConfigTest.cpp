/*
 * Pins down what an integer setting turns into between being read and being stored. Key finds the
 * entry by name in ConfigKeys, and Stored passes the value through that entry's normalise function
 * if it has one. The table of cases then covers limits, replaced values and values that pass
 * unchanged.
 */
#include "framework/Config.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const ConfigKey* Key(const std::string& name) {
  // The table ends with an entry whose name is null, so an unknown name runs off the end and gives
  // nullptr.
  for (const ConfigKey* k = ConfigKeys; k->name; k++)
    if (name == k->name) return k;
  return nullptr;
}

// What a value read from the ini file is stored as.
int32_t Stored(const std::string& name, int32_t value) {
  // The name must exist in the table, since the result is dereferenced at once.
  const ConfigKey* k = Key(name);
  return k->normalise ? k->normalise(value) : value;
}

TEST(Config, ValuesReadAreClampedAndNormalised) {
  const struct {
    const char* key;
    // Flag2 shows the masking: 0x3FFF loses bits 2 to 4 (0x1C) and becomes 0x3FE3.
    int32_t read, stored;
  } cases[] = {
      {"Flags", 0x10000000, 0x400000},  // bit 28 never survives, bit 22 always set
      {"Flags", int32_t(0xFFFFFFFF), int32_t(0xEFFFFFFF)},
      {"Flag2", 0x1C, 0},
      {"Flag2", 0x3FFF, 0x3FE3},
      {"CPUClock", 0, 1},
      {"CPUClock", -7, 1},
      {"CPUClock", 5000, 1000},
      {"CPUClock", 80, 80},
      {"RefreshTiming", 0, 1},
      {"RefreshTiming", 9, 4},
      {"BASICMode", 0x21, 0x20},
      {"BASICMode", 0, 0},
      {"BASICMode", 0x20, 0x20},
      {"BASICMode", -2, 0x20},
      {"Sound", 0, 0},          // no sound
      {"Sound", 1, 11025},
      {"Sound", 3, 44100},
      {"Sound", 4, 44100},
      {"Sound", 5, 48000},
      {"Sound", 6, 55467},
      {"Sound", 7, 8000},       // from 7 on a rate in Hz
      {"Sound", 22050, 22050},
      {"Sound", 200000, 110934},
      {"Sound", -2, 0},         // negative: index 0, never outside the table
      {"Sound", INT32_MIN, 0},
      {"OPNClock", 1, 1000000},
      {"OPNClock", 20000000, 10000000},
      {"ERAMBank", -1000, 0},
      {"ERAMBank", 300, 256},
      {"KeyboardType", 12345, 12345},
      {"DipSw", 1, 1},
      {"SoundBuffer", 10, 50},
      {"SoundBuffer", 5000, 1000},
      {"MouseSensibility", 0, 1},
      {"MouseSensibility", 11, 10},
      {"CPUMode", -1000, 0},
      {"CPUMode", 3, 2},
      {"LPFCutoff", 100, 3000},
      {"LPFCutoff", 30000, 24000},
      {"LPFOrder", 1, 2},
      {"LPFOrder", 17, 16},
      {"ROMEOLatency", -5, 0},
      {"ROMEOLatency", 501, 500},
      {"PositionX", -300, -300},
      {"PositionY", 99999, 99999},
  };
  for (const auto& k : cases) {
    // ASSERT ends the test on a missing key, before Stored could follow a null pointer.
    ASSERT_NE(Key(k.key), nullptr) << k.key;
    EXPECT_EQ(Stored(k.key, k.read), k.stored) << k.key << " = " << k.read;
  }
}

}  // namespace
