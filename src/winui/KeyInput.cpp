#include "winui/KeyInput.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <cstring>

#include "platform/KeyCodes.h"
#include "platform/MonotonicTime.h"

namespace winui {

namespace {

namespace VK = PC8801::VK;

// Virtual-key codes that KeyCodes.h does not name: only the host side knows them.
constexpr uint8_t kVkKana = 0x15;
constexpr uint8_t kVkPrint = 0x2C;
constexpr uint8_t kVkApps = 0x5D;
constexpr uint8_t kVkNumLock = 0x90;
constexpr uint8_t kVkLControl = 0xA2;
constexpr uint8_t kVkLMenu = 0xA4;

struct KeyCode {
  int key;       // Qt::Key
  uint8_t vk;
  bool extended; // the key with the extended flag (separate cursor and editing keys)
};

// Keys off the numeric pad.
constexpr KeyCode kKeys[] = {
    {Qt::Key_Escape, VK::ESCAPE, false},
    {Qt::Key_Tab, VK::TAB, false},
    {Qt::Key_Backtab, VK::TAB, false},           // Shift+Tab
    {Qt::Key_Backspace, VK::BACK, false},
    {Qt::Key_Return, VK::RETURN, false},
    {Qt::Key_Enter, VK::RETURN, true},           // the pad's Enter, also without the modifier
    {Qt::Key_Insert, VK::INSERT, true},
    {Qt::Key_Delete, VK::DELETE, true},
    {Qt::Key_Pause, VK::PAUSE, false},
    {Qt::Key_Print, kVkPrint, true},
    {Qt::Key_Clear, VK::CLEAR, false},
    {Qt::Key_Home, VK::HOME, true},
    {Qt::Key_End, VK::END, true},
    {Qt::Key_Left, VK::LEFT, true},
    {Qt::Key_Up, VK::UP, true},
    {Qt::Key_Right, VK::RIGHT, true},
    {Qt::Key_Down, VK::DOWN, true},
    {Qt::Key_PageUp, VK::PRIOR, true},
    {Qt::Key_PageDown, VK::NEXT, true},
    {Qt::Key_Shift, VK::SHIFT, false},
    {Qt::Key_Control, VK::CONTROL, false},
    {Qt::Key_Alt, VK::MENU, false},
    {Qt::Key_AltGr, VK::MENU, true},             // the right Alt
    {Qt::Key_CapsLock, VK::CAPITAL, false},
    {Qt::Key_NumLock, kVkNumLock, true},
    {Qt::Key_ScrollLock, VK::SCROLL, false},
    {Qt::Key_Menu, kVkApps, true},
    {Qt::Key_Help, VK::HELP, false},
    {Qt::Key_Space, VK::SPACE, false},
    {Qt::Key_Henkan, VK::CONVERT, false},
    {Qt::Key_Muhenkan, VK::NONCONVERT, false},
    {Qt::Key_Zenkaku_Hankaku, VK::OEM_ENLW, false},
    {Qt::Key_Zenkaku, VK::OEM_ENLW, false},
    {Qt::Key_Hankaku, VK::OEM_ENLW, false},
    {Qt::Key_Kana_Lock, kVkKana, false},
    {Qt::Key_Hiragana_Katakana, kVkKana, false},
    {Qt::Key_Katakana, kVkKana, false},
    // Symbols, by the key that carries them on a JIS keyboard (unshifted, then shifted).
    {Qt::Key_Minus, VK::OEM_MINUS, false},       // -  =
    {Qt::Key_Equal, VK::OEM_MINUS, false},
    {Qt::Key_AsciiCircum, VK::OEM_7, false},     // ^  ~
    {Qt::Key_AsciiTilde, VK::OEM_7, false},
    {Qt::Key_yen, VK::OEM_5, false},             // yen |
    {Qt::Key_Bar, VK::OEM_5, false},
    {Qt::Key_At, VK::OEM_3, false},              // @  `
    {Qt::Key_QuoteLeft, VK::OEM_3, false},
    {Qt::Key_BracketLeft, VK::OEM_4, false},     // [  {
    {Qt::Key_BraceLeft, VK::OEM_4, false},
    {Qt::Key_Semicolon, VK::OEM_PLUS, false},    // ;  +
    {Qt::Key_Plus, VK::OEM_PLUS, false},
    {Qt::Key_Colon, VK::OEM_1, false},           // :  *
    {Qt::Key_Asterisk, VK::OEM_1, false},
    {Qt::Key_BracketRight, VK::OEM_6, false},    // ]  }
    {Qt::Key_BraceRight, VK::OEM_6, false},
    {Qt::Key_Comma, VK::OEM_COMMA, false},       // ,  <
    {Qt::Key_Less, VK::OEM_COMMA, false},
    {Qt::Key_Period, VK::OEM_PERIOD, false},     // .  >
    {Qt::Key_Greater, VK::OEM_PERIOD, false},
    {Qt::Key_Slash, VK::OEM_2, false},           // /  ?
    {Qt::Key_Question, VK::OEM_2, false},
    {Qt::Key_Backslash, VK::OEM_102, false},     // \  _
    {Qt::Key_Underscore, VK::OEM_102, false},
    {Qt::Key_Exclam, '1', false},                // the shifted digits
    {Qt::Key_QuoteDbl, '2', false},
    {Qt::Key_NumberSign, '3', false},
    {Qt::Key_Dollar, '4', false},
    {Qt::Key_Percent, '5', false},
    {Qt::Key_Ampersand, '6', false},
    {Qt::Key_Apostrophe, '7', false},
    {Qt::Key_ParenLeft, '8', false},
    {Qt::Key_ParenRight, '9', false},
};

// Keys of the numeric pad (Qt's keypad modifier): with Num Lock its digits, without it the
// navigation keys, which the pad gives without the extended flag.
constexpr KeyCode kPadKeys[] = {
    {Qt::Key_Asterisk, VK::MULTIPLY, false},
    {Qt::Key_Plus, VK::ADD, false},
    {Qt::Key_Comma, VK::SEPARATOR, false},
    {Qt::Key_Minus, VK::SUBTRACT, false},
    {Qt::Key_Period, VK::DECIMAL, false},
    {Qt::Key_Slash, VK::DIVIDE, true},
    {Qt::Key_Enter, VK::RETURN, true},
    {Qt::Key_Insert, VK::INSERT, false},
    {Qt::Key_Delete, VK::DELETE, false},
    {Qt::Key_Clear, VK::CLEAR, false},
    {Qt::Key_Home, VK::HOME, false},
    {Qt::Key_End, VK::END, false},
    {Qt::Key_Left, VK::LEFT, false},
    {Qt::Key_Up, VK::UP, false},
    {Qt::Key_Right, VK::RIGHT, false},
    {Qt::Key_Down, VK::DOWN, false},
    {Qt::Key_PageUp, VK::PRIOR, false},
    {Qt::Key_PageDown, VK::NEXT, false},
};

const KeyCode* Find(const KeyCode* table, size_t n, int key) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].key == key) return &table[i];
  return nullptr;
}

bool IsToggle(uint32_t vk) {
  return vk == VK::CAPITAL || vk == kVkNumLock || vk == kVkKana || vk == VK::SCROLL;
}

bool IsSystem(uint32_t vk, Qt::KeyboardModifiers modifiers) {
  return vk != 0 && ((modifiers & Qt::AltModifier) || vk == VK::MENU || vk == VK::F10);
}

// The X server's connection when the program runs under X, else null.
xcb_connection_t* XConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

KeyInput::KeyInput()
    : layout([](uint32_t keycode, uint32_t group, platform::KeyLevels& levels) {
        return platform::LookupKeyLevels(XConnection(), keycode, group, levels);
      }),
      clock(&platform::MonotonicMilliseconds) {}

HostKey KeyInput::Translate(int key, Qt::KeyboardModifiers modifiers) {
  HostKey k;
  const KeyCode* code = nullptr;
  if (modifiers & Qt::KeypadModifier) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
      k.vk = VK::NUMPAD0 + uint32_t(key - Qt::Key_0);
    } else {
      code = Find(kPadKeys, std::size(kPadKeys), key);
    }
  }
  if (!k.vk && !code) {
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
      k.vk = uint32_t(key);  // the same numbers as the virtual keys
    } else if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
      k.vk = VK::F1 + uint32_t(key - Qt::Key_F1);
    } else {
      code = Find(kKeys, std::size(kKeys), key);
    }
  }
  if (code) {
    k.vk = code->vk;
    if (code->extended) k.flags |= kExtendedFlag;
  }
  k.system = IsSystem(k.vk, modifiers);
  return k;
}

HostKey KeyInput::Lookup(const QKeyEvent& event) const {
  const uint32_t keycode = event.nativeScanCode();
  platform::KeyLevels levels;
  if (keycode != 0 && layout && layout(keycode, (event.nativeModifiers() >> 13) & 3, levels)) {
    if (const uint8_t vk = platform::LayoutVirtualKey(keycode, levels.unshifted, levels.shifted)) {
      HostKey k;
      k.vk = vk;
      k.system = IsSystem(vk, event.modifiers());
      return k;
    }
  }
  return Translate(event.key(), event.modifiers());
}

void KeyInput::Mark(uint32_t vk, bool down) {
  auto set = [&](uint32_t v) { state[v] = uint8_t(down ? state[v] | 0x80 : state[v] & ~0x80); };
  set(vk);
  // The snapshot also holds the left-hand form of the generic modifiers.
  if (vk == VK::SHIFT) set(VK::LSHIFT);
  if (vk == VK::CONTROL) set(kVkLControl);
  if (vk == VK::MENU) set(kVkLMenu);
}

HostKey KeyInput::Press(const QKeyEvent& event) {
  HostKey k = Lookup(event);
  if (!k.vk) return k;
  if (held[k.vk]) k.flags |= kWasDownFlag;
  held[k.vk] = true;
  if (event.nativeScanCode() != 0 && event.nativeScanCode() < 256)
    pressedBy[event.nativeScanCode()] = uint8_t(k.vk);
  Submit(k, true);
  return k;
}

HostKey KeyInput::Release(const QKeyEvent& event) {
  if (event.isAutoRepeat()) return HostKey{};
  HostKey k = Lookup(event);
  const uint32_t scan = event.nativeScanCode();
  if (scan != 0 && scan < 256 && pressedBy[scan] != 0) {
    k.vk = pressedBy[scan];
    pressedBy[scan] = 0;
  }
  if (!k.vk) return k;
  k.flags |= kWasDownFlag | kReleaseFlag;
  held[k.vk] = false;
  Submit(k, false);
  return k;
}

void KeyInput::ToMachine() {
  if (!pending.empty())
    pending.back().toMachine = true;  // passed on when it takes effect
  else if (sink && lastApplied.vk)
    sink(lastApplied.vk, lastApplied.flags, lastApplied.down);
}

void KeyInput::Submit(const HostKey& k, bool down) {
  lastApplied = {};
  pending.push_back({k.vk, k.flags, down, false});
  // A queue that no snapshot drains (the machine is stopped) must not grow without end; while
  // snapshots come it drains at their pace, and nothing typed is dropped.
  while (pending.size() > kMaxPending && SnapshotsStopped()) Apply(pending.front(), false);
  ApplyDue(false);
}

bool KeyInput::SnapshotsStopped() const {
  return snapshots == 0 || uint32_t(clock() - lastSnapshotMs) >= kStoppedAfterMs;
}

// A change may take effect when it changes nothing, or when the key's current state has been
// seen by a whole interval between two snapshots. A release also waits until every press before
// it has been seen, so a key pressed while others are held is seen with them held (Shift let go
// before its letter, or a letter whose press had to wait for its own previous release).
bool KeyInput::IsDue(const Change& c) const {
  const bool down = (state[c.vk] & 0x80) != 0;
  if (down == c.down) return true;
  if (!c.down && int64_t(snapshots - releasesFrom) < 0) return false;
  return int64_t(snapshots - dueAt[c.vk]) >= 0;
}

void KeyInput::ApplyDue(bool atSnapshot) {
  while (!pending.empty() && IsDue(pending.front())) Apply(pending.front(), atSnapshot);
}

void KeyInput::Apply(Change change, bool atSnapshot) {
  const Change& c = change;  // a copy: the queue entry goes below
  const bool wasDown = (state[c.vk] & 0x80) != 0;
  if (wasDown != c.down) {
    if (c.down && IsToggle(c.vk)) state[c.vk] ^= 0x01;
    Mark(c.vk, c.down);
    // Made at a snapshot, the next interval sees all of it; made between two, only the one
    // after the next does.
    dueAt[c.vk] = snapshots + (atSnapshot ? 1 : 2);
    if (c.down) releasesFrom = dueAt[c.vk];
  }
  lastApplied = c;
  pending.pop_front();
  if (c.toMachine && sink) sink(c.vk, c.flags, c.down);
}

void KeyInput::ClearDown() {
  for (uint8_t& s : state) s &= 0x01;
  std::memset(pressedBy, 0, sizeof pressedBy);
  std::memset(held, 0, sizeof held);
  pending.clear();
  lastApplied = {};
}

void KeyInput::GetState(uint8_t out[256]) {
  ++snapshots;
  lastSnapshotMs = clock();
  ApplyDue(true);
  std::memcpy(out, state, sizeof state);
}

}  // namespace winui
