// OPNMonitor: a tool window with the 512 registers of an FM board's chip as a hex dump (bank 0 at
// 000h, bank 1 at 100h), read from the board's register mirror under the core lock every 50 ms.
// The text fades in and out (a click reverses the fade). The main window creates one for the first
// board under DebugOPNMix; nothing shows it.
// Not here: the oscilloscope trace of the mixed sound and muting parts of the chip from the keys.
#pragma once

#include "winui/ChildWnd.h"

class ILockCore;
namespace PC8801 {
class OPNIF;
}

class OPNMonitor final : public CChildWnd {
 public:
  bool Init(PC8801::OPNIF* board, ILockCore* lock, QWidget* parent);
  intptr_t WndProc(Msg message, intptr_t wParam) override;

  static constexpr int kMaxLevel = 12;
  int GetLevel() const { return level; }

 protected:
  void Paint(QPainter& target, bool all) override;
  void BuildText() override;

 private:
  PC8801::OPNIF* board = nullptr;
  ILockCore* lock = nullptr;
  int level = kMaxLevel;  // fade level 0-12
  int step = 1;           // +1 brightens, -1 dims
};
