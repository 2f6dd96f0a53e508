/*
 * Runs one program session in a fixed order: paths and debug bytes are set before the factory is
 * called, so the window's constructor can already rely on them. The message texts come from a
 * small table searched by number.
 */
#include "win/ProgramEntry.h"

#include "platform/MessageBox.h"
#include "platform/ProgramPath.h"
#include "win/Paths.h"

uint8_t DebugFDC = 0;
uint8_t DebugOPNMix = 0;

namespace {

struct ProgramString {
  int id;
  const char* text;
};

const ProgramString kStrings[] = {
    {1, "適用しました。"},                // settings applied (CPU-clock and DIP-switch dialogs)
    {2, "デフォルト設定に戻しました。"},  // defaults restored
};

}  // namespace

int ProgramEntry(const ProgramWindowFactory& makeWindow) {
  return ProgramEntry(platform::GetProgramFile(), makeWindow);
}

int ProgramEntry(const std::string& programFile, const ProgramWindowFactory& makeWindow) {
  InitPaths(programFile);
  DebugFDC = 0;
  DebugOPNMix = 0;
  // An empty factory is tested for because calling an empty std::function throws; it ends with -1,
  // like a null window.
  std::unique_ptr<IProgramWindow> window = makeWindow ? makeWindow() : nullptr;
  int result = -1;
  if (window && window->Create()) result = window->Run();
  // Destroys the window before the exit code goes back to the caller.
  window.reset();
  return result;
}

std::string LoadProgramString(int id) {
  for (const ProgramString& s : kStrings)
    if (s.id == id) return s.text;
  return std::string();
}

int MessageBoxFromString(void* owner, int id, const std::string& caption) {
  return platform::ShowMessageBox(owner, LoadProgramString(id), caption, platform::MessageIcon::None);
}
