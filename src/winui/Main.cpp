// Program entry: the Qt application around the host's entry logic and the main window.
#include <QApplication>
#include <memory>

#include "win/ProgramEntry.h"
#include "winui/MainWnd.h"
#include "winui/MessageBoxUI.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);  // takes only Qt's own options; the program reads none
  winui::QtMessageBoxHandler boxes;
  platform::SetMessageBoxHandler(&boxes);
  const int result = ProgramEntry([] { return std::make_unique<CMainWnd>(); });
  platform::SetMessageBoxHandler(nullptr);
  return result;
}
