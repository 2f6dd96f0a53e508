/*
 * Shows a platform message box as a modal Qt box with a single OK button, translating the
 * platform's icon to Qt's.
 */
#include "winui/MessageBoxUI.h"

#include <QMessageBox>
#include <QWidget>

namespace winui {

int QtMessageBoxHandler::Show(void* owner, const std::string& text, const std::string& caption,
                              platform::MessageIcon icon) {
  QMessageBox::Icon shown = QMessageBox::NoIcon;
  switch (icon) {
    case platform::MessageIcon::None: shown = QMessageBox::NoIcon; break;
    case platform::MessageIcon::Information: shown = QMessageBox::Information; break;
    case platform::MessageIcon::Warning: shown = QMessageBox::Warning; break;
    case platform::MessageIcon::Error: shown = QMessageBox::Critical; break;
  }
  QMessageBox box(shown, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok, static_cast<QWidget*>(owner));
  // Blocks until the box is closed; its result is dropped because OK is the one answer offered.
  box.exec();
  return platform::kMessageBoxOK;
}

}  // namespace winui
