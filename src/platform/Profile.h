// Settings files in the ini format: sections "[name]" holding "key=value" lines.
//
// Section and key names compare without regard to ASCII case; surrounding blanks are ignored and
// the first match wins. A line starting with ';' is a comment. Reading never fails: a missing or
// unreadable file, section or key reads as absent. Writing changes or adds the one line of the key
// (and the section header when the section is missing) and keeps every other byte of the file,
// including its line endings; the new file is written as platform/FileReplace.h says (temporary
// file, flush, rename, folder flushed), so a crash while saving leaves either the old file or the
// new one, and a file the user may not write is left alone.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The key's value with blanks and one pair of enclosing quotes removed; false when absent.
bool GetProfileString(const std::string& section, const std::string& key, std::string* value,
                      const std::string& path);

// The key's value as a decimal integer: an optional sign, then digits up to the first other
// character (none: 0; too many: wraps at 32 bits). An absent key or an empty value gives
// defaultValue.
int32_t GetProfileInt(const std::string& section, const std::string& key, int32_t defaultValue,
                      const std::string& path);

// Sets the key to value, creating the file, the section or the key as needed. False when the file
// could not be read or written; the old file is then unchanged and *error (when given) holds the
// errno value of the cause.
bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& path, int* error = nullptr);

}  // namespace platform
