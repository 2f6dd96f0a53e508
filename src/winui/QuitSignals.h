// QuitSignals: SIGTERM and SIGINT (a logout, `kill`, Ctrl-C) end the program the way closing its
// window does.
//
// The signal handler only writes the signal's number into a pipe (the one thing a handler may
// safely do); a socket notifier on the pipe's other end runs the callback on the UI thread, from
// the event loop. A signal that the parent process ignores stays ignored. Each handler is
// installed for one delivery: a second signal while the program is still shutting down ends it
// at once, as it would without this class.
// One instance at a time per process; the destructor puts the previous handlers back.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace winui {

class QuitSignals final {
 public:
  QuitSignals();
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // Installs the handlers; false when the pipe or a handler cannot be set up.
  bool Install(std::function<void()> onSignal);

 private:
  std::unique_ptr<QSocketNotifier> notifier;
  std::function<void()> onSignal;
  bool installed = false;
};

}  // namespace winui
