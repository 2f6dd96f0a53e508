// The settings file: the section "Tarvolin" of "<program>.ini", one integer key per field of
// Config named like the field.
//
// LoadConfig reads every key at start-up, with each field's default for a missing key and its
// clamp; SaveConfig writes back only "CPUClock" and "DipSw", the two fields the user can change.
// A stored -1 cannot be told from a missing key. A missing or unreadable file is no error: every
// key counts as missing.
#pragma once

#include <cstdint>
#include <string>

struct Config;

void LoadConfig(Config* settings, const std::string& iniPath, bool useDefaults);
void SaveConfig(const Config* settings, const std::string& iniPath, bool force);

// True when a value (the stored one, or the default when asked for and not -1) went into out.
bool ReadIntKey(const std::string& iniPath, const char* key, int32_t* out, int32_t defaultValue,
                bool useDefaults);
// Writes value in decimal; without force only over a key that is already there. True when the
// key was written.
bool WriteIntKey(const std::string& iniPath, const char* key, int32_t value, bool force);
