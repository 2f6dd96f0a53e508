// The host keyboard as the emulated keyboard expects it: Qt key events become virtual-key codes
// (the numbering of src/machine/KeyCodes.h) with the extended-key flag, and a 256-byte key state
// in the form of the platform's snapshot (bit 7 down, bit 0 toggled for Caps, Num and Kana lock).
//
// A character key is found by its place: the X key code of the event and the active layout's
// symbols for it (platform/KeyLayout.h), so one physical key gives one code whatever the
// modifiers (on a US layout '=' and '+' are both OEM_PLUS). Other keys, and every key of an
// event without the native codes (another platform, a synthesized event), are found by what Qt
// reports: the key and, for the numeric pad, its keypad modifier; symbols then map to the key
// that carries them on a JIS keyboard, the layout of the machine (':' is OEM_1, '@' OEM_3,
// '^' OEM_7, shifted '!' is '1' and so on).
// Auto-repeat gives further presses (flag bit 30 set, as a held key repeats) and never a
// release; the releases Qt reports in between are dropped. A release clears the code its key
// pressed, also when Shift changed in between. ClearDown forgets every held key
// (the window lost the focus, so releases would never come); lock toggles stay.
//
// The machine reads the keys once per frame, at the snapshot (GetState, at every vertical
// retrace), and a key pressed and released between two snapshots would never be seen. So every
// change waits, in the order the keys came, until the key's previous state has been seen for a
// whole interval between two snapshots: a quick press stays down for one frame, and its release
// stays up for one frame before the next press of that key; a release also waits until the
// presses before it have been seen, so a key is seen with the keys held when it was pressed. Changes for the machine (ToMachine)
// reach the sink in the same order, when they take effect. Changes that nothing else holds up
// take effect at once. The waiting changes are kept however many are typed while snapshots come;
// only when none came for kStoppedAfterMs (the machine is stopped or does not look at the keys)
// do the oldest take effect unseen beyond kMaxPending, so the queue cannot grow without end.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include <Qt>

#include "platform/KeyLayout.h"

class QKeyEvent;

namespace winui {

struct HostKey {
  uint32_t vk = 0;     // 0: no key of the machine's numbering; nothing to pass on
  uint32_t flags = 0;  // key message flags: bit 24 extended, bit 30 was down, bit 31 release
  bool system = false; // a system key: Alt held, Alt itself or F10
};

class KeyInput final {
 public:
  static constexpr uint32_t kExtendedFlag = 1u << 24;
  static constexpr uint32_t kWasDownFlag = 1u << 30;
  static constexpr uint32_t kReleaseFlag = 1u << 31;

  KeyInput();

  // The code and extended flag of a Qt key; vk 0 for a key without one.
  static HostKey Translate(int key, Qt::KeyboardModifiers modifiers);

  using Sink = std::function<void(uint32_t vk, uint32_t flags, bool down)>;
  void SetSink(Sink s) { sink = std::move(s); }
  // The active layout's symbols for an X key code in an XKB group; false for none. The default
  // asks the X server when the program runs under X and gives none elsewhere.
  using Layout = std::function<bool(uint32_t keycode, uint32_t group, platform::KeyLevels&)>;
  void SetLayout(Layout l) { layout = std::move(l); }
  // Host time in milliseconds (wrapping), for telling a stopped machine; the default is the
  // monotonic clock.
  using Clock = std::function<uint32_t()>;
  void SetClock(Clock c) { clock = std::move(c); }

  HostKey Press(const QKeyEvent& event);
  HostKey Release(const QKeyEvent& event);  // vk 0 for an auto-repeat release
  // The key of the last Press or Release also goes to the sink, when it takes effect.
  void ToMachine();
  void ClearDown();
  // The snapshot: due changes take effect first.
  void GetState(uint8_t out[256]);
  const uint8_t* State() const { return state; }

 private:
  struct Change {
    uint32_t vk = 0;
    uint32_t flags = 0;
    bool down = false;
    bool toMachine = false;
  };
  static constexpr size_t kMaxPending = 512;
  static constexpr uint32_t kStoppedAfterMs = 1000;

  HostKey Lookup(const QKeyEvent& event) const;
  bool SnapshotsStopped() const;
  void Submit(const HostKey& k, bool down);
  bool IsDue(const Change& c) const;
  void ApplyDue(bool atSnapshot);
  void Apply(Change change, bool atSnapshot);
  void Mark(uint32_t vk, bool down);

  uint8_t state[256] = {};
  // The code each physical key (by the platform's scan code) pressed, so that its release clears
  // the same code even when Shift changed the symbol in between.
  uint8_t pressedBy[256] = {};
  bool held[256] = {};          // down as the host last reported it, ahead of the state
  uint64_t dueAt[256] = {};     // snapshot count from which the key may change again
  uint64_t snapshots = 0;
  uint64_t releasesFrom = 0;    // snapshot count from which releases may take effect
  uint32_t lastSnapshotMs = 0;  // host time of the last snapshot, once there was one
  std::deque<Change> pending;   // changes waiting, oldest first
  Change lastApplied;           // the last Submit's change when it took effect at once
  Sink sink;
  Layout layout;
  Clock clock;
};

}  // namespace winui
