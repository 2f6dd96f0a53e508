/*
 * Turns raw setting values into usable ones and supplies the defaults. Each row of ConfigKeys ties
 * a key name to a Config member, a default and an optional normaliser, so reading and defaulting
 * can share one table. InitConfig sends the defaults through the normalisers too, so they obey the
 * same rules as values that were read.
 */
#include "framework/Config.h"

#include <algorithm>

const uint16_t SoundRateTable[7] = {0, 11025, 22050, 44100, 44100, 48000, 55467};

namespace {

template <int32_t Lo, int32_t Hi>
int32_t Clamp(int32_t v) {
  return std::clamp(v, Lo, Hi);
}

int32_t NormaliseBASICMode(int32_t v) { return v == 0 ? 0 : 0x20; }

}  // namespace

int32_t FixFlags(int32_t flags) {
  return int32_t((uint32_t(flags) & ~uint32_t(Config::FlagPaletteBlend)) | Config::FlagFullLine);
}

int32_t FixFlag2(int32_t flag2) { return int32_t(uint32_t(flag2) & ~uint32_t(Config::Flag2PlaneMask)); }

int32_t NormaliseSound(int32_t v) {
  // Value 3 gives 44100 from the table, 7 already counts as a rate and rises to 8000, and the
  // default 55467 passes unchanged.
  if (v < 7) return v < 0 ? SoundRateTable[0] : SoundRateTable[v];
  return std::clamp(v, 8000, 110934);
}

const ConfigKey ConfigKeys[] = {
    {"Flags", &Config::Flags, 0x2020003, FixFlags},
    {"Flag2", &Config::Flag2, 0x20, FixFlag2},
    {"CPUClock", &Config::CPUClock, 40, Clamp<1, 1000>},
    {"RefreshTiming", &Config::RefreshTiming, 1, Clamp<1, 4>},
    {"BASICMode", &Config::BASICMode, 0x20, NormaliseBASICMode},
    {"Sound", &Config::Sound, 55467, NormaliseSound},
    {"OPNClock", &Config::OPNClock, 3993600, Clamp<1000000, 10000000>},
    {"ERAMBank", &Config::ERAMBank, 4, Clamp<0, 256>},
    {"KeyboardType", &Config::KeyboardType, 0, nullptr},
    {"DipSw", &Config::DipSw, 0x725, nullptr},
    {"SoundBuffer", &Config::SoundBuffer, 200, Clamp<50, 1000>},
    {"MouseSensibility", &Config::MouseSensibility, 4, Clamp<1, 10>},
    {"CPUMode", &Config::CPUMode, 2, Clamp<0, 2>},
    {"LPFCutoff", &Config::LPFCutoff, 8000, Clamp<3000, 24000>},
    {"LPFOrder", &Config::LPFOrder, 4, Clamp<2, 16>},
    {"ROMEOLatency", &Config::ROMEOLatency, 100, Clamp<0, 500>},
    {"PositionY", &Config::PositionY, 64, nullptr},
    {"PositionX", &Config::PositionX, 64, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void InitConfig(Config* config) {
  *config = Config{};
  // The null name ends the walk. Flags, for example, starts as 0x2020003 and is stored as
  // 0x2420003 once FixFlags has set FlagFullLine.
  for (const ConfigKey* k = ConfigKeys; k->name; k++)
    config->*k->field = k->normalise ? k->normalise(k->defaultValue) : k->defaultValue;
  // Speed has no key, so the loop leaves it at zero.
  config->Speed = 1000;
}
