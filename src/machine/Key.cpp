#include "machine/Key.h"

#include <cstring>

#include "framework/Config.h"
#include "platform/KeyCodes.h"
#include "platform/WindowLink.h"

namespace PC8801 {

namespace {

const InFunction kInFunctions[] = {
    &CKey::ReadRow,  // 0: in 00h-0Fh
};
const OutFunction kOutFunctions[] = {
    &CKey::Reset,              // 0: SystemReset
    &CKey::OnVerticalRetrace,  // 1: VRTCNotify
};
const IDevice::PortTables kPortTables = {kInFunctions, kOutFunctions};

// Numeric-pad keys that the host reports under one code or the other as Shift or Num Lock change
// while the key is held: a release of either clears both.
struct PadPair {
  uint8_t editing;
  uint8_t digit;
};
const PadPair kPadPairs[] = {
    {VK::CLEAR, VK::NUMPAD5},   //
    {VK::PRIOR, VK::NUMPAD9},   //
    {VK::NEXT, VK::NUMPAD3},    //
    {VK::END, VK::NUMPAD1},     //
    {VK::HOME, VK::NUMPAD7},    //
    {VK::LEFT, VK::NUMPAD4},    //
    {VK::UP, VK::NUMPAD8},      //
    {VK::RIGHT, VK::NUMPAD6},   //
    {VK::DOWN, VK::NUMPAD2},    //
    {VK::INSERT, VK::NUMPAD0},  //
};

constexpr int kKeyStateTimeoutMs = 10;
constexpr uint8_t kWidthKeyFrames = 3;  // retraces a full/half-width press counts as held

}  // namespace

CKey::CKey() : Device(0), keyTable(KeyMatrixTable) {
  for (auto& r : rowCache) r.store(-1, std::memory_order_relaxed);
  for (auto& k : keyDown) k.store(0, std::memory_order_relaxed);
}

bool CKey::Init(IWindowLink* link) {
  window = link;
  return true;
}

void CKey::Configure(const Config& config) {
  const bool tenKey = (uint32_t(config.Flags) & Config::FlagCursorTenKey) != 0;
  cursorTenKey.store(tenKey, std::memory_order_relaxed);
  basicMode.store(config.BASICMode, std::memory_order_relaxed);
}

void CKey::Activate(bool on) {
  active.store(on, std::memory_order_relaxed);
  if (!on) return;
  for (auto& k : keyDown) k.store(0, std::memory_order_relaxed);
  for (auto& r : rowCache) r.store(-1, std::memory_order_relaxed);
}

void CKey::SetUIBusy(bool busy) { uiBusy.store(busy, std::memory_order_relaxed); }

void CKey::KeyDown(uint32_t vk, uint32_t flags) {
  vk &= 0xFF;  // the table has room for one byte of key code in each half
  if (vk == VK::OEM_AUTO || vk == VK::OEM_ENLW) {
    // The host reports presses of this key without releases: hold it for a few frames.
    keyDown[VK::OEM_ENLW].store(kWidthKeyFrames, std::memory_order_relaxed);
    return;
  }
  keyDown[((flags >> 16) & kExtended) | vk].store(1, std::memory_order_relaxed);
}

void CKey::KeyUp(uint32_t vk, uint32_t flags) {
  vk &= 0xFF;
  const uint32_t index = ((flags >> 16) & kExtended) | vk;
  keyDown[index].store(0, std::memory_order_relaxed);
  if (index & kExtended) return;
  for (const PadPair& p : kPadPairs) {
    if (index == p.editing || index == p.digit) {
      keyDown[p.editing].store(0, std::memory_order_relaxed);
      keyDown[p.digit].store(0, std::memory_order_relaxed);
    }
  }
}

const IDevice::PortTables* CKey::GetPortTables() const { return &kPortTables; }

bool CKey::IsPressed(const KeyEntry& e) const {
  const uint8_t vk = e.vk;
  const bool tenKey = cursorTenKey.load(std::memory_order_relaxed);
  switch (e.rule) {
    case KeyAny:
      return Down(vk) || Down(kExtended | vk);
    case KeyToggled:
      return keyState[vk] & 0x01;
    case KeyPlain:
      return Down(vk);
    case KeyExtended:
      return Down(kExtended | vk);
    case KeyTenKeyHeld:
      return tenKey && (keyState[vk] & 0x80);
    case KeyHeld:
      return keyState[vk] & 0x80;
    case KeyNoTenKeyHeld:
      return !tenKey && (keyState[vk] & 0x80);
    case KeyNoTenKeyExt:
      return !tenKey && Down(kExtended | vk);
    case KeyNModeCursor:
      return nMode && ((keyState[VK::DOWN] & 0x80) || (keyState[VK::LEFT] & 0x80));
    case KeyNModeHeld:
      return nMode && (keyState[vk] & 0x80);
    default:
      return false;
  }
}

uint32_t CKey::ReadRow(IDevice* dev, uint32_t port) {
  auto* k = static_cast<CKey*>(dev);
  if (!k->active.load(std::memory_order_relaxed)) return 0xFF;
  const uint32_t r = port & 0x0F;
  const int32_t cached = k->rowCache[r].load(std::memory_order_relaxed);
  if (cached != -1) return uint32_t(cached) & 0xFF;
  uint32_t value = 0;
  for (int b = 0; b < 8; ++b) {
    bool pressed = false;
    for (const KeyEntry& e : k->keyTable[r][b]) {
      if (e.vk == 0) break;
      if (k->IsPressed(e)) {
        pressed = true;
        break;
      }
    }
    if (!pressed) value |= 1u << b;
  }
  k->rowCache[r].store(int32_t(value), std::memory_order_relaxed);
  return value;
}

void CKey::Reset(IDevice* dev, uint32_t, uint32_t) {
  auto* k = static_cast<CKey*>(dev);
  k->nMode = (k->basicMode.load(std::memory_order_relaxed) & 2) != 0;
}

void CKey::OnVerticalRetrace(IDevice* dev, uint32_t, uint32_t data) {
  auto* k = static_cast<CKey*>(dev);
  if (!data || !k->active.load(std::memory_order_relaxed)) return;
  // Only an answer that came in time is copied over: a late one never reaches keyState, so the
  // snapshot in use cannot change under a row read or go stale behind the next request.
  if (k->window && k->window->RequestKeyState(k->requested, kKeyStateTimeoutMs))
    std::memcpy(k->keyState, k->requested, sizeof k->keyState);
  const uint8_t held = k->keyDown[VK::OEM_ENLW].load(std::memory_order_relaxed);
  if (held) k->keyDown[VK::OEM_ENLW].store(uint8_t(held - 1), std::memory_order_relaxed);
  for (auto& r : k->rowCache) r.store(-1, std::memory_order_relaxed);
}

}  // namespace PC8801
