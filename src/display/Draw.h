// The seam between the emulated machine and the host's display.
//
//   Once per frame the machine borrows the host's FrameBuffer (640 x 400, one palette index per
//   byte) with Lock, writes into it, publishes the colours it uses with SetPalette, gives it
//   back with Unlock and, when GetFlags reports DrawReady, hands the changed Region to
//   DrawRegion. A new image is filled with index 0x40 before the machine draws anything.
//   DrawRefreshDue asks the machine to render the whole frame and its palette again.
//   Lock..Unlock and DrawRegion run on the emulation thread under the implementation's draw
//   lock; GetFlags takes no lock and is advisory.
#pragma once

#include <algorithm>
#include <cstdint>

struct PaletteEntry {
  uint8_t red, green, blue;
  uint8_t reserved;  // the machine writes 0; never read
};
static_assert(sizeof(PaletteEntry) == 4);

// The changed rectangle: right is exclusive, bottom inclusive. Empty when left >= right or
// top > bottom; the canonical empty one is {0x7FFF, 0x7FFF, -1, -1}.
struct Region {
  int32_t left, top, right, bottom;

  static constexpr Region Empty() { return {0x7FFF, 0x7FFF, -1, -1}; }
  void Reset() { *this = Empty(); }
  bool IsEmpty() const { return left >= right || top > bottom; }
  void Widen(const Region& r) {
    left = std::min(left, r.left);
    top = std::min(top, r.top);
    right = std::max(right, r.right);
    bottom = std::max(bottom, r.bottom);
  }
};

class Draw {
 public:
  // The FrameBuffer's size: every producer and presenter of the frame uses these.
  static constexpr int kFrameWidth = 640;
  static constexpr int kFrameHeight = 400;

  enum Flags : uint32_t {
    DrawReady = 1,       // presenting now is possible: DrawRegion may be called
    DrawRefreshDue = 2,  // the image lost the last frame: render everything again
  };

  virtual ~Draw() = default;
  virtual bool Init(unsigned width, unsigned height, unsigned bitsPerPixel) = 0;
  virtual bool Cleanup() = 0;
  // True: *image and *bytesPerLine describe the FrameBuffer until Unlock. False while it is
  // already lent or there is no back end; then nothing is held.
  virtual bool Lock(uint8_t** image, int32_t* bytesPerLine) = 0;
  // Releases a successful Lock; without one does nothing and returns false.
  virtual bool Unlock() = 0;
  virtual uint32_t GetFlags() = 0;
  virtual void Resize(unsigned width, unsigned height) = 0;
  // After Unlock, only when the latest GetFlags held DrawReady; presents before returning.
  virtual void DrawRegion(const Region& region) = 0;
  // Between Lock and Unlock: entries[i] becomes palette index first + i.
  virtual void SetPalette(unsigned first, unsigned count, const PaletteEntry* entries) = 0;
  virtual void Commit() {}
  virtual bool SetBackEndFlag(bool flag) = 0;
};
