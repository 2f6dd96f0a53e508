// Z80RegMonitor: a tool window with the main CPU's registers, repainted every 50 ms, read under
// the core lock. White on dark green. Nothing in the system creates one.
#pragma once

#include "winui/ChildWnd.h"

class CPC;
class ILockCore;

class Z80RegMonitor final : public CChildWnd {
 public:
  bool Init(CPC* machine, ILockCore* lock, QWidget* parent);

 protected:
  void BuildText() override;

 private:
  CPC* machine = nullptr;
  ILockCore* lock = nullptr;
};
