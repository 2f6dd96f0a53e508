#include "winui/KeyInput.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <string>
#include <vector>

#include "machine/KeyCodes.h"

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

}  // namespace
