/*
 * Turns port writes into display-mode state, and that state into 144 host colours for the frame's
 * pixel values. The static port functions keep the raw port bytes, derive flags such as colour,
 * dots320 and graphicsOn from them, and mark the palette or the whole picture as stale.
 * PublishPalette acts on those marks later, so several writes between two calls cost one rebuild.
 * Init must run before the first port write, because the text-width and display-mode handlers call
 * the CRTC directly. Saved states hold the port bytes and colours, and restoring replays the bytes
 * through the same port functions.
 */
#include "display/Screen.h"

#include <algorithm>
#include <cstring>

#include "display/CRTC.h"
#include "display/Draw.h"
#include "framework/Config.h"
#include "framework/IOBus.h"

namespace PC8801 {

namespace {

// The order must match Screen::OutIndex, since a port function is picked by its position here.
const OutFunction kOutFunctions[] = {
    &Screen::Reset,            // 0 SystemReset
    &Screen::SetTextColumns,   // 1 30h
    &Screen::SetDisplayMode,   // 2 31h
    &Screen::SetPaletteMode,   // 3 32h
    &Screen::SetExtendedMode,  // 4 33h
    &Screen::SetBackground,    // 5 52h
    &Screen::SetLayerMask,     // 6 53h
    &Screen::SetPaletteZero,   // 7 54h
    &Screen::SetPaletteEntry,  // 8 55h-5Bh
};
const IDevice::PortTables kPortTables = {nullptr, kOutFunctions};

// Seven equal steps of 255/7, rounded: level 3 is 109. kLevelsFull instead turns any level but 0
// fully on.
const uint8_t kLevels8[8] = {0, 36, 73, 109, 146, 182, 219, 255};
const uint8_t kLevelsFull[8] = {0, 255, 255, 255, 255, 255, 255, 255};

struct Rgb {
  int r, g, b;
};

// Fixed digital colours: red bit 1, green bit 2, blue bit 0.
constexpr Rgb Fixed(int i) { return {(i & 2) ? 255 : 0, (i & 4) ? 255 : 0, (i & 1) ? 255 : 0}; }

inline PaletteEntry Entry(const Rgb& c) {
  PaletteEntry e{};
  e.red = static_cast<uint8_t>(c.r);
  e.green = static_cast<uint8_t>(c.g);
  e.blue = static_cast<uint8_t>(c.b);
  return e;
}

}  // namespace

Screen::Screen(uint32_t id) : Device(id) {
  BuildPixelTables();
  lines400 = false;
  dots320 = false;
}

const IDevice::PortTables* Screen::GetPortTables() const { return &kPortTables; }

bool Screen::Init(IIOAccess* bus_, Memory* memory_, CRTC* crtc_) {
  bus = bus_;
  memory = memory_;
  crtc = crtc_;
  levels = kLevels8;
  paletteDirty = true;
  fullRedraw = true;
  monitor = false;
  blend = false;
  background = {};
  planeMask = 0;
  // The start palette is the eight digital colours, numbered as in Fixed: entry 5 (bits 0 and 2)
  // is blue plus green.
  for (int i = 0; i < 8; ++i) {
    palette[i] = {static_cast<uint8_t>((i & 2) ? 7 : 0), static_cast<uint8_t>((i & 1) ? 7 : 0),
                  static_cast<uint8_t>((i & 4) ? 7 : 0), 0};
  }
  return true;
}

// The screen only borrows both arrays; until they are attached RenderGraphics returns without
// drawing.
void Screen::AttachVRAM(const uint8_t* cells, uint8_t* dirtyFlags) {
  gvram = cells;
  dirty = dirtyFlags;
}

void Screen::Configure(const Config& config) {
  monitor = (config.BASICMode & 2) || (config.Flags & Config::FlagMonitor15kHz);
  levels = (config.Flags & Config::FlagDigitalFullLevel) ? kLevelsFull : kLevels8;
  blend = (config.Flags & Config::FlagPaletteBlend) != 0;
  const bool full = (config.Flags & Config::FlagFullLine) != 0;
  // Whether the lower frame line repeats the upper one is baked into the image, so a change needs
  // a repaint and not just new colours.
  if (full != fullLine) fullRedraw = true;
  fullLine = full;
  paletteDirty = true;
  // Only stored here: Reset derives extended from it, so a new BASIC mode reaches the port logic
  // at the next reset.
  basicMode = config.BASICMode;
  planeMask = static_cast<uint8_t>((config.Flag2 >> 2) & 7);
}

// ---------------------------------------------------------------------------------------------
// Ports

namespace {

Screen* Self(IDevice* dev) { return static_cast<Screen*>(dev); }

}  // namespace

void Screen::Reset(IDevice* dev, uint32_t, uint32_t) {
  Screen* s = Self(dev);
  s->paletteDirty = true;
  s->extended = (s->basicMode & 2) != 0;
  s->graphicsOn = false;
  s->graphicsPriority = false;
  s->pageSwap = false;
  // FFh claims that every bit changed, so all flags are derived again although port31 keeps its
  // value. extended must already be set, as it selects the branch taken.
  s->ApplyDisplayMode(s->port31, 0xFF);
  s->fullRedraw = true;
}

void Screen::SetTextColumns(IDevice* dev, uint32_t, uint32_t data) {
  Screen* s = Self(dev);
  s->port30 = static_cast<uint8_t>(data);
  s->crtc->SetWideText((data & 1) == 0);
}

void Screen::SetDisplayMode(IDevice* dev, uint32_t, uint32_t data) {
  Screen* s = Self(dev);
  s->ApplyDisplayMode(static_cast<uint8_t>(data), static_cast<uint8_t>(data ^ s->port31));
}

// d is the new port value and x the bits that differ from port31. Writes that change no bit used
// in the current mode return early and leave port31 alone. Outside extended mode 08h means
// graphics on in 400-line monochrome, 09h the same with 200 lines, and 18h colour.
void Screen::ApplyDisplayMode(uint8_t d, uint8_t x) {
  if (!extended) {
    if (!(x & 0x19)) return;
    port31 = d;
    graphicsOn = (d & 0x08) != 0;
    if (!(x & 0x11)) return;
    colour = (d & 0x10) != 0;
    lines400 = !(d & 0x01) && !(d & 0x10);
    crtc->SetTextColor(colour);
    return;
  }
  if (!(x & 0xFC)) return;
  port31 = d;
  graphicsOn = (d & 0x08) != 0;
  if (!(x & 0xF4)) return;
  const Color c = {static_cast<uint8_t>((d & 0x40) ? 7 : 0), static_cast<uint8_t>((d & 0x20) ? 7 : 0),
                   static_cast<uint8_t>((d & 0x80) ? 7 : 0), 0};
  if (port33 & 0x80) {
    if (x & 0x1C) paletteDirty = true;
    colour = (d & 0x10) != 0;
    dots320 = (d & 0x04) != 0;
    crtc->SetTextColor(colour);
    if (!colour) {
      if (x & 0xE0) paletteDirty = true;
      background = c;
    } else {
      // In colour, port 53h hides whole pages: two at 320 dots (bits 1 and 2), one at 640 (bit 1).
      // Graphics count as off only when every page is hidden.
      const uint8_t k = dots320 ? 0x06 : 0x02;
      graphicsOn = (port53 & k) != k && (d & 0x08);
    }
    return;
  }
  // With port 33h bit 7 clear, this port also sets the colours and overwrites the palette entries.
  // Color lists its members as r, b, g, so the second initializer is blue.
  paletteDirty = true;
  dots320 = (d & 0x10) != 0;
  colour = (d & 0x10) || (d & 0x04);
  crtc->SetTextColor(colour);
  palette[0].g = 0;
  if (!dots320) {
    palette[0] = {};
    for (int i = 1; i < 8; ++i) palette[i] = c;
    if (!colour) background = c;
  } else {
    const bool b2 = (d & 0x04) != 0;
    palette[0] = {0, static_cast<uint8_t>(b2 ? 7 : 0), 0, 0};
    palette[1] = {7, static_cast<uint8_t>(b2 ? 7 : 0), 0, 0};
    palette[2] = {0, static_cast<uint8_t>(b2 ? 7 : 0), 7, 0};
    palette[3] = c;
    // Four-colour dots use entries 0-3 only; the upper half mirrors them.
    for (int i = 4; i < 8; ++i) palette[i] = palette[i - 4];
  }
}

void Screen::SetPaletteMode(IDevice* dev, uint32_t, uint32_t data) {
  Screen* s = Self(dev);
  // Only bit 5 counts. The analog choice affects how the palette is built in monochrome alone,
  // hence the test of colour below.
  if (!((data ^ s->port32) & 0x20)) return;
  s->port32 = static_cast<uint8_t>(data);
  if (!s->colour) s->paletteDirty = true;
}

void Screen::SetExtendedMode(IDevice* dev, uint32_t, uint32_t data) {
  Screen* s = Self(dev);
  if (!s->extended || !((data ^ s->port33) & 0x8C)) return;
  s->port33 = static_cast<uint8_t>(data);
  s->graphicsPriority = (data & 0x08) != 0;
  s->pageSwap = (data & 0x04) != 0;
  s->paletteDirty = true;
}

void Screen::SetBackground(IDevice* dev, uint32_t, uint32_t data) {
  Screen* s = Self(dev);
  // In analog mode the background is set through port 54h with bit 7, so this port is ignored.
  if (s->port32 & 0x20) return;
  s->background = {static_cast<uint8_t>((data & 0x10) ? 7 : 0), static_cast<uint8_t>((data & 0x08) ? 7 : 0),
                   static_cast<uint8_t>((data & 0x20) ? 7 : 0), 0};
  if (!s->colour) s->paletteDirty = true;
}

void Screen::SetLayerMask(IDevice* dev, uint32_t, uint32_t data) {
  Screen* s = Self(dev);
  if (!s->extended) {
    const uint8_t mask = s->colour ? 0x01 : 0x0F;
    if ((data ^ s->port53) & mask) s->port53 = static_cast<uint8_t>(data);
    return;
  }
  if (!(s->port33 & 0x80)) return;
  // The bits that matter in each layout: the text bit plus one per page in colour, or one per
  // plane of each page in monochrome.
  const uint8_t mask = s->colour ? (s->dots320 ? 0x07 : 0x03) : (s->dots320 ? 0x7F : 0x0F);
  if ((data ^ s->port53) & mask) {
    s->fullRedraw = true;
    if (s->colour) {
      const uint8_t k = s->dots320 ? 0x06 : 0x02;
      s->graphicsOn = (data & k) != k && (s->port31 & 0x08);
    }
  }
  s->port53 = static_cast<uint8_t>(data);
}

namespace {

void DigitalColor(uint8_t* r, uint8_t* b, uint8_t* g, uint32_t data) {
  *r = (data & 2) ? 7 : 0;
  *b = (data & 1) ? 7 : 0;
  *g = (data & 4) ? 7 : 0;
}

// An analog colour takes two writes, each leaving the other's components alone: 3Ah sets red 7 and
// blue 2, then 45h sets green 5.
void AnalogColor(uint8_t* r, uint8_t* b, uint8_t* g, uint32_t data) {
  if (data & 0x40) {
    *g = data & 7;
  } else {
    *b = data & 7;
    *r = (data >> 3) & 7;
  }
}

}  // namespace

void Screen::SetPaletteZero(IDevice* dev, uint32_t, uint32_t data) {
  Screen* s = Self(dev);
  if (s->port32 & 0x20) {
    Color& target = (data & 0x80) ? s->background : s->palette[0];
    AnalogColor(&target.r, &target.b, &target.g, data);
  } else {
    DigitalColor(&s->palette[0].r, &s->palette[0].b, &s->palette[0].g, data);
  }
  s->paletteDirty = true;
}

void Screen::SetPaletteEntry(IDevice* dev, uint32_t port, uint32_t data) {
  Screen* s = Self(dev);
  const int index = static_cast<int>((port & 0xFF) - 0x54);
  if (index < 1 || index > 7) return;
  Color& e = s->palette[index];
  if ((s->port32 & 0x20) && !s->extended) {
    AnalogColor(&e.r, &e.b, &e.g, data);
  } else {
    DigitalColor(&e.r, &e.b, &e.g, data);
  }
  s->paletteDirty = true;
}

// ---------------------------------------------------------------------------------------------
// Palette

bool Screen::PublishPalette(Draw* draw) {
  // The key gathers the mode bits that affect the colours, each in its own position, so a mode
  // change is noticed even if no handler set paletteDirty. It is never negative, so the initial -1
  // forces the first publication.
  int32_t key = (port33 & 0x80) ? 0x800 : 0;
  key |= port30 & 0x22;
  if (dots320) key |= 0x400;
  if (extended) key |= 0x100;
  if (graphicsOn) key |= 0x001;
  if (port53 & 1) key |= 0x040;
  if (!colour) {
    key |= 0x80 | (port53 & 0x0E) * 2;
    if (extended && (port33 & 0x80) && dots320) key |= (port53 & 0x70) * 256;
  } else if (extended && (port33 & 0x80)) {
    key |= ((dots320 ? 0x06 : 0x02) & port53) * 2;
  }
  // fullRedraw is only read here; RenderGraphics clears it.
  if (key != paletteKey || fullRedraw) {
    paletteDirty = true;
    paletteKey = key;
  }
  if (!paletteDirty) return false;
  paletteDirty = false;

  Rgb p[9];
  for (int i = 0; i < 8; ++i) {
    const Color& e = palette[i];
    if (!blend) {
      p[i] = {levels[e.r], levels[e.g], levels[e.b]};
    } else {
      // Three parts palette colour to one part fixed colour. The largest result is (765 + 256) / 4
      // = 255, so it still fits a byte.
      p[i] = {(3 * levels[e.r] + ((i & 2) ? 256 : 0)) / 4, (3 * levels[e.g] + ((i & 4) ? 256 : 0)) / 4,
              (3 * levels[e.b] + ((i & 1) ? 256 : 0)) / 4};
    }
    if (planeMask) {
      // Colours using a plane outside planeMask turn pale (224-255), the rest dark (0-42). With
      // planeMask 1, entries 0 and 1 are dark and 2-7 pale.
      auto shade = [&](int v) { return (i & ~planeMask) ? 224 + v / 8 : v / 6; };
      p[i] = {shade(p[i].r), shade(p[i].g), shade(p[i].b)};
    }
  }
  p[8] = {0, 0, 0};
  const Rgb black = {0, 0, 0};
  const Rgb bg = {levels[background.r], levels[background.g], levels[background.b]};
  // Monochrome text: OR with 7 makes every text colour white. The colour branch below leaves
  // colour 0 black.
  const int a = (port30 & 0x02) ? 7 : 0;

  PaletteEntry entries[144];
  if (colour) {
    for (int g = 0; g < 9; ++g) {
      const Rgb gc = (graphicsOn || blend) ? p[g] : black;
      for (int t = 0; t < 16; ++t) {
        Rgb c = gc;
        // Bit 3 of t marks a lit text dot, which covers the graphics unless text is hidden or
        // graphics have priority and the dot is not colour 0.
        if (!(port53 & 1) && t >= 8 && !(graphicsPriority && g >= 1)) {
          const int ci = t - 8;
          if (blend) {
            const Rgb tc = Fixed(ci);
            c = {(tc.r + gc.r) / 2, (tc.g + gc.g) / 2, (tc.b + gc.b) / 2};
          } else {
            c = Fixed(ci == 0 ? 0 : (a | ci));
          }
        }
        // On a 15 kHz monitor the lines without graphics stay dark, text included.
        if (monitor && g == 8) c = black;
        entries[16 * g + t] = Entry(c);
      }
    }
  } else {
    const bool analog = (port32 & 0x20) != 0;
    const bool showDots = graphicsOn || blend;
    // e is the pixel value minus 40h, so bit 6 marks an in-between line and bit 5 a graphics dot.
    for (int e = 0; e < 128; ++e) {
      const bool dot = (e & 0x08) != 0;
      const bool reverse = (e & 0x10) != 0;
      const bool d = (e & 0x20) && showDots;
      const bool between = (e & 0x40) != 0;
      const int ci = a | (e & 7);
      const Rgb s = analog ? p[ci] : Fixed(ci);
      Rgb c;
      if (port53 & 1) {
        c = (d && !between) ? s : bg;
      } else {
        // Reverse inverts the combined text and graphics: e = 30h, a graphics dot under reverse,
        // shows the background, while 10h, with no dot at all, is lit.
        const bool lit = ((d && !between) || dot) != reverse;
        c = !lit ? bg : (between && monitor) ? black : s;
      }
      entries[e] = Entry(c);
    }
    // Pixels C0h-CFh have no meaning in monochrome, but the table still covers them.
    for (int e = 128; e < 144; ++e) entries[e] = Entry(black);
  }
  draw->SetPalette(64, 144, entries);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Saved state

uint32_t Screen::GetStateSize() const { return kStateSize; }

bool Screen::StoreState(uint8_t* block) {
  // Clearing first zeroes the padding and the upper three version bytes, which RestoreState reads
  // as one little-endian number.
  std::memset(block, 0, kStateSize);
  block[0] = kStateVersion;
  for (int i = 0; i < 8; ++i) {
    block[4 + 4 * i] = palette[i].r;
    block[5 + 4 * i] = palette[i].b;
    block[6 + 4 * i] = palette[i].g;
  }
  block[36] = background.r;
  block[37] = background.b;
  block[38] = background.g;
  block[40] = port30;
  block[41] = port31;
  block[42] = port32;
  block[43] = port33;
  block[44] = port53;
  return true;
}

bool Screen::RestoreState(const uint8_t* block) {
  const uint32_t version = block[0] | (block[1] << 8) | (block[2] << 16) | (static_cast<uint32_t>(block[3]) << 24);
  // Rejected before anything is changed.
  if (version != kStateVersion) return false;
  SetTextColumns(this, 0x30, block[40]);
  SetDisplayMode(this, 0x31, block[41]);
  SetPaletteMode(this, 0x32, block[42]);
  SetExtendedMode(this, 0x33, block[43]);
  SetLayerMask(this, 0x53, block[44]);
  // Levels index an 8-entry table: keep only their three bits.
  auto level = [](uint8_t v) { return static_cast<uint8_t>(v & 7); };
  // Colours are restored after the ports, because replaying port 31h in extended mode can
  // overwrite the palette and background.
  background = {level(block[36]), level(block[37]), level(block[38]), 0};
  for (int i = 0; i < 8; ++i) {
    palette[i] = {level(block[4 + 4 * i]), level(block[5 + 4 * i]), level(block[6 + 4 * i]), 0};
  }
  fullRedraw = true;
  return true;
}

}  // namespace PC8801
