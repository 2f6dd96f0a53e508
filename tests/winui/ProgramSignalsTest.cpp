// The real program ends on SIGTERM and SIGINT as it does when its window is closed: exit code 0,
// settings written, and promptly, also from a box of its shutdown. Run with the offscreen
// platform, or on a virtual X server where a user's keys must reach it, and the dummy sound
// driver.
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
#include "storage/TapeImage.h"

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

class ProgramRun : public ::testing::Test {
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
  // `display`, when given, is the X display that the program shows its windows on.
  // `fileSizeKiB`, when given, is the limit of `ulimit -f` that the program runs under.
  bool StartAndWaitForTheHandler(QProcess& program, int number, const QString& display = {}, int fileSizeKiB = 0) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", display.isEmpty() ? "offscreen" : "xcb");
    if (!display.isEmpty()) env.insert("DISPLAY", display);
    env.insert("SDL_AUDIODRIVER", "dummy");
    env.insert("LSAN_OPTIONS", "suppressions=" TARVOLIN_SOURCE_DIR "/tests/winui/lsan.supp");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(dir.path));
    // Whatever this runner ignores, the program starts with the signals' default handling.
    program.setChildProcessModifier([] {
      std::signal(SIGTERM, SIG_DFL);
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGXFSZ, SIG_DFL);
    });
    const QString file = QString::fromStdString(dir.File("tarvolin"));
    if (fileSizeKiB > 0)
      program.start("bash", {"-c", QString("ulimit -f %1 && exec \"$0\"").arg(fileSizeKiB), file});
    else
      program.start(file, {});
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

class ProgramSignals : public ProgramRun, public ::testing::WithParamInterface<int> {};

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

// A virtual X server of the test's own, on a display number that the server picks; it never
// resets, so a client that connects as the last one leaves is not dropped.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-noreset", "-nolisten", "tcp"});
    if (!server.waitForStarted(10000)) return;
    (void)QTest::qWaitFor([&] { return server.canReadLine() || server.state() != QProcess::Running; }, 20000);
    const QByteArray number = server.readLine().trimmed();
    if (!number.isEmpty()) name = ":" + QString::fromLatin1(number);
  }
  ~VirtualDisplay() {
    server.terminate();
    if (!server.waitForFinished(5000)) server.kill();
  }
  // Runs xdotool on the display; its output, and whether it succeeded within the time.
  bool Tool(const QStringList& args, QString* out = nullptr, int ms = 10000) const {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", name);
    tool.setProcessEnvironment(env);
    tool.start("xdotool", args);
    if (!tool.waitForFinished(ms)) {
      tool.kill();
      tool.waitForFinished();
      return false;
    }
    if (out) *out = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
  }

  // The shown windows titled `title` exactly, bottom to top: the one opened last is on top.
  QStringList Windows(const QString& title) const {
    QString ids;
    if (!Tool({"search", "--onlyvisible", "--name", "^" + title + "$"}, &ids)) return {};
    return ids.split('\n', Qt::SkipEmptyParts);
  }

  // The titles of the process's shown windows (the menu's popup is named after the program).
  QStringList Titles(qint64 pid) const {
    QString ids;
    QStringList titles;
    if (!Tool({"search", "--onlyvisible", "--pid", QString::number(pid)}, &ids)) return titles;
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
      QString title;
      if (Tool({"getwindowname", id}, &title)) titles << title;
    }
    return titles;
  }

  QProcess server;
  QString name;  // ":N", empty when the server did not start
};

// The box that says at exit that the settings could not be written is no exception: a signal
// while it is open ends the program (exit code 0), and what the box said goes to stderr.
TEST_P(ProgramSignals, EndsTheProgramFromTheBoxOfItsShutdown) {
  const int number = GetParam();
  const std::string ini = dir.File("tarvolin.ini");
  TempDir::Write(ini, "[Tarvolin]\nCPUClock=40\n");
  ::chmod(ini.c_str(), 0444);
  VirtualDisplay x;
  ASSERT_FALSE(x.name.isEmpty()) << "no virtual X server";
  QProcess program;
  ASSERT_TRUE(StartAndWaitForTheHandler(program, number, x.name)) << program.readAllStandardError().toStdString();
  QString window;
  ASSERT_TRUE(x.Tool({"search", "--sync", "--onlyvisible", "--name", "^Tarvolin Version"}, &window, 20000));
  window = window.section('\n', 0, 0);
  // Quit through the menu, 操作(&C) then 終了(&E), as a user does; a try that the busy program
  // missed closes whatever it opened and tries again, until the box of the shutdown shows.
  const qint64 pid = program.processId();
  auto shows = [&](const QString& title) { return x.Titles(pid).contains(title); };
  bool shown = false;
  for (int attempt = 0; attempt < 5 && !shown && program.state() == QProcess::Running; ++attempt) {
    x.Tool({"windowfocus", "--sync", window});
    x.Tool({"key", "alt+c"});
    if (QTest::qWaitFor([&] { return shows("tarvolin"); }, 3000)) x.Tool({"key", "e"});
    shown = QTest::qWaitFor([&] { return shows("Tarvolin"); }, 5000);
    if (!shown) x.Tool({"key", "Escape"});
  }
  ASSERT_TRUE(shown) << program.readAllStandardError().toStdString();
  ASSERT_EQ(::kill(pid_t(program.processId()), number), 0);
  ASSERT_TRUE(program.waitForFinished(15000)) << "still running after signal " << number;
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  const std::string err = program.readAllStandardError().toStdString();
  EXPECT_NE(err.find("設定を保存できませんでした"), std::string::npos) << err;
  EXPECT_NE(err.find(ini), std::string::npos) << err;
}

// A file-size limit (ulimit -f) fails the saves that pass it, with their message, and ends
// nothing: not the program, nor the exit's later write-backs. The program runs a guest that
// records one block of 3000 bytes on the tape that the user mounts through the menu; the
// save that follows fails, and a box says so.
struct LimitCase {
  const char* name;
  int limitKiB;         // ulimit -f
  size_t iniPadding;    // bytes of comment lines in the settings file
  bool tapeReadOnly;    // the tape file is 0444 until that box shows
  bool settingsSaved;   // the settings at exit fit under the limit
  bool tapeSaved;       // the tape at exit fits under the limit
  const char* told;     // on stderr after the end
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ProgramFileSizeLimit : public ProgramRun, public ::testing::WithParamInterface<LimitCase> {};

std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().find(".tarvolin-") != std::string::npos) found.push_back(e.path().string());
  return found;
}

TEST_P(ProgramFileSizeLimit, SavesPastTheLimitFailAndTheExitGoesOn) {
  const LimitCase& c = GetParam();
  namespace fs = std::filesystem;
  fs::copy_file(std::string(TARVOLIN_BUILD_DIR) + "/testroms/taperec1.rom", dir.File("rom/n88.rom"),
                fs::copy_options::overwrite_existing);
  const std::string ini = dir.File("tarvolin.ini");
  const std::string settings = "[Tarvolin]\n";
  std::string padding;
  while (padding.size() < c.iniPadding) padding += "; " + std::string(76, '-') + "\n";
  TempDir::Write(ini, settings + padding);
  const std::string tapeFile = dir.File("rec.t88");
  {
    TapeImage t;
    t.Load(tapeFile);
    for (int i = 0; i < 8; ++i) t.Write(uint8_t(i), i == 0);
    ASSERT_TRUE(t.Save(tapeFile));
  }
  const std::string tapeBefore = TempDir::Read(tapeFile);
  if (c.tapeReadOnly) ::chmod(tapeFile.c_str(), 0444);

  VirtualDisplay x;
  ASSERT_FALSE(x.name.isEmpty()) << "no virtual X server";
  QProcess program;
  ASSERT_TRUE(StartAndWaitForTheHandler(program, SIGTERM, x.name, c.limitKiB))
      << program.readAllStandardError().toStdString();
  const qint64 pid = program.processId();
  QString window;
  ASSERT_TRUE(x.Tool({"search", "--sync", "--onlyvisible", "--name", "^Tarvolin Version"}, &window, 20000));
  window = window.section('\n', 0, 0);
  auto shows = [&](const QString& title) { return x.Titles(pid).contains(title); };
  // 記録媒体(&D), テープ(&T), マウント(&M), then the file's name in the dialog; a try that the
  // busy program missed closes what it opened and tries again.
  const QString dialogTitle = "Open tape image";
  bool dialog = false;
  for (int attempt = 0; attempt < 5 && !dialog && program.state() == QProcess::Running; ++attempt) {
    x.Tool({"windowfocus", "--sync", window});
    x.Tool({"key", "alt+d"});
    if (QTest::qWaitFor([&] { return shows("tarvolin"); }, 3000)) x.Tool({"key", "t", "m"});
    dialog = QTest::qWaitFor([&] { return shows(dialogTitle); }, 20000);
    if (!dialog) x.Tool({"key", "Escape", "Escape"});
  }
  ASSERT_TRUE(dialog) << program.readAllStandardError().toStdString();
  // The name goes to the dialog with the focus. A try that was only slow may have opened a
  // second dialog from the first one's loop, over it: that one is closed unused, and keys sent
  // to the first while the second showed were lost, so the name is typed until a dialog takes it.
  bool taken = false;
  for (int attempt = 0; attempt < 8 && !taken && program.state() == QProcess::Running; ++attempt) {
    const QStringList open = x.Windows(dialogTitle);
    if (open.isEmpty()) break;
    if (open.size() > 1) {
      // The top one, which should be the last listed; the first, if that try changed nothing.
      x.Tool({"windowfocus", "--sync", attempt % 2 ? open.first() : open.last()});
      x.Tool({"key", "Escape"});
      (void)QTest::qWaitFor([&] { return x.Windows(dialogTitle).size() < open.size(); }, 10000);
      continue;
    }
    x.Tool({"windowfocus", "--sync", open.first()});
    x.Tool({"key", "ctrl+a"});
    x.Tool({"type", "--delay", "20", QString::fromStdString(tapeFile)});
    x.Tool({"key", "Return"});
    taken = QTest::qWaitFor([&] { return x.Windows(dialogTitle).isEmpty(); }, 15000);
  }
  ASSERT_TRUE(taken || program.state() != QProcess::Running) << x.Titles(pid).join(", ").toStdString();
  // The guest records and the save fails: the box that says so shows over a program that lives.
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows("Tarvolin") || program.state() != QProcess::Running; }, 60000))
      << x.Titles(pid).join(", ").toStdString() << "\n" << program.readAllStandardError().toStdString();
  ASSERT_EQ(program.state(), QProcess::Running)
      << "ended with " << program.exitCode() << ": " << program.readAllStandardError().toStdString();
  EXPECT_EQ(TempDir::Read(tapeFile), tapeBefore);
  if (c.tapeReadOnly) ::chmod(tapeFile.c_str(), 0644);

  ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
  ASSERT_TRUE(program.waitForFinished(15000)) << "still running after the signal";
  const std::string err = program.readAllStandardError().toStdString();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err;
  EXPECT_EQ(program.exitCode(), 0) << err;
  EXPECT_NE(err.find(c.told), std::string::npos) << err;
  EXPECT_NE(err.find("ファイルが大きすぎます"), std::string::npos) << err;
  EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>{});
  const std::string iniAfter = TempDir::Read(ini);
  if (c.settingsSaved) {
    EXPECT_NE(iniAfter.find("CPUClock=40"), std::string::npos) << iniAfter;
  } else {
    EXPECT_EQ(iniAfter, settings + padding) << "a settings save that failed leaves the file";
  }
  const std::string tapeAfter = TempDir::Read(tapeFile);
  if (c.tapeSaved) {
    TapeImage back;
    EXPECT_EQ(back.Load(tapeFile), 3000) << "the exit wrote the recording (made over the first block) back";
  } else {
    EXPECT_EQ(tapeAfter, tapeBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ProgramFileSizeLimit,
    ::testing::Values(
        // The settings at exit pass the limit; the tape's write-back after them still runs.
        LimitCase{"SettingsAtExit", 8, 12 * 1024, true, false, true, "設定を保存できませんでした"},
        // The tape's save passes the limit while the program runs, and again at exit.
        LimitCase{"TapeWhileRunning", 2, 0, false, true, false, "失われます"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(TerminationSignals, ProgramSignals, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

}  // namespace
