// The main window's client area: shows the latest presented frame at the largest whole multiple
// of its size that fits (in device pixels), centred, with its aspect ratio kept and the rest
// black; a window smaller than the frame shrinks it, still in proportion. Takes the keyboard
// focus so that every key reaches the main window.
//
// PresentImage runs on whichever thread presents (the emulation thread inside DrawRegion, the UI
// thread on a repaint), under the draw lock: it converts the indexed image to RGB (a deep copy,
// so the machine may render into its image again at once) and asks the UI thread to repaint.
// The paint itself only draws the kept copy; a repaint that the paint caused is not asked for
// again.
#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <mutex>

#include "win/WinDrawSub.h"

namespace winui {

class FrameView final : public QWidget, public IDrawTarget {
 public:
  explicit FrameView(QWidget* parent = nullptr);

  void PresentImage(const QImage& image) override;
  void ShowCursor(bool show) override;

  // Runs at the start of every paint (the window's repaint step), before the frame is drawn.
  void SetPaintHook(std::function<void()> hook) { paintHook = std::move(hook); }
  QImage Frame() const;  // the kept copy
  // Where a picture of the given size goes in an area (logical pixels, with the device's ratio).
  static QRectF PictureRect(const QSize& area, qreal pixelRatio, const QSize& picture);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool focusNextPrevChild(bool next) override;  // Tab is a key of the machine

 private:
  mutable std::mutex mutex;
  QImage frame;  // RGB32
  bool painting = false;  // UI thread only
  int cursorCount = 0;    // shown while 0 or more
  std::function<void()> paintHook;
};

}  // namespace winui
