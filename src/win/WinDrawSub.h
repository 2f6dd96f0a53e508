// The drawing back end behind ScreenDraw, and the window it presents into.
//
// A back end owns the 640 x 400 image of palette indices that the machine renders into directly
// and knows how to put it into the main window. ScreenDraw calls it under its draw lock, except
// for Init, GetFlags, SetFlag, Commit, OnWindowMove and the SetGUIMode calls of a display switch.
// Status bit 1 (kImageReplaced) means the image was replaced: the machine must render the whole
// frame again. No other bit is used.
//
// IDrawTarget stands in for the window handle: the back end hands it finished images from any
// thread, and the window shows the latest one scaled to its client area on the UI thread.
#pragma once

#include <cstdint>

#include "display/Draw.h"

class QImage;
struct GUID;

class IDrawTarget {
 public:
  // Any thread, under the draw lock: the image to show from now on. The target copies it before
  // returning and repaints on the UI thread.
  virtual void PresentImage(const QImage& image) = 0;
  // UI thread: one step of the cursor's display count (shown while the count is 0 or more).
  virtual void ShowCursor(bool show) = 0;

 protected:
  ~IDrawTarget() = default;
};

// A rectangle in frame coordinates with right and bottom exclusive.
struct PresentRect {
  int32_t left, top, right, bottom;
  bool IsEmpty() const { return left >= right || top >= bottom; }
};

class WinDrawSub {
 public:
  static constexpr uint32_t kImageReplaced = 2;

  virtual ~WinDrawSub() = default;
  virtual bool Init(IDrawTarget* window, unsigned width, unsigned height, const GUID* device) = 0;
  virtual bool Resize(unsigned, unsigned) { return false; }
  virtual bool Cleanup() = 0;
  virtual void SetPalette(const PaletteEntry*, unsigned, int) {}
  virtual void RealizePalette() {}
  virtual void Present(const PresentRect& rect, bool full) = 0;
  virtual bool Lock(uint8_t**, int32_t*) { return false; }
  virtual bool Unlock() { return true; }
  virtual void SetGUIMode(bool) {}
  virtual uint32_t GetFlags() { return status; }
  virtual void Commit() {}
  virtual bool SetFlag(bool) { return false; }
  virtual void OnWindowMove(int, int) {}

 protected:
  uint32_t status = 0;
};
