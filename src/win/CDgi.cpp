/*
 * Keeps one 8-bit indexed picture and its 256 colours: pixels are drawn through Lock, and Present
 * applies changed colours before handing the whole picture to the window.
 */
#include "win/CDgi.h"

CDgi::CDgi() : colours(256, qRgb(0, 0, 0)) {}

CDgi::~CDgi() { Cleanup(); }

bool CDgi::Init(IDrawTarget* target, unsigned width, unsigned height, const GUID*) {
  window = target;
  return Resize(width, height);
}

bool CDgi::Resize(unsigned width, unsigned height) {
  if (width != kWidth || height != kHeight) return false;
  image = QImage();
  colours.fill(qRgb(0, 0, 0));
  QImage made(int(width), int(height), QImage::Format_Indexed8);
  if (made.isNull()) return false;  // out of memory: no image remains, Lock refuses
  made.setColorTable(colours);
  made.fill(0x40);
  image = std::move(made);
  paletteDirty = false;
  status |= kImageReplaced;
  return true;
}

bool CDgi::Cleanup() {
  image = QImage();
  return true;
}

// Entries past colour 255 are dropped: first 250 with count 10 stores six.
void CDgi::SetPalette(const PaletteEntry* entries, unsigned first, int count) {
  for (int i = 0; i < count && first + unsigned(i) < 256; ++i)
    colours[first + i] = qRgb(entries[i].red, entries[i].green, entries[i].blue);
  paletteDirty = true;
}

void CDgi::Present(const PresentRect& rect, bool full) {
  if (!full && !paletteDirty && rect.IsEmpty()) return;
  // Returning before paletteDirty is cleared keeps the colour change for a later Present.
  if (image.isNull() || !window) return;
  if (paletteDirty) {
    paletteDirty = false;
    image.setColorTable(colours);
  }
  window->PresentImage(image);
}

// bits() detaches a shared QImage, which can move the pixels, so take the pointer anew with each
// Lock.
bool CDgi::Lock(uint8_t** bits, int32_t* bytesPerLine) {
  if (image.isNull()) return false;
  *bits = image.bits();
  *bytesPerLine = int32_t(image.bytesPerLine());
  return true;
}

bool CDgi::Unlock() {
  status &= ~kImageReplaced;
  return true;
}
