// A Draw that keeps the 640 x 400 frame and the published palette in memory, and writes what it
// holds as an 8-bit BMP under the build tree (frames/<name>.bmp) for a person to look at.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "display/Draw.h"

namespace displaytest {

class MemoryDraw final : public Draw {
 public:
  MemoryDraw() : frame(640 * 400, 0x40) {}

  bool Init(unsigned width, unsigned height, unsigned bits) override {
    return width == 640 && height == 400 && bits == 8;
  }
  bool Cleanup() override { return true; }
  bool Lock(uint8_t** image, int32_t* bytesPerLine) override {
    if (locked) return false;
    locked = true;
    *image = frame.data();
    *bytesPerLine = 640;
    return true;
  }
  bool Unlock() override {
    if (!locked) return false;
    locked = false;
    return true;
  }
  uint32_t GetFlags() override { return flags; }
  void Resize(unsigned, unsigned) override {}
  void DrawRegion(const Region& region) override {
    ++presented;
    lastRegion = region;
  }
  void SetPalette(unsigned first, unsigned count, const PaletteEntry* entries) override {
    ++paletteWrites;
    for (unsigned i = 0; i < count && first + i < 256; ++i) palette[first + i] = entries[i];
  }
  bool SetBackEndFlag(bool) override { return true; }

  uint8_t At(int x, int y) const { return frame[y * 640 + x]; }
  // The host colour of the pixel at (x, y).
  PaletteEntry ColourAt(int x, int y) const { return palette[At(x, y)]; }

  // Writes frames/<name>.bmp under the build tree; returns the path, empty on failure.
  std::string WriteImage(const std::string& name) const {
    const std::filesystem::path dir = std::filesystem::path(TARVOLIN_BUILD_DIR) / "frames";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path path = dir / (name + ".bmp");
    std::vector<uint8_t> out;
    auto put16 = [&](uint32_t v) { out.push_back(v & 0xFF), out.push_back((v >> 8) & 0xFF); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    const uint32_t offset = 14 + 40 + 1024;
    out.push_back('B'), out.push_back('M');
    put32(offset + 640 * 400);
    put32(0);
    put32(offset);
    put32(40), put32(640), put32(static_cast<uint32_t>(-400)), put16(1), put16(8);  // top-down
    put32(0), put32(640 * 400), put32(2835), put32(2835), put32(256), put32(0);
    for (const PaletteEntry& e : palette) {
      out.push_back(e.blue), out.push_back(e.green), out.push_back(e.red), out.push_back(0);
    }
    out.insert(out.end(), frame.begin(), frame.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    return ok ? path.string() : std::string();
  }

  std::vector<uint8_t> frame;
  std::array<PaletteEntry, 256> palette{};
  uint32_t flags = DrawReady;
  bool locked = false;
  int paletteWrites = 0;
  int presented = 0;
  Region lastRegion = Region::Empty();
};

inline bool SameColour(const PaletteEntry& e, int r, int g, int b) {
  return e.red == r && e.green == g && e.blue == b;
}

}  // namespace displaytest
