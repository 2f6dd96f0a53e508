// Text CRTC: command engine, row fetch by DMA, frame timing, fonts, PCG and the text layer.
//
//   port   dir  function
//   50h    out  parameter byte          -> ExecuteCommand(false, data)
//   51h    out  command byte            -> ExecuteCommand(true, data)
//   50h    in   status: bit 0 (cleared by command 3), bit 3 DMA underrun, bit 4 display on,
//               bit 6 set by a restored state
//   51h    in   passes a parameter byte 0 through the command engine, reads FFh
//   00h    out  PCG data latch
//   01h    out  PCG address, low byte
//   02h    out  PCG address high: bits 0-1 address, bit 4 write strobe, bit 5 copy from ROM
//   33h    out  font bank of the alternative font (bit 4)
//   108h   out  SystemReset: restart the timing with the default format, display off
//   10Bh   <-   VRTCNotify is written 1 when the retrace starts and 0 when it ends
//
// Commands (command byte >> 5): 0 reset with five parameters, 1 start display, 2/6 stop display,
// 3 clear status bit 0, 4 load cursor with two parameters. Rows are fetched one per row time on DMA
// channel 2; an underrun turns the display off. The CRTC's cycle is (rows - 1 + retrace) rows.
//
// Not done: light pen, interrupt mask and the other reads of the real controller's status.
#pragma once

#include <cstdint>
#include <string>

#include "framework/CpuPaths.h"
#include "framework/Device.h"

class IIOAccess;
class IScheduler;
class IDMAAccess;
class Draw;
struct EventSlot;
struct Config;
struct Region;

namespace PC8801 {

class CRTC final : public Device {
 public:
  enum { kFrameColumns = 80, kMaxRows = 64, kMaxRowLength = 256 };
  // Indexes of the port functions, as the binding table names them.
  enum InIndex : uint8_t { InReadParameter, InReadStatus };
  enum OutIndex : uint8_t { OutReset, OutWrite, OutWritePCG, OutSelectFontBank };

  explicit CRTC(uint32_t id);
  ~CRTC() override;

  // romDirectory: the folder of the font files ("rom" beside the program).
  bool Init(IIOAccess* bus, IScheduler* scheduler, IDMAAccess* dmac, Draw* draw,
            const std::string& romDirectory);
  void Configure(const Config& config);

  // Text layer, called inside CPC::RenderFrame with the locked frame.
  void RenderText(uint8_t* image, int32_t bytesPerLine, Region& region, bool force);
  void SetPCG(bool on);
  void SetTextColor(bool colour);
  void SetWideText(bool wide);

  // Frame length as CPC::GetFrameTicks counts it: (rows + retraceRows) x rowTicks.
  int32_t GetFrameTicks() const { return (rows + retraceRows) * rowTicks; }

  // Port functions.
  static uint32_t ReadParameter(IDevice* dev, uint32_t port);
  static uint32_t ReadStatus(IDevice* dev, uint32_t port);
  static void Reset(IDevice* dev, uint32_t port, uint32_t data);
  static void Write(IDevice* dev, uint32_t port, uint32_t data);
  static void WritePCG(IDevice* dev, uint32_t port, uint32_t data);
  static void SelectFontBank(IDevice* dev, uint32_t port, uint32_t data);

  // Device
  const PortTables* GetPortTables() const override;
  uint32_t GetStateSize() const override;
  bool StoreState(uint8_t* block) override;
  bool RestoreState(const uint8_t* block) override;

 private:
  enum { kStateSize = 21, kStateVersion = 2 };
  enum Status : int32_t { kStatusUnderrun = 0x08, kStatusDisplayOn = 0x10, kStatusRestored = 0x40 };
  enum Flag : int32_t {
    kReverseScreen = 0x001,  // start display bit 0
    kColorAttr = 0x002,      // attribute mode 2
    kEndCodes = 0x004,       // end-of-screen codes honoured
    kSkipOddRows = 0x008,    // parameter 3 bit 7
    kAttrMode45 = 0x010,     // nothing reads it
    kAttrPairs = 0x020,      // rows carry attribute pairs
    kBlankRequest = 0x040,
    kRedraw = 0x080,
    kMayStart = 0x100,
    kBlankRest = 0x200,  // an end code blanks the rest of this frame
    kFormatChanged = 0x400,
  };
  enum EventKind : uint8_t { kEventRow = 1, kEventFrame = 0xFF };

  uint8_t ExecuteCommand(bool isCommand, uint8_t data);
  void RestartTiming();
  void Schedule(int32_t ticks, void (*func)(IDevice*, int32_t));
  static void RowTimer(IDevice* dev, int32_t arg);
  static void RetraceTimer(IDevice* dev, int32_t arg);
  static void FrameTimer(IDevice* dev, int32_t arg);
  int32_t FetchRow();
  bool LoadFontROM(const std::string& romDirectory);

  void BuildGlyphs(const uint8_t* source, int first, int count);
  void BuildSemigraphics();
  void RebuildGlyphs();
  void RebuildUpperGlyphs();
  void UpdatePCGGlyph(int index);
  void DecodeAttribute(uint8_t a);
  void ExpandAttributes(uint8_t* cells, const uint8_t* pairs, int row);
  void ClearText(uint8_t* image);
  // Runs the AVX2 build of the body where cpu::UseAVX2 says so: there the runs of four changed
  // cells are painted with 256-bit vectors.
  void DrawText(uint8_t* image, Region& region);
  void DrawTextBody(uint8_t* image, Region& region);
#if TARVOLIN_HAVE_AVX2_BUILD
  TARVOLIN_AVX2 void DrawTextAVX2(uint8_t* image, Region& region);
#endif
  // What every changed cell of a frame is painted with; DrawText works it out once per frame.
  struct CellPainter {
    uint64_t keep;            // the frame bits that are not the text layer's
    uint64_t invert;          // the reverse bits
    int32_t pitch;            // bytes per frame line
    int glyphEnd;             // glyph rows cover lines 0 .. glyphEnd - 1
    int blankEnd;             // blank lines up to here
    int32_t underlineOffset;  // the underline's line, in bytes
    bool hasUnderline;        // rows tall enough for one
  };
  template <int kWords>
  [[gnu::always_inline]] static void PaintGlyph(uint8_t* dst, const uint8_t* glyph, uint64_t textColor, uint64_t invert,
                         int linesLeft, const CellPainter& painter);
  struct RunCell {  // one changed cell of a run that PaintGlyphRun paints together
    const uint8_t* glyph;
    uint64_t textColor, invert;
  };
  template <int kCells>
  [[gnu::always_inline]] static void PaintGlyphRun(uint8_t* dst, const RunCell* cells,
                                                   int linesLeft, const CellPainter& painter);
  template <int kWords>
  [[gnu::always_inline]] static void PaintLines(uint8_t* dst, uint8_t attr, uint64_t textColor, uint64_t invert,
                         const CellPainter& painter);

  IIOAccess* bus = nullptr;
  IDMAAccess* dmac = nullptr;
  IScheduler* scheduler = nullptr;
  EventSlot* event = nullptr;  // the one pending timing event

  int32_t command = 0;      // last command number (command byte >> 5)
  int32_t paramCount = 0;   // bytes since the last command byte; saturates at 255
  int32_t cursorStyle = -1;  // reset parameter 3 bits 5-6
  int32_t rowLength = 0;    // bytes fetched per row
  bool monitor15kHz = false;
  uint8_t attribute = 0;   // expanded attribute while a row is decoded
  uint8_t cursorXor = 0;   // toggled into the cursor cell this frame
  uint8_t blinkXor = 0;    // 02h while blinking characters are hidden
  int32_t status = 0;
  int32_t row = 0;           // next row to fetch
  int32_t rowTicks = 64;     // ticks of one text row
  int32_t frameCount = 0;    // 0 .. blinkPeriod
  int32_t screenLines = 400;  // frame lines covered by the text screen
  int32_t cursorX = 0, cursorY = 0;
  int32_t attrPairs = 0;   // attribute pairs per row
  int32_t glyphLines = 16;  // min(lineHeight, 16)
  int32_t lineHeight = 16;
  int32_t columns = 80;
  int32_t rows = 25;
  int32_t blinkPeriod = 32;
  int32_t cursorMode = -1;  // shown cursor style, -1 off
  int32_t retraceRows = 3;
  int32_t flags = 0;
  uint8_t resetByteCount = 0;
  uint8_t displayStarted = 0;
  uint8_t resetBytes[6] = {};
  uint8_t startCommand = 0;
  uint8_t eventKind = 0;  // 1 row, n + 1 retrace after n skipped rows, FFh frame start

  // Text layer
  int32_t pcgAddress = 0;  // bits 0-9 address, bit 12 write strobe, bit 13 copy from ROM
  int32_t pcgData = 0;
  int32_t bytesPerLine = 640;
  uint32_t keepMask = 0xF0F0F0F0;
  uint32_t invertMask = 0x08080808;
  uint8_t* charROM = nullptr;   // 2048 bytes
  uint8_t* font80SR = nullptr;  // 8192 bytes, or null without the file
  uint8_t* glyphs = nullptr;    // 512 narrow glyphs of 64 bytes, then 512 wide of 128
  uint8_t* pcgRAM = nullptr;    // 1024 bytes
  uint8_t* textBlock = nullptr;  // the two text buffers and the attribute cache
  uint8_t* textBuffer[2] = {};
  uint8_t* attrCache = nullptr;  // kFrameColumns cells per row
  int32_t bufferIndex = 0;
  bool wide = false;
  bool pcgEnabled = false;
  bool font80SREnabled = false;
  bool textColorMode = true;
  uint8_t fontBank = 0;  // 0 or 10h

  // What the cells of the last frame that DrawText went through were made from, besides the row
  // bytes; while it holds and the rows are unchanged, the next frame paints nothing (DrawText).
  static constexpr int32_t kTextKeyFlags = kReverseScreen | kColorAttr | kSkipOddRows;
  struct TextKey {
    uint8_t attribute, cursorXor, blinkXor;
    bool wide;
    int32_t flags, cursorX, cursorY, columns, attrPairs, rows, rowLength, lineHeight, glyphLines,
        screenLines, bytesPerLine;
    bool operator==(const TextKey&) const = default;
  };
  TextKey settledKey = {};
  uint8_t settledAttribute = 0;  // `attribute` after that frame
  bool textSettled = false;      // the attribute cache holds that frame's cells
};

}  // namespace PC8801
