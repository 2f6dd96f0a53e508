/*
 * Hands message boxes to a handler held in one process-wide atomic pointer.
 */
#include "platform/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

std::atomic<IMessageBoxHandler*> installed{nullptr};

}  // namespace

void SetMessageBoxHandler(IMessageBoxHandler* handler) { installed.store(handler); }

int ShowMessageBox(void* owner, const std::string& text, const std::string& caption,
                   MessageIcon icon) {
  // Loaded once, so the null test and the call see the same handler even if another thread swaps
  // it.
  if (IMessageBoxHandler* handler = installed.load()) return handler->Show(owner, text, caption, icon);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return kMessageBoxOK;
}

}  // namespace platform
