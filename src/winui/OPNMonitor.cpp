#include "winui/OPNMonitor.h"

#include <QPainter>
#include <algorithm>
#include <cstring>

#include "sound/OPNIF.h"
#include "win/SystemInterfaces.h"

namespace {
constexpr int kRows = 32;
constexpr uint32_t kRegisters = 0x200;
}  // namespace

bool OPNMonitor::Init(PC8801::OPNIF* b, ILockCore* coreLock, QWidget* parent) {
  Setup(131, parent);
  board = b;
  lock = coreLock;
  background = 0x113300;  // dark green
  SetRefresh(50);
  level = kMaxLevel;
  step = 1;
  return true;
}

void OPNMonitor::Paint(QPainter& target, bool all) {
  level = std::clamp(level + step, 0, kMaxLevel);
  foreground = uint32_t(level + 4) * 0x0F0F0F;
  CChildWnd::Paint(target, all);
}

void OPNMonitor::BuildText() {
  if (!board) return;
  uint8_t mirror[kRegisters];
  if (lock) lock->Lock();
  std::memcpy(mirror, board->registerMirror, sizeof mirror);
  if (lock) lock->Unlock();
  const uint32_t values = uint32_t(level + 4) * 0x040F04;  // green
  for (int row = 0; row < kRows; ++row) {
    const uint32_t first = uint32_t(GetTopLine() + row) * 16;
    if (first >= kRegisters) break;
    Printf("%.3x: \a%u;", first, values);
    for (uint32_t i = 0; i < 16; ++i) Printf("%.2x ", unsigned(mirror[first + i]));
    Print("\a;\n");
  }
}

intptr_t OPNMonitor::WndProc(Msg message, intptr_t wParam) {
  switch (message) {
    case Msg::Size: {
      // The base lays the window out first; the font then follows the new height.
      const intptr_t result = CChildWnd::WndProc(message, wParam);
      if (SetFont(std::clamp(GetClientHeight() / kRows, 8, 24))) Layout();
      return result;
    }
    case Msg::LButtonUp:
      step = -step;
      break;
    default:
      break;
  }
  return CChildWnd::WndProc(message, wParam);
}
