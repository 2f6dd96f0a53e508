// Message boxes of the platform layer shown as modal Qt boxes over the main window.
#pragma once

#include "platform/MessageBox.h"

namespace winui {

class QtMessageBoxHandler final : public platform::IMessageBoxHandler {
 public:
  int Show(void* owner, const std::string& text, const std::string& caption,
           platform::MessageIcon icon) override;
};

}  // namespace winui
