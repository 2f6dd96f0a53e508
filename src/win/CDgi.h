// CDgi: the back end of an 8-bit indexed image (QImage::Format_Indexed8, 256 colours) that the
// main window shows stretched over its whole client area.
//
//   Lock       lends the image's bits (row 0 on top, 640 bytes per line)
//   SetPalette updates the colour table; the next presentation hands it over
//   Present    gives the whole image to the window when the rectangle is not empty, when asked
//              for a full presentation or when the colour table changed; the rectangle only
//              decides whether anything is shown
//   Resize     makes a new image filled with index 64 and a black colour table, and raises
//              status bit 1 until the next Unlock
//
// Only 640 x 400 is accepted: the machine and the presentation know no other size, so another
// size is refused and the old image stays. When no image can be made none remains, and Lock
// refuses. No lock of its own: ScreenDraw's draw lock serialises every call that touches the
// image.
#pragma once

#include <QImage>
#include <QList>

#include "win/WinDrawSub.h"

class CDgi final : public WinDrawSub {
 public:
  static constexpr unsigned kWidth = Draw::kFrameWidth;
  static constexpr unsigned kHeight = Draw::kFrameHeight;

  CDgi();
  ~CDgi() override;

  bool Init(IDrawTarget* window, unsigned width, unsigned height, const GUID* device) override;
  bool Resize(unsigned width, unsigned height) override;
  bool Cleanup() override;
  void SetPalette(const PaletteEntry* entries, unsigned first, int count) override;
  void Present(const PresentRect& rect, bool full) override;
  bool Lock(uint8_t** image, int32_t* bytesPerLine) override;
  bool Unlock() override;

 private:
  IDrawTarget* window = nullptr;
  QImage image;             // null when there is none
  QList<QRgb> colours;      // the colour table, 256 entries
  bool paletteDirty = false;  // colours changed since the image last got them
};
