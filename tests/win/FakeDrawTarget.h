// A window for the drawing back end: keeps the last presented image and counts presentations
// and cursor steps.
#pragma once

#include <QImage>

#include "win/WinDrawSub.h"

class FakeDrawTarget final : public IDrawTarget {
 public:
  void PresentImage(const QImage& image) override {
    last = image.copy();
    ++presented;
  }
  void ShowCursor(bool show) override { cursorCount += show ? 1 : -1; }

  QImage last;
  int presented = 0;
  int cursorCount = 0;  // shown while 0 or more
};
