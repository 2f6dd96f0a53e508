// The program's outer shell: what runs between main() and the main window.
//
// ProgramEntry forms the paths beside the program, clears the internal debug bytes, creates the
// main window object, and runs it when its window could be created. Exit codes: the main
// window's (0 after a normal end, 1 after a start-up error it showed to the user), -1 when no
// window could be created (without a message). The Qt main() calls it with a factory for its
// main window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Process-wide debug switches; the entry clears both and nothing sets them in this system.
// DebugOPNMix: the FM chips join the mixer and the FM register monitor is created.
// DebugFDC: the machine configures a floppy controller too.
extern uint8_t DebugFDC;
extern uint8_t DebugOPNMix;

// The main window as the entry sees it.
class IProgramWindow {
 public:
  virtual ~IProgramWindow() = default;
  virtual bool Create() = 0;  // makes the (hidden) window; false: the program ends with -1
  virtual int Run() = 0;      // start-up, message loop, shutdown; the exit code
};

using ProgramWindowFactory = std::function<std::unique_ptr<IProgramWindow>()>;

// programFile locates the ini file and the ROM and tape folders; the first form takes the
// running executable.
int ProgramEntry(const ProgramWindowFactory& makeWindow);
int ProgramEntry(const std::string& programFile, const ProgramWindowFactory& makeWindow);

// The program's own strings by number; empty for a number it does not have.
std::string LoadProgramString(int id);
// An OK box with string id over owner (a widget or null); the box's result.
int MessageBoxFromString(void* owner, int id, const std::string& caption);
