// The record of every user setting: 30 signed 32-bit fields in a fixed order (120 bytes; the
// record is copied and compared as a whole). The ini reader fills it through ConfigKeys, which
// holds each key's field, default and clamp; InitConfig gives the record a missing ini file
// yields. Volumes are in 0.5 dB steps (gain 10^(v/40)); below -39 is silent.
#pragma once

#include <cstdint>

struct Config {
  enum Flag : uint32_t {
    FlagCPUModeExtra = 0x1,
    FlagDefault1 = 0x2,
    FlagNoWait = 0x4,             // unpaced, adaptive clock
    FlagOPN1IsOPNA = 0x10,
    FlagConfirm = 0x40,           // ask before reset and exit
    FlagPCG = 0x80,
    FlagMonitor15kHz = 0x100,
    FlagNoWaitFixed = 0x200,      // unpaced at the configured clock
    FlagSysKeysToMachine = 0x400,
    FlagCursorTenKey = 0x1000,
    FlagNoSing = 0x4000,
    FlagDigitalFullLevel = 0x8000,
    FlagDisplayOption17 = 0x20000,
    FlagOPN2Enable = 0x40000,
    FlagOPN2IsOPNA = 0x80000,
    FlagDrawLowPriority = 0x100000,
    FlagPassF12 = 0x200000,
    FlagFullLine = 0x400000,      // always set after loading
    FlagReserved23 = 0x800000,
    FlagToggle24 = 0x1000000,
    FlagMemoryWait = 0x2000000,
    FlagPaletteBlend = 0x10000000,  // always cleared after loading
    FlagDriverOption29 = 0x20000000,
    FlagSoundInterval30 = 0x40000000,
  };
  enum Flag2Bit : uint32_t {
    Flag2OPN1Gated = 0x1,
    Flag2WaveOut = 0x2,
    Flag2PlaneMask = 0x1C,        // always cleared after loading
    Flag2Default5 = 0x20,
    Flag2FMMixMode = 0x40,
    Flag2PlacesBar = 0x200,
    Flag2FDCOption11 = 0x800,
    Flag2DSNotify = 0x1000,
    Flag2RestorePosition = 0x2000,
  };

  int32_t Flags;
  int32_t Flag2;
  int32_t CPUClock;         // 0.1 MHz units
  int32_t Speed;            // per mille
  int32_t RefreshTiming;    // draw every n-th on-time frame
  int32_t ClockClass;       // set by the main window from CPUClock and FlagNoWait
  int32_t OPNClock;         // Hz
  int32_t Sound;            // output rate in Hz, 0 = no sound
  int32_t ERAMBank;         // 32 KB extended RAM banks
  int32_t KeyboardType;
  int32_t VolumeFM;
  int32_t VolumeSSG;
  int32_t VolumeADPCM;
  int32_t VolumeRhythm;
  int32_t VolumeRhythmVoice[6];  // in the chip's voice order
  int32_t DipSw;
  int32_t SoundBuffer;      // ms
  int32_t MouseSensibility;
  int32_t CPUMode;
  int32_t LPFCutoff;        // Hz
  int32_t LPFOrder;
  int32_t ROMEOLatency;     // ms
  int32_t PositionX;
  int32_t PositionY;
  int32_t BASICMode;        // 0 or 0x20
};
static_assert(sizeof(Config) == 120);

// Output rates selected by "Sound" values 0-6.
extern const uint16_t SoundRateTable[7];

// One ini key: its field, the default for a missing key, and how a read or defaulted value is
// normalised (null = stored as it is).
struct ConfigKey {
  const char* name;
  int32_t Config::*field;
  int32_t defaultValue;
  int32_t (*normalise)(int32_t value);
};

// The ini keys in reading order ("Flags" first, "PositionX" last), ended by a null name.
extern const ConfigKey ConfigKeys[];

// Fixed changes after reading "Flags" and "Flag2", whether or not the keys were read.
int32_t FixFlags(int32_t flags);
int32_t FixFlag2(int32_t flag2);
// "Sound": below 7 an index of SoundRateTable (negative values as index 0), else a rate
// clamped to 8000-110934.
int32_t NormaliseSound(int32_t value);

// The record as a missing ini file leaves it: every default normalised, Speed 1000, volumes 0,
// ClockClass 0 until the main window sets it.
void InitConfig(Config* config);
