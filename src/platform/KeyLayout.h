// Virtual-key codes of the character keys by their place on the keyboard, as the platform's
// keyboard layout gives them.
//
// The machine's key table is written for the virtual key the platform reports for a physical key
// under the active layout, whatever the modifiers: on a US layout the apostrophe key is OEM_7
// with and without Shift, on a JIS layout the ';' key is OEM_PLUS. So the code of a character key
// comes from the layout's first two symbols for the key (unshifted and shifted, X keysyms), and
// from the X key code where two keys carry the same symbols, never from the character a key
// event types. Keys that carry no character (cursor, function, modifier and numeric-pad keys)
// have no code here; they keep the code of what they report.
#pragma once

#include <cstdint>

struct xcb_connection_t;

namespace platform {

// The virtual-key code of a character key (none of them carries the extended flag), or 0 for a
// key that types no character of the machine's key table.
//   keycode: the X key code (evdev numbering, as the X server gives it)
//   unshifted, shifted: the key's keysyms at levels 1 and 2 of the active group
uint8_t LayoutVirtualKey(uint32_t keycode, uint32_t unshifted, uint32_t shifted);

struct KeyLevels {
  uint32_t unshifted = 0;
  uint32_t shifted = 0;
};

// The active layout's symbols for a key, from the X server's keyboard mapping (asked for each
// lookup, so a layout switched while the program runs takes effect at once). group: the XKB
// group of the key event (bits 13-14 of its state). False when the server gives no mapping for
// the key.
bool LookupKeyLevels(xcb_connection_t* connection, uint32_t keycode, uint32_t group,
                     KeyLevels& levels);

}  // namespace platform
