// Program entry: the Qt application around the host's entry logic and the main window.
#include <QApplication>
#include <SDL.h>
#include <memory>

#include "platform/FileReplace.h"
#include "win/ProgramEntry.h"
#include "winui/MainWnd.h"
#include "winui/MessageBoxUI.h"
#include "winui/QuitSignals.h"

int main(int argc, char** argv) {
  // A save past the file-size limit fails and is reported; by default the signal would end the
  // program and lose the recordings and disks that the exit path still writes back.
  platform::IgnoreFileSizeSignal();
  // The audio library would otherwise take SIGTERM and SIGINT for an event queue that this
  // program never reads; the program handles them itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  QApplication application(argc, argv);  // takes only Qt's own options; the program reads none
  winui::QtMessageBoxHandler boxes;
  platform::SetMessageBoxHandler(&boxes);
  CMainWnd* mainWindow = nullptr;  // only while ProgramEntry holds it; signals act in its loop
  winui::QuitSignals signals;
  signals.Install([&mainWindow] {
    if (mainWindow) mainWindow->OnQuitSignal();
  });
  const int result = ProgramEntry([&mainWindow] {
    auto window = std::make_unique<CMainWnd>();
    mainWindow = window.get();
    return window;
  });
  mainWindow = nullptr;
  platform::SetMessageBoxHandler(nullptr);
  return result;
}
