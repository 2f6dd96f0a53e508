#include "platform/KeyLayout.h"

#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/KeyCodes.h"

namespace platform {

namespace {

namespace VK = PC8801::VK;

// X key codes of keys that share their symbols with another key.
constexpr uint32_t kKeycodeIso = 94;  // beside the left Shift on ISO keyboards (LSGT)
constexpr uint32_t kKeycodeRo = 97;   // left of the right Shift on JIS keyboards (AB11)

constexpr uint32_t kKeysymYen = 0xA5;

// The code of a key by its unshifted symbol.
struct SymbolKey {
  uint32_t keysym;  // Latin-1 keysyms are their character codes
  uint8_t vk;
};
constexpr SymbolKey kSymbolKeys[] = {
    {',', VK::OEM_COMMA}, {'.', VK::OEM_PERIOD}, {'-', VK::OEM_MINUS},  {'=', VK::OEM_PLUS},
    {'+', VK::OEM_PLUS},  {';', VK::OEM_1},      {':', VK::OEM_1},      {'/', VK::OEM_2},
    {'`', VK::OEM_3},     {'@', VK::OEM_3},      {'[', VK::OEM_4},      {'\\', VK::OEM_5},
    {kKeysymYen, VK::OEM_5}, {']', VK::OEM_6},   {'\'', VK::OEM_7},     {'^', VK::OEM_7},
    {'<', VK::OEM_102},
};

}  // namespace

uint8_t LayoutVirtualKey(uint32_t keycode, uint32_t unshifted, uint32_t shifted) {
  const uint32_t u = unshifted;
  if (u >= 'a' && u <= 'z') return uint8_t(u - 'a' + 'A');
  if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return uint8_t(u);
  if (keycode == kKeycodeIso) return VK::OEM_102;
  if (u == '\\' && keycode == kKeycodeRo) return VK::OEM_102;
  // The key that carries '+' is OEM_PLUS in every layout: '=' '+' on a US keyboard, ';' '+' on
  // a JIS one (whose ';' is not the US ';' ':' key, OEM_1).
  if (shifted == '+' && u < 0x100 && u > ' ') return VK::OEM_PLUS;
  for (const SymbolKey& k : kSymbolKeys)
    if (k.keysym == u) return k.vk;
  return 0;
}

bool LookupKeyLevels(xcb_connection_t* connection, uint32_t keycode, uint32_t group,
                     KeyLevels& levels) {
  if (!connection || keycode < 8 || keycode > 255) return false;
  xcb_get_keyboard_mapping_cookie_t cookie =
      xcb_get_keyboard_mapping(connection, xcb_keycode_t(keycode), 1);
  xcb_get_keyboard_mapping_reply_t* reply =
      xcb_get_keyboard_mapping_reply(connection, cookie, nullptr);
  if (!reply) return false;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int count = xcb_get_keyboard_mapping_keysyms_length(reply);
  // The core mapping lists group 1's two levels, then group 2's; a group without symbols
  // falls back to group 1, and a missing second level repeats the first.
  auto at = [&](int i) -> uint32_t { return i < count ? syms[i] : 0; };
  int first = group == 1 && at(2) != 0 ? 2 : 0;
  levels.unshifted = at(first);
  levels.shifted = at(first + 1) != 0 ? at(first + 1) : levels.unshifted;
  std::free(reply);
  return levels.unshifted != 0;
}

}  // namespace platform
