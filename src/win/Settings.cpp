/*
 * Moves settings between Config and an ini file, one integer key at a time. LoadConfig walks the
 * ConfigKeys table up to the entry without a name, reads each key through ReadIntKey and then
 * applies that entry's normalise function. The writers look a key up first unless forced, so an
 * ordinary save adds no new keys.
 */
#include "win/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "framework/Config.h"
#include "platform/Profile.h"

namespace {

const char kSection[] = "Tarvolin";

}  // namespace

bool ReadIntKey(const std::string& iniPath, const char* key, int32_t* out, int32_t defaultValue,
                bool useDefaults) {
  int32_t v = platform::GetProfileInt(kSection, key, -1, iniPath);
  if (v == -1) {
    // A default of -1 means that the key has none, so the caller's value is left alone.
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
    // The field itself is the output, so a key that is neither stored nor defaulted keeps the
    // value the field had before.
    bool read = ReadIntKey(iniPath, k->name, &field, k->defaultValue, useDefaults);
    // The fixed bits of the two option words change whether or not the key was read.
    bool fixed = k->normalise == FixFlags || k->normalise == FixFlag2;
    if (k->normalise && (read || fixed)) field = k->normalise(field);
  }
  // Set last, so it replaces whatever the table loop put there.
  settings->Speed = 1000;
}

bool SaveConfig(const Config* settings, const std::string& iniPath, bool force, int* error) {
  const std::pair<const char*, int32_t> keys[] = {{"CPUClock", settings->CPUClock}, {"DipSw", settings->DipSw}};
  bool saved = true;
  for (const auto& [key, value] : keys) {
    if (!force && platform::GetProfileInt(kSection, key, -1, iniPath) == -1) continue;
    int cause = 0;
    if (platform::WriteProfileString(kSection, key, std::to_string(value), iniPath, &cause)) continue;
    // Later keys are still tried after a failure, but only the first cause is reported: if both
    // writes fail, *error keeps the one from CPUClock.
    if (saved && error) *error = cause;
    saved = false;
  }
  return saved;
}

bool ReadDirectoryKey(const uint32_t* options, const std::string& iniPath, const char* key, bool force) {
  // Without force, null options count as the flag being off.
  if (!force && !(options && (*options & Config::FlagDefault1))) return false;
  std::string folder;
  if (!platform::GetProfileString(kSection, key, &folder, iniPath) || folder.empty() || folder[0] == ';')
    return false;
  // Only a folder that is there becomes the current one; anything else changes nothing.
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::chdir(folder.c_str()) == 0;
}
