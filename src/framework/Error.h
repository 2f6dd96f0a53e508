// The process-wide code that tells why start-up failed, with its message table. A component
// that fails during initialisation sets it; the main window shows GetText when start-up fails.
#pragma once

#include <cstdint>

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

  static void Set(int32_t code);
  static int32_t Get();
  // The current code's message (UTF-8); an unknown code gives ErrorUnknown's.
  static const char* GetText();
};
