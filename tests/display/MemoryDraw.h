// The display tests' frame: the shared in-memory Draw, and what they do with it besides.
#pragma once

#include <filesystem>
#include <string>

#include "../common/MemoryDraw.h"

namespace displaytest {

using ::MemoryDraw;

// Writes the frame as frames/<name>.bmp under the build tree for a person to look at; returns
// the path, empty on failure.
inline std::string WriteImage(const MemoryDraw& draw, const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(TARVOLIN_BUILD_DIR) / "frames";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path path = dir / (name + ".bmp");
  return draw.WriteBMP(path.string()) ? path.string() : std::string();
}

inline bool SameColour(const PaletteEntry& e, int r, int g, int b) {
  return e.red == r && e.green == g && e.blue == b;
}

}  // namespace displaytest
