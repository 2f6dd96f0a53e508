// The real program ends on SIGTERM and SIGINT as it does when its window is closed: exit code 0,
// settings written, and promptly. Run with the offscreen platform and the dummy sound driver.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <sys/stat.h>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../platform/TempDir.h"

namespace {

// One line of /proc/<pid>/status, without its name; empty when the process is gone.
std::string StatusField(qint64 pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  return {};
}

bool CatchesSignal(qint64 pid, int number) {
  const std::string mask = StatusField(pid, "SigCgt");
  return !mask.empty() && (std::stoull(mask, nullptr, 16) >> (number - 1)) & 1;
}

class ProgramSignals : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const std::string built = TARVOLIN_BUILD_DIR;
    fs::copy_file(TARVOLIN_PROGRAM, dir.File("tarvolin"));
    fs::create_directory(dir.File("rom"));
    fs::copy_file(built + "/rom/n88.rom", dir.File("rom/n88.rom"));
    fs::copy_file(built + "/rom/FONT.ROM", dir.File("rom/FONT.ROM"));
  }

  // Starts the copied program and waits until its handler for `number` is in place and the
  // machine's threads (emulation, sound) run beside the UI.
  bool StartAndWaitForTheHandler(QProcess& program, int number) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SDL_AUDIODRIVER", "dummy");
    env.insert("LSAN_OPTIONS", "suppressions=" TARVOLIN_SOURCE_DIR "/tests/winui/lsan.supp");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(dir.path));
    // Whatever this runner ignores, the program starts with the signals' default handling.
    program.setChildProcessModifier([] {
      std::signal(SIGTERM, SIG_DFL);
      std::signal(SIGINT, SIG_DFL);
    });
    program.start(QString::fromStdString(dir.File("tarvolin")), {});
    if (!program.waitForStarted(30000)) return false;
    const qint64 pid = program.processId();
    return QTest::qWaitFor(
        [&] {
          const std::string threads = StatusField(pid, "Threads");
          return CatchesSignal(pid, number) && !threads.empty() && std::stoi(threads) >= 3;
        },
        30000);
  }

  TempDir dir;
};

TEST_P(ProgramSignals, EndsTheProgramAsClosingDoes) {
  const int number = GetParam();
  QProcess program;
  ASSERT_TRUE(StartAndWaitForTheHandler(program, number))
      << program.readAllStandardError().toStdString();
  ASSERT_EQ(::kill(pid_t(program.processId()), number), 0);
  ASSERT_TRUE(program.waitForFinished(15000)) << "still running after signal " << number;
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  const std::string ini = TempDir::Read(dir.File("tarvolin.ini"));
  EXPECT_NE(ini.find("\nCPUClock=40"), std::string::npos) << ini;
}

// A settings file that cannot be written is reported on stderr after a signal: a message box
// that nobody may be there to close would hold the program up.
TEST_P(ProgramSignals, WhatCannotBeSavedIsToldOnStderrWithoutHoldingTheEndUp) {
  const int number = GetParam();
  const std::string ini = dir.File("tarvolin.ini");
  TempDir::Write(ini, "[Tarvolin]\nCPUClock=40\n");
  ::chmod(ini.c_str(), 0444);
  QProcess program;
  ASSERT_TRUE(StartAndWaitForTheHandler(program, number));
  ASSERT_EQ(::kill(pid_t(program.processId()), number), 0);
  ASSERT_TRUE(program.waitForFinished(15000)) << "held up after signal " << number;
  EXPECT_EQ(program.exitCode(), 0);
  const std::string err = program.readAllStandardError().toStdString();
  EXPECT_NE(err.find("設定を保存できませんでした"), std::string::npos) << err;
  EXPECT_NE(err.find(ini), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, ProgramSignals, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

}  // namespace
