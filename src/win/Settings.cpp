#include "win/Settings.h"

#include <string>

#include "platform/Profile.h"
#include "win/Config.h"

namespace {

const char kSection[] = "Tarvolin";

}  // namespace

bool ReadIntKey(const std::string& iniPath, const char* key, int32_t* out, int32_t defaultValue,
                bool useDefaults) {
  int32_t v = platform::GetProfileInt(kSection, key, -1, iniPath);
  if (v == -1) {
    if (!useDefaults || defaultValue == -1) return false;
    v = defaultValue;
  }
  *out = v;
  return true;
}

bool WriteIntKey(const std::string& iniPath, const char* key, int32_t value, bool force) {
  if (!force && platform::GetProfileInt(kSection, key, -1, iniPath) == -1) return false;
  return platform::WriteProfileString(kSection, key, std::to_string(value), iniPath);
}

void LoadConfig(Config* settings, const std::string& iniPath, bool useDefaults) {
  for (const ConfigKey* k = ConfigKeys; k->name; k++) {
    int32_t& field = settings->*(k->field);
    bool read = ReadIntKey(iniPath, k->name, &field, k->defaultValue, useDefaults);
    // The fixed bits of the two option words change whether or not the key was read.
    bool fixed = k->normalise == FixFlags || k->normalise == FixFlag2;
    if (k->normalise && (read || fixed)) field = k->normalise(field);
  }
  settings->Speed = 1000;
}

void SaveConfig(const Config* settings, const std::string& iniPath, bool force) {
  WriteIntKey(iniPath, "CPUClock", settings->CPUClock, force);
  WriteIntKey(iniPath, "DipSw", settings->DipSw, force);
}
