/*
 * Plays both neighbours of the keyboard device: host key events go in through KeyDown and KeyUp,
 * and the guest's view comes back as row reads on an IOBus. A pressed key reads as a 0 bit, so an
 * idle row is FFh. Rows are cached from their first read until a retrace start, which also asks
 * the window for a snapshot of the host keys that supplies the lock states. Most tests therefore
 * change the keys, let Pressed() run a retrace, and compare the complete matrix, so a stray bit
 * fails as surely as a missing one.
 */
#include "machine/Key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "framework/Config.h"
#include "framework/IOBus.h"
#include "platform/KeyCodes.h"
#include "platform/WindowLink.h"

namespace {

using PC8801::CKey;
using namespace PC8801::VK;

// This and the next are signals carried as bus ports. Both numbers lie below the 0x111 passed to
// bus.Init.
constexpr uint32_t kSystemReset = 0x108;
constexpr uint32_t kVRTCNotify = 0x10B;
// Tells apart keys that share a code. HOME without it is pad 7, with it the separate Home key; for
// RETURN the sense is reversed, and the flag marks the pad's Enter.
constexpr uint32_t kExt = kExtendedKeyFlag;

// All sixteen row ports share one handler, so the port number is what selects the row. The BindEnd
// entry terminates the list.
const PortBinding kKeyBinding[] = {
    {kSystemReset, BindOut, CKey::OutReset},
    {kVRTCNotify, BindOut, CKey::OutOnVerticalRetrace},
    {0x00, BindIn, CKey::InReadRow},
    {0x01, BindIn, CKey::InReadRow},
    {0x02, BindIn, CKey::InReadRow},
    {0x03, BindIn, CKey::InReadRow},
    {0x04, BindIn, CKey::InReadRow},
    {0x05, BindIn, CKey::InReadRow},
    {0x06, BindIn, CKey::InReadRow},
    {0x07, BindIn, CKey::InReadRow},
    {0x08, BindIn, CKey::InReadRow},
    {0x09, BindIn, CKey::InReadRow},
    {0x0A, BindIn, CKey::InReadRow},
    {0x0B, BindIn, CKey::InReadRow},
    {0x0C, BindIn, CKey::InReadRow},
    {0x0D, BindIn, CKey::InReadRow},
    {0x0E, BindIn, CKey::InReadRow},
    {0x0F, BindIn, CKey::InReadRow},
    {0, BindEnd, 0},
};

// The main window's side of the key-state request.
class FakeWindow final : public IWindowLink {
 public:
  // Bit 7 (80h) of an entry means held, bit 0 (01h) means toggled on.
  uint8_t host[256] = {};  // the host's key state
  bool answers = true;     // false: the answer misses the 10 ms wait
  // Kept after the call returns so that a test can write a late answer into it; the keyboard has
  // to keep that memory alive.
  uint8_t* lastBuffer = nullptr;
  int requests = 0;

  void PostMessage(uint32_t, uintptr_t, intptr_t) override {}
  // Counts the request before deciding whether to answer, so missed waits count too. A miss leaves
  // the buffer untouched.
  bool RequestKeyState(uint8_t state[256], int timeoutMs) override {
    EXPECT_EQ(timeoutMs, 10);
    ++requests;
    lastBuffer = state;
    if (!answers) return false;
    std::memcpy(state, host, 256);
    return true;
  }
};

using RowBit = std::pair<int, int>;

// Members are destroyed in reverse order, so the key goes before the window and the bus it was
// connected to.
class KeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Init(0x111, nullptr));
    ASSERT_TRUE(key.Init(&window));
    ASSERT_TRUE(bus.Connect(&key, kKeyBinding));
    key.Activate(true);
  }

  // The reset belongs to the change: the BASIC mode takes effect only there, so Configure alone
  // would leave the old mapping in use.
  void Configure(uint32_t flags, int32_t basicMode) {
    Config config{};
    config.Flags = int32_t(flags);
    config.BASICMode = basicMode;
    key.Configure(config);
    bus.Out(kSystemReset, 0);
  }
  // Data 1 is the retrace start, which drops the cached rows and takes a new snapshot; data 0 is
  // the end, which does neither.
  void Retrace() {
    bus.Out(kVRTCNotify, 1);
    bus.Out(kVRTCNotify, 0);
  }
  // The matrix bits that read 0, after a retrace start has cleared the row cache.
  std::vector<RowBit> Pressed() {
    // Without this, rows read earlier in the frame would return their old values. Each call thus
    // costs one retrace, which matters to keys that are held for a number of retraces.
    Retrace();
    std::vector<RowBit> pressed;
    for (int r = 0; r < 16; ++r) {
      // Rows and bits are walked upwards, so the result is sorted and expected lists must be too.
      // Row 2 reading FDh (1111 1101) yields {2, 1}.
      const uint32_t row = bus.In(uint32_t(r));
      EXPECT_EQ(row & ~0xFFu, 0u);
      for (int b = 0; b < 8; ++b)
        if (!(row & (1u << b))) pressed.push_back({r, b});
    }
    return pressed;
  }
  // ORs the held bit in, so a toggle bit already set for that key survives.
  void HostHolds(uint8_t vk) { window.host[vk] |= 0x80; }

  IOBus bus;
  FakeWindow window;
  CKey key;
};

// One host key (with or without the extended flag, with or without Shift held) and every matrix
// bit it presses.
struct KeyCase {
  const char* what;
  uint8_t vk;
  bool extended;
  bool shift;
  std::vector<RowBit> pressed;  // besides SHIFT (8, 6) when shift is set
};

// Each list is exhaustive, since it is compared with the entire matrix. Several host keys press
// more than one bit: the Insert key gives {8, 3}, {8, 6} and {12, 6}, that is, with SHIFT
// included.
const KeyCase kKeyCases[] = {
    {"pad 0", NUMPAD0, false, false, {{0, 0}}},
    {"pad 7", NUMPAD7, false, false, {{0, 7}}},
    {"pad 9", NUMPAD9, false, false, {{1, 1}}},
    {"pad *", MULTIPLY, false, false, {{1, 2}}},
    {"pad +", ADD, false, false, {{1, 3}}},
    {"pad separator", SEPARATOR, false, false, {{1, 5}}},
    {"pad .", DECIMAL, false, false, {{1, 6}}},
    {"pad -", SUBTRACT, false, false, {{10, 5}}},
    {"pad /", DIVIDE, false, false, {{10, 6}}},
    {"pad Insert (Num Lock off) is pad 0", INSERT, false, false, {{0, 0}}},
    {"pad End is pad 1", END, false, false, {{0, 1}}},
    {"pad Down is pad 2", DOWN, false, false, {{0, 2}}},
    {"pad Page Down is pad 3", NEXT, false, false, {{0, 3}}},
    {"pad Clear is pad 5", CLEAR, false, false, {{0, 5}}},
    {"pad Home is pad 7", HOME, false, false, {{0, 7}}},
    {"pad Up is pad 8", UP, false, false, {{1, 0}}},
    {"pad Page Up is pad 9", PRIOR, false, false, {{1, 1}}},
    {"pad Delete is the pad separator", DELETE, false, false, {{1, 5}}},
    {"main Return", RETURN, false, false, {{1, 7}, {14, 0}}},
    {"pad Enter", RETURN, true, false, {{1, 7}, {14, 1}}},
    {"@", OEM_3, false, false, {{2, 0}}},
    {"A", 'A', false, false, {{2, 1}}},
    {"shifted A", 'A', false, true, {{2, 1}}},
    {"G", 'G', false, false, {{2, 7}}},
    {"H", 'H', false, false, {{3, 0}}},
    {"O", 'O', false, false, {{3, 7}}},
    {"P", 'P', false, false, {{4, 0}}},
    {"W", 'W', false, false, {{4, 7}}},
    {"X", 'X', false, false, {{5, 0}}},
    {"Z", 'Z', false, false, {{5, 2}}},
    {"[", OEM_4, false, false, {{5, 3}}},
    {"yen", OEM_5, false, false, {{5, 4}}},
    {"]", OEM_6, false, false, {{5, 5}}},
    {"^", OEM_7, false, false, {{5, 6}}},
    {"-", OEM_MINUS, false, false, {{5, 7}}},
    {"0", '0', false, false, {{6, 0}}},
    {"shifted 7", '7', false, true, {{6, 7}}},
    {"8", '8', false, false, {{7, 0}}},
    {"9", '9', false, false, {{7, 1}}},
    {":", OEM_1, false, false, {{7, 2}}},
    {";", OEM_PLUS, false, false, {{7, 3}}},
    {",", OEM_COMMA, false, false, {{7, 4}}},
    {".", OEM_PERIOD, false, false, {{7, 5}}},
    {"/", OEM_2, false, false, {{7, 6}}},
    {"_", OEM_102, false, false, {{7, 7}}},
    {"Home key is CLR/HOME", HOME, true, false, {{8, 0}}},
    {"cursor up", UP, true, false, {{8, 1}}},
    {"cursor right", RIGHT, true, false, {{8, 2}}},
    {"cursor down", DOWN, true, false, {{10, 1}}},
    {"cursor left", LEFT, true, false, {{10, 2}}},
    {"Backspace", BACK, false, false, {{8, 3}, {12, 5}}},
    {"Insert key", INSERT, true, false, {{8, 3}, {8, 6}, {12, 6}}},
    {"Delete key", DELETE, true, false, {{8, 3}, {12, 7}}},
    {"Alt is GRPH", MENU, false, false, {{8, 4}}},
    {"Shift alone", SHIFT, false, false, {{8, 6}}},
    {"Control", CONTROL, false, false, {{8, 7}}},
    {"F11 is STOP", F11, false, false, {{9, 0}}},
    {"Pause is STOP", PAUSE, false, false, {{9, 0}}},
    {"F1", F1, false, false, {{9, 1}}},
    {"F5", F5, false, false, {{9, 5}}},
    {"F6 is shifted f.1 and f.6", F6, false, false, {{8, 6}, {9, 1}, {12, 0}}},
    {"F7 is shifted f.2 and f.7", F7, false, false, {{8, 6}, {9, 2}, {12, 1}}},
    {"F10 is shifted f.5 and f.10", F10, false, false, {{8, 6}, {9, 5}, {12, 4}}},
    {"space", SPACE, false, false, {{9, 6}}},
    {"Convert is space and conversion", CONVERT, false, false, {{9, 6}, {13, 0}}},
    {"Nonconvert", NONCONVERT, false, false, {{9, 6}, {13, 1}}},
    {"Accept", ACCEPT, false, false, {{13, 1}}},
    {"Escape", ESCAPE, false, false, {{9, 7}}},
    {"Tab", TAB, false, false, {{10, 0}}},
    {"End key is HELP", END, true, false, {{10, 3}}},
    {"Help", HELP, false, false, {{10, 3}}},
    {"F12 is COPY", F12, false, false, {{10, 4}}},
    {"Page Down key is ROLL UP", NEXT, true, false, {{11, 0}}},
    {"Page Up key is ROLL DOWN", PRIOR, true, false, {{11, 1}}},
    {"left Shift code", LSHIFT, false, false, {{14, 2}}},
    {"right Shift code", RSHIFT, false, false, {{14, 3}}},
    {"Caps Lock only counts when toggled", CAPITAL, false, false, {}},
    {"an unmapped key", 0x5B, false, false, {}},
};

TEST_F(KeyTest, EveryHostKeyPressesItsMatrixBits) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.what);
    // Activation clears the key states, so a case that fails to release its key cannot spoil the
    // next one.
    key.Activate(true);
    const uint32_t flags = c.extended ? kExt : 0;
    if (c.shift) key.KeyDown(SHIFT, 0);
    key.KeyDown(c.vk, flags);
    std::vector<RowBit> expected = c.pressed;
    if (c.shift) expected.push_back({8, 6});
    // SHIFT was appended last, but Pressed() reports in ascending order and names a bit once.
    // Sorting puts {8, 6} in place, and unique drops it should a case already list it.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(Pressed(), expected);
    key.KeyUp(c.vk, flags);
    if (c.shift) key.KeyUp(SHIFT, 0);
    EXPECT_EQ(Pressed(), std::vector<RowBit>{}) << "released";
  }
}

TEST_F(KeyTest, InactiveKeyboardReadsAllOnes) {
  key.KeyDown('A', 0);
  // Bit 1 of row 2 is A. This read also caches the row, so the FFh expected below proves that the
  // pressed value is gone.
  EXPECT_EQ(bus.In(2), 0xFDu);
  key.Activate(false);
  Retrace();
  for (uint32_t r = 0; r < 16; ++r) EXPECT_EQ(bus.In(r), 0xFFu) << r;
  // The count runs from SetUp, so the activation there made no request either.
  EXPECT_EQ(window.requests, 0) << "no snapshot is fetched while inactive";
}

TEST_F(KeyTest, RowIsFixedFromItsFirstReadUntilTheNextRetrace) {
  EXPECT_EQ(bus.In(2), 0xFFu);
  key.KeyDown('A', 0);
  EXPECT_EQ(bus.In(2), 0xFFu) << "cached within the frame";
  // Row 3 is first read here, before H goes down, which fixes it at FFh independently of row 2.
  EXPECT_EQ(bus.In(3), 0xFFu);
  key.KeyDown('H', 0);
  EXPECT_EQ(bus.In(3), 0xFFu);
  bus.Out(kVRTCNotify, 0);
  EXPECT_EQ(bus.In(2), 0xFFu) << "retrace end keeps the cache";
  bus.Out(kVRTCNotify, 1);
  EXPECT_EQ(bus.In(2), 0xFDu);
  EXPECT_EQ(bus.In(3), 0xFEu);
}

TEST_F(KeyTest, ActivationClearsKeysReleasedWhileInactive) {
  key.KeyDown('A', 0);
  key.KeyDown(UP, kExt);
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{2, 1}, {8, 1}}));
  key.Activate(false);  // the releases go elsewhere
  key.Activate(true);
  // Read before any retrace: Pressed() has just cached this row as FDh, so only the activation
  // itself can have dropped it.
  EXPECT_EQ(bus.In(2), 0xFFu) << "activation also drops the cached rows";
  EXPECT_EQ(Pressed(), std::vector<RowBit>{});
}

TEST_F(KeyTest, CursorKeysAsTenKey) {
  Configure(Config::FlagCursorTenKey, 0);
  key.KeyDown(DOWN, kExt);
  HostHolds(DOWN);
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{0, 2}})) << "pad 2, not cursor down";
  key.KeyUp(DOWN, kExt);
  window.host[DOWN] = 0;
  // Left, Right and Up become pad 4, 6 and 8. Pad 8 is the first bit of the next row, hence {1,
  // 0}.
  for (uint8_t vk : {LEFT, RIGHT, UP}) {
    key.KeyDown(vk, kExt);
    HostHolds(vk);
  }
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{0, 4}, {0, 6}, {1, 0}}));

  // The three keys are still down, so this shows that held keys survive the reset and are mapped
  // anew under the new settings.
  Configure(0, 0);
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{8, 1}, {8, 2}, {10, 2}})) << "cursor keys again";
}

TEST_F(KeyTest, NModeCursorDownAlsoPressesUpAndShift) {
  Configure(0, 0x02);
  key.KeyDown(DOWN, kExt);
  HostHolds(DOWN);
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{8, 1}, {8, 6}, {10, 1}}));
  key.KeyUp(DOWN, kExt);
  window.host[DOWN] = 0;
  key.KeyDown(LEFT, kExt);
  HostHolds(LEFT);
  // Left behaves like Down: it adds the opposite cursor key, Right at {8, 2}, and SHIFT at {8, 6}.
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{8, 2}, {8, 6}, {10, 2}}));

  Configure(0, 0x20);  // the mode is taken at reset
  // Left was never released; only its two companions disappear.
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{10, 2}}));
}

// No key events are sent, so the bits can come only from the window's snapshot. Each Pressed()
// fetches a new one, which is why a changed host entry shows at once.
TEST_F(KeyTest, LockKeysFollowTheHostToggleState) {
  window.host[CAPITAL] = 0x01;
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{10, 7}}));
  window.host[CAPITAL] = 0x80;  // held but toggled off again
  window.host[SCROLL] = 0x01;
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{8, 5}}));
  window.host[SCROLL] = 0;
  EXPECT_EQ(Pressed(), std::vector<RowBit>{});
}

// No KeyUp is sent: the key releases itself. F7h is bit 3 low; it reads low after the first two
// retraces and is up again from the third. The second code can start at once because the first has
// expired by then.
TEST_F(KeyTest, FullHalfWidthKeyHoldsForThreeRetraces) {
  for (uint8_t vk : {OEM_ENLW, OEM_AUTO}) {
    SCOPED_TRACE(int(vk));
    key.KeyDown(vk, 0);
    Retrace();
    EXPECT_EQ(bus.In(13), 0xF7u) << "first retrace";
    Retrace();
    EXPECT_EQ(bus.In(13), 0xF7u) << "second retrace";
    Retrace();
    EXPECT_EQ(bus.In(13), 0xFFu) << "third retrace";
    Retrace();
    EXPECT_EQ(bus.In(13), 0xFFu);
  }
}

TEST_F(KeyTest, PadReleaseUnderTheOtherCodeClearsBoth) {
  // Pressed as pad 8 with Num Lock on, released as Up after Shift changed what the pad reports.
  key.KeyDown(NUMPAD8, 0);
  // UP without the extended flag is the pad's own code, the partner of NUMPAD8. Clearing only the
  // released code would leave pad 8 stuck down.
  key.KeyUp(UP, 0);
  EXPECT_EQ(Pressed(), std::vector<RowBit>{});
  key.KeyDown(INSERT, 0);
  key.KeyUp(NUMPAD0, 0);
  EXPECT_EQ(Pressed(), std::vector<RowBit>{});
  // The separate Up key is not the pad's: releasing pad 8 leaves it down.
  key.KeyDown(UP, kExt);
  key.KeyDown(NUMPAD8, 0);
  key.KeyUp(NUMPAD8, 0);
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{8, 1}}));
}

TEST_F(KeyTest, KeyCodesAboveOneByteStayInsideTheTable) {
  // Only the low byte is a key code: a wide code lands on its key and on nothing past the table.
  key.KeyDown(0x4100 | 'A', kExt);
  key.KeyDown(0xFFFFFF00u | SPACE, 0xFFFFFFFFu);
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{2, 1}, {9, 6}}));
  key.KeyUp(0x4100 | 'A', kExt);
  key.KeyUp(0xFFFFFF00u | SPACE, 0xFFFFFFFFu);
  EXPECT_EQ(Pressed(), std::vector<RowBit>{});
}

TEST_F(KeyTest, LateKeyStateAnswerNeverReachesTheSnapshot) {
  window.host[CAPITAL] = 0x01;
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{10, 7}}));
  const int before = window.requests;

  // The window misses the wait; its answer is then written into the buffer it was handed.
  window.answers = false;
  // Drops the cached rows but reads none, so the rows below are built only after the late answer
  // has been written. A keyboard that used the handed-out buffer as its snapshot would then show
  // SCROLL.
  Retrace();
  ASSERT_EQ(window.requests, before + 1);
  ASSERT_NE(window.lastBuffer, nullptr);
  std::memset(window.lastBuffer, 0, 256);
  window.lastBuffer[SCROLL] = 0x01;
  // Bit 7 of row 10 is the CAPITAL lock from the last answer that came in time.
  EXPECT_EQ(bus.In(10), 0x7Fu) << "the previous snapshot stays in use";
  EXPECT_EQ(bus.In(8), 0xFFu);

  // Another missed wait still shows the previous snapshot, not the late answer.
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{10, 7}}));

  // An answer in time replaces it.
  window.answers = true;
  window.host[CAPITAL] = 0;
  window.host[SCROLL] = 0x01;
  EXPECT_EQ(Pressed(), (std::vector<RowBit>{{8, 5}}));
}

// Init accepts a null window. With no host state to fetch, the lock bit in row 10 stays up, while
// key events work as usual: Z is bit 2 of row 5, giving FBh.
TEST(KeyNoWindow, KeepsTheLastSnapshotAndStillTakesKeyEvents) {
  IOBus bus;
  ASSERT_TRUE(bus.Init(0x111, nullptr));
  CKey key;
  ASSERT_TRUE(key.Init(nullptr));
  ASSERT_TRUE(bus.Connect(&key, kKeyBinding));
  key.Activate(true);
  key.KeyDown('Z', 0);
  bus.Out(kVRTCNotify, 1);
  EXPECT_EQ(bus.In(5), 0xFBu);
  EXPECT_EQ(bus.In(10), 0xFFu);
}

}  // namespace
