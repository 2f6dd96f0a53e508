#include "winui/QuitSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace winui {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
int pipeFds[2] = {-1, -1};        // [0] read by the notifier, [1] written by the handler
struct sigaction previous[2];     // what was installed before, in kSignals' order

void OnSignal(int number) {
  const int saved = errno;
  const char byte = char(number);
  [[maybe_unused]] const ssize_t n = write(pipeFds[1], &byte, 1);  // full pipe: one is pending
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals() = default;

QuitSignals::~QuitSignals() {
  if (!installed) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous[i], nullptr);
  notifier.reset();
  close(pipeFds[0]);
  close(pipeFds[1]);
  pipeFds[0] = pipeFds[1] = -1;
}

bool QuitSignals::Install(std::function<void()> callback) {
  if (installed || pipeFds[0] >= 0) return false;
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  onSignal = std::move(callback);
  notifier = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
    char bytes[16];
    while (read(pipeFds[0], bytes, sizeof bytes) > 0) {
    }
    if (onSignal) onSignal();
  });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    // A signal that the parent ignores stays ignored (a job started in the background from a
    // script does not end with the terminal's Ctrl-C).
    if (sigaction(kSignals[i], nullptr, &previous[i]) == 0 && previous[i].sa_handler == SIG_IGN)
      continue;
    if (sigaction(kSignals[i], &action, &previous[i]) != 0) {
      while (i-- > 0) sigaction(kSignals[i], &previous[i], nullptr);
      notifier.reset();
      close(pipeFds[0]);
      close(pipeFds[1]);
      pipeFds[0] = pipeFds[1] = -1;
      return false;
    }
  }
  installed = true;
  return true;
}

}  // namespace winui
