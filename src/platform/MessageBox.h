// Message boxes, shown by the UI.
//
// The Qt user interface installs a handler that shows a modal box; until then (and in programs
// without a UI) the text goes to stderr and the box counts as confirmed with OK.
#pragma once

#include <string>

namespace platform {

enum class MessageIcon { None, Information, Warning, Error };

constexpr int kMessageBoxOK = 1;  // result of a box closed with OK

class IMessageBoxHandler {
 public:
  // Shows text with caption over the window owner (a UI widget, or null) and returns the button
  // the user chose; an OK-only box returns kMessageBoxOK.
  virtual int Show(void* owner, const std::string& text, const std::string& caption,
                   MessageIcon icon) = 0;

 protected:
  ~IMessageBoxHandler() = default;
};

// Installs the handler (null restores the stderr default). The handler must outlive its use.
void SetMessageBoxHandler(IMessageBoxHandler* handler);

// An OK message box through the installed handler.
int ShowMessageBox(void* owner, const std::string& text, const std::string& caption,
                   MessageIcon icon);

}  // namespace platform
