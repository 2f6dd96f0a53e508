/*
 * Runs ProgramEntry with a fake window in place of the real one and checks the exit code and the
 * order of steps. The window is built by a factory passed to ProgramEntry and writes each step
 * into a log owned by the test. A second group of checks swaps in a message box handler that
 * records the text, so nothing is shown on screen.
 */
#include "win/ProgramEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "win/Paths.h"

namespace {

// Kept outside the window, because its destruction is one of the steps and must still be readable
// afterwards.
struct Log {
  std::vector<std::string> steps;
};

class FakeWindow final : public IProgramWindow {
 public:
  FakeWindow(Log& log, bool creates, int exitCode) : log(log), creates(creates), exitCode(exitCode) {}
  ~FakeWindow() override { log.steps.push_back("destroyed"); }
  bool Create() override {
    log.steps.push_back("create");
    return creates;
  }
  int Run() override {
    // Both values are read while the window runs, so they show what ProgramEntry had prepared by
    // then.
    log.steps.push_back("run ini=" + GetIniPath() + " debug=" + std::to_string(DebugFDC + DebugOPNMix));
    return exitCode;
  }

 private:
  Log& log;
  bool creates;
  int exitCode;
};

TEST(ProgramEntry, ExitCodesAndOrderOfSteps) {
  struct Case {
    bool creates;
    int runResult;
    int exitCode;
    std::vector<std::string> steps;
  } cases[] = {
      {true, 0, 0, {"create", "run ini=/opt/t/tarvolin.ini debug=0", "destroyed"}},
      {true, 1, 1, {"create", "run ini=/opt/t/tarvolin.ini debug=0", "destroyed"}},  // start-up failed
      {false, 0, -1, {"create", "destroyed"}},  // no window: -1, and the object still goes
  };
  for (const Case& c : cases) {
    Log log;
    // Set beforehand, so that "debug=0" in the log proves ProgramEntry cleared both flags before
    // Run.
    DebugFDC = DebugOPNMix = 1;
    int code = ProgramEntry("/opt/t/tarvolin", [&] { return std::make_unique<FakeWindow>(log, c.creates, c.runResult); });
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(log.steps, c.steps);
  }
  // A factory that yields no window gives -1, like a failed Create.
  EXPECT_EQ(ProgramEntry("/opt/t/tarvolin", [] { return std::unique_ptr<IProgramWindow>(); }), -1);
}

struct CapturingBox final : platform::IMessageBoxHandler {
  int Show(void*, const std::string& text, const std::string& caption, platform::MessageIcon) override {
    shown.push_back(caption + ": " + text);
    return platform::kMessageBoxOK;
  }
  std::vector<std::string> shown;
};

TEST(ProgramEntry, MessageBoxFromStringShowsTheProgramString) {
  CapturingBox box;
  platform::SetMessageBoxHandler(&box);
  EXPECT_EQ(MessageBoxFromString(nullptr, 1, "CPU"), platform::kMessageBoxOK);
  EXPECT_EQ(MessageBoxFromString(nullptr, 2, "DIP"), platform::kMessageBoxOK);
  // An unknown number still brings up the box, with empty text.
  EXPECT_EQ(MessageBoxFromString(nullptr, 99, "none"), platform::kMessageBoxOK);
  // The handler is a local object, so it is unregistered before it goes out of scope.
  platform::SetMessageBoxHandler(nullptr);
  EXPECT_EQ(box.shown, (std::vector<std::string>{"CPU: 適用しました。", "DIP: デフォルト設定に戻しました。", "none: "}));
}

}  // namespace
