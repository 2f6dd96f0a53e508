/*
 * Emulates a text display controller: guest port accesses become commands that set the row format
 * and start or stop the display, while timers on the scheduler fetch text rows and signal the
 * vertical retrace. A frame runs from FrameTimer through repeated RowTimer calls, each trying one
 * row by DMA, to the retrace and back, with one pending event held in event and eventKind. Init
 * must succeed before any port access, since it supplies the bus, scheduler, DMA and buffers, and
 * Reset then sets the timing going. The saved state keeps raw command bytes and replays them to
 * rebuild the derived format.
 */
#include "display/CRTC.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/Config.h"
#include "framework/Error.h"
#include "framework/FileIO.h"
#include "framework/IDMAAccess.h"
#include "framework/IOBus.h"
#include "framework/PseudoPort.h"
#include "framework/Scheduler.h"

namespace PC8801 {

namespace {

constexpr uint32_t kPortSystemStatus = 0x40;

constexpr int kGlyphBytes = 64 * 512 + 128 * 512;
constexpr int kTextBufferBytes = CRTC::kMaxRows * CRTC::kMaxRowLength;
constexpr int kAttrCacheBytes = CRTC::kMaxRows * CRTC::kFrameColumns;

const InFunction kInFunctions[] = {
    &CRTC::ReadParameter,  // 0
    &CRTC::ReadStatus,     // 1
};
const OutFunction kOutFunctions[] = {
    &CRTC::Reset,           // 0
    &CRTC::Write,           // 1
    &CRTC::WritePCG,        // 2
    &CRTC::SelectFontBank,  // 3
};
const IDevice::PortTables kPortTables = {kInFunctions, kOutFunctions};

// Flag bits set by the attribute mode of reset parameter 5 (bits 5-7).
const int32_t kAttrModeFlags[8] = {
    0x124,  // 0: pairs, end codes
    0x100,  // 1: no attributes
    0x126,  // 2: pairs, end codes, colour
    0x000,  // 3: the display cannot start
    0x114,  // 4
    0x110,  // 5
    0x000,  // 6
    0x000,  // 7
};

}  // namespace

CRTC::CRTC(uint32_t id) : Device(id) {}

CRTC::~CRTC() {
  // Events queued in the scheduler carry a pointer to this device, so none may outlive it.
  if (scheduler) scheduler->CancelDeviceEvents(this);
  delete[] charROM;
  delete[] font80SR;
  delete[] glyphs;
  delete[] pcgRAM;
  delete[] textBlock;
}

const IDevice::PortTables* CRTC::GetPortTables() const { return &kPortTables; }

bool CRTC::Init(IIOAccess* bus_, IScheduler* scheduler_, IDMAAccess* dmac_, Draw*,
                const std::string& romDirectory) {
  // A repeated Init must drop the event while the old scheduler is still known; the next lines
  // replace it. font80SR is not freed here because LoadFontROM replaces it when its file opens.
  if (scheduler) scheduler->CancelEvent(event, this);
  event = nullptr;
  bus = bus_;
  scheduler = scheduler_;
  dmac = dmac_;
  delete[] charROM;
  delete[] glyphs;
  delete[] pcgRAM;
  delete[] textBlock;
  glyphs = new (std::nothrow) uint8_t[kGlyphBytes];
  charROM = new (std::nothrow) uint8_t[0x800];
  // One allocation holds two text buffers followed by the attribute cache; textBuffer and
  // attrCache are set below as pointers into it, so textBlock alone is freed.
  textBlock = new (std::nothrow) uint8_t[2 * kTextBufferBytes + kAttrCacheBytes];
  pcgRAM = new (std::nothrow) uint8_t[0x400];
  if (!glyphs || !charROM || !textBlock || !pcgRAM) {
    Error::Set(Error::ErrorNoMemory);
    return false;
  }
  std::memset(glyphs, 0, kGlyphBytes);
  std::memset(textBlock, 0, 2 * kTextBufferBytes + kAttrCacheBytes);
  std::memset(pcgRAM, 0, 0x400);
  if (!LoadFontROM(romDirectory)) {
    Error::Set(Error::ErrorFontMissing,
               "FONT.ROM (or KANJI1.ROM) is not in the folder " + romDirectory);
    return false;
  }
  RebuildGlyphs();
  BuildSemigraphics();
  textBuffer[0] = textBlock;
  textBuffer[1] = textBlock + kTextBufferBytes;
  attrCache = textBlock + 2 * kTextBufferBytes;
  std::memset(attrCache, 0x02, kAttrCacheBytes);
  textSettled = false;
  bufferIndex = 0;
  flags = 0;
  row = 0;
  SetTextColor(true);
  SetPCG(true);
  event = nullptr;
  return true;
}

// FONT80SR.ROM is optional. The main font comes from FONT.ROM or, failing that, from offset 0x1000
// of KANJI1.ROM. A short file is reported but accepted, with the missing glyphs left zero; false
// means that neither file opened.
bool CRTC::LoadFontROM(const std::string& romDirectory) {
  auto path = [&](const char* name) { return romDirectory + "/" + name; };
  FileIO file;
  if (file.Open(path("FONT80SR.ROM").c_str(), FileIO::OpenReadOnly)) {
    delete[] font80SR;
    font80SR = new (std::nothrow) uint8_t[0x2000];
    if (font80SR) {
      // A short file leaves the rest of the banks blank.
      std::memset(font80SR, 0, 0x2000);
      file.Read(font80SR, 0x2000);
    }
  }
  std::memset(charROM, 0, 0x800);
  if (file.Open(path("FONT.ROM").c_str(), FileIO::OpenReadOnly)) {
    const int32_t got = file.Read(charROM, 0x800);
    if (got < 0x800) Error::ReportShortFile(path("FONT.ROM"), got, 0x800);
  } else if (file.Open(path("KANJI1.ROM").c_str(), FileIO::OpenReadOnly)) {
    // A failed seek counts as nothing read, so the report then gives 0x1000 bytes present out of
    // the 0x1800 needed.
    const int32_t got = file.Seek(0x1000, FileIO::SeekBegin) ? file.Read(charROM, 0x800) : 0;
    if (got < 0x800) Error::ReportShortFile(path("KANJI1.ROM"), 0x1000 + std::max(got, 0), 0x1800);
  } else {
    file.Close();
    return false;
  }
  file.Close();
  return true;
}

void CRTC::Configure(const Config& config) {
  font80SREnabled = config.BASICMode == 0;
  SetPCG((config.Flags & Config::FlagPCG) != 0);
}

// ---------------------------------------------------------------------------------------------
// Ports

void CRTC::Reset(IDevice* dev, uint32_t, uint32_t) {
  auto* crtc = static_cast<CRTC*>(dev);
  // The monitor type is read first because RestartTiming, at the end, picks its row and retrace
  // lengths by it.
  crtc->monitor15kHz = (crtc->bus->In(kPortSystemStatus) & 0x02) != 0;
  // The PCG RAM starts as a copy of the second half of the character ROM.
  std::memcpy(crtc->pcgRAM, crtc->charROM + 0x400, 0x400);
  crtc->fontBank = 0;
  crtc->RebuildGlyphs();
  crtc->RestartTiming();
}

void CRTC::Write(IDevice* dev, uint32_t port, uint32_t data) {
  static_cast<CRTC*>(dev)->ExecuteCommand((port & 1) != 0, static_cast<uint8_t>(data));
}

uint32_t CRTC::ReadStatus(IDevice* dev, uint32_t) {
  return static_cast<uint32_t>(static_cast<CRTC*>(dev)->status);
}

// A read acts as a parameter write of zero: it advances the parameter count and can alter the
// format. Read straight after a reset command byte, it sets columns to 2.
uint32_t CRTC::ReadParameter(IDevice* dev, uint32_t) {
  return static_cast<CRTC*>(dev)->ExecuteCommand(false, 0);
}

// The command byte is itself handled at count 0, with its top three bits as the command number, so
// the parameters that follow are 1, 2 and so on. The result, 0xFF, is what a guest reading the
// parameter port gets.
uint8_t CRTC::ExecuteCommand(bool isCommand, uint8_t data) {
  if (isCommand) {
    paramCount = 0;
    command = data >> 5;
  }
  switch (command) {
    case 0:  // reset
      // The raw bytes are kept so that RestoreState can replay them.
      if (paramCount < 6) {
        resetBytes[paramCount] = data;
        resetByteCount = static_cast<uint8_t>(paramCount + 1);
      }
      switch (paramCount) {
        case 0:
          flags |= kBlankRequest;
          status = 0;
          attribute = 0xE0;
          displayStarted = 0;
          break;
        case 1:
          columns = (data & 0x7F) + 2;
          break;
        case 2:
          rows = (data & 0x3F) + 1;
          blinkPeriod = ((data >> 6) + 1) * 32;
          break;
        case 3: {
          const int c = (data & 0x1F) + 1;
          cursorStyle = (data >> 5) & 3;
          // The factors are ticks per character line scaled by 1024. With c = 16 on the faster
          // monitor, 4124 * 16 >> 10 gives 64; with c = 8 at 15 kHz, 6408 * 8 >> 10 gives 50.
          // RestartTiming starts from these same values.
          rowTicks = ((monitor15kHz ? 6408 : 4124) * c) >> 10;
          if (data & 0x80) flags |= kSkipOddRows;
          lineHeight = monitor15kHz ? 2 * c : c;
          glyphLines = std::min(lineHeight, 16);
          break;
        }
        case 4:
          retraceRows = ((data >> 5) & 7) + 1;
          break;
        case 5:
          // The mask is the union of the bits in kAttrModeFlags, so nothing of the previous
          // attribute mode survives. This parameter comes last because it relies on the columns,
          // rows and line height set by the earlier ones.
          flags &= ~0x136;
          flags |= kAttrModeFlags[data >> 5];
          attrPairs = (flags & kAttrPairs) ? (data & 0x1F) + 1 : 0;
          // Each pair takes two bytes but counts once here: 80 columns with 20 pairs make 100 and
          // pass, although such a row is 120 bytes long.
          if (columns + attrPairs > 120) flags &= ~kMayStart;
          screenLines = std::min(rows * lineHeight, 400);
          flags |= kFormatChanged;
          break;
        default:
          break;
      }
      break;
    case 1:  // start display
      if (paramCount == 0) {
        displayStarted = 1;
        flags = (flags & ~kReverseScreen) | (data & 1);
        startCommand = data;
        rowLength = columns + 2 * attrPairs;
        if (!(flags & kMayStart)) {
          status &= ~kStatusDisplayOn;
        } else if (!(status & kStatusDisplayOn)) {
          status |= kStatusDisplayOn;
          // Starting a display that is already on leaves its timing alone. From off, the pending
          // event is cancelled so that two timer chains never run together, and the first frame
          // begins after a full retrace.
          scheduler->CancelEvent(event, this);
          eventKind = kEventFrame;
          Schedule(retraceRows * rowTicks, &CRTC::FrameTimer);
        }
      }
      break;
    case 2:
      if (!(data & 1)) {
        flags |= kBlankRequest;
        status = 0;
      }
      break;
    case 3:
      status &= ~1;
      break;
    case 4:  // load cursor
      if (paramCount == 0) {
        cursorMode = (data & 1) ? cursorStyle : -1;
      } else if (paramCount == 1) {
        cursorX = data;
      } else if (paramCount == 2) {
        cursorY = data;
      }
      break;
    case 6:
      flags |= kBlankRequest;
      status = 0;
      break;
    default:
      break;
  }
  // A guest that keeps reading port 51h must not wrap the count back into the parameter range.
  if (paramCount < 255) ++paramCount;
  return 0xFF;
}

// ---------------------------------------------------------------------------------------------
// Timing

void CRTC::Schedule(int32_t ticks, void (*func)(IDevice*, int32_t)) {
  // Overwrites event without cancelling it, so callers must first have cancelled the old one or be
  // running from it.
  event = scheduler->ScheduleEvent(ticks, this, func, 0, false);
}

// Gives the timing a default format so that retraces occur before the guest programs anything.
// rowLength of 0 makes FetchRow return without touching DMA. FrameTimer is called directly, so row
// 0 is handled and the next event is queued before this returns.
void CRTC::RestartTiming() {
  cursorStyle = -1;
  cursorMode = -1;
  status = 0;
  rowLength = 0;
  screenLines = 400;
  rows = 25;
  rowTicks = monitor15kHz ? 50 : 64;
  retraceRows = monitor15kHz ? 7 : 3;
  flags = 0x440;
  resetByteCount = 0;
  displayStarted = 0;
  scheduler->CancelEvent(event, this);
  event = nullptr;
  FrameTimer(this, 0);
}

// Ends the retrace and begins row 0 at once. The blanking left by an end code lasts for one frame,
// so it is lifted here.
void CRTC::FrameTimer(IDevice* dev, int32_t) {
  auto* crtc = static_cast<CRTC*>(dev);
  crtc->flags &= ~kBlankRest;
  crtc->event = nullptr;
  crtc->row = 0;
  crtc->bus->Out(VRTCNotify, 0);
  if (++crtc->frameCount > crtc->blinkPeriod) crtc->frameCount = 0;
  RowTimer(dev, 0);
}

void CRTC::RowTimer(IDevice* dev, int32_t) {
  auto* crtc = static_cast<CRTC*>(dev);
  crtc->event = nullptr;  // fired, or called at once from FrameTimer
  const int32_t skip = crtc->FetchRow();
  if (skip > 0) {
    // The kind records the skip length for the saved state: a skip of 20 rows is stored as 21, and
    // RestoreState subtracts 1 to get the delay back. The retrace thus begins when the last row
    // would have been fetched, as it does without a skip.
    crtc->eventKind = static_cast<uint8_t>(skip + 1);
    crtc->Schedule(skip * crtc->rowTicks, &CRTC::RetraceTimer);
    return;
  }
  if (++crtc->row < crtc->rows) {
    crtc->eventKind = kEventRow;
    crtc->Schedule(crtc->rowTicks, &CRTC::RowTimer);
  } else {
    crtc->bus->Out(VRTCNotify, 1);
    crtc->eventKind = kEventFrame;
    crtc->Schedule(crtc->retraceRows * crtc->rowTicks, &CRTC::FrameTimer);
  }
}

void CRTC::RetraceTimer(IDevice* dev, int32_t) {
  auto* crtc = static_cast<CRTC*>(dev);
  crtc->event = nullptr;
  crtc->bus->Out(VRTCNotify, 1);
  crtc->eventKind = kEventFrame;
  crtc->Schedule(crtc->retraceRows * crtc->rowTicks, &CRTC::FrameTimer);
}

// Fills the current row of the text buffer and returns how many following rows need no fetch, or 0
// to go on row by row.
int32_t CRTC::FetchRow() {
  // The buffers hold kMaxRows rows of kMaxRowLength bytes, more than any format can fetch; the
  // checks keep a restored or odd row index inside them all the same.
  if (row < 0 || row >= kMaxRows || rowLength <= 0 || rowLength > kMaxRowLength) return 0;
  uint8_t* dst = textBuffer[bufferIndex] + row * rowLength;
  // An odd row takes no DMA, and its place in the buffer keeps its old contents.
  if ((flags & kSkipOddRows) && (row & 1)) return 0;
  if (!(status & kStatusDisplayOn)) {
    std::memset(dst, 0, rowLength);
    return 0;
  }
  const uint32_t got = dmac->ReadBlock(2, dst, static_cast<uint32_t>(rowLength));
  // An underrun switches the display off and also withdraws the permission to start, so a start
  // command has no effect until parameter 5 of a reset grants it again.
  if (got < static_cast<uint32_t>(rowLength)) {
    flags = (flags & ~kMayStart) | kBlankRequest;
    status = (status & ~kStatusDisplayOn) | kStatusUnderrun;
    std::memset(dst, 0, rowLength);
    return 0;
  }
  // The row is still taken from DMA and then cleared. The clearing also removes any end code in
  // it, so the test below fails.
  if (flags & kBlankRest) std::memset(dst, 0, rowLength);
  // An end code sits in the row's last attribute pair: 0x60 in the first byte, bit 7 ignored, and
  // the action in the second. Bit 0 stops fetching for the frame; bit 1 keeps fetching but blanks
  // the rows that follow.
  if (!(flags & kEndCodes) || rowLength < 2 || (dst[rowLength - 2] & 0x7F) != 0x60) return 0;
  const uint8_t code = dst[rowLength - 1];
  if (code & 1) {
    // With 25 rows and the code in row 4, 20 rows are skipped and cleared. In the last row the
    // skip is 0, and bit 1 is looked at instead.
    const int32_t skip = std::min(rows, static_cast<int32_t>(kMaxRows)) - row - 1;
    if (skip > 0) {
      std::memset(dst + rowLength, 0, static_cast<size_t>(skip) * rowLength);
      return skip;
    }
  }
  if (code & 2) flags |= kBlankRest;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Saved state

uint32_t CRTC::GetStateSize() const { return kStateSize; }

// The block must hold GetStateSize bytes. Derived values such as columns, rows and rowTicks are
// not stored, because the reset and start bytes reproduce them.
bool CRTC::StoreState(uint8_t* block) {
  block[0] = kStateVersion;
  block[1] = static_cast<uint8_t>(command);
  block[2] = static_cast<uint8_t>(std::min(paramCount, 255));
  block[3] = resetByteCount;
  block[4] = displayStarted;
  std::memcpy(block + 5, resetBytes, 6);
  block[11] = startCommand;
  block[12] = static_cast<uint8_t>(cursorX);
  block[13] = static_cast<uint8_t>(cursorY);
  block[14] = static_cast<uint8_t>(cursorMode);
  block[15] = static_cast<uint8_t>(flags);
  block[16] = static_cast<uint8_t>(status);
  block[17] = static_cast<uint8_t>(row);
  block[18] = attribute;
  block[19] = eventKind;
  block[20] = textColorMode ? 1 : 0;
  return true;
}

// The version is checked before anything changes, so a refused block leaves the device as it was.
bool CRTC::RestoreState(const uint8_t* block) {
  const uint8_t version = block[0];
  if (version != 1 && version != 2) return false;
  // The stored counts come from outside: keep them inside the engine's ranges.
  const int count = std::min<int>(block[3], 6);
  // The first byte goes in as a command and the rest as its parameters, as the guest sent them.
  // The replay changes the command, count, flags and status and may queue an event, so the stored
  // fields must be written after it.
  for (int i = 0; i < count; ++i) ExecuteCommand(i == 0, block[5 + i]);
  if (block[4]) ExecuteCommand(true, block[11]);
  command = block[1] & 7;
  paramCount = block[2];
  cursorX = block[12];
  cursorY = block[13];
  cursorMode = static_cast<int8_t>(block[14]);
  attribute = block[18];
  row = std::min<int32_t>(block[17], rows);  // rows itself while the retrace runs
  flags = block[15];
  status = block[16] | kStatusRestored;
  eventKind = block[19];
  // The largest skip kind kept is kMaxRows + 1, which bounds the delay computed below to kMaxRows
  // rows.
  if (eventKind > kMaxRows + 1 && eventKind != kEventFrame) eventKind = kMaxRows + 1;
  SetTextColor(block[20] != 0);

  // The timing runs from the first reset on, so every state has a pending event; a block that
  // names none (kind 0) restarts the frame after a retrace, or the display and the retrace
  // interrupt would stop for good.
  scheduler->CancelEvent(event, this);
  event = nullptr;
  if (eventKind == kEventRow) {
    // The time already spent in the row is not stored, so the wait starts over at its full length.
    Schedule(rowTicks, &CRTC::RowTimer);
  } else if (eventKind >= 2 && eventKind != kEventFrame) {
    Schedule((eventKind - 1) * rowTicks, &CRTC::RetraceTimer);
  } else {
    eventKind = kEventFrame;
    Schedule(retraceRows * rowTicks, &CRTC::FrameTimer);
  }
  return true;
}

}  // namespace PC8801
