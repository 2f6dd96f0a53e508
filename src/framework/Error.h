// The process-wide code that tells why start-up failed, with its message table. A component
// that fails during initialisation sets it; the main window shows GetText when start-up fails,
// followed by the detail (which file was missing, where it was looked for) when one was given.
// ReportShortFile warns on stderr about a file that gave fewer bytes than expected.
#pragma once

#include <cstdint>
#include <string>

class Error final {
 public:
  enum Code : int32_t {
    ErrorUnknown = 0,
    ErrorRomMissing = 1,
    ErrorNoMemory = 2,
    ErrorScreenInit = 3,
    ErrorThreadCreate = 4,
    ErrorFontMissing = 5,
  };

  static void Set(int32_t code);         // clears the detail
  static void Set(int32_t code, const std::string& detail);
  static int32_t Get();
  // The current code's message (UTF-8); an unknown code gives ErrorUnknown's.
  static const char* GetText();
  static std::string GetDetail();       // empty when the failing part gave none
  // "warning: <path> has <got> bytes, expected <expected>" on stderr (start-up only).
  static void ReportShortFile(const std::string& path, int64_t got, uint32_t expected);
};
