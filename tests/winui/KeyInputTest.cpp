#include "winui/KeyInput.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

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

}  // namespace
