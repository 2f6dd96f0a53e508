// A Draw that keeps the frame and the palette in memory and counts what it is asked: the one
// stand-in for a window that the tests, the fuzz targets and the benchmarks give a machine or a
// display.
//
// The frame is 640 x 400 until Init sizes it (one byte a pixel, the width a line, every byte
// 40h); Init returns initResult. Lock lends the frame unless it is lent already and holds a lock
// until Unlock, so that another thread can wait for a frame to be finished. With strict set, a
// region outside the frame or a palette range past entry 255 aborts (the fuzz targets' check);
// otherwise the range is cut at 255.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "display/Draw.h"

class MemoryDraw final : public Draw {
 public:
  bool Init(unsigned width, unsigned height, unsigned) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    pitch = int32_t(width);
    frame.assign(size_t(width) * height, 0x40);
    return initResult;
  }
  bool Cleanup() override { return true; }
  bool Lock(uint8_t** image, int32_t* bytesPerLine) override {
    mutex.lock();
    if (locked || frame.empty()) {
      mutex.unlock();
      return false;
    }
    locked = true;
    ++locks;
    *image = frame.data();
    *bytesPerLine = pitch;
    return true;
  }
  bool Unlock() override {
    if (!locked) return false;
    locked = false;
    ++unlocks;
    mutex.unlock();
    return true;
  }
  uint32_t GetFlags() override { return flags; }
  void Resize(unsigned, unsigned) override {}
  void DrawRegion(const Region& region) override {
    const int32_t height = pitch ? int32_t(frame.size() / size_t(pitch)) : 0;
    // A blank region may name the line past the last (the text layer's empty frame does).
    if (strict && region.top <= region.bottom &&
        (region.left < 0 || region.top < 0 || region.right > pitch || region.bottom > height)) {
      std::fprintf(stderr, "region %d %d %d %d\n", region.left, region.top, region.right,
                   region.bottom);
      std::abort();
    }
    ++presented;
    if (region.top <= region.bottom) ++shown;
    lastRegion = region;
  }
  void SetPalette(unsigned first, unsigned count, const PaletteEntry* entries) override {
    if (strict && first + count > 256) std::abort();
    ++paletteWrites;
    for (unsigned i = 0; i < count && first + i < 256; ++i) palette[first + i] = entries[i];
  }
  bool SetBackEndFlag(bool flag) override {
    backEndFlag = flag;
    return true;
  }

  uint8_t At(int x, int y) const { return frame[size_t(y) * size_t(pitch) + size_t(x)]; }
  // The host colour of the pixel at (x, y).
  PaletteEntry ColourAt(int x, int y) const { return palette[At(x, y)]; }

  // Writes the frame as an 8-bit top-down BMP with the palette; false when it could not.
  bool WriteBMP(const std::string& path) const {
    const uint32_t width = uint32_t(pitch), height = uint32_t(frame.size()) / width;
    std::vector<uint8_t> out;
    auto put16 = [&](uint32_t v) { out.push_back(v & 0xFF), out.push_back((v >> 8) & 0xFF); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    const uint32_t offset = 14 + 40 + 1024;
    out.push_back('B'), out.push_back('M');
    put32(offset + width * height);
    put32(0);
    put32(offset);
    put32(40), put32(width), put32(static_cast<uint32_t>(-int32_t(height))), put16(1), put16(8);
    put32(0), put32(width * height), put32(2835), put32(2835), put32(256), put32(0);
    for (const PaletteEntry& e : palette) {
      out.push_back(e.blue), out.push_back(e.green), out.push_back(e.red), out.push_back(0);
    }
    out.insert(out.end(), frame.begin(), frame.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    return ok;
  }

  std::vector<uint8_t> frame = std::vector<uint8_t>(640 * 400, 0x40);
  std::array<PaletteEntry, 256> palette{};
  bool initResult = true;
  bool strict = false;
  uint32_t flags = DrawReady;
  bool backEndFlag = true;
  // Touched only by the thread that renders.
  int locks = 0, unlocks = 0;
  int presented = 0;  // DrawRegion calls
  int64_t shown = 0;  // of them with a region that is not blank
  int paletteWrites = 0;
  Region lastRegion = Region::Empty();

 private:
  std::recursive_mutex mutex;  // held while the frame is lent
  int32_t pitch = 640;
  bool locked = false;
};
