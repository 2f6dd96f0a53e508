// A machine folder for WinCore tests: a program path in a fresh folder, with or without the test
// ROMs in its "rom" folder; the frame is the shared MemoryDraw.
#pragma once

#include <filesystem>
#include <string>

#include "../common/MemoryDraw.h"
#include "../platform/TempDir.h"
#include "win/Paths.h"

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
