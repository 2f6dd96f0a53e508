// CMountFD: the floppy drive tool window ("Mount Floppy 1" / "Mount Floppy 2"). It holds no
// lines; the FD1 and FD2 menu items, which the menus never offer, show it.
#pragma once

#include <string>
#include <vector>

#include "winui/ChildWnd.h"

class CMountFD final : public CChildWnd {
 public:
  bool Init(QWidget* parent, int drive);
  void Refresh();

 protected:
  void BuildText() override;

 private:
  std::vector<std::string> lines;  // nothing fills it
};
