// The keyboard matrix: the host keyboard as sixteen rows of eight keys, a bit reading 0 while its
// key is down.
//
//   in  00h-0Fh   row (port & 0Fh), fixed from its first read in a frame until the next retrace
//   out 108h      SystemReset: takes the N mode (BASICMode bit 1)
//   out 10Bh      VRTCNotify: at retrace start fetches the host's key-state snapshot (waiting at
//                 most 10 ms for the main window), ages the full/half-width key and clears the
//                 row cache
//
// Two host sources feed it: key-down and key-up events from the main window (UI thread), and the
// 256-byte key-state snapshot (bit 7 down, bit 0 toggled) for the lock keys and the rules that
// read it. KeyMatrixTable says which host keys press which bit, and when. Anonymous (id 0): bound
// on the bus by the host, never listed in the registry; no saved state.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/Device.h"

class IWindowLink;
struct Config;

namespace PC8801 {

// One host key of a matrix bit and the rule under which it counts as pressed (KeyRule).
struct KeyEntry {
  uint8_t vk;    // virtual-key code; 0 ends the bit's list
  uint8_t rule;
};

// When an entry counts as pressed. down[] are the key events, state[] the snapshot.
enum KeyRule : uint8_t {
  KeyAny = 0,          // down[vk] or down[100h + vk]: either form of the key
  KeyToggled = 1,      // state[vk] bit 0: the lock keys
  KeyPlain = 2,        // down[vk]: the key without the extended flag (numeric pad)
  KeyExtended = 3,     // down[100h + vk]: the separate cursor and editing keys, pad Enter
  KeyTenKeyHeld = 4,   // cursor keys as ten-key, and state[vk] bit 7
  KeyHeld = 5,         // state[vk] bit 7
  KeyNoTenKeyHeld = 6, // not cursor keys as ten-key, and state[vk] bit 7
  KeyNoTenKeyExt = 7,  // not cursor keys as ten-key, and down[100h + vk]
  KeyNModeCursor = 8,  // N mode, and state[DOWN] or state[LEFT] bit 7; vk ignored
  KeyNModeHeld = 9,    // N mode, and state[vk] bit 7
};

using KeyBitEntries = KeyEntry[8];
extern const KeyBitEntries KeyMatrixTable[16][8];

class CKey final : public Device {
 public:
  CKey();

  // window: the main window's link for key-state snapshots, or null (the last snapshot stays).
  bool Init(IWindowLink* window);
  void Configure(const Config& config);
  // Activating clears every key-down flag and the row cache, so no key stays stuck from the time
  // the window was inactive.
  void Activate(bool active);
  void SetUIBusy(bool busy);
  // flags: the key message's flags word; bit 24 is the extended-key flag.
  void KeyDown(uint32_t vk, uint32_t flags);
  void KeyUp(uint32_t vk, uint32_t flags);

  // Indexes of the port functions, for binding tables.
  enum OutIndex : uint8_t { OutReset, OutOnVerticalRetrace };
  enum InIndex : uint8_t { InReadRow };

  const PortTables* GetPortTables() const override;

  // Port functions, in the order of the port tables.
  static uint32_t ReadRow(IDevice* dev, uint32_t port);
  static void Reset(IDevice* dev, uint32_t port, uint32_t data);
  static void OnVerticalRetrace(IDevice* dev, uint32_t port, uint32_t data);

 private:
  bool IsPressed(const KeyEntry& entry) const;
  bool Down(uint32_t index) const { return keyDown[index].load(std::memory_order_relaxed) != 0; }

  static constexpr uint32_t kExtended = 0x100;  // keyDown index of a key with the extended flag

  // The UI thread writes what is atomic here; the emulation thread reads it without a lock.
  const KeyBitEntries (*keyTable)[8];
  std::atomic<bool> active{false};
  std::atomic<bool> uiBusy{false};        // stored for the host; nothing here reads it
  std::atomic<bool> cursorTenKey{false};  // FlagCursorTenKey
  std::atomic<int32_t> basicMode{0};      // Config BASICMode
  bool nMode = false;                     // BASICMode bit 1, taken at reset
  IWindowLink* window = nullptr;
  std::atomic<int32_t> rowCache[16];      // -1: not read since the last retrace start
  uint8_t keyState[256] = {};             // snapshot in use; only the emulation thread touches it
  uint8_t requested[256] = {};            // handed to the main window; copied over on an answer
  std::atomic<uint8_t> keyDown[512];      // by vk, or 100h + vk with the extended flag
};

}  // namespace PC8801
