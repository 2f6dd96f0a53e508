// Graphics screen: display modes, palette and the graphics layer of the frame.
//
//   port      function
//   30h       text width (bit 0 clear: 40 columns), monochrome text (bit 1)
//   31h       bit 0 200 lines, bit 3 graphics on, bit 4 colour; extended mode: bits 2, 5-7 too
//   32h       bit 5 analog palette
//   33h       extended mode only: bit 2 page swap, bit 3 graphics priority, bit 7 layout
//   52h       background colour (digital): R bit 4, B bit 3, G bit 5
//   53h       layer mask (bit 0 hides the text, bits 1-3 planes in monochrome)
//   54h       palette entry 0 (analog: bit 7 selects the background)
//   55h-5Bh   palette entries 1-7
//   108h      SystemReset
//
// Frame pixels (FramePixel), written by the text layer (low bits) and here (high bits):
//   colour      40h + 16 g + t   g 0-7 graphics colour (planes 0/1/2 = B/R/G), 8 = no graphics line
//   monochrome  40h c + 20h d + t  c 1 drawn line, 2 in-between line; d graphics dot
// PublishPalette gives values 64-207 their host colours through Draw::SetPalette.
//
// Not done: nothing of the hardware beyond the ports above; the screen has no in functions.
#pragma once

#include <cstdint>

#include "framework/Device.h"

class IIOAccess;
class Draw;
struct Config;
struct Region;

namespace PC8801 {

class CRTC;
class Memory;

class Screen final : public Device {
 public:
  // Indexes of the port functions, as the binding table names them.
  enum OutIndex : uint8_t {
    OutReset,
    OutSetTextColumns,
    OutSetDisplayMode,
    OutSetPaletteMode,
    OutSetExtendedMode,
    OutSetBackground,
    OutSetLayerMask,
    OutSetPaletteZero,
    OutSetPaletteEntry,
  };

  explicit Screen(uint32_t id);
  ~Screen() override = default;

  bool Init(IIOAccess* bus, Memory* memory, CRTC* crtc);
  void Configure(const Config& config);
  bool PublishPalette(Draw* draw);
  void RenderGraphics(uint8_t* image, int32_t bytesPerLine, Region& region, bool force);
  // The graphics VRAM, which the machine attaches from Memory after Init: 16384 cells of 4 bytes
  // and 1024 dirty flags.
  void AttachVRAM(const uint8_t* cells, uint8_t* dirtyFlags);

  // Port functions.
  static void Reset(IDevice* dev, uint32_t port, uint32_t data);
  static void SetTextColumns(IDevice* dev, uint32_t port, uint32_t data);
  static void SetDisplayMode(IDevice* dev, uint32_t port, uint32_t data);
  static void SetPaletteMode(IDevice* dev, uint32_t port, uint32_t data);
  static void SetExtendedMode(IDevice* dev, uint32_t port, uint32_t data);
  static void SetBackground(IDevice* dev, uint32_t port, uint32_t data);
  static void SetLayerMask(IDevice* dev, uint32_t port, uint32_t data);
  static void SetPaletteZero(IDevice* dev, uint32_t port, uint32_t data);
  static void SetPaletteEntry(IDevice* dev, uint32_t port, uint32_t data);

  // Device
  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override;
  bool StoreState(uint8_t* block) override;
  bool RestoreState(const uint8_t* block) override;

 private:
  struct Color {
    uint8_t r, b, g, pad;  // 3-bit levels
  };
  enum { kStateSize = 48, kStateVersion = 1 };

  static void BuildPixelTables();
  void ApplyDisplayMode(uint8_t data, uint8_t changed);
  void RewriteRowClasses(uint8_t* image, int32_t bytesPerLine);
  void RenderColor(uint8_t* image, int32_t bytesPerLine, Region& region);
  void RenderMono(uint8_t* image, int32_t bytesPerLine, Region& region);
  void RenderMono400(uint8_t* image, int32_t bytesPerLine, Region& region);
  void RenderPlane0Mono(uint8_t* image, int32_t bytesPerLine, Region& region);
  void RenderPlane0Color4(uint8_t* image, int32_t bytesPerLine, Region& region);
  void RenderPagesMono(uint8_t* image, int32_t bytesPerLine, Region& region);
  void RenderPagesColor(uint8_t* image, int32_t bytesPerLine, Region& region);
  template <bool kPaintsBelow, int kCells, typename Convert>
  void RenderLines(uint8_t* image, int32_t bytesPerLine, Region& region, bool split400, Convert convert);
  template <typename Convert>
  void RenderPages(uint8_t* image, int32_t bytesPerLine, Region& region, Convert convert);

  IIOAccess* bus = nullptr;
  Memory* memory = nullptr;
  CRTC* crtc = nullptr;
  const uint8_t* gvram = nullptr;  // Memory::gvram: 4 bytes per address, plane 0 first
  uint8_t* dirty = nullptr;        // Memory::dirty: one flag per 16 addresses

  Color palette[8] = {};
  Color background = {};
  int32_t renderKey = -1;   // mode bits of the last render
  int32_t paletteKey = -1;  // mode bits of the last published palette
  const uint8_t* levels = nullptr;  // host level of each 3-bit level
  uint8_t port30 = 0, port31 = 0, port32 = 0, port33 = 0, port53 = 0;
  bool fullLine = false;  // 200-line pictures on both frame lines
  bool monitor = false;   // 15 kHz monitor
  bool lines400 = false;
  bool dots320 = false;
  bool paletteDirty = true;
  bool fullRedraw = true;
  bool colour = false;
  bool graphicsOn = false;
  bool blend = false;
  bool extended = false;  // BASICMode bit 1 at the last reset
  bool graphicsPriority = false;
  bool pageSwap = false;
  uint8_t planeMask = 0;  // Flag2 bits 2-4
  int32_t basicMode = 0;
};

}  // namespace PC8801
