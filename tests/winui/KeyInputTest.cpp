#include "winui/KeyInput.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <QKeyEvent>
#include <memory>
#include <string>
#include <vector>

#include "machine/Key.h"
#include "platform/KeyCodes.h"
#include "platform/WindowLink.h"

namespace {

using winui::KeyInput;
namespace VK = PC8801::VK;

QKeyEvent Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false) {
  return QKeyEvent(QEvent::KeyPress, key, mods, QString(), repeat);
}
QKeyEvent Release(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false) {
  return QKeyEvent(QEvent::KeyRelease, key, mods, QString(), repeat);
}
// Snapshots until every key's state has been seen for a whole interval: changes from here on
// take effect at once.
void Settle(KeyInput& keys) {
  uint8_t state[256];
  keys.GetState(state);
  keys.GetState(state);
}

TEST(KeyInput, QtKeysBecomeVirtualKeysWithTheExtendedFlag) {
  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    uint32_t vk;
    bool extended;
    bool system;
  } cases[] = {
      {Qt::Key_A, Qt::NoModifier, 'A', false, false},
      {Qt::Key_Z, Qt::ShiftModifier, 'Z', false, false},
      {Qt::Key_5, Qt::NoModifier, '5', false, false},
      {Qt::Key_Exclam, Qt::ShiftModifier, '1', false, false},    // shifted digit: its key
      {Qt::Key_Colon, Qt::NoModifier, VK::OEM_1, false, false},  // JIS ':' key
      {Qt::Key_At, Qt::NoModifier, VK::OEM_3, false, false},
      {Qt::Key_Underscore, Qt::ShiftModifier, VK::OEM_102, false, false},
      {Qt::Key_Return, Qt::NoModifier, VK::RETURN, false, false},
      {Qt::Key_Enter, Qt::KeypadModifier, VK::RETURN, true, false},  // the pad's Enter
      {Qt::Key_Left, Qt::NoModifier, VK::LEFT, true, false},         // the separate cursor key
      {Qt::Key_Left, Qt::KeypadModifier, VK::LEFT, false, false},    // pad 4 without Num Lock
      {Qt::Key_Delete, Qt::NoModifier, VK::DELETE, true, false},
      {Qt::Key_7, Qt::KeypadModifier, VK::NUMPAD7, false, false},
      {Qt::Key_Asterisk, Qt::KeypadModifier, VK::MULTIPLY, false, false},
      {Qt::Key_Slash, Qt::KeypadModifier, VK::DIVIDE, true, false},
      {Qt::Key_F1, Qt::NoModifier, VK::F1, false, false},
      {Qt::Key_F12, Qt::NoModifier, VK::F12, false, false},
      {Qt::Key_F10, Qt::NoModifier, VK::F10, false, true},    // F10 is a system key
      {Qt::Key_Alt, Qt::AltModifier, VK::MENU, false, true},
      {Qt::Key_X, Qt::AltModifier, 'X', false, true},         // with Alt held
      {Qt::Key_Shift, Qt::ShiftModifier, VK::SHIFT, false, false},
      {Qt::Key_CapsLock, Qt::NoModifier, VK::CAPITAL, false, false},
      {Qt::Key_Henkan, Qt::NoModifier, VK::CONVERT, false, false},
      {Qt::Key_Zenkaku_Hankaku, Qt::NoModifier, VK::OEM_ENLW, false, false},
      {Qt::Key_unknown, Qt::NoModifier, 0, false, false},
  };
  for (const auto& c : cases) {
    const winui::HostKey k = KeyInput::Translate(c.key, c.mods);
    EXPECT_EQ(k.vk, c.vk) << std::hex << c.key;
    EXPECT_EQ((k.flags & KeyInput::kExtendedFlag) != 0, c.extended) << std::hex << c.key;
    EXPECT_EQ(k.system, c.system) << std::hex << c.key;
  }
}

TEST(KeyInput, StateHoldsDownAndToggleBits) {
  KeyInput keys;
  const struct {
    bool press;
    int key;
    uint32_t vk;     // the entry looked at after the step
    uint8_t state;
  } steps[] = {
      {true, Qt::Key_A, 'A', 0x80},
      {false, Qt::Key_A, 'A', 0x00},
      {true, Qt::Key_CapsLock, VK::CAPITAL, 0x81},  // down, and toggled on
      {false, Qt::Key_CapsLock, VK::CAPITAL, 0x01}, // up, still on
      {true, Qt::Key_CapsLock, VK::CAPITAL, 0x80},  // toggled off
      {false, Qt::Key_CapsLock, VK::CAPITAL, 0x00},
      {true, Qt::Key_NumLock, 0x90, 0x81},
      {true, Qt::Key_Kana_Lock, 0x15, 0x81},
      {true, Qt::Key_ScrollLock, VK::SCROLL, 0x81},
      {false, Qt::Key_ScrollLock, VK::SCROLL, 0x01},
      {true, Qt::Key_Shift, VK::SHIFT, 0x80},
      {true, Qt::Key_Shift, VK::LSHIFT, 0x80},      // the left-hand form with it
      {false, Qt::Key_Shift, VK::LSHIFT, 0x00},
  };
  for (const auto& s : steps) {
    Settle(keys);
    const QKeyEvent e = s.press ? Press(s.key) : Release(s.key);
    if (s.press)
      keys.Press(e);
    else
      keys.Release(e);
    EXPECT_EQ(keys.State()[s.vk], s.state) << (s.press ? "press " : "release ") << std::hex << s.key;
  }
}

TEST(KeyInput, AutoRepeatPressesAgainWithoutReleasing) {
  KeyInput keys;
  EXPECT_EQ(keys.Press(Press(Qt::Key_B)).flags & KeyInput::kWasDownFlag, 0u);
  EXPECT_EQ(keys.Release(Release(Qt::Key_B, Qt::NoModifier, true)).vk, 0u);  // dropped
  EXPECT_EQ(keys.State()['B'], 0x80);
  const winui::HostKey again = keys.Press(Press(Qt::Key_B, Qt::NoModifier, true));
  EXPECT_EQ(again.vk, uint32_t('B'));
  EXPECT_NE(again.flags & KeyInput::kWasDownFlag, 0u);
  Settle(keys);
  const winui::HostKey up = keys.Release(Release(Qt::Key_B));
  EXPECT_EQ(up.vk, uint32_t('B'));
  EXPECT_NE(up.flags & KeyInput::kReleaseFlag, 0u);
  EXPECT_EQ(keys.State()['B'], 0x00);
}

TEST(KeyInput, ClearDownForgetsHeldKeysButKeepsLocks) {
  KeyInput keys;
  keys.Press(Press(Qt::Key_CapsLock));
  keys.Press(Press(Qt::Key_Q));
  keys.Press(Press(Qt::Key_Control));
  keys.ClearDown();
  EXPECT_EQ(keys.State()['Q'], 0);
  EXPECT_EQ(keys.State()[VK::CONTROL], 0);
  EXPECT_EQ(keys.State()[0xA2], 0);
  EXPECT_EQ(keys.State()[VK::CAPITAL], 0x01);
}

// What a sequence of snapshots shows: the keys down in each, as text, and what the machine got.
struct Recorder {
  KeyInput keys;
  std::vector<std::string> events;  // "+A" / "-A" in the order the sink got them
  Recorder() {
    keys.SetSink([this](uint32_t vk, uint32_t, bool down) {
      events.push_back(std::string(down ? "+" : "-") + char(vk));
    });
  }
  void Key(int key, bool down, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QKeyEvent e = down ? Press(key, mods) : Release(key, mods);
    down ? keys.Press(e) : keys.Release(e);
    keys.ToMachine();
  }
  std::string Snapshot() {
    uint8_t state[256];
    keys.GetState(state);
    std::string down;
    for (int vk = 0; vk < 256; ++vk)
      if ((state[vk] & 0x80) && vk >= 'A' && vk <= 'Z') down += char(vk);
    if (state[VK::SHIFT] & 0x80) down += "^";
    return down.empty() ? "." : down;
  }
};

TEST(KeyInput, AQuickPressIsSeenByOneSnapshotAndItsReleaseByTheNext) {
  Recorder r;
  r.Snapshot();
  r.Key(Qt::Key_H, true);
  r.Key(Qt::Key_H, false);  // both between two snapshots
  EXPECT_EQ(r.events, (std::vector<std::string>{"+H"}));  // the press at once, the release held
  EXPECT_EQ(r.Snapshot(), "H");
  EXPECT_EQ(r.Snapshot(), ".");
  EXPECT_EQ(r.events, (std::vector<std::string>{"+H", "-H"}));
}

// A typing tool sends a whole word within one frame: every letter is seen down in order, a
// doubled letter twice with a snapshot of it up in between, and nothing is lost.
TEST(KeyInput, TypedTextArrivesWholeAndInOrder) {
  Recorder r;
  r.Snapshot();
  const std::string text = "HELLOWORLD";
  for (char c : text) {
    r.Key(Qt::Key_A + (c - 'A'), true);
    r.Key(Qt::Key_A + (c - 'A'), false);
  }
  std::string seen;
  std::string previous = ".";
  for (int i = 0; i < 100; ++i) {
    const std::string now = r.Snapshot();
    ASSERT_LE(now.size(), 1u) << now;  // one letter down at a time
    for (char c : now)
      if (c != '.' && previous.find(c) == std::string::npos) seen += c;
    previous = now;
  }
  EXPECT_EQ(seen, text);
  EXPECT_EQ(r.Snapshot(), ".");
  ASSERT_EQ(r.events.size(), 2 * text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(r.events[2 * i], std::string("+") + text[i]) << i;
    EXPECT_EQ(r.events[2 * i + 1], std::string("-") + text[i]) << i;
  }
}

// The order across keys is kept: a shifted letter typed quickly is seen with Shift down.
TEST(KeyInput, AQuickShiftedLetterKeepsItsShift) {
  Recorder r;
  r.Key(Qt::Key_Shift, true);
  Settle(r.keys);  // Shift held for a while
  r.Key(Qt::Key_A, true, Qt::ShiftModifier);
  r.Key(Qt::Key_A, false, Qt::ShiftModifier);
  r.Key(Qt::Key_Shift, false);  // would take effect at once if not held behind the letter
  EXPECT_EQ(r.Snapshot(), "A^");
  EXPECT_EQ(r.Snapshot(), ".");
}

// A letter is seen with the Shift that was held when it was pressed, also when Shift is let go
// first, or when the letter's press had to wait for its own release before it.
TEST(KeyInput, ALetterIsSeenWithTheShiftHeldAtItsPress) {
  const struct {
    const char* name;
    bool settled;  // Shift held across snapshots before the letter
    std::vector<std::pair<int, bool>> keys;
    std::vector<std::string> snapshots;
  } cases[] = {
      {"Shift let go before the letter", true,
       {{Qt::Key_A, true}, {Qt::Key_Shift, false}, {Qt::Key_A, false}},
       {"A^", ".", "."}},
      {"the same letter again, shifted", false,
       {{Qt::Key_Q, true}, {Qt::Key_Q, false}, {Qt::Key_Shift, true}, {Qt::Key_Q, true},
        {Qt::Key_Shift, false}, {Qt::Key_Q, false}},
       {"Q", "^", "Q^", ".", "."}},
  };
  for (const auto& c : cases) {
    Recorder r;
    if (c.settled) {
      r.Key(Qt::Key_Shift, true);
      Settle(r.keys);
    }
    for (const auto& [key, down] : c.keys) r.Key(key, down);
    std::vector<std::string> seen;
    for (size_t i = 0; i < c.snapshots.size(); ++i) seen.push_back(r.Snapshot());
    EXPECT_EQ(seen, c.snapshots) << c.name;
  }
}

TEST(KeyInput, AKeyHeldAcrossSnapshotsIsReleasedAtOnce) {
  Recorder r;
  r.Key(Qt::Key_Q, true);
  r.Snapshot();
  r.Snapshot();
  r.Key(Qt::Key_Q, false);
  EXPECT_EQ(r.keys.State()['Q'], 0);
  EXPECT_EQ(r.events.back(), "-Q");
}

// Without snapshots (the machine stopped) the waiting changes are bounded and drain in order.
TEST(KeyInput, WaitingChangesAreBoundedWithoutSnapshots) {
  Recorder r;
  for (int i = 0; i < 2000; ++i) r.Key(Qt::Key_Z, i % 2 == 0);
  EXPECT_GE(r.events.size(), 2000u - 513u);
  for (size_t i = 1; i < r.events.size(); ++i) EXPECT_NE(r.events[i], r.events[i - 1]) << i;
}

// A long burst typed while the machine takes its snapshots, on a driven clock: keys every 5 ms,
// a snapshot every 16 ms. Far more changes wait than the bound, and every one reaches the
// machine in order and is seen; once the snapshots stop for a second, the bound holds again.
TEST(KeyInput, ABurstTypedWhileSnapshotsComeLosesNothing) {
  Recorder r;
  uint32_t now = 0;
  r.keys.SetClock([&] { return now; });
  r.Snapshot();
  const int kKeys = 1000;
  std::string text, seen, previous = ".";
  size_t mostWaiting = 0;
  auto snapshot = [&] {
    const std::string s = r.Snapshot();
    for (char c : s)
      if (c != '.' && previous.find(c) == std::string::npos) seen += c;
    previous = s;
  };
  for (int i = 0; i < kKeys; ++i) {
    const char c = char('A' + i % 26);
    text += c;
    r.Key(Qt::Key_A + (c - 'A'), true);
    now += 5;
    r.Key(Qt::Key_A + (c - 'A'), false);
    now += 5;
    if (now % 16 < 10) snapshot();
    mostWaiting = std::max(mostWaiting, 2 * text.size() - r.events.size());
  }
  EXPECT_GT(mostWaiting, 600u);  // the burst did outrun the snapshots past the bound
  for (int i = 0; i < 4 * kKeys && r.events.size() < 2u * kKeys; ++i) {
    now += 16;
    snapshot();
  }
  EXPECT_EQ(seen, text);
  ASSERT_EQ(r.events.size(), 2u * kKeys);
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_EQ(r.events[2 * i], std::string("+") + text[i]) << i;
    ASSERT_EQ(r.events[2 * i + 1], std::string("-") + text[i]) << i;
  }

  // No snapshot for a second: what is typed now is bounded as with a stopped machine.
  now += 1000;
  r.events.clear();
  for (int i = 0; i < 2000; ++i) r.Key(Qt::Key_Z, i % 2 == 0);
  EXPECT_GE(r.events.size(), 2000u - 513u);
}

// An X keyboard layout compiled from the system's layout data, as the X server holds it.
class XLayout {
 public:
  XLayout(const char* model, const char* layout)
      : context(xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref) {
    const xkb_rule_names names = {"evdev", model, layout, "", ""};
    keymap = xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  ~XLayout() { xkb_keymap_unref(keymap); }
  XLayout(const XLayout&) = delete;
  XLayout& operator=(const XLayout&) = delete;

  bool Valid() const { return keymap != nullptr; }
  uint32_t Symbol(uint32_t keycode, uint32_t level) const {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, level, &syms);
    return n > 0 ? syms[0] : 0;
  }
  KeyInput::Layout Levels() const {
    return [this](uint32_t keycode, uint32_t, platform::KeyLevels& levels) {
      levels.unshifted = Symbol(keycode, 0);
      levels.shifted = Symbol(keycode, 1) ? Symbol(keycode, 1) : levels.unshifted;
      return levels.unshifted != 0;
    };
  }
  // The key event Qt makes of the key under this layout: the key of the symbol typed, with the
  // native key code, keysym and modifier state.
  QKeyEvent Event(bool press, uint32_t keycode, bool shift) const {
    const uint32_t sym = Symbol(keycode, shift ? 1 : 0);
    int key = Qt::Key_unknown;
    if (sym >= 'a' && sym <= 'z')
      key = int(sym - 'a' + 'A');
    else if (sym < 0x100)
      key = int(sym);
    else if (sym == XKB_KEY_Shift_L)
      key = Qt::Key_Shift;
    return QKeyEvent(press ? QEvent::KeyPress : QEvent::KeyRelease, key,
                     shift ? Qt::ShiftModifier : Qt::NoModifier, keycode, sym, shift ? 1 : 0,
                     sym < 0x100 ? QString(QChar(char16_t(sym))) : QString(), false);
  }

 private:
  std::unique_ptr<xkb_context, void (*)(xkb_context*)> context;
  xkb_keymap* keymap = nullptr;
};

// The machine's keyboard behind the key input as the main window wires them: changes reach it
// through the sink, and its request at every retrace start is answered with the snapshot.
class Wired final : public IWindowLink {
 public:
  explicit Wired(KeyInput::Layout layout) {
    keys.SetLayout(std::move(layout));
    keys.SetSink([this](uint32_t vk, uint32_t flags, bool down) {
      down ? keyboard.KeyDown(vk, flags) : keyboard.KeyUp(vk, flags);
    });
    keyboard.Init(this);
    keyboard.Activate(true);
  }
  void PostMessage(uint32_t, uintptr_t, intptr_t) override {}
  bool RequestKeyState(uint8_t state[256], int) override {
    keys.GetState(state);
    return true;
  }
  void Key(const QKeyEvent& e) {
    if ((e.type() == QEvent::KeyPress ? keys.Press(e) : keys.Release(e)).vk) keys.ToMachine();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) PC8801::CKey::OnVerticalRetrace(&keyboard, 0x10B, 1);
  }
  // The matrix bits pressed, as "row.bit" words.
  std::string Pressed() {
    std::string s;
    for (uint32_t row = 0; row < 15; ++row) {
      const uint32_t v = PC8801::CKey::ReadRow(&keyboard, row);
      for (int bit = 0; bit < 8; ++bit)
        if (!(v & (1u << bit))) s += (s.empty() ? "" : " ") + std::to_string(row) + "." + std::to_string(bit);
    }
    return s;
  }

  KeyInput keys;
  PC8801::CKey keyboard;
};

struct PlaceCase {
  uint32_t keycode;
  const char* pressed;  // the matrix bit, as "row.bit"
};

// Each key of the layout presses its one matrix bit, with Shift as without it.
void ExpectPlaces(const XLayout& layout, const std::vector<PlaceCase>& cases) {
  constexpr uint32_t kShiftL = 50;
  for (const PlaceCase& c : cases) {
    for (const bool shift : {false, true}) {
      Wired w(layout.Levels());
      if (shift) w.Key(layout.Event(true, kShiftL, false));
      w.Frames(2);
      const std::string shifted = shift ? "8.6" : "";  // the Shift bit, after the key's rows
      w.Key(layout.Event(true, c.keycode, shift));
      w.Frames(2);
      EXPECT_EQ(w.Pressed(), std::string(c.pressed) + (shift ? " " : "") + shifted)
          << "keycode " << c.keycode << (shift ? " with Shift" : "");
      w.Key(layout.Event(false, c.keycode, shift));
      w.Frames(2);
      EXPECT_EQ(w.Pressed(), shifted) << "keycode " << c.keycode << " released";
    }
  }
}

TEST(KeyInput, AUSLayoutKeyPressesTheBitOfItsPlace) {
  const XLayout us("pc105", "us");
  ASSERT_TRUE(us.Valid());
  ExpectPlaces(us, {
      {38, "2.1"},   // a
      {11, "6.2"},   // 2 @
      {16, "6.7"},   // 7 &
      {49, "2.0"},   // ` ~  OEM_3
      {20, "5.7"},   // - _  OEM_MINUS
      {21, "7.3"},   // = +  OEM_PLUS, not the '-' key
      {34, "5.3"},   // [ {  OEM_4
      {35, "5.5"},   // ] }  OEM_6
      {51, "5.4"},   // \ |  OEM_5, not row 7 bit 7
      {47, "7.2"},   // ; :  OEM_1, not row 7 bit 3
      {48, "5.6"},   // ' "  OEM_7, not the 7 key
      {59, "7.4"},   // , <
      {60, "7.5"},   // . >
      {61, "7.6"},   // / ?
      {94, "7.7"},   // the ISO key beside the left Shift: OEM_102, not the comma key
  });
}

TEST(KeyInput, AJISLayoutKeyPressesTheBitOfItsPlace) {
  const XLayout jp("jp106", "jp");
  ASSERT_TRUE(jp.Valid());
  ExpectPlaces(jp, {
      {38, "2.1"},   // a
      {11, "6.2"},   // 2 "
      {16, "6.7"},   // 7 '
      {20, "5.7"},   // - =  OEM_MINUS
      {21, "5.6"},   // ^ ~  OEM_7
      {132, "5.4"},  // yen |  OEM_5
      {34, "2.0"},   // @ `  OEM_3
      {35, "5.3"},   // [ {  OEM_4
      {47, "7.3"},   // ; +  OEM_PLUS
      {48, "7.2"},   // : *  OEM_1
      {51, "5.5"},   // ] }  OEM_6
      {59, "7.4"},   // , <
      {60, "7.5"},   // . >
      {61, "7.6"},   // / ?
      {97, "7.7"},   // \ _  OEM_102
  });
}

// Keys without a character keep the code of what Qt reports, native codes or not; the lock keys
// show their toggle through the snapshot.
TEST(KeyInput, KeysWithoutACharacterPressTheirBits) {
  const XLayout us("pc105", "us");
  ASSERT_TRUE(us.Valid());
  const struct {
    QKeyEvent press, release;
    const char* held;   // pressed while the key is down
    const char* after;  // pressed after its release
  } cases[] = {
      // The pad's '.' without Num Lock is the pad's Delete; with Num Lock its decimal point.
      {QKeyEvent(QEvent::KeyPress, Qt::Key_Delete, Qt::KeypadModifier, 91, 0xFF9F, 0),
       QKeyEvent(QEvent::KeyRelease, Qt::Key_Delete, Qt::KeypadModifier, 91, 0xFF9F, 0), "1.5", ""},
      {QKeyEvent(QEvent::KeyPress, Qt::Key_Period, Qt::KeypadModifier, 91, 0xFFAE, 0x10, "."),
       QKeyEvent(QEvent::KeyRelease, Qt::Key_Period, Qt::KeypadModifier, 91, 0xFFAE, 0x10, "."),
       "1.6", ""},
      {QKeyEvent(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, 119, 0xFFFF, 0),
       QKeyEvent(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier, 119, 0xFFFF, 0),
       "8.3 12.7", ""},
      {QKeyEvent(QEvent::KeyPress, Qt::Key_ScrollLock, Qt::NoModifier, 78, 0xFF14, 0),
       QKeyEvent(QEvent::KeyRelease, Qt::Key_ScrollLock, Qt::NoModifier, 78, 0xFF14, 0), "8.5",
       "8.5"},
      {QKeyEvent(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier, 66, 0xFFE5, 0),
       QKeyEvent(QEvent::KeyRelease, Qt::Key_CapsLock, Qt::NoModifier, 66, 0xFFE5, 2), "10.7",
       "10.7"},
  };
  for (const auto& c : cases) {
    Wired w(us.Levels());
    w.Key(c.press);
    w.Frames(2);
    EXPECT_EQ(w.Pressed(), c.held) << std::hex << c.press.key();
    w.Key(c.release);
    w.Frames(2);
    EXPECT_EQ(w.Pressed(), c.after) << std::hex << c.press.key();
  }
}

}  // namespace
