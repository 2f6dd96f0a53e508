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
// False when a key that was to be written could not be: the file is then as it was, and *error
// (when given) holds the errno value of the first failure.
bool SaveConfig(const Config* settings, const std::string& iniPath, bool force, int* error = nullptr);

// True when a value (the stored one, or the default when asked for and not -1) went into out.
bool ReadIntKey(const std::string& iniPath, const char* key, int32_t* out, int32_t defaultValue,
                bool useDefaults);
// Writes value in decimal; without force only over a key that is already there. True when the
// key was written.
bool WriteIntKey(const std::string& iniPath, const char* key, int32_t value, bool force);
// With force or FlagDefault1 in *options: makes the folder stored under key the current
// directory. Nothing happens for a missing or empty value, one starting with ';', or one that is
// not an existing folder. True when the current directory was changed.
bool ReadDirectoryKey(const uint32_t* options, const std::string& iniPath, const char* key, bool force);
