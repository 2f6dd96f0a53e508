// Host key codes as the platform layer delivers them: the Windows virtual-key numbering, one byte
// per key. Key events carry the "extended key" flag in bit 24 of their flags word (the separate
// cursor and editing keys, the numeric-pad Enter).
#pragma once

#include <cstdint>

namespace PC8801::VK {

enum : uint8_t {
  BACK = 0x08,
  TAB = 0x09,
  CLEAR = 0x0C,
  RETURN = 0x0D,
  SHIFT = 0x10,
  CONTROL = 0x11,
  MENU = 0x12,
  PAUSE = 0x13,
  CAPITAL = 0x14,
  ESCAPE = 0x1B,
  CONVERT = 0x1C,
  NONCONVERT = 0x1D,
  ACCEPT = 0x1E,
  SPACE = 0x20,
  PRIOR = 0x21,
  NEXT = 0x22,
  END = 0x23,
  HOME = 0x24,
  LEFT = 0x25,
  UP = 0x26,
  RIGHT = 0x27,
  DOWN = 0x28,
  INSERT = 0x2D,
  DELETE = 0x2E,
  HELP = 0x2F,
  NUMPAD0 = 0x60,
  NUMPAD1 = 0x61,
  NUMPAD2 = 0x62,
  NUMPAD3 = 0x63,
  NUMPAD4 = 0x64,
  NUMPAD5 = 0x65,
  NUMPAD6 = 0x66,
  NUMPAD7 = 0x67,
  NUMPAD8 = 0x68,
  NUMPAD9 = 0x69,
  MULTIPLY = 0x6A,
  ADD = 0x6B,
  SEPARATOR = 0x6C,
  SUBTRACT = 0x6D,
  DECIMAL = 0x6E,
  DIVIDE = 0x6F,
  F1 = 0x70,
  F2 = 0x71,
  F3 = 0x72,
  F4 = 0x73,
  F5 = 0x74,
  F6 = 0x75,
  F7 = 0x76,
  F8 = 0x77,
  F9 = 0x78,
  F10 = 0x79,
  F11 = 0x7A,
  F12 = 0x7B,
  SCROLL = 0x91,
  LSHIFT = 0xA0,
  RSHIFT = 0xA1,
  OEM_1 = 0xBA,       // :*
  OEM_PLUS = 0xBB,    // ;+
  OEM_COMMA = 0xBC,
  OEM_MINUS = 0xBD,
  OEM_PERIOD = 0xBE,
  OEM_2 = 0xBF,       // /?
  OEM_3 = 0xC0,       // @`
  OEM_4 = 0xDB,       // [{
  OEM_5 = 0xDC,       // yen |
  OEM_6 = 0xDD,       // ]}
  OEM_7 = 0xDE,       // ^~
  OEM_102 = 0xE2,     // _ (backslash)
  OEM_AUTO = 0xF3,    // full/half width, one of its two codes
  OEM_ENLW = 0xF4,    // full/half width, the other
};

// Bit 24 of a key event's flags word.
constexpr uint32_t kExtendedKeyFlag = 1u << 24;

}  // namespace PC8801::VK
