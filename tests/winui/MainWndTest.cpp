#include "winui/MainWnd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QAction>
#include <QDialog>
#include <QScreen>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "../platform/TempDir.h"
#include "framework/Error.h"
#include "machine/Memory.h"
#include "platform/MessageBox.h"
#include "sound/OPNIF.h"
#include "storage/Cmt.h"
#include "storage/TapeImage.h"
#include "win/Paths.h"
#include "win/ProgramEntry.h"
#include "winui/FrameView.h"

namespace {

constexpr uint32_t kTextVRAM = 0xF300;
constexpr uint32_t kRowBytes = 120;

class CapturedBoxes final : public platform::IMessageBoxHandler {
 public:
  int Show(void*, const std::string& text, const std::string& caption,
           platform::MessageIcon) override {
    texts.push_back(text);
    captions.push_back(caption);
    return platform::kMessageBoxOK;
  }
  std::vector<std::string> texts, captions;
};

// A program folder with the demo ROM and the test font, an ini file, and the main window.
class MainWndTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetMessageBoxHandler(&boxes); }
  void TearDown() override {
    wnd.reset();
    platform::SetMessageBoxHandler(nullptr);
  }

  void MakeFolder(bool roms, const std::string& ini = "") {
    if (roms) {
      std::filesystem::create_directory(dir.File("rom"));
      const std::string built = std::string(TARVOLIN_BUILD_DIR) + "/testroms/";
      std::filesystem::copy_file(built + "demo.rom", dir.File("rom/n88.rom"));
      std::filesystem::copy_file(built + "FONT.ROM", dir.File("rom/FONT.ROM"));
    }
    if (!ini.empty()) TempDir::Write(dir.File("tarvolin.ini"), "[Tarvolin]\n" + ini);
    InitPaths(dir.File("tarvolin"));
    wnd = std::make_unique<CMainWnd>();
    ASSERT_TRUE(wnd->Create());
  }
  // Start-up without the loop, the window shown and active, the demo done.
  void Start(const std::string& ini = "") {
    MakeFolder(true, ini);
    ASSERT_TRUE(wnd->Startup());
    wnd->GetWindow()->show();
    wnd->GetWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(wnd->GetWindow()));
    wnd->GetView()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ram(0x8FFF) == 0xA5; }, 5000));
  }
  uint8_t Ram(uint32_t address) {
    wnd->GetCore().Lock();
    const uint8_t v = wnd->GetCore().GetMemory()->ram[address];
    wnd->GetCore().Unlock();
    return v;
  }
  // Writes an FM register of the first board through its ports (bank 1 at 100h).
  void WriteFM(uint32_t reg, uint32_t data) {
    wnd->GetCore().Lock();
    const uint32_t port = reg < 0x100 ? 0x44 : 0x46;
    wnd->GetCore().GetBus()->Out(port, reg & 0xFF);
    wnd->GetCore().GetBus()->Out(port + 1, data);
    wnd->GetCore().Unlock();
  }
  uint32_t Row(uint32_t row) {
    wnd->GetCore().Lock();
    const uint32_t v = wnd->GetCore().GetBus()->In(row);
    wnd->GetCore().Unlock();
    return v;
  }
  // Waits until the machine ran about n frames (at 4 MHz), however slowly the host runs it.
  void WaitFrames(int n) {
    EmulationThread& thread = wnd->GetCore().GetThread();
    uint64_t total = 0;
    thread.TakeClockCount();
    ASSERT_TRUE(QTest::qWaitFor([&] {
      total += thread.TakeClockCount();
      return total >= uint64_t(n) * 66667;
    }, 10000));
  }
  std::string Ini() { return TempDir::Read(dir.File("tarvolin.ini")); }
  // Hands a record to the window as the settings dialogs would, and lets it be handled.
  void SendConfig(const Config& config) {
    wnd->GetQueue().PostMessage(UM_SETCONFIG, reinterpret_cast<uintptr_t>(&config), 0);
    DeliverPosted();
  }
  // Delivers the events posted to this thread so far, the queue's wake-ups among them: every
  // message posted before has then been drained and handled, as the loop would.
  static void DeliverPosted() { QCoreApplication::sendPostedEvents(); }

  TempDir dir;
  CapturedBoxes boxes;
  std::unique_ptr<CMainWnd> wnd;
};

TEST_F(MainWndTest, StartupAppliesTheLoadedSettingsAfterTheMachineRuns) {
  // FlagPassF12 and FlagNoWaitFixed in the file are cleared at start-up.
  Start("CPUClock=80\nFlags=" + std::to_string(0x2020003 | 0x200000 | 0x200) + "\n");
  const Config& s = wnd->GetSettings();
  EXPECT_EQ(s.Flags & (Config::FlagPassF12 | Config::FlagNoWaitFixed), 0);
  EXPECT_EQ(s.ClockClass, 2);  // 8 MHz
  EmulationThread& thread = wnd->GetCore().GetThread();
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_EQ(thread.GetClock(), 80);  // applied after the thread started with clock 1
  EXPECT_EQ(wnd->GetView()->size(), QSize(640, 400));
  EXPECT_EQ(wnd->GetDraw().GetGUIModeCount(), 0);  // the display switch ends where it began
}

TEST_F(MainWndTest, RunShowsTheClockInTheTitleAndWritesTwoKeysBack) {
  MakeFolder(true, "CPUClock=45\nRefreshTiming=2\n");
  QString title;
  QTimer::singleShot(300, [&] {
    title = wnd->GetWindow()->windowTitle();
    wnd->GetWindow()->close();
  });
  EXPECT_EQ(wnd->Run(), 0);
  EXPECT_EQ(title, QString::fromUtf8("Tarvolin Version 0.1.5.0 動作4MHz"));
  const std::string ini = Ini();
  EXPECT_NE(ini.find("CPUClock=45"), std::string::npos) << ini;
  EXPECT_NE(ini.find("DipSw=1829"), std::string::npos) << ini;  // the default, written in decimal
  EXPECT_NE(ini.find("RefreshTiming=2"), std::string::npos);     // left as it was
  EXPECT_EQ(ini.find("Position"), std::string::npos);            // never written
  EXPECT_FALSE(wnd->GetCore().GetThread().HasThread());          // stopped by the cleanup
}

TEST_F(MainWndTest, SettingsThatCannotBeSavedAreReportedOnceByName) {
  MakeFolder(true, "CPUClock=45\n");
  const std::string ini = dir.File("tarvolin.ini");
  const std::string before = Ini();
  ::chmod(ini.c_str(), 0444);
  QTimer::singleShot(300, [&] { wnd->GetWindow()->close(); });
  EXPECT_EQ(wnd->Run(), 0);
  ASSERT_EQ(boxes.texts.size(), 1u);  // once, though two keys were to be written
  EXPECT_NE(boxes.texts[0].find("設定を保存できませんでした"), std::string::npos) << boxes.texts[0];
  EXPECT_NE(boxes.texts[0].find(ini), std::string::npos) << boxes.texts[0];
  EXPECT_EQ(Ini(), before);
}

// The box and stderr give the error's own text, then the missing file and the folder searched.
TEST_F(MainWndTest, MissingROMsEndWithTheErrorTextAndCode1) {
  MakeFolder(false);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(wnd->Run(), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(boxes.texts.size(), 1u);
  const std::string folder = dir.File("rom");
  EXPECT_EQ(boxes.texts[0], "ROM ファイルが見つかりません。\nn88.rom (or pc88.rom) is not in the folder " + folder);
  EXPECT_NE(err.find(boxes.texts[0]), std::string::npos) << err;
  EXPECT_EQ(boxes.captions[0], "Tarvolin");
  EXPECT_NE(Ini().find("CPUClock=40"), std::string::npos);  // written back all the same
}

// What the termination signals do (the program test sends the real ones): also with a modal
// dialog open, which runs a loop of its own, the program ends at once and writes its settings.
TEST_F(MainWndTest, AQuitSignalEndsTheProgramAlsoUnderAModalDialog) {
  MakeFolder(true);
  bool modalSeen = false;
  bool safetyFired = false;
  QTimer::singleShot(0, [&] { wnd->GetAction(CMainWnd::CmdAbout)->trigger(); });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!QApplication::activeModalWidget()) return;
    poll.stop();
    modalSeen = true;
    wnd->OnQuitSignal();
  });
  poll.start(20);
  QTimer safety;  // ends a hang so that the test can fail instead
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [&] {
    safetyFired = true;
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    wnd->GetWindow()->close();
  });
  safety.start(60000);
  EXPECT_EQ(wnd->Run(), 0);
  EXPECT_TRUE(modalSeen);
  EXPECT_FALSE(safetyFired);
  EXPECT_NE(Ini().find("CPUClock=40"), std::string::npos);
}

TEST_F(MainWndTest, MissingFontNamesTheFontFiles) {
  MakeFolder(true);
  std::filesystem::remove(dir.File("rom/FONT.ROM"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(wnd->Run(), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0],
            "テキストフォントが見つかりません.\nFONT.ROM (or KANJI1.ROM) is not in the folder " + dir.File("rom"));
  EXPECT_NE(err.find(boxes.texts[0]), std::string::npos) << err;
}

TEST_F(MainWndTest, TheDemoScreenFillsTheWindowAt1xAnd2x) {
  Start();
  // Lit dots of the text cell (col, row) in an image scaled by `scale`.
  auto lit = [](const QImage& image, int col, int row, int scale) {
    const QRgb background = image.pixel(image.width() - 1, image.height() / 2);
    int n = 0;
    for (int y = 0; y < 16 * scale; ++y)
      for (int x = 0; x < 8 * scale; ++x)
        n += image.pixel(8 * scale * col + x, 16 * scale * row + y) != background;
    return n;
  };
  // Frames are drawn while the machine keeps up, so a slow build takes a while for the first.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const QImage f = wnd->GetView()->Frame();
    return !f.isNull() && lit(f, 33, 1, 1) > 0 && lit(f, 10, 5, 1) > 0;
  }, 10000));
  const QImage frame = wnd->GetView()->Frame();
  ASSERT_EQ(frame.size(), QSize(640, 400));

  for (int scale : {1, 2}) {
    QMainWindow* w = wnd->GetWindow();
    w->resize(640 * scale, 400 * scale + (w->height() - wnd->GetView()->height()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wnd->GetView()->width() == 640 * scale; }, 2000));
    const QImage shot = wnd->GetView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(640 * scale, 400 * scale)) << scale;
    int mismatches = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 640; ++x)
        mismatches += shot.pixel(scale * x + scale / 2, scale * y + scale / 2) != frame.pixel(x, y);
    EXPECT_EQ(mismatches, 0) << "scale " << scale;
    EXPECT_GT(lit(shot, 33, 1, scale), 0) << "'T' of the title";
    EXPECT_GT(lit(shot, 36, 1, scale), 0) << "'v'";
    EXPECT_EQ(lit(shot, 41, 1, scale), 0) << "the blank between the words";
    EXPECT_GT(lit(shot, 10, 5, scale), 0) << "the rule under the texts";
    EXPECT_EQ(lit(shot, 40, 15, scale), 0) << "the empty input area";
  }
}

TEST_F(MainWndTest, TypedKeysReachTheDemo) {
  Start();
  const uint32_t row6 = kTextVRAM + 6 * kRowBytes;
  const std::pair<int, char> keys[] = {{Qt::Key_H, 'H'}, {Qt::Key_I, 'I'}, {Qt::Key_2, '2'}};
  for (uint32_t i = 0; i < 3; ++i) {
    // Held until the demo, which looks at the keyboard once a frame, has echoed it: a loaded
    // host may run the machine's frames later than the key event arrives.
    QTest::keyPress(wnd->GetView(), Qt::Key(keys[i].first));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Ram(row6 + i) == keys[i].second; }, 10000)) << keys[i].second;
    QTest::keyRelease(wnd->GetView(), Qt::Key(keys[i].first));
    WaitFrames(3);
  }
  EXPECT_EQ(Ram(row6), 'H');
  EXPECT_EQ(Ram(row6 + 1), 'I');
  EXPECT_EQ(Ram(row6 + 2), '2');
  EXPECT_EQ(wnd->GetKeyState()['H'], 0x00);  // released again
}

// A typing tool presses and releases each key within a frame: none is lost or reordered.
TEST_F(MainWndTest, QuicklyTypedKeysAllReachTheDemo) {
  Start();
  WaitFrames(3);
  const char text[] = "HELLO2";
  for (const char* c = text; *c; ++c) {
    const Qt::Key key = *c == '2' ? Qt::Key_2 : Qt::Key(Qt::Key_A + (*c - 'A'));
    QTest::keyPress(wnd->GetView(), key);
    QTest::keyRelease(wnd->GetView(), key);
  }
  const uint32_t row6 = kTextVRAM + 6 * kRowBytes;
  auto typed = [&] {
    std::string s;
    for (uint32_t i = 0; i < sizeof text - 1; ++i) s += char(Ram(row6 + i));
    return s;
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return typed() == text; }, 10000)) << typed();
}

// A long burst from a typing tool, a key every 5 ms, far faster than the demo's one key a frame:
// every key shows, in order, however far the keys run ahead of the machine.
TEST_F(MainWndTest, ALongTypedBurstAllReachesTheDemo) {
  Start();
  WaitFrames(3);
  constexpr int kKeys = 1000;  // 12.5 rows of the input area, which holds 18
  constexpr uint32_t kColumns = 80;
  std::string text;
  for (int i = 0; i < kKeys; ++i) text += char('A' + i % 26);
  for (const char c : text) {
    const Qt::Key key = Qt::Key(Qt::Key_A + (c - 'A'));
    QTest::keyPress(wnd->GetView(), key);
    QTest::keyRelease(wnd->GetView(), key);
    QTest::qWait(5);
  }
  auto typed = [&] {
    std::string s;
    wnd->GetCore().Lock();
    const uint8_t* ram = wnd->GetCore().GetMemory()->ram;
    for (uint32_t i = 0; i < text.size(); ++i)
      s += char(ram[kTextVRAM + (6 + i / kColumns) * kRowBytes + i % kColumns]);
    wnd->GetCore().Unlock();
    return s;
  };
  // About one key a frame: some 17 s at the machine's own pace, longer on a loaded host. A lost
  // key shows as soon as the letters typed so far stop being the text's beginning.
  auto shownSoFar = [&] {
    const std::string s = typed();
    return s.substr(0, s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  };
  EXPECT_TRUE(QTest::qWaitFor([&] {
    const std::string shown = shownSoFar();
    return shown.size() == text.size() || text.compare(0, shown.size(), shown) != 0;
  }, 180000));
  EXPECT_EQ(typed(), text);
}

// Keys of a US layout typed on a real X server (ctest runs this under a virtual one) reach the
// bits of their places: the apostrophe key is the machine's '^' '~' key, with Shift as without,
// '=' its ';' '+' key, ';' its ':' key and '\\' its own.
TEST_F(MainWndTest, KeysTypedUnderXReachTheBitsOfTheirPlaces) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  Start();
  WaitFrames(3);
  QProcess focus;
  focus.start("xdotool", {"windowfocus", "--sync", QString::number(wnd->GetWindow()->winId())});
  ASSERT_TRUE(focus.waitForFinished(10000));
  // xdotool types a keysym through the key that carries it in the server's layout.
  QProcess typing;
  typing.start("xdotool", {"key", "--delay", "60", "apostrophe", "shift+apostrophe", "equal",
                           "shift+equal", "semicolon", "backslash", "7", "a"});
  // The loop runs meanwhile, so the keys arrive as they are typed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return typing.state() == QProcess::NotRunning; }, 30000));
  ASSERT_EQ(typing.exitCode(), 0) << typing.readAllStandardError().toStdString();
  const std::string expected = "^~;+:\\7A";
  const uint32_t row6 = kTextVRAM + 6 * kRowBytes;
  auto typed = [&] {
    std::string s;
    for (uint32_t i = 0; i < expected.size(); ++i) s += char(Ram(row6 + i));
    return s;
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return typed() == expected; }, 20000)) << typed();
}

TEST_F(MainWndTest, KeyEventsSetTheKeyStateAndFocusLossClearsIt) {
  Start();
  QTest::keyPress(wnd->GetView(), Qt::Key_CapsLock);
  QTest::keyRelease(wnd->GetView(), Qt::Key_CapsLock);
  QTest::keyPress(wnd->GetView(), Qt::Key_Shift);
  QTest::keyPress(wnd->GetView(), Qt::Key_Left, Qt::KeypadModifier);
  // The quick Caps press is held until a snapshot saw it; the keys after it wait their turn.
  EXPECT_TRUE(QTest::qWaitFor([&] { return wnd->GetKeyState()[0x10] == 0x80; }, 10000));
  EXPECT_EQ(wnd->GetKeyState()[0x14], 0x01);  // Caps toggled, not held
  EXPECT_EQ(wnd->GetKeyState()[0x25], 0x80);
  // The keyboard device sees the snapshot too: Caps Lock is row 10 bit 7.
  WaitFrames(3);
  EXPECT_EQ(Row(0x0A) & 0x80, 0u);

  wnd->OnActivate(false);  // as the window loses the focus
  EXPECT_EQ(wnd->GetKeyState()[0x10], 0x00);
  EXPECT_EQ(wnd->GetKeyState()[0x25], 0x00);
  EXPECT_EQ(wnd->GetKeyState()[0x14], 0x01);  // the lock stays on
}

TEST_F(MainWndTest, F12AndSystemKeysReachTheMachineOnlyByFlag) {
  Start();
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    uint32_t flag;
    uint32_t row, bit;
    bool pressed;
  } cases[] = {
      {Qt::Key_F12, Qt::NoModifier, 0, 10, 4, false},                // swallowed
      {Qt::Key_F12, Qt::NoModifier, Config::FlagPassF12, 10, 4, true},
      {Qt::Key_Alt, Qt::AltModifier, 0, 8, 4, false},                // left to the window
      {Qt::Key_Alt, Qt::AltModifier, Config::FlagSysKeysToMachine, 8, 4, true},
      {Qt::Key_F10, Qt::NoModifier, 0, 9, 5, false},                 // F10 is a system key
      {Qt::Key_F10, Qt::NoModifier, Config::FlagSysKeysToMachine, 9, 5, true},
      {Qt::Key_F11, Qt::NoModifier, 0, 9, 0, true},                  // an ordinary key
  };
  for (const auto& c : cases) {
    Config config = wnd->GetSettings();
    config.Flags = int32_t((uint32_t(config.Flags) & ~(Config::FlagPassF12 | Config::FlagSysKeysToMachine)) | c.flag);
    SendConfig(config);
    QTest::keyPress(wnd->GetView(), c.key, c.mods);
    WaitFrames(3);
    EXPECT_EQ((Row(c.row) >> c.bit & 1) == 0, c.pressed) << std::hex << c.key << " flag " << c.flag;
    QTest::keyRelease(wnd->GetView(), c.key, c.mods);
    WaitFrames(2);
  }
}

TEST_F(MainWndTest, DroppedLowerCaseT88MountsWhileNoTapeIsMounted) {
  Start();
  const std::string tapeFile = dir.File("game.t88");
  {
    TapeImage t;
    t.Load(tapeFile);
    for (int i = 0; i < 8; ++i) t.Write(uint8_t(i), i == 0);
    ASSERT_TRUE(t.Save(tapeFile));
  }
  std::filesystem::copy_file(tapeFile, dir.File("UPPER.T88"));
  std::filesystem::copy_file(tapeFile, dir.File("other.t88"));

  auto drop = [&](const std::vector<std::string>& files) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& f : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
    mime.setUrls(urls);
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(wnd->GetWindow(), &enter);
    QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(wnd->GetWindow(), &event);
  };
  drop({dir.File("UPPER.T88"), dir.File("readme.txt")});
  EXPECT_FALSE(wnd->GetTape()->HasTape());  // ".T88" is not ".t88"
  drop({tapeFile, dir.File("other.t88")});
  ASSERT_TRUE(wnd->GetTape()->HasTape());
  EXPECT_EQ(wnd->GetTape()->GetFileName(), tapeFile);  // the second tape was ignored
  drop({dir.File("other.t88")});
  EXPECT_EQ(wnd->GetTape()->GetFileName(), tapeFile);
}

TEST_F(MainWndTest, TapeNotificationsApplySettingsOnlyWhenTheyChanged) {
  Start();
  EmulationThread& thread = wnd->GetCore().GetThread();
  thread.SetClock(123);  // a mark that only a new application of the settings overwrites
  for (int i = 0; i < 50; ++i) wnd->GetQueue().PostMessage(UM_TAPECHANGED, 0, 0);
  DeliverPosted();
  EXPECT_EQ(thread.GetClock(), 123);

  Config same = wnd->GetSettings();
  SendConfig(same);  // equal to the current record: not applied
  EXPECT_EQ(thread.GetClock(), 123);

  Config changed = wnd->GetSettings();
  changed.CPUClock = 60;
  SendConfig(changed);
  EXPECT_EQ(thread.GetClock(), 60);
  EXPECT_EQ(wnd->GetSettings().ClockClass, 2);
}

// With no sound device the program runs silent and says so once, with the audio library's
// reason, on stderr and in a box; settings that ask for sound again say nothing new.
TEST_F(MainWndTest, NoSoundDeviceIsToldOnceWithTheReason) {
  const char* before = std::getenv("SDL_AUDIODRIVER");
  const std::string previous = before ? before : "";
  ::setenv("SDL_AUDIODRIVER", "tarvolin-no-such-device", 1);
  ::testing::internal::CaptureStderr();
  Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.empty(); }, 5000));
  Config other = wnd->GetSettings();
  other.Sound = 22050;  // another rate: the output is tried again, and fails again
  wnd->GetQueue().PostMessage(UM_SETCONFIG, reinterpret_cast<uintptr_t>(&other), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return wnd->GetSettings().Sound == 22050; }, 5000));
  QApplication::processEvents();
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (before) ::setenv("SDL_AUDIODRIVER", previous.c_str(), 1); else ::unsetenv("SDL_AUDIODRIVER");
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("音は出ません"), std::string::npos) << boxes.texts[0];
  EXPECT_NE(boxes.texts[0].find("tarvolin-no-such-device"), std::string::npos) << boxes.texts[0];
  EXPECT_EQ(wnd->GetCore().GetSound().GetDriver(), nullptr);
  const size_t first = err.find(boxes.texts[0]);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("音は出ません", first + boxes.texts[0].size()), std::string::npos) << err;
}

TEST_F(MainWndTest, MinimisedFramesWaitAndRestoringShowsThem) {
  Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !wnd->GetView()->Frame().isNull(); }, 10000));
  wnd->OnShowState(true);
  EXPECT_FALSE(wnd->GetDraw().GetFlags() & Draw::DrawReady);
  WaitFrames(10);  // the machine goes on; what it draws waits
  EXPECT_FALSE(wnd->GetDraw().GetFlags() & Draw::DrawReady);
  wnd->OnShowState(false);
  wnd->OnPaint();     // the repaint after restoring
  EXPECT_FALSE(wnd->GetDraw().IsPending());
  EXPECT_TRUE(QTest::qWaitFor([&] { return (wnd->GetDraw().GetFlags() & Draw::DrawReady) != 0; }, 2000));
}

TEST_F(MainWndTest, AfterTheLoopEventsAndMessagesReachNothing) {
  MakeFolder(true);
  QTimer::singleShot(200, [&] { wnd->GetWindow()->close(); });
  ASSERT_EQ(wnd->Run(), 0);
  // The disks and the tape are gone; the window stays until the object goes.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QApplication::sendEvent(wnd->GetWindow(), &press);
  EXPECT_EQ(wnd->GetKeyState()['A'], 0);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.File("late.t88")))});
  QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(wnd->GetWindow(), &enter);
  QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(wnd->GetWindow(), &drop);
  wnd->GetQueue().PostMessage(UM_TAPECHANGED, 0, 0);
  wnd->GetQueue().PostMessage(UM_APPLYCONFIG, 0, 0);
  DeliverPosted();
  EXPECT_EQ(wnd->GetTape(), nullptr);
  wnd.reset();  // and the object goes with the window detached
}

TEST_F(MainWndTest, TheFMMonitorShowsTheRegistersWrittenToTheFirstBoard) {
  DebugOPNMix = 1;
  Start();
  DebugOPNMix = 0;
  PC8801::OPNIF* opn = wnd->GetCore().GetOPN1();
  ASSERT_NE(opn, nullptr);
  ASSERT_TRUE(opn->enabled);
  wnd->GetCore().Lock();
  opn->opnaMode = true;  // bank 1 is written only on an OPNA board
  wnd->GetCore().Unlock();
  WriteFM(0x30, 0x71);
  WriteFM(0x3F, 0x5A);
  WriteFM(0x1B2, 0xC3);
  OPNMonitor& monitor = wnd->GetOPNMonitor();
  monitor.Show();
  ASSERT_NE(monitor.GetDialog(), nullptr);
  monitor.GetDialog()->resize(500, 500);
  ASSERT_GE(monitor.GetColumns(), 5 + 16 * 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.GetCell(0, 3).character == '0'; }, 2000));
  const auto text = [&](int row, int column, int length) {
    std::string t;
    for (int i = 0; i < length; ++i) t += char(monitor.GetCell(column + i, row).character);
    return t;
  };
  EXPECT_EQ(text(3, 0, 5), "030: ");
  EXPECT_EQ(text(3, 5, 6), "71 00 ");
  EXPECT_EQ(text(3, 5 + 15 * 3, 2), "5a");
  ASSERT_GT(monitor.GetRows(), 0x1B);
  EXPECT_EQ(text(0x1B, 0, 5), "1b0: ");
  EXPECT_EQ(text(0x1B, 5 + 2 * 3, 2), "c3");
  // Values green, the addresses grey, at the same fade level.
  const uint32_t values = monitor.GetCell(5, 3).foreground;
  EXPECT_EQ(values % 0x040F04, 0u);
  EXPECT_EQ(monitor.GetCell(0, 3).foreground / 0x0F0F0F, values / 0x040F04);
  monitor.Hide();
}

// Keys in the FM monitor mute parts of the first board's chip: what the chip renders loses
// the part, and the title shows which parts are muted.
TEST_F(MainWndTest, TheFMMonitorsKeysMuteTheBoardsParts) {
  DebugOPNMix = 1;
  Start();
  DebugOPNMix = 0;
  PC8801::OPNIF* opn = wnd->GetCore().GetOPN1();
  ASSERT_NE(opn, nullptr);
  // FM channel 1: operator 4 alone at full level.
  WriteFM(0xB0, 0x07);
  for (uint32_t reg : {0x40u, 0x44u, 0x48u}) WriteFM(reg, 0x7F);
  WriteFM(0x4C, 0x00);
  WriteFM(0x5C, 0x1F);
  WriteFM(0x3C, 0x01);
  WriteFM(0xA4, 0x22);
  WriteFM(0xA0, 0x6A);
  WriteFM(0x28, 0x80);
  auto peak = [&] {
    std::vector<int32_t> buffer(2 * 4000, 0);
    wnd->GetCore().Lock();
    opn->AddSamples(buffer.data(), 4000);
    wnd->GetCore().Unlock();
    int32_t p = 0;
    for (int32_t v : buffer) p = std::max(p, std::abs(v));
    return p;
  };
  ASSERT_GT(peak(), 4000);
  OPNMonitor& monitor = wnd->GetOPNMonitor();
  monitor.Show();
  QDialog* dialog = monitor.GetDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "YM2608 [123456789abcdefg]");
  QTest::keyClick(dialog, Qt::Key_1);
  QTest::keyClick(dialog, Qt::Key_2);
  EXPECT_EQ(dialog->windowTitle(), "YM2608 [--3456789abcdefg]");
  EXPECT_EQ(peak(), 0) << "FM channel 1 muted";
  QTest::keyClick(dialog, Qt::Key_Return);
  EXPECT_EQ(dialog->windowTitle(), "YM2608 [123456789abcdefg]");
  EXPECT_GT(peak(), 4000);
  QTest::keyClick(dialog, Qt::Key_0);
  EXPECT_EQ(dialog->windowTitle(), "YM2608 [----------------]");
  EXPECT_EQ(peak(), 0);
  QTest::keyClick(dialog, Qt::Key_G);
  EXPECT_EQ(dialog->windowTitle(), "YM2608 [---------------g]");
  dialog->close();  // closing unmutes the chip
  EXPECT_EQ(monitor.GetMuteMask(), 0u);
  EXPECT_GT(peak(), 4000);
}

TEST_F(MainWndTest, TheFirstFMBoardIsResetAfterTheLoop) {
  MakeFolder(true);
  QTimer::singleShot(100, [&] { WriteFM(0x30, 0x71); });
  QTimer::singleShot(200, [&] {
    EXPECT_EQ(wnd->GetCore().GetOPN1()->registerMirror[0x30], 0x71);
    wnd->GetWindow()->close();
  });
  ASSERT_EQ(wnd->Run(), 0);
  ASSERT_NE(wnd->GetCore().GetOPN1(), nullptr);
  EXPECT_EQ(wnd->GetCore().GetOPN1()->registerMirror[0x30], 0);
  EXPECT_EQ(wnd->GetCore().GetOPN1()->registerMirror[0x29], 0x1F);
}

}  // namespace
