// The graphics plane renderers of the screen: graphics VRAM into the FramePixel high bits.
//
// Every renderer repaints only the 128-dot segments whose dirty flags are set, clears those flags
// and widens the Region by the segments and lines it touched.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "framework/CpuPaths.h"
#if TARVOLIN_HAVE_AVX2_BUILD
#include <immintrin.h>
#endif

#include "display/CRTC.h"
#include "display/Draw.h"
#include "display/FramePixels.h"
#include "display/Screen.h"

namespace PC8801 {

using namespace pixels;

namespace {

constexpr int kFrameWidth = Draw::kFrameWidth;
constexpr int kFrameHeight = Draw::kFrameHeight;
constexpr int kLineFlags = 1000;  // flags of the 200 640-dot lines
constexpr int kPageFlags = 500;   // flags of the 100 address lines of one page
constexpr int kPage1Flag = 512;
constexpr int kPage1Cell = 0x2000;

// Four frame pixels per 32-bit word and eight per 64-bit word, the leftmost pixel in the lowest
// byte (the first in memory).
// A whole plane byte as eight pixels, so that one cell of the three planes takes three lookups
// and one store per frame line: plane 0 gives 10h per set bit, plane 1 20h, plane 2 80h per set
// bit and 40h per clear one (the colour row class).
uint64_t colorTable[3][256];
uint64_t monoTable[256];    // 20h per set bit
uint32_t color2Table[16];   // two 2-bit dots: 40h + 10h low bit + 20h high bit
uint32_t color6Table[64];   // dot pairs of three planes x two bits
uint32_t pairMaskTable[4];  // FFh for each set bit, two pixels each
uint32_t pairDotTable[4];   // 20h for each set bit, two pixels each
bool tablesBuilt = false;

struct Segments {
  int16_t left, right;
};

// Left and right edge of the repainted 128-dot segments, by the mask of their numbers.
constexpr Segments SegmentEdges(int mask) {
  if (mask == 0) return {kFrameWidth, -1};
  int low = 0, high = 4;
  while (!(mask & (1 << low))) ++low;
  while (!(mask & (1 << high))) --high;
  return {static_cast<int16_t>(128 * low), static_cast<int16_t>(128 * (high + 1))};
}

struct SegmentTable {
  Segments entry[32];
  constexpr SegmentTable() : entry() {
    for (int m = 0; m < 32; ++m) entry[m] = SegmentEdges(m);
  }
};
constexpr SegmentTable kSegments;

// Screen segments covered by the five segments of a two-page address line.
const uint8_t kPageSegments[5] = {0x03, 0x0C, 0x11, 0x06, 0x18};

constexpr uint32_t Pixels(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
  return p0 | (p1 << 8) | (p2 << 16) | (p3 << 24);
}

constexpr uint32_t Bit(uint32_t v, int n) { return (v >> n) & 1; }


// A pixel's text bits: the nibble in colour mode, with the reverse bit in monochrome; and all
// of a monochrome pixel but its graphics dot. Every mask below is one of these, per pixel.
constexpr uint8_t kColorText = 0x0F;
constexpr uint8_t kMonoText = 0x1F;
constexpr uint8_t kMonoNoDot = 0xDF;
constexpr uint32_t Every4(uint8_t pixel) { return pixel * 0x01010101u; }
constexpr uint64_t Every8(uint8_t pixel) { return pixel * 0x0101010101010101ull; }
constexpr uint64_t kColorTextBits = Every8(kColorText);
constexpr uint64_t kMonoTextBits = Every8(kMonoText);
constexpr uint64_t kMonoKeep = Every8(kMonoNoDot);

// The line below a doubled line takes its row class and graphics; it keeps its own text bits,
// which differ on the lines of an underline, an upper line or an odd glyph line.
void CopyGraphics(uint8_t* line, int32_t bytesPerLine, int count, uint32_t textBits) {
  uint8_t* below = line + bytesPerLine;
  for (int x = 0; x < count; x += 4) {
    Store32(below + x, (Load32(line + x) & ~textBits) | (Load32(below + x) & textBits));
  }
}

void Widen(Region& region, int mask, int top, int bottom) {
  region.left = std::min<int32_t>(region.left, kSegments.entry[mask].left);
  region.right = std::max<int32_t>(region.right, kSegments.entry[mask].right);
  region.top = std::min(region.top, top);
  region.bottom = std::max(region.bottom, bottom);
}

}  // namespace

void Screen::BuildPixelTables() {
  if (tablesBuilt) return;
  for (uint32_t n = 0; n < 16; ++n) {
    const uint32_t hi = 0x40 + 0x10 * Bit(n, 2) + 0x20 * Bit(n, 3);
    const uint32_t lo = 0x40 + 0x10 * Bit(n, 0) + 0x20 * Bit(n, 1);
    color2Table[n] = Pixels(hi, hi, lo, lo);
  }
  for (uint32_t v = 0; v < 64; ++v) {
    const uint32_t left = (Bit(v, 5) ? 0x80 : 0x40) + 0x20 * Bit(v, 3) + 0x10 * Bit(v, 1);
    const uint32_t right = (Bit(v, 4) ? 0x80 : 0x40) + 0x20 * Bit(v, 2) + 0x10 * Bit(v, 0);
    color6Table[v] = Pixels(left, left, right, right);
  }
  for (uint32_t v = 0; v < 256; ++v) {
    auto byte = [v](uint64_t set, uint64_t clear) {
      uint64_t pixels = 0;
      for (int x = 0; x < 8; ++x) pixels |= (Bit(v, 7 - x) ? set : clear) << (8 * x);
      return pixels;
    };
    colorTable[0][v] = byte(0x10, 0x00);
    colorTable[1][v] = byte(0x20, 0x00);
    colorTable[2][v] = byte(0x80, 0x40);
    monoTable[v] = byte(0x20, 0x00);
  }
  for (uint32_t v = 0; v < 4; ++v) {
    const uint32_t l = Bit(v, 1), r = Bit(v, 0);
    pairMaskTable[v] = Pixels(l * 0xFF, l * 0xFF, r * 0xFF, r * 0xFF);
    pairDotTable[v] = Pixels(l * 0x20, l * 0x20, r * 0x20, r * 0x20);
  }
  tablesBuilt = true;
}

void Screen::RenderGraphics(uint8_t* image, int32_t bytesPerLine, Region& region, bool force) {
  if (!gvram || !dirty) return;
  int32_t key = lines400 ? 1 : 0;
  key |= colour ? 0x10 : (port53 & 0x0E);
  if (dots320) key |= 0x20;
  if (port33 & 0x80) key |= 0x40;
  if (extended) key |= 0x80;
  if (graphicsPriority) key |= 0x100;
  if (pageSwap) key |= 0x200;
  if (extended && (port33 & 0x80)) {
    if (colour) {
      key += (dots320 ? 0x06 : 0x02) & port53;
    } else if (dots320) {
      key += (port53 & 0x70) * 64;
    }
  }
  if (key != renderKey) {
    renderKey = key;
    fullRedraw = true;
  }
  if (fullRedraw || force) {
    paletteDirty = true;
    fullRedraw = false;
    RewriteRowClasses(image, bytesPerLine);
    std::memset(dirty, 1, 1024);
  }
  if (!extended) {
    if (colour) {
      RenderColor(image, bytesPerLine, region);
    } else if (lines400) {
      RenderMono400(image, bytesPerLine, region);
    } else {
      RenderMono(image, bytesPerLine, region);
    }
    return;
  }
  switch ((colour ? 1 : 0) + (dots320 ? 2 : 0) + ((port33 & 0x80) ? 4 : 0)) {
    case 0: RenderPlane0Mono(image, bytesPerLine, region); break;
    case 1: RenderColor(image, bytesPerLine, region); break;
    case 3: RenderPlane0Color4(image, bytesPerLine, region); break;
    case 4: RenderMono(image, bytesPerLine, region); break;
    case 5: RenderColor(image, bytesPerLine, region); break;
    case 6: RenderPagesMono(image, bytesPerLine, region); break;
    case 7: RenderPagesColor(image, bytesPerLine, region); break;
    default: break;  // 320 dots without colour cannot arise
  }
}

void Screen::RewriteRowClasses(uint8_t* image, int32_t bytesPerLine) {
  for (int y = 0; y < kFrameHeight; ++y) {
    uint32_t keep, set;
    if (colour) {
      keep = Every4(kColorText), set = 0xC0C0C0C0;
    } else if ((lines400 && !extended) || !(y & 1)) {
      keep = Every4(kMonoText), set = 0x40404040;
    } else {
      keep = Every4(kMonoText), set = 0x80808080;
    }
    // Two words at a time: a checked build checks each step of the loop.
    const uint64_t keep2 = keep * 0x0000000100000001ull, set2 = set * 0x0000000100000001ull;
    uint8_t* line = image + y * bytesPerLine;
    for (int x = 0; x < kFrameWidth; x += 8) Store64(line + x, (Load64(line + x) & keep2) | set2);
  }
}

// The 640-dot layouts: line l (0-199) is cells 80l .. 80l + 79, flags 5l .. 5l + 4. convert
// (cell, image, l, x) paints the 8 dots of one cell at column x on the frame line(s) of l. A
// convert that doubles the line itself (kPaintsBelow) is told whether to, and no copy follows;
// it may paint kCells cells (a divisor of 16) per call.
template <bool kPaintsBelow, int kCells, typename Convert>
inline void Screen::RenderLines(uint8_t* image, int32_t bytesPerLine, Region& region, bool split400,
                         Convert convert) {
  const bool doubled = fullLine && !split400;
  const uint32_t textBits = Every4(colour ? kColorText : kMonoText);
  int first = 0;
  while (first < kLineFlags && !Load32(dirty + first)) first += 4;
  if (first >= kLineFlags) return;
  const int line0 = first / 5;
  int last = line0;
  int mask = 0;
  for (int l = line0; l < 200; ++l) {
    for (int s = 0; s < 5; ++s) {
      uint8_t& flag = dirty[5 * l + s];
      if (!flag) continue;
      flag = 0;
      mask |= 1 << s;
      last = l;
      const uint8_t* cell = gvram + 4 * (80 * l + 16 * s);
      if constexpr (kPaintsBelow) {
        // A segment is a fixed 16 cells: unrolled, the loop's own count and branch go away.
#pragma GCC unroll 16
        for (int c = 0; c < 16; c += kCells, cell += 4 * kCells) {
          convert(cell, image, l, 128 * s + 8 * c, doubled);
        }
      } else {
        for (int c = 0; c < 16; ++c, cell += 4) convert(cell, image, l, 128 * s + 8 * c);
        if (doubled) {
          CopyGraphics(image + 2 * l * bytesPerLine + 128 * s, bytesPerLine, 128, textBits);
        }
      }
    }
  }
  if (split400) {
    Widen(region, mask, line0, last + 200);
  } else {
    Widen(region, mask, 2 * line0, 2 * last + 1);
  }
}

#if TARVOLIN_HAVE_AVX2_BUILD
namespace {

// One 128-dot segment (16 cells) of RenderColor without the tables: four cells' 16 bytes are
// loaded at once, and for each plane a byte shuffle spreads each cell's plane byte over its
// eight pixels, where a compare with each pixel's bit (80h for the leftmost) makes FFh or 00h.
// The masks give the pixels of colorTable: 10h, 20h, and 80h or 40h.
TARVOLIN_AVX2 void PaintColorSegmentAVX2(const uint8_t* cell, uint8_t* out, int32_t bytesPerLine,
                                         bool doubled) {
  constexpr int64_t kEvery = 0x0101010101010101;
  const __m256i bits = _mm256_set1_epi64x(0x0102040810204080);
  const __m256i spread0 = _mm256_setr_epi64x(0, 4 * kEvery, 8 * kEvery, 12 * kEvery);
  const __m256i spread1 = _mm256_add_epi8(spread0, _mm256_set1_epi8(1));
  const __m256i spread2 = _mm256_add_epi8(spread0, _mm256_set1_epi8(2));
  const __m256i textBits = _mm256_set1_epi8(kColorText);
  for (int group = 0; group < 4; ++group, cell += 16, out += 32) {
    const __m256i planes =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cell)));
    const __m256i dots0 = _mm256_and_si256(_mm256_shuffle_epi8(planes, spread0), bits);
    const __m256i dots1 = _mm256_and_si256(_mm256_shuffle_epi8(planes, spread1), bits);
    const __m256i dots2 = _mm256_and_si256(_mm256_shuffle_epi8(planes, spread2), bits);
    const __m256i pixels = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(dots0, bits), _mm256_set1_epi8(0x10)),
                        _mm256_and_si256(_mm256_cmpeq_epi8(dots1, bits), _mm256_set1_epi8(0x20))),
        _mm256_xor_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(dots2, bits), _mm256_set1_epi8(char(0xC0))),
            _mm256_set1_epi8(0x40)));
    __m256i* line = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(
        line, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(line), textBits), pixels));
    if (doubled) {
      __m256i* below = reinterpret_cast<__m256i*>(out + bytesPerLine);
      _mm256_storeu_si256(
          below, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(below), textBits), pixels));
    }
  }
}

}  // namespace
#endif

// The four-cell pixels of RenderColor, two 128-bit halves. They never cross a call (everything
// is inlined into RenderColor; see -Wno-psabi in CMakeLists.txt).
using Pixels32 = uint64_t __attribute__((vector_size(32)));

void Screen::RenderColor(uint8_t* image, int32_t bytesPerLine, Region& region) {
#if TARVOLIN_HAVE_AVX2_BUILD
  if (cpu::UseAVX2()) {
    const bool doubled = fullLine;
    RenderLines<true, 16>(image, bytesPerLine, region, false,
                          [bytesPerLine, doubled](const uint8_t* cell, uint8_t* frame, int l,
                                                  int x, bool) {
                            PaintColorSegmentAVX2(cell, frame + 2 * l * bytesPerLine + x,
                                                  bytesPerLine, doubled);
                          });
    return;
  }
#endif
  // The busiest renderer: the three plane bytes of a cell become eight pixels in three lookups,
  // and four cells (32 pixels) go to each frame line in one vector store. The doubled line gets
  // the same graphics bits under its own text bits, which is what copying the line above would
  // give it.
  auto paint = [bytesPerLine](auto doubledLine) __attribute__((always_inline)) {
    return [bytesPerLine](const uint8_t* cell, uint8_t* frame, int l, int x, bool)
               __attribute__((always_inline)) {
      auto expand = [](const uint8_t* c) __attribute__((always_inline)) {
        return colorTable[0][c[0]] | colorTable[1][c[1]] | colorTable[2][c[2]];
      };
      auto load = [](const uint8_t* p) __attribute__((always_inline)) {
        Pixels32 v;
        std::memcpy(&v, p, sizeof v);
        return v;
      };
      auto store = [](uint8_t* p, Pixels32 v) __attribute__((always_inline)) {
        std::memcpy(p, &v, sizeof v);
      };
      const Pixels32 pixels = {expand(cell), expand(cell + 4), expand(cell + 8), expand(cell + 12)};
      const Pixels32 textBits = {kColorTextBits, kColorTextBits, kColorTextBits, kColorTextBits};
      uint8_t* out = frame + 2 * l * bytesPerLine + x;
      store(out, (load(out) & textBits) | pixels);
      if constexpr (decltype(doubledLine)::value) {
        uint8_t* below = out + bytesPerLine;
        store(below, (load(below) & textBits) | pixels);
      }
    };
  };
  if (fullLine) {
    RenderLines<true, 4>(image, bytesPerLine, region, false, paint(std::true_type{}));
  } else {
    RenderLines<true, 4>(image, bytesPerLine, region, false, paint(std::false_type{}));
  }
}

namespace {

// A monochrome dot byte into 8 frame pixels: 20h per dot, the other bits kept. Returns the
// pixels written.
inline uint64_t PaintMono(uint8_t* out, uint8_t dots) {
  const uint64_t pixels = (Load64(out) & kMonoKeep) | monoTable[dots];
  Store64(out, pixels);
  return pixels;
}

// The line below a doubled line: the graphics bits of the 8 pixels above it under its own text
// bits, as CopyGraphics gives them, without reading the line above again.
inline void PaintBelow(uint8_t* below, uint64_t above, uint64_t textBits) {
  Store64(below, (above & ~textBits) | (Load64(below) & textBits));
}

}  // namespace

void Screen::RenderMono(uint8_t* image, int32_t bytesPerLine, Region& region) {
  const uint8_t m0 = (port53 & 0x02) ? 0 : 0xFF;
  const uint8_t m1 = (port53 & 0x04) ? 0 : 0xFF;
  const uint8_t m2 = (port53 & 0x08) ? 0 : 0xFF;
  RenderLines<true, 1>(image, bytesPerLine, region, false,
                    [=](const uint8_t* cell, uint8_t* frame, int l, int x, bool doubled) {
                      uint8_t* out = frame + 2 * l * bytesPerLine + x;
                      const uint64_t pixels = PaintMono(
                          out, static_cast<uint8_t>((cell[0] & m0) | (cell[1] & m1) | (cell[2] & m2)));
                      if (doubled) PaintBelow(out + bytesPerLine, pixels, kMonoTextBits);
                    });
}

void Screen::RenderMono400(uint8_t* image, int32_t bytesPerLine, Region& region) {
  // Plane 0 is the upper half of the screen, plane 1 the lower half; never doubled.
  RenderLines<false, 1>(image, bytesPerLine, region, true,
                     [bytesPerLine](const uint8_t* cell, uint8_t* frame, int l, int x) {
                       PaintMono(frame + l * bytesPerLine + x, cell[0]);
                       PaintMono(frame + (l + 200) * bytesPerLine + x, cell[1]);
                     });
}

void Screen::RenderPlane0Mono(uint8_t* image, int32_t bytesPerLine, Region& region) {
  RenderLines<true, 1>(image, bytesPerLine, region, false,
                    [bytesPerLine](const uint8_t* cell, uint8_t* frame, int l, int x, bool doubled) {
                      uint8_t* out = frame + 2 * l * bytesPerLine + x;
                      const uint64_t pixels = PaintMono(out, cell[0]);
                      if (doubled) PaintBelow(out + bytesPerLine, pixels, kMonoTextBits);
                    });
}

void Screen::RenderPlane0Color4(uint8_t* image, int32_t bytesPerLine, Region& region) {
  RenderLines<true, 1>(image, bytesPerLine, region, false,
                    [bytesPerLine](const uint8_t* cell, uint8_t* frame, int l, int x, bool doubled) {
                      uint8_t* out = frame + 2 * l * bytesPerLine + x;
                      const uint64_t dots = color2Table[cell[0] >> 4] |
                                            uint64_t{color2Table[cell[0] & 15]} << 32;
                      const uint64_t pixels = (Load64(out) & kColorTextBits) | dots;
                      Store64(out, pixels);
                      if (doubled) PaintBelow(out + bytesPerLine, pixels, kColorTextBits);
                    });
}

// The two-page layouts: address line l (0-99) of each page holds display lines 2l and 2l + 1,
// drawn on frame lines 4l and 4l + 2. convert (cell0, cell1, out) paints the 16 dots of one
// address of page 0 and page 1 at out; the flags of page 0 and page 1 are looked at together.
template <typename Convert>
void Screen::RenderPages(uint8_t* image, int32_t bytesPerLine, Region& region, Convert convert) {
  const uint32_t textBits = Every4(colour ? kColorText : kMonoText);
  int first = 0;
  while (first < kPageFlags && !(Load32(dirty + first) | Load32(dirty + kPage1Flag + first))) first += 4;
  if (first >= kPageFlags) return;
  const int line0 = first / 5;
  int last = line0;
  int mask = 0;
  for (int l = line0; l < 100; ++l) {
    for (int s = 0; s < 5; ++s) {
      const int f = 5 * l + s;
      if (!(dirty[f] | dirty[kPage1Flag + f])) continue;
      dirty[f] = 0;
      dirty[kPage1Flag + f] = 0;
      mask |= kPageSegments[s];
      last = l;
      for (int c = 0; c < 16; ++c) {
        const int a = 80 * l + 16 * s + c;  // address within the page
        const int half = (a - 80 * l) / 40;  // 0: display line 2l, 1: 2l + 1
        const int x = 16 * ((a - 80 * l) % 40);
        uint8_t* out = image + (4 * l + 2 * half) * bytesPerLine + x;
        convert(gvram + 4 * a, gvram + 4 * (kPage1Cell + a), out);
        if (fullLine) CopyGraphics(out, bytesPerLine, 16, textBits);
      }
    }
  }
  Widen(region, mask, 4 * line0, 4 * last + 3);
}

void Screen::RenderPagesMono(uint8_t* image, int32_t bytesPerLine, Region& region) {
  uint8_t m[6];
  for (int i = 0; i < 6; ++i) m[i] = (port53 & (0x02 << i)) ? 0 : 0xFF;
  RenderPages(image, bytesPerLine, region, [m](const uint8_t* c0, const uint8_t* c1, uint8_t* out) {
    const uint8_t dots = static_cast<uint8_t>((c0[0] & m[0]) | (c0[1] & m[1]) | (c0[2] & m[2]) |
                                              (c1[0] & m[3]) | (c1[1] & m[4]) | (c1[2] & m[5]));
    for (int k = 0; k < 4; ++k) {
      uint8_t* p = out + 4 * k;
      Store32(p, (Load32(p) & Every4(kMonoNoDot)) | pairDotTable[(dots >> (6 - 2 * k)) & 3]);
    }
  });
}

void Screen::RenderPagesColor(uint8_t* image, int32_t bytesPerLine, Region& region) {
  const bool hide0 = (port53 & 0x02) != 0;
  const bool hide1 = (port53 & 0x04) != 0;
  const bool swap = pageSwap;
  RenderPages(image, bytesPerLine, region, [=](const uint8_t* c0, const uint8_t* c1, uint8_t* out) {
    static const uint8_t kZero[4] = {};
    const uint8_t* page0 = hide0 ? kZero : c0;
    const uint8_t* page1 = hide1 ? kZero : c1;
    const uint8_t* front = swap ? page1 : page0;
    const uint8_t* back = swap ? page0 : page1;
    for (int k = 0; k < 4; ++k) {
      const int shift = 6 - 2 * k;
      auto index = [shift](const uint8_t* c) {
        return (((c[2] >> shift) & 3) << 4) | (((c[1] >> shift) & 3) << 2) | ((c[0] >> shift) & 3);
      };
      const uint32_t pm = pairMaskTable[((front[0] | front[1] | front[2]) >> shift) & 3];
      const uint32_t value = (color6Table[index(front)] & pm) | (color6Table[index(back)] & ~pm);
      uint8_t* p = out + 4 * k;
      Store32(p, (Load32(p) & Every4(kColorText)) | value);
    }
  });
}

}  // namespace PC8801
