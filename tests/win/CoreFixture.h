// A machine folder for WinCore tests: a program path in a fresh folder, with or without the test
// ROMs in its "rom" folder, and a frame that keeps its image in memory.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "../platform/TempDir.h"
#include "display/Draw.h"
#include "win/Paths.h"

class MemoryDraw final : public Draw {
 public:
  bool Init(unsigned width, unsigned height, unsigned) override {
    std::lock_guard<std::mutex> hold(mutex);
    pitch = int32_t(width);
    image = std::make_unique<uint8_t[]>(size_t(width) * height);
    std::fill_n(image.get(), size_t(width) * height, uint8_t(0x40));
    return true;
  }
  bool Cleanup() override { return true; }
  bool Lock(uint8_t** out, int32_t* bytesPerLine) override {
    mutex.lock();
    if (!image || locked) {
      mutex.unlock();
      return false;
    }
    locked = true;
    *out = image.get();
    *bytesPerLine = pitch;
    return true;
  }
  bool Unlock() override {
    if (!locked) return false;
    locked = false;
    mutex.unlock();
    return true;
  }
  uint32_t GetFlags() override { return DrawReady; }
  void Resize(unsigned, unsigned) override {}
  void DrawRegion(const Region&) override { presented++; }
  void SetPalette(unsigned, unsigned, const PaletteEntry*) override {}
  bool SetBackEndFlag(bool flag) override {
    backEndFlag = flag;
    return true;
  }

  int presented = 0;  // touched only by the thread that renders
  bool backEndFlag = true;

 private:
  std::mutex mutex;
  std::unique_ptr<uint8_t[]> image;
  int32_t pitch = 0;
  bool locked = false;
};

// A program folder; with roms, the demo ROM as "n88.rom" and the test font as "FONT.ROM".
struct ProgramFolder {
  explicit ProgramFolder(bool roms) {
    namespace fs = std::filesystem;
    if (roms) {
      fs::create_directory(dir.File("rom"));
      fs::copy_file(std::string(TARVOLIN_BUILD_DIR) + "/testroms/demo.rom", dir.File("rom/n88.rom"));
      fs::copy_file(std::string(TARVOLIN_BUILD_DIR) + "/testroms/FONT.ROM", dir.File("rom/FONT.ROM"));
    }
    program = dir.File("tarvolin");
    InitPaths(program);
  }
  TempDir dir;
  std::string program;
};
