/*
 * Prints the stored lines from the scroll position down, one per window row, and picks the
 * window's kind from drive number 1 or 2.
 */
#include "winui/MountFD.h"

#include <QDialog>

bool CMountFD::Init(QWidget* parent, int drive) {
  Setup(147, parent);
  if (drive == 1) SetKind(KindFD1);
  if (drive == 2) SetKind(KindFD2);
  return true;
}

void CMountFD::Refresh() {
  if (QDialog* d = GetDialog()) d->update();
}

void CMountFD::BuildText() {
  for (int r = 0; r < GetRows(); ++r) {
    const int i = GetTopLine() + r;
    if (i < int(lines.size())) Print(lines[size_t(i)].c_str());
    Print("\n");
  }
}
