// The text layer of the CRTC: glyph cache, PCG, attribute decoding and the cell painters.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "display/CRTC.h"
#include "display/Draw.h"
#include "display/FramePixels.h"

namespace PC8801 {

using namespace pixels;

namespace {

constexpr int kNarrowGlyphBytes = 64;
constexpr int kWideGlyphBytes = 128;
constexpr int kWideBase = 512 * kNarrowGlyphBytes;
constexpr int kFrameWidth = Draw::kFrameWidth;
constexpr int kFrameHeight = Draw::kFrameHeight;
constexpr int kMaxColumns = 256;  // cells of one decoded row (the engine allows up to 129)
constexpr uint32_t kDotBits = 0x08080808;
constexpr uint32_t kEveryByte = 0x01010101;


// A 4-pixel mask or value of the same byte in every pixel as 8 pixels.
inline uint64_t Wide64(uint32_t v) { return v * 0x0000000100000001ull; }

// Reverse, secret, upper line and underline of a guest attribute byte, as expanded bits 0-3.
inline uint8_t AttributeBits(uint8_t a) {
  return static_cast<uint8_t>(((a >> 2) & 1) | ((a & 1) << 1) | ((a >> 2) & 4) | ((a >> 2) & 8));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Glyphs

namespace {

// One glyph row as dots: narrow, 8 bytes of 08h or 00h, bit 7 of the row byte leftmost; wide,
// every dot twice.
struct GlyphRows {
  uint8_t narrow[256][8];
  uint8_t wide[256][16];
  constexpr GlyphRows() : narrow(), wide() {
    for (int bits = 0; bits < 256; ++bits) {
      for (int x = 0; x < 8; ++x) {
        const uint8_t dot = (bits & (0x80 >> x)) ? 0x08 : 0x00;
        narrow[bits][x] = dot;
        wide[bits][2 * x] = dot;
        wide[bits][2 * x + 1] = dot;
      }
    }
  }
};
constexpr GlyphRows kGlyphRows;

// One row of a glyph, narrow and wide, from its row byte. The wide row goes in halves: a checked
// build calls out for a copy longer than a word, not for one of eight.
void PutGlyphRow(uint8_t* narrow, uint8_t* wide, uint8_t bits) {
  std::memcpy(narrow, kGlyphRows.narrow[bits], 8);
  std::memcpy(wide, kGlyphRows.wide[bits], 8);
  std::memcpy(wide + 8, kGlyphRows.wide[bits] + 8, 8);
}

}  // namespace

void CRTC::BuildGlyphs(const uint8_t* source, int first, int count) {
  for (int c = 0; c < count; ++c) {
    uint8_t* narrow = glyphs + (first + c) * kNarrowGlyphBytes;
    uint8_t* wideGlyph = glyphs + kWideBase + (first + c) * kWideGlyphBytes;
    for (int r = 0; r < 8; ++r) PutGlyphRow(narrow + r * 8, wideGlyph + r * 16, source[c * 8 + r]);
  }
}

void CRTC::BuildSemigraphics() {
  uint8_t pattern[8];
  for (int n = 0; n < 256; ++n) {
    for (int k = 0; k < 4; ++k) {
      const uint8_t bits = static_cast<uint8_t>(((n >> k) & 1 ? 0xF0 : 0) | ((n >> (k + 4)) & 1 ? 0x0F : 0));
      pattern[2 * k] = bits;
      pattern[2 * k + 1] = bits;
    }
    BuildGlyphs(pattern, 256 + n, 1);
  }
}

void CRTC::RebuildGlyphs() {
  BuildGlyphs(charROM, 0, 0xA0);
  RebuildUpperGlyphs();
  BuildGlyphs(charROM + 0xE0 * 8, 0xE0, 0x20);
}

void CRTC::RebuildUpperGlyphs() {
  if (font80SREnabled && font80SR) {
    BuildGlyphs(font80SR + (fontBank >> 4) * 0x800, 0, 256);
  } else {
    BuildGlyphs(charROM + 0xA0 * 8, 0xA0, 0x40);
  }
}

void CRTC::UpdatePCGGlyph(int index) {
  const int glyph = 0x80 + index / 8;
  const int r = index % 8;
  PutGlyphRow(glyphs + glyph * kNarrowGlyphBytes + r * 8,
              glyphs + kWideBase + glyph * kWideGlyphBytes + r * 16, pcgRAM[index]);
  flags |= kRedraw;
}

void CRTC::SetPCG(bool on) {
  pcgEnabled = on;
  if (on) {
    for (int i = 0; i < 0x400; ++i) UpdatePCGGlyph(i);
  } else {
    RebuildGlyphs();
    flags |= kRedraw;
  }
}

void CRTC::WritePCG(IDevice* dev, uint32_t port, uint32_t data) {
  auto* crtc = static_cast<CRTC*>(dev);
  switch (port & 0xFF) {
    case 0x00: crtc->pcgData = data & 0xFF; break;
    case 0x01: crtc->pcgAddress = (crtc->pcgAddress & 0xFF00) | (data & 0xFF); break;
    case 0x02: crtc->pcgAddress = (crtc->pcgAddress & 0x00FF) | ((data & 0xFF) << 8); break;
    default: return;
  }
  if (crtc->pcgAddress & 0x1000) {
    const int index = crtc->pcgAddress & 0x3FF;
    crtc->pcgRAM[index] = static_cast<uint8_t>(
        (crtc->pcgAddress & 0x2000) ? crtc->charROM[0x400 + index] : crtc->pcgData);
    if (crtc->pcgEnabled) crtc->UpdatePCGGlyph(index);
  }
}

void CRTC::SelectFontBank(IDevice* dev, uint32_t, uint32_t data) {
  auto* crtc = static_cast<CRTC*>(dev);
  const uint8_t bank = crtc->font80SREnabled ? static_cast<uint8_t>(data & 0x10) : 0;
  if (bank != crtc->fontBank) {
    crtc->fontBank = bank;
    crtc->RebuildUpperGlyphs();
    crtc->flags |= kRedraw;
  }
}

void CRTC::SetTextColor(bool colour) {
  textColorMode = colour;
  flags |= kRedraw;
  if (colour) {
    invertMask = 0x08080808;
    keepMask = 0xF0F0F0F0;
  } else {
    invertMask = 0x10101010;
    keepMask = 0xE0E0E0E0;
  }
}

void CRTC::SetWideText(bool wide_) {
  wide = wide_;
  if (attrCache) std::memset(attrCache, 0x02, kMaxRows * kFrameColumns);
  textSettled = false;
}

// ---------------------------------------------------------------------------------------------
// Attributes

void CRTC::DecodeAttribute(uint8_t a) {
  if (flags & kColorAttr) {
    if (a & 0x08) {
      attribute = static_cast<uint8_t>((attribute & 0x0F) | (a & 0xF0));
      return;
    }
    attribute = static_cast<uint8_t>((attribute & 0xF0) | AttributeBits(a));
  } else {
    attribute = static_cast<uint8_t>(0xE0 | AttributeBits(a) | ((a & 0x80) ? 0x10 : 0));
  }
  attribute ^= static_cast<uint8_t>(flags & kReverseScreen);
  if ((a & 3) == 2) attribute ^= blinkXor;
}

void CRTC::ExpandAttributes(uint8_t* cells, const uint8_t* pairs, int r) {
  if (attrPairs == 0) {
    std::memset(cells, 0xE0, kMaxColumns);
    return;
  }
  bool mark[kMaxColumns] = {};
  const int pairCount = attrPairs;  // members read once: a checked build checks each read
  for (int i = pairCount - 1; i >= 0; --i) mark[pairs[2 * i] & 0x7F] = true;
  int next = 0;
  const int count = std::min<int>(columns, kMaxColumns);
  uint8_t current = attribute;
  for (int j = 0; j < count; ++j) {
    if (mark[j] && next < pairCount) {
      DecodeAttribute(pairs[2 * next + 1]);
      current = attribute;
      ++next;
    }
    cells[j] = current;
  }
  if (r == cursorY && cursorX < count) cells[cursorX] ^= cursorXor;
}

// ---------------------------------------------------------------------------------------------
// Rendering

// The painters work on 8 pixels per 64-bit word: one word per narrow glyph row, two per wide.
// textColor is the cell's colour in every pixel, invert the reverse bits or 0; linesLeft keeps
// the cell inside the frame.
template <int kWords>
inline void CRTC::PaintGlyph(uint8_t* dst, const uint8_t* glyph, uint64_t textColor, uint64_t invert,
                      int linesLeft, const CellPainter& c) {
  const int32_t pitch = c.pitch;
  // Each glyph row goes on two frame lines, loaded and coloured once for both.
  const int glyphEnd = std::min(c.glyphEnd, linesLeft);
  int line = 0;
  for (; line + 1 < glyphEnd; line += 2, glyph += 8 * kWords) {
    uint8_t* p = dst + line * pitch;
    for (int w = 0; w < kWords; ++w) {
      const uint64_t value = (Load64(glyph + 8 * w) ^ invert) | textColor;
      Store64(p + 8 * w, (Load64(p + 8 * w) & c.keep) | value);
      Store64(p + pitch + 8 * w, (Load64(p + pitch + 8 * w) & c.keep) | value);
    }
  }
  if (line < glyphEnd) {  // the frame ends after the first line of a glyph row
    uint8_t* p = dst + line * pitch;
    for (int w = 0; w < kWords; ++w) {
      const uint64_t value = (Load64(glyph + 8 * w) ^ invert) | textColor;
      Store64(p + 8 * w, (Load64(p + 8 * w) & c.keep) | value);
    }
  }
  const int blankEnd = std::min(c.blankEnd, linesLeft);
  for (line = c.glyphEnd; line < blankEnd; ++line) {
    uint8_t* p = dst + line * pitch;
    for (int w = 0; w < kWords; ++w) {
      Store64(p + 8 * w, (Load64(p + 8 * w) & c.keep) | invert | textColor);
    }
  }
}

// The run painter's 256-bit values never cross a call: it and its lambdas are inlined into
// DrawText's body (see -Wno-psabi in CMakeLists.txt).

// The pixels of a run of 2 or 4 narrow cells, one 64-bit lane per cell.
template <int kCells>
struct RunPixels;
template <>
struct RunPixels<2> {
  using Type = Pixels16;
};
template <>
struct RunPixels<4> {
  using Type = uint64_t __attribute__((vector_size(32)));
};

// kCells (2 or 4) neighbouring narrow cells as PaintGlyph paints them one by one: their glyph
// rows side by side make 8 x kCells pixels, one vector load, mask and store per frame line for
// them all (two 128-bit halves, or one 256-bit vector where DrawText runs with AVX2).
template <int kCells>
inline void CRTC::PaintGlyphRun(uint8_t* dst, const RunCell* cells, int linesLeft,
                                const CellPainter& c) {
  using Run = typename RunPixels<kCells>::Type;
  const int32_t pitch = c.pitch;
  // Each lane from its cell, the vector built whole (lane by lane it would go through memory).
  auto lanes = [](auto lane) __attribute__((always_inline)) {
    if constexpr (kCells == 4) {
      return Run{lane(0), lane(1), lane(2), lane(3)};
    } else {
      return Run{lane(0), lane(1)};
    }
  };
  const Run keep = lanes([&](int) { return c.keep; });
  const Run invert = lanes([&](int i) { return cells[i].invert; });
  const Run textColor = lanes([&](int i) { return cells[i].textColor; });
  auto load = [](const uint8_t* p) __attribute__((always_inline)) {
    Run v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  auto store = [](uint8_t* p, Run v) __attribute__((always_inline)) { std::memcpy(p, &v, sizeof v); };
  auto glyphRow = [&](int g) __attribute__((always_inline)) {
    return (lanes([&](int i) { return Load64(cells[i].glyph + 8 * g); }) ^ invert) | textColor;
  };
  auto paintRow = [&](int line, int g) __attribute__((always_inline)) {  // glyph row g on lines line and line + 1
    uint8_t* p = dst + line * pitch;
    const Run value = glyphRow(g);
    store(p, (load(p) & keep) | value);
    store(p + pitch, (load(p + pitch) & keep) | value);
  };
  const int glyphEnd = std::min(c.glyphEnd, linesLeft);
  int line = 0;
  if (glyphEnd == 16) {
    // The usual cell, all eight glyph rows inside the frame: a loop of fixed length, unrolled.
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) paintRow(2 * g, g);
    line = 16;
  }
  for (; line + 1 < glyphEnd; line += 2) paintRow(line, line / 2);
  if (line < glyphEnd) {  // the frame ends after the first line of a glyph row
    uint8_t* p = dst + line * pitch;
    store(p, (load(p) & keep) | glyphRow(line / 2));
  }
  const int blankEnd = std::min(c.blankEnd, linesLeft);
  for (line = c.glyphEnd; line < blankEnd; ++line) {
    uint8_t* p = dst + line * pitch;
    store(p, (load(p) & keep) | invert | textColor);
  }
}

template <int kWords>
inline void CRTC::PaintLines(uint8_t* dst, uint8_t attr, uint64_t textColor, uint64_t invert,
                      const CellPainter& c) {
  const uint64_t value = (textColor | Wide64(kDotBits)) ^ invert;
  auto paint = [&](uint8_t* p) {
    for (int w = 0; w < kWords; ++w) Store64(p + 8 * w, (Load64(p + 8 * w) & c.keep) | value);
  };
  if (attr & 0x04) paint(dst);
  if ((attr & 0x08) && c.hasUnderline) paint(dst + c.underlineOffset);
}

void CRTC::RenderText(uint8_t* image, int32_t bytesPerLine_, Region& region, bool force) {
  bytesPerLine = bytesPerLine_;
  if (flags & kBlankRequest) {
    flags &= ~(kBlankRequest | kRedraw);
    ClearText(image);
    region.left = std::min(region.left, 0);
    region.top = std::min(region.top, 0);
    region.right = std::max(region.right, kFrameWidth);
    region.bottom = std::max(region.bottom, screenLines);
    return;
  }
  if (flags & kFormatChanged) {
    flags &= ~kFormatChanged;
    force = true;
  }
  if ((flags & kRedraw) || force) {
    flags &= ~kRedraw;
    ClearText(image);
  }
  if (!(status & kStatusDisplayOn)) return;

  const int p = blinkPeriod;
  const int f = frameCount;
  const bool cursorPhase = (p / 4 < f && f < p / 2) || f > 3 * p / 4;
  switch (cursorMode) {
    case 0: cursorXor = 0x08; break;
    case 1: cursorXor = cursorPhase ? 0x08 : 0; break;
    case 2: cursorXor = 0x01; break;
    case 3: cursorXor = cursorPhase ? 0x01 : 0; break;
    default: cursorXor = 0; break;
  }
  blinkXor = f < p / 4 ? 0x02 : 0;
  DrawText(image, region);
}

void CRTC::ClearText(uint8_t* image) {
  // The members read once: a checked build checks each read of one, in the loop per word.
  const int32_t pitch = bytesPerLine;
  const int lines = screenLines;
  const uint64_t keep = Wide64(keepMask);
  for (int y = 0; y < kFrameHeight; ++y) {
    uint8_t* line = image + y * pitch;
    const uint64_t set = y < lines ? 0 : Wide64(kDotBits);
    for (int x = 0; x < kFrameWidth; x += 8) Store64(line + x, (Load64(line + x) & keep) | set);
  }
  std::memset(attrCache, 0x02, kMaxRows * kFrameColumns);
  textSettled = false;
}

__attribute__((always_inline)) inline void CRTC::DrawTextBody(uint8_t* image, Region& region) {
  const uint8_t* cur = textBuffer[bufferIndex];
  const uint8_t* old = textBuffer[bufferIndex ^ 1];
  bufferIndex ^= 1;
  const int last = std::min(screenLines / lineHeight, rows) - 1;
  const int drawColumns = std::min<int>(columns, kFrameColumns);
  const int step = wide ? 2 : 1;

  // Nothing changed: when the last frame was drawn in full from the same settings and the
  // attribute cache still holds its cells, equal row bytes give equal cells, and the loop below
  // would find every cell equal to the cache and paint nothing. The bytes compared are every
  // byte that the loop reads: the characters and the attribute pairs of each row.
  const TextKey key = {attribute,  cursorXor,  blinkXor,  wide,       flags & kTextKeyFlags,
                       cursorX,    cursorY,    columns,   attrPairs,  rows,
                       rowLength,  lineHeight, glyphLines, screenLines, bytesPerLine};
  const size_t span =
      last < 0 ? 0
               : static_cast<size_t>(last) * rowLength +
                     std::max(drawColumns, attrPairs ? columns + 2 * attrPairs : 0);
  if (textSettled && key == settledKey && std::memcmp(cur, old, span) == 0) {
    attribute = settledAttribute;
    return;
  }
  // An odd glyphLines paints one line more; blanks start after the glyph rows.
  const int glyphEnd = (glyphLines + 1) & ~1;
  const CellPainter painter = {Wide64(keepMask), Wide64(invertMask),        bytesPerLine, glyphEnd,
                               lineHeight,       (lineHeight - 1) * bytesPerLine, lineHeight > 14};
  // The members the cell loop reads, read once: a checked build checks each read.
  const bool isWide = wide;
  const uint8_t* const glyphBase = glyphs;
  const int32_t pitch = bytesPerLine, height = lineHeight, length = rowLength, pairs = columns;
  const bool skipOdd = flags & kSkipOddRows;
  uint8_t* cache = attrCache;
  uint8_t cells[kMaxColumns];
  int firstColumn = kFrameColumns, lastColumn = -1, firstRow = -1, lastRow = -1;

  for (int r = 0; r <= last; ++r, cur += length, old += length, cache += kFrameColumns) {
    if (skipOdd && (r & 1)) continue;
    attribute &= 0xF3;
    ExpandAttributes(cells, cur + pairs, r);
    uint8_t* dst = image + r * height * pitch;
    const int linesLeft = kFrameHeight - r * height;
    auto changed = [&](int j) { return cur[j] != old[j] || cells[j] != cache[j]; };
    // What changed cell k is painted with; the cache takes its cell.
    auto prepare = [&](int k, RunCell& cell) __attribute__((always_inline)) {
      const uint8_t a = cells[k];
      cache[k] = a;
      const int ch = (a & 0x02) ? 0 : cur[k];
      const int index = ch + ((a & 0x10) ? 256 : 0);
      cell.glyph = isWide ? glyphBase + kWideBase + index * kWideGlyphBytes
                          : glyphBase + index * kNarrowGlyphBytes;
      cell.textColor = Wide64(static_cast<uint32_t>(a >> 5) * kEveryByte);
      cell.invert = (a & 1) ? painter.invert : 0;
    };
    // Changed narrow cells side by side (a whole row, when the screen changes) go four or two
    // at a time: the glyphs together, then each cell's lines.
    auto paintRun = [&](auto cellCount, int j) __attribute__((always_inline)) {
      constexpr int kCells = decltype(cellCount)::value;
      RunCell run[kCells];
      for (int i = 0; i < kCells; ++i) prepare(j + i, run[i]);
      PaintGlyphRun<kCells>(dst + 8 * j, run, linesLeft, painter);
      for (int i = 0; i < kCells; ++i) {
        PaintLines<1>(dst + 8 * (j + i), cells[j + i], run[i].textColor, run[i].invert, painter);
      }
      firstColumn = std::min(firstColumn, j);
      lastColumn = std::max(lastColumn, j + kCells - 1);
      if (firstRow < 0) firstRow = r;
      lastRow = r;
    };
    for (int j = 0; j < drawColumns; j += step) {
      if (!changed(j)) continue;
      if (!isWide && j + 1 < drawColumns && changed(j + 1)) {
        if (j + 3 < drawColumns && changed(j + 2) && changed(j + 3)) {
          paintRun(std::integral_constant<int, 4>{}, j);
          j += 3;
        } else {
          paintRun(std::integral_constant<int, 2>{}, j);
          ++j;
        }
        continue;
      }
      const uint8_t attr = cells[j];
      RunCell cell;
      prepare(j, cell);
      const uint8_t* source = cell.glyph;
      const uint64_t textColor = cell.textColor, invert = cell.invert;
      if (isWide) {
        PaintGlyph<2>(dst + 8 * j, source, textColor, invert, linesLeft, painter);
        PaintLines<2>(dst + 8 * j, attr, textColor, invert, painter);
      } else {
        PaintGlyph<1>(dst + 8 * j, source, textColor, invert, linesLeft, painter);
        PaintLines<1>(dst + 8 * j, attr, textColor, invert, painter);
      }
      firstColumn = std::min(firstColumn, j);
      lastColumn = std::max(lastColumn, j);
      if (firstRow < 0) firstRow = r;
      lastRow = r;
    }
  }
  settledKey = key;
  settledAttribute = attribute;
  textSettled = true;
  if (lastColumn < 0) return;
  region.left = std::min(region.left, 8 * firstColumn);
  region.right = std::max(region.right, 8 * (lastColumn + 1) + (wide ? 8 : 0));
  region.top = std::min(region.top, firstRow * lineHeight);
  region.bottom = std::max(region.bottom, (lastRow + 1) * lineHeight - 1);
}

void CRTC::DrawText(uint8_t* image, Region& region) {
#if TARVOLIN_HAVE_AVX2_BUILD
  if (cpu::UseAVX2()) {
    DrawTextAVX2(image, region);
    return;
  }
#endif
  DrawTextBody(image, region);
}

#if TARVOLIN_HAVE_AVX2_BUILD
TARVOLIN_AVX2 void CRTC::DrawTextAVX2(uint8_t* image, Region& region) {
  DrawTextBody(image, region);
}
#endif

}  // namespace PC8801
