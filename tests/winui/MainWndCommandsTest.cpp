// The main window's commands and tool windows on a running demo machine: every menu command
// reaches its action, the floppy items stay hidden, the tool windows dock on the screen and the
// view menu's marks follow them, the tape window follows the tape, the BASIC lister reads the
// machine's RAM, and the screenshot command writes a BMP or says why it cannot.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QMainWindow>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <filesystem>
#include <functional>
#include <memory>

#include "../platform/SmallFileSystem.h"
#include "../platform/TempDir.h"
#include "framework/IOBus.h"
#include "machine/Memory.h"
#include "platform/MessageBox.h"
#include "storage/Cmt.h"
#include "storage/DiskManger.h"
#include "storage/TapeImage.h"
#include "win/Paths.h"
#include "winui/CpuClockDialog.h"
#include "winui/DipSwitchDialog.h"
#include "winui/FrameView.h"
#include "winui/MainWnd.h"
#include "winui/MessageBoxUI.h"

namespace {

class QuietBoxes final : public platform::IMessageBoxHandler {
 public:
  int Show(void*, const std::string& text, const std::string&, platform::MessageIcon) override {
    texts.push_back(text);
    return platform::kMessageBoxOK;
  }
  std::vector<std::string> texts;
};

// Runs `answer` on the next modal dialog that opens (a file dialog, the about box), from inside
// the dialog's own event loop. An application event filter sees the dialog's Show event, which
// exec() sends before it starts its loop; the answer is posted then, so the first event that loop
// delivers is the answer: never before the dialog is shown, never before the loop that a close
// ends is running, and with no timer whose timing decides which comes first.
class ModalAnswer final : public QObject {
 public:
  explicit ModalAnswer(std::function<void(QDialog*)> answer)
      : QObject(QCoreApplication::instance()), answer_(std::move(answer)) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !dialog->isModal()) return false;
    QCoreApplication::instance()->removeEventFilter(this);
    QPointer<QDialog> shown(dialog);
    QMetaObject::invokeMethod(
        this,
        [this, shown] {
          if (shown) answer_(shown.data());
          deleteLater();
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  std::function<void(QDialog*)> answer_;
};

void WhenModalOpens(std::function<void(QDialog*)> answer) { new ModalAnswer(std::move(answer)); }

// Picks `file` in a file dialog and accepts it, as a user typing the name does. selectFile alone
// leaves the name field alone while that field has the focus, and an empty name turns the
// accept into a change of folder; so the field is filled directly, and while the dialog stays
// open the accept is tried again from its loop. `afterwards` runs once the dialog has finished.
void AcceptFile(QFileDialog* files, const std::string& file, std::function<void()> afterwards = {}) {
  if (afterwards) QObject::connect(files, &QDialog::finished, files, afterwards, Qt::SingleShotConnection);
  QPointer<QFileDialog> dialog(files);
  auto attempt = std::make_shared<std::function<void()>>();
  // The attempt knows itself only weakly: a pending retry holds it, and it goes with the last.
  std::weak_ptr<std::function<void()>> self = attempt;
  *attempt = [dialog, file, self] {
    if (!dialog || !dialog->isVisible()) return;
    dialog->selectFile(QString::fromStdString(file));
    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
      name->setText(QString::fromStdString(file));
    static_cast<QDialog*>(dialog.data())->accept();  // QFileDialog::accept, public in QDialog
    if (dialog && dialog->isVisible())
      if (auto again = self.lock())
        QTimer::singleShot(20, dialog.data(), [again] { (*again)(); });  // goes with the dialog
  };
  (*attempt)();
}

// Chooses file in the next file dialog; any other dialog is a failure, and is closed so that
// the command returns.
void ChooseInNextFileDialog(const std::string& file) {
  WhenModalOpens([file](QDialog* d) {
    auto* files = qobject_cast<QFileDialog*>(d);
    if (!files) {
      ADD_FAILURE() << "not a file dialog: " << d->windowTitle().toStdString();
      d->reject();
      return;
    }
    AcceptFile(files, file);
  });
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetMessageBoxHandler(&boxes);
    std::filesystem::create_directory(dir.File("rom"));
    const std::string built = std::string(TARVOLIN_BUILD_DIR) + "/testroms/";
    std::filesystem::copy_file(built + Rom(), dir.File("rom/n88.rom"));
    std::filesystem::copy_file(built + "FONT.ROM", dir.File("rom/FONT.ROM"));
    InitPaths(dir.File("tarvolin"));
    wnd = std::make_unique<CMainWnd>();
    ASSERT_TRUE(wnd->Create());
    ASSERT_TRUE(wnd->Startup());
    wnd->GetWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd->GetWindow()));
  }
  void TearDown() override {
    wnd.reset();
    platform::SetMessageBoxHandler(nullptr);
  }
  virtual std::string Rom() const { return "demo.rom"; }
  template <typename T>
  static int VisibleTopLevels() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += dynamic_cast<T*>(w) && w->isVisible();
    return n;
  }
  void PokeRam(uint32_t address, const std::vector<uint8_t>& bytes) {
    wnd->GetCore().Lock();
    for (size_t i = 0; i < bytes.size(); ++i) wnd->GetCore().GetMemory()->ram[address + i] = bytes[i];
    wnd->GetCore().Unlock();
  }

  // Where docking must put the tool windows, one line per window that is wrong; empty when all
  // are right. Each shown window, in the order information, BASIC, tape, lies at its docked
  // place (the information window just above the main window, the others in a column at its
  // right edge, each below the one before) when that is inside the screen's available area and
  // covers neither the main window nor a window placed before it; else likewise on the main
  // window's other side; else inside the area (at its start along a side longer than the
  // area's), covering the least of the title and menu bar and the windows placed before it,
  // then the least of the picture, as found by trying every place of the area.
  std::string DockingFaults() {
    QMainWindow* w = wnd->GetWindow();
    const QRect frame = w->frameGeometry();
    const QRect area = w->screen()->availableGeometry();
    const QRect picture(wnd->GetView()->mapToGlobal(QPoint(0, 0)), wnd->GetView()->size());
    const QRect chrome(frame.topLeft(), QPoint(frame.right(), picture.top() - 1));
    auto covered = [](const QRect& a, const QRect& b) {
      const QRect i = a & b;
      return i.isEmpty() ? int64_t(0) : int64_t(i.width()) * i.height();
    };
    auto text = [](const QRect& r) {
      return QString("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    std::vector<QRect> placed;
    std::string faults;
    int columnY = frame.top();
    const struct {
      QWidget* widget;
      QSize client;
      bool column;
    } windows[] = {
        {wnd->GetInfoWindow().GetWidget(), {640, 100}, false},
        {wnd->GetBasicWindow().GetDialog(), {320, 100}, true},
        {wnd->GetTapeWindow().GetDialog(), {320, 100}, true},
    };
    for (const auto& c : windows) {
      if (!c.widget) {
        faults += "a tool window is missing; ";
        continue;
      }
      const QRect g = c.widget->frameGeometry();
      const QSize size = g.size();
      const QRect docked = c.column ? QRect(QPoint(frame.right() + 1, columnY), size)
                                    : QRect(QPoint(frame.left(), frame.top() - size.height()), size);
      const QRect other = c.column ? QRect(QPoint(frame.left() - size.width(), columnY), size)
                                   : QRect(QPoint(frame.left(), frame.bottom() + 1), size);
      if (c.column) columnY += size.height();
      if (!c.widget->isVisible()) continue;
      if (c.widget->geometry().width() < c.client.width() || c.widget->geometry().height() < c.client.height())
        faults += text(c.widget->geometry()) + " is smaller than its client; ";
      auto clear = [&](const QRect& r) {
        if (!area.contains(r) || r.intersects(frame)) return false;
        for (const QRect& p : placed)
          if (r.intersects(p)) return false;
        return true;
      };
      auto forbidden = [&](const QRect& r) {
        int64_t n = covered(r, chrome);
        for (const QRect& p : placed) n += covered(r, p);
        return n;
      };
      std::pair<int64_t, int64_t> least{INT64_MAX, INT64_MAX};
      const int lastX = std::max(area.left(), area.right() - size.width() + 1);
      const int lastY = std::max(area.top(), area.bottom() - size.height() + 1);
      for (int x = area.left(); x <= lastX; ++x)
        for (int y = area.top(); y <= lastY; ++y) {
          const QRect r(QPoint(x, y), size);
          least = std::min(least, std::pair{forbidden(r), covered(r, picture)});
        }
      bool ok;
      if (clear(docked))
        ok = g == docked;
      else if (clear(other))
        ok = g == other;
      else
        ok = g.left() >= area.left() && g.left() <= lastX && g.top() >= area.top() && g.top() <= lastY &&
             std::pair{forbidden(g), covered(g, picture)} == least;
      if (!ok)
        faults += text(g) + " beside " + text(frame) + " on " + text(area) + ", covering " +
                  std::to_string(forbidden(g)) + " of the bars and windows and " + std::to_string(covered(g, picture)) +
                  " of the picture where " + std::to_string(least.first) + " and " + std::to_string(least.second) +
                  " can be had; ";
      placed.push_back(g);
    }
    return faults;
  }
  // Waits until the tool windows are on the screen, framed where a window manager frames them,
  // and docked.
  void SettleDocked() {
    for (QWidget* t : {wnd->GetInfoWindow().GetWidget(), static_cast<QWidget*>(wnd->GetBasicWindow().GetDialog()),
                       static_cast<QWidget*>(wnd->GetTapeWindow().GetDialog())})
      ASSERT_TRUE(t && QTest::qWaitForWindowExposed(t));
    ExpectDockedOnScreen();
  }
  // Docking follows the window's own move and resize events, which come after the change.
  void ExpectDockedOnScreen() {
    (void)QTest::qWaitFor([&] { return DockingFaults().empty(); }, 5000);  // the check follows
    EXPECT_EQ(DockingFaults(), "");
  }

  TempDir dir;
  QuietBoxes boxes;
  std::unique_ptr<CMainWnd> wnd;
};

TEST_F(CommandsTest, StartupShowsAndDocksTheToolWindows) {
  QDialog* basic = wnd->GetBasicWindow().GetDialog();
  QDialog* tape = wnd->GetTapeWindow().GetDialog();
  QWidget* info = wnd->GetInfoWindow().GetWidget();
  ASSERT_TRUE(basic && tape && info);
  wnd->OnMove();  // the frame as shown
  EXPECT_TRUE(basic->isVisible() && tape->isVisible() && info->isVisible());
  EXPECT_EQ(wnd->GetFDWindow(0).GetDialog(), nullptr);  // the floppy windows are never made
  ExpectDockedOnScreen();
  EXPECT_EQ(tape->findChildren<QPushButton*>().size(), 6u);
}

// Wherever the main window sits and whatever its size, every tool window stays inside the
// screen's available area: at its docked place when that fits, else on the main window's other
// side, else where it covers no bar or other tool window and the least of the picture. Resizing
// re-docks as moving does.
TEST_F(CommandsTest, ToolWindowsStayOnTheScreenAndFollowResizes) {
  QMainWindow* w = wnd->GetWindow();
  const QRect area = w->screen()->availableGeometry();
  const QSize full = w->size();
  const struct {
    QPoint at;
    QSize size;
  } places[] = {
      {area.topLeft(), full},                                 // at the top: no room above
      {area.topLeft() + QPoint(0, 120), full},
      {QPoint(area.right() - 200, area.top() + 50), full},    // partly off the right edge
      {area.topLeft() + QPoint(0, 120), QSize(area.width() / 2, area.height() / 2)},
      {area.topLeft() + QPoint(area.width() / 3, 120), QSize(area.width() / 3, area.height() / 3)},
      {area.topLeft(), area.size()},                          // filling the screen: no room beside it
      {area.topLeft() + QPoint(100, 50), area.size() - QSize(100, 50)},  // strips too narrow for any
  };
  for (const auto& p : places) {
    SCOPED_TRACE(QString("%1,%2 %3x%4").arg(p.at.x()).arg(p.at.y()).arg(p.size.width()).arg(p.size.height()).toStdString());
    w->resize(p.size);
    w->move(p.at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->pos() == p.at && w->size() == p.size; }, 5000));
    ExpectDockedOnScreen();  // the window's own move and resize events re-docked them
  }
}

// Through the menu's own actions: the toolkit flips a checkable item's mark before the command
// runs, which must not turn a hide into a show.
TEST_F(CommandsTest, ToolWindowTogglesFollowTheirCheckMarks) {
  const struct {
    int id;
    std::function<QWidget*()> widget;
  } toggles[] = {
      {CMainWnd::CmdBasicWindow, [&] { return wnd->GetBasicWindow().GetDialog(); }},
      {CMainWnd::CmdTapeWindow, [&] { return wnd->GetTapeWindow().GetDialog(); }},
      {CMainWnd::CmdInfoWindow, [&] { return wnd->GetInfoWindow().GetWidget(); }},
      {CMainWnd::CmdFD1Window, [&] { return wnd->GetFDWindow(0).GetDialog(); }},
      {CMainWnd::CmdFD2Window, [&] { return wnd->GetFDWindow(1).GetDialog(); }},
  };
  for (const auto& t : toggles) {
    QAction* a = wnd->GetAction(t.id);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->isChecked()) << t.id;
    a->trigger();  // marked: hidden (the floppy windows have nothing to hide yet)
    EXPECT_FALSE(a->isChecked()) << t.id;
    if (QWidget* w = t.widget()) {
      EXPECT_FALSE(w->isVisible()) << t.id;
    }
    a->trigger();
    EXPECT_TRUE(a->isChecked()) << t.id;
    ASSERT_NE(t.widget(), nullptr) << t.id;
    EXPECT_TRUE(t.widget()->isVisible()) << t.id;
  }
  // A closed lister comes back with the menu and lists again.
  QAction* basic = wnd->GetAction(CMainWnd::CmdBasicWindow);
  wnd->GetBasicWindow().GetDialog()->close();
  basic->trigger();
  basic->trigger();
  EXPECT_NE(wnd->GetBasicWindow().GetDialog(), nullptr);
  EXPECT_EQ(wnd->GetFDWindow(0).GetDialog()->windowTitle(), QString::fromUtf8("Mount Floppy 1"));
}

TEST_F(CommandsTest, MenuCommandsReachTheirActions) {
  EmulationThread& thread = wnd->GetCore().GetThread();
  thread.SetClock(123);  // reset applies the settings again
  wnd->GetAction(CMainWnd::CmdReset)->trigger();
  EXPECT_EQ(thread.GetClock(), 40);

  const int32_t flags = wnd->GetSettings().Flags;
  wnd->OnCommand(CMainWnd::CmdToggle24);
  EXPECT_EQ(wnd->GetSettings().Flags ^ flags, int32_t(Config::FlagToggle24));

  wnd->GetAction(CMainWnd::CmdCPUClock)->trigger();
  EXPECT_EQ(VisibleTopLevels<CpuClockDialog>(), 1);
  wnd->GetAction(CMainWnd::CmdDipSwitch)->trigger();
  EXPECT_EQ(VisibleTopLevels<DipSwitchDialog>(), 1);
  // The CPU dialog's Apply reaches the machine through UM_APPLYCONFIG.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = dynamic_cast<CpuClockDialog*>(w)) {
      d->findChild<QLineEdit*>("1182")->setText("6");
      QTest::mouseClick(d->findChild<QPushButton*>("1173"), Qt::LeftButton);
    }
  EXPECT_EQ(wnd->GetSettings().CPUClock, 60);
  EXPECT_TRUE(QTest::qWaitFor([&] { return thread.GetClock() == 60; }, 2000));
  EXPECT_EQ(wnd->GetSettings().ClockClass, 2);

  bool aboutShown = false;
  WhenModalOpens([&](QDialog* d) {
    aboutShown = d->windowTitle() == QString::fromUtf8("バージョン情報 Tarvolin");
    d->done(1);
  });
  wnd->GetAction(CMainWnd::CmdAbout)->trigger();
  EXPECT_TRUE(aboutShown);

  wnd->OnCommand(40179);  // an accelerator's id without an action
  wnd->GetAction(CMainWnd::CmdExit)->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !wnd->GetWindow()->isVisible(); }, 10000));
  EXPECT_EQ(wnd->GetInfoWindow().GetWidget(), nullptr);  // closed with the main window
}

TEST_F(CommandsTest, TheFloppyItemsAreHiddenWheneverAMenuOpens) {
  const int hidden[] = {CMainWnd::CmdDrive1, CMainWnd::CmdDrive2, CMainWnd::CmdFD1Window, CMainWnd::CmdFD2Window};
  for (int id : hidden) wnd->GetAction(id)->setVisible(true);
  for (QAction* top : wnd->GetWindow()->menuBar()->actions()) {
    if (!top->menu()) continue;
    Q_EMIT top->menu()->aboutToShow();
    Q_EMIT top->menu()->aboutToHide();
  }
  for (int id : hidden) EXPECT_FALSE(wnd->GetAction(id)->isVisible()) << id;
  for (int id : {CMainWnd::CmdTapeMount, CMainWnd::CmdBasicWindow, CMainWnd::CmdScreenshot})
    EXPECT_TRUE(wnd->GetAction(id)->isVisible()) << id;
}

TEST_F(CommandsTest, DriveMenusListTheImagesOfTheFile) {
  const std::string file = dir.File("many.d88");
  ASSERT_TRUE(wnd->MountDisk(0, file, false, 0, true));
  DiskManger* disks = wnd->GetDisks();
  for (int i = 0; i < 64; ++i)  // more than a menu lists
    ASSERT_TRUE(disks->AppendBlankDisk(0, i == 1 ? "" : "TITLE-LONGER-THAN-16", 0)) << i;
  wnd->MountDisk(0, file, false, 0, false);
  const CMainWnd::DriveMenu& d = wnd->GetDriveMenu(0);
  ASSERT_NE(d.popup, nullptr);
  std::vector<QString> texts;
  int separators = 0;
  for (QAction* a : d.popup->actions()) {
    if (a->isSeparator()) ++separators;
    else texts.push_back(a->text());
  }
  ASSERT_EQ(texts.size(), 62u);  // 60 images, "&N No disk", "&0 Change disk"
  EXPECT_EQ(texts[0], "&1 TITLE-LONGER-THA");
  EXPECT_EQ(texts[1], "&2 (untitled)");
  EXPECT_EQ(texts[9], "10 TITLE-LONGER-THA");
  EXPECT_EQ(texts[60], "&N No disk");
  EXPECT_EQ(separators, 3);  // before the 21st and the 41st, and before the last two
  EXPECT_EQ(wnd->GetAction(CMainWnd::CmdDrive1)->text(), "Drive &1 - many");
  EXPECT_EQ(d.current, 0);
  EXPECT_TRUE(d.popup->actions()[0]->isChecked());

  auto item = [&](int id) -> QAction* {
    for (QAction* a : d.popup->actions())
      if (a->data().toInt() == id) return a;
    return nullptr;
  };
  item(40015 + 4)->trigger();  // image 5
  EXPECT_EQ(d.current, 4);
  EXPECT_EQ(disks->GetMountedIndex(0), 4);
  item(40015 + 63)->trigger();  // "&N No disk", also in a file of 64 images
  EXPECT_EQ(d.current, -1);
  EXPECT_EQ(disks->GetMountedIndex(0), -1);
  int marks = 0;
  for (QAction* a : d.popup->actions()) marks += a->isChecked();
  EXPECT_EQ(marks, 1);  // only "&N No disk"
  EXPECT_TRUE(item(40015 + 63)->isChecked());
  EXPECT_TRUE(d.popup->defaultAction()->text() == "&0 Change disk");

  disks->Unmount(0);
  wnd->MountDisk(0, "", false, 0, false);
  EXPECT_EQ(wnd->GetAction(CMainWnd::CmdDrive1)->text(), "Drive &1...");
  EXPECT_EQ(wnd->GetDriveMenu(0).popup, nullptr);
}

TEST_F(CommandsTest, OpeningAMissingDiskFileCreatesAFormattedDisk) {
  const std::string file = dir.File("new.d88");
  WhenModalOpens([&](QDialog* d) {
    auto* files = dynamic_cast<QFileDialog*>(d);
    if (!files) {
      ADD_FAILURE() << "not a file dialog";
      d->reject();
      return;
    }
    EXPECT_EQ(files->windowTitle(), "Open disk image");
    AcceptFile(files, file, [] {
      WhenModalOpens([](QDialog* disk) {  // the new-disk dialog: a title, then Create
        disk->findChild<QLineEdit*>("1107")->setText("MYDISK");
        QTest::mouseClick(disk->findChild<QPushButton*>("1"), Qt::LeftButton);
      });
    });
  });
  wnd->OnCommand(CMainWnd::CmdDrive1);
  EXPECT_EQ(wnd->GetDisks()->GetDiskCount(0), 1);
  EXPECT_STREQ(wnd->GetDisks()->GetDiskTitle(0, 0), "MYDISK");
  EXPECT_EQ(wnd->GetInfoWindow().GetDisk1Name(), file);
  EXPECT_EQ(wnd->GetAction(CMainWnd::CmdDrive1)->text(), "Drive &1 - new");

  // Cancelling the dialog leaves the drive empty: it was unmounted before.
  WhenModalOpens([](QDialog* d) { d->reject(); });
  wnd->OnCommand(CMainWnd::CmdDrive1Change);
  EXPECT_EQ(wnd->GetDisks()->GetMountedIndex(0), -1);
  EXPECT_EQ(wnd->GetDriveMenu(0).path, "");
  EXPECT_EQ(wnd->GetInfoWindow().GetDisk1Name(), "");
}

// A tape file of three records of 8 bytes.
void MakeTape(const std::string& file) {
  TapeImage t;
  t.Load(file);
  for (int block = 0; block < 3; ++block) {
    for (int i = 0; i < 8; ++i) t.Write(uint8_t(i), i == 0);
    t.SeekNext();
  }
  ASSERT_TRUE(t.Save(file));
}

bool Mentions(const std::string& text, std::initializer_list<std::string> parts) {
  for (const std::string& p : parts)
    if (text.find(p) == std::string::npos) return false;
  return true;
}

// A disk file of `count` blank disks, written and released again.
void MakeDisks(CMainWnd& wnd, const std::string& file, int count) {
  ASSERT_TRUE(wnd.MountDisk(0, file, false, 0, true));
  for (int i = 0; i < count; ++i) ASSERT_TRUE(wnd.GetDisks()->AppendBlankDisk(0, "DISK", 0));
  ASSERT_TRUE(wnd.GetDisks()->Unmount(0));
  wnd.MountDisk(0, "", false, 0, false);
}

bool WriteProtected(CMainWnd& wnd, int drive) {
  return (wnd.GetDisks()->GetFloppyDrive(drive)->GetStatus() & 0x40) != 0;
}

// The check box of the disk dialog mounts the disk write-protected, in both drives when the
// file's second disk fills drive 1.
TEST_F(CommandsTest, TheDiskDialogsReadOnlyChoiceReachesBothDrives) {
  const std::string file = dir.File("pair.d88");
  MakeDisks(*wnd, file, 2);
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly);
    bool offered = false;
    WhenModalOpens([&](QDialog* d) {
      auto* files = qobject_cast<QFileDialog*>(d);
      auto* box = files ? files->findChild<QCheckBox*>("readOnly") : nullptr;
      if (!box) {
        ADD_FAILURE() << "no read-only choice";
        d->reject();
        return;
      }
      offered = box->isVisible() && !box->isChecked();
      if (readOnly) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));  // on the box
      AcceptFile(files, file);
    });
    wnd->OnCommand(CMainWnd::CmdDrive1);
    EXPECT_TRUE(offered);
    EXPECT_EQ(wnd->GetDisks()->GetMountedIndex(0), 0);
    EXPECT_EQ(wnd->GetDisks()->GetMountedIndex(1), 1);
    for (int drive : {0, 1}) {
      EXPECT_EQ(wnd->GetDriveMenu(drive).readOnly, readOnly) << drive;
      EXPECT_EQ(WriteProtected(*wnd, drive), readOnly) << drive;
    }
    ASSERT_TRUE(wnd->GetDisks()->Unmount(1));
    wnd->MountDisk(1, "", false, 0, false);
  }
}

TEST_F(CommandsTest, MountBothDrivesSplitsATwoDiskFileAndEmptiesDriveTwoForOne) {
  const std::string pair = dir.File("pair.d88");
  const std::string single = dir.File("single.d88");
  MakeDisks(*wnd, pair, 2);
  MakeDisks(*wnd, single, 1);
  DiskManger* disks = wnd->GetDisks();
  wnd->MountBothDrives(pair);
  EXPECT_EQ(disks->GetMountedIndex(0), 0);
  EXPECT_EQ(disks->GetMountedIndex(1), 1);
  EXPECT_EQ(wnd->GetDriveMenu(1).path, pair);
  EXPECT_FALSE(WriteProtected(*wnd, 0));
  wnd->MountBothDrives(single);
  EXPECT_EQ(wnd->GetDriveMenu(0).path, single);
  EXPECT_EQ(disks->GetMountedIndex(0), 0);
  EXPECT_EQ(disks->GetMountedIndex(1), -1);
  EXPECT_EQ(wnd->GetDriveMenu(1).path, "");
  EXPECT_EQ(wnd->GetAction(CMainWnd::CmdDrive2)->text(), "Drive &2...");
}

// Snapshot names: after drive 0's file while it holds disks, else after the tape, else "snapshot".
TEST_F(CommandsTest, SnapshotNamesFollowDriveZeroThenTheTape) {
  EXPECT_EQ(wnd->MakeSnapshotName(3), "snapshot_3.s88");
  EXPECT_EQ(wnd->MakeSnapshotName(-1), "snapshot_?.s88");
  const std::string tape = dir.File("game.t88");
  MakeTape(tape);
  wnd->OnDropFiles({tape});
  EXPECT_EQ(wnd->MakeSnapshotName(0), "game_0.s88");
  const std::string disk = dir.File("work.disk.d88");
  MakeDisks(*wnd, disk, 1);
  ASSERT_TRUE(wnd->MountDisk(0, disk, false, 0, false));
  EXPECT_EQ(wnd->MakeSnapshotName(12), "work.disk_12.s88");
  ASSERT_TRUE(wnd->GetDisks()->Unmount(0));
  wnd->MountDisk(0, "", false, 0, false);
  EXPECT_EQ(wnd->MakeSnapshotName(-5), "game_?.s88");
}

TEST_F(CommandsTest, TheTapeWindowFollowsTheTape) {
  const std::string file = dir.File("game.t88");
  {
    TapeImage t;
    t.Load(file);
    for (int block = 0; block < 3; ++block)
      for (int i = 0; i < 8; ++i) t.Write(uint8_t(i), i == 0);
    ASSERT_TRUE(t.Save(file));
  }
  CCmt* tape = wnd->GetTape();
  wnd->OnDropFiles({file});  // mounted as a dropped tape
  wnd->GetCore().Lock();
  const size_t records = tape->GetNames().size();
  wnd->GetCore().Unlock();
  ASSERT_GE(records, 2u);
  CMountTape& window = wnd->GetTapeWindow();
  EXPECT_EQ(window.GetListedLines(), int(records));
  EXPECT_EQ(wnd->GetInfoWindow().GetTapeName(), file);
  EXPECT_EQ(window.GetTitle(), QString::fromUtf8("Mount Tape ----- game.t88 -----"));
  EXPECT_EQ(window.GetLine(0).rfind("\x81\xCB [01]", 0), 0u) << window.GetLine(0);
  EXPECT_EQ(window.GetCounterText(), "01");
  EXPECT_FALSE(wnd->GetAction(CMainWnd::CmdTapePrev)->isEnabled());  // at the first record

  wnd->OnCommand(CMainWnd::CmdTapeNext);  // the window's arrow follows the deck's position
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.GetCounterText() == "02"; }, 2000));
  EXPECT_EQ(window.GetLine(0).rfind("[01]", 0), 0u);
  EXPECT_TRUE(wnd->GetAction(CMainWnd::CmdTapePrev)->isEnabled());

  // The tape window's eject button reaches the main window's unmount.
  QTest::mouseClick(window.GetButton(CMainWnd::CmdTapeUnmount), Qt::LeftButton);
  EXPECT_FALSE(tape->HasTape());
  EXPECT_EQ(window.GetListedLines(), 0);
  EXPECT_EQ(window.GetCounterText(), "00");
  EXPECT_EQ(wnd->GetInfoWindow().GetTapeName(), "");
  EXPECT_TRUE(wnd->GetAction(CMainWnd::CmdTapeMount)->isEnabled());
}

TEST_F(CommandsTest, FilesThatAreNoTapesAreRefusedByNameAndTheMountedTapeStays) {
  const std::string good = dir.File("game.t88");
  const std::string wrong = dir.File("wrong.t88");
  const std::string folder = dir.File("folder.t88");
  const std::string other = dir.File("other.t88");
  MakeTape(good);
  MakeTape(other);
  std::string bytes = TempDir::Read(good);
  bytes[3] = '?';  // not the header
  TempDir::Write(wrong, bytes);
  std::filesystem::create_directory(folder);
  CCmt* tape = wnd->GetTape();

  wnd->OnDropFiles({folder});
  EXPECT_FALSE(tape->HasTape());
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_TRUE(Mentions(boxes.texts[0], {folder, "フォルダです"})) << boxes.texts[0];
  EXPECT_TRUE(wnd->GetAction(CMainWnd::CmdTapeMount)->isEnabled());
  EXPECT_EQ(wnd->GetInfoWindow().GetTapeName(), "");

  wnd->OnDropFiles({good});
  ASSERT_TRUE(tape->HasTape());
  wnd->OnCommand(CMainWnd::CmdTapeNext);
  // The open-tape command with a file that is no tape: refused, the mounted tape stays where it was.
  ChooseInNextFileDialog(wrong);
  wnd->OnCommand(CMainWnd::CmdTapeMount);
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_TRUE(Mentions(boxes.texts[1], {wrong, good, "T88 テープイメージではありません", "マウントしたまま"})) << boxes.texts[1];
  wnd->GetCore().Lock();
  EXPECT_EQ(tape->GetFileName(), good);
  EXPECT_EQ(tape->GetCurrent(), 1);
  wnd->GetCore().Unlock();
  EXPECT_EQ(wnd->GetInfoWindow().GetTapeName(), good);
  EXPECT_EQ(wnd->GetTapeWindow().GetListedLines(), 4);
  EXPECT_TRUE(wnd->GetAction(CMainWnd::CmdTapeUnmount)->isEnabled());

  // A second tape dropped while one is mounted: told why nothing happened.
  wnd->OnDropFiles({other});
  ASSERT_EQ(boxes.texts.size(), 3u);
  EXPECT_TRUE(Mentions(boxes.texts[2], {other, good, "アンマウント"})) << boxes.texts[2];
  EXPECT_EQ(tape->GetFileName(), good);
}

// The machine records a block on the mounted tape and stops the motor.
void RecordABlock(CMainWnd& wnd, int bytes) {
  wnd.GetCore().Lock();
  IOBus* bus = wnd.GetCore().GetBus();
  bus->Out(0x21, 0x4E);
  bus->Out(0x21, 0x11);
  bus->Out(0x30, 0x08);
  for (int i = 0; i < bytes; ++i) wnd.GetTape()->WriteByte(uint8_t(0xA0 + i));
  bus->Out(0x30, 0x00);
  wnd.GetCore().Unlock();
}

// Answers the next question box with `button`, keeping its text.
void AnswerNextQuestion(QMessageBox::StandardButton button, std::string* text) {
  WhenModalOpens([button, text](QDialog* d) {
    auto* box = qobject_cast<QMessageBox*>(d);
    if (!box || !box->button(button)) {
      ADD_FAILURE() << "not the question: " << d->windowTitle().toStdString();
      d->reject();
      return;
    }
    *text = box->text().toStdString();
    box->button(button)->click();
  });
}

// A file cut inside its last record: the records before are mounted, the user is told once where
// and why the reading stopped, and the file is never written.
TEST_F(CommandsTest, ACutTapeIsMountedWriteProtectedAndTheUserIsToldOnce) {
  const std::string good = dir.File("game.t88");
  const std::string cut = dir.File("cut.t88");
  MakeTape(good);
  std::string bytes = TempDir::Read(good);
  bytes.resize(bytes.size() - 30);
  TempDir::Write(cut, bytes);
  CCmt* tape = wnd->GetTape();

  wnd->OnDropFiles({cut});
  ASSERT_TRUE(tape->HasTape());
  EXPECT_TRUE(tape->IsWriteProtected());
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_TRUE(Mentions(boxes.texts[0], {cut, "途中までしか読めません", "オフセット 242 のタグ 0101h", "バイトしか残っていません",
                                        "その前の 2 ブロック", "書き込み禁止"}))
      << boxes.texts[0];
  EXPECT_EQ(wnd->GetInfoWindow().GetTapeName(), cut);
  EXPECT_TRUE(wnd->GetAction(CMainWnd::CmdTapeUnmount)->isEnabled());

  wnd->OnCommand(CMainWnd::CmdTapeEnd);
  RecordABlock(*wnd, 6);
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 2; }, 5000));
  EXPECT_TRUE(Mentions(boxes.texts[1], {cut, "書き込み禁止", "メモリ上に残って"})) << boxes.texts[1];

  // Unmounting asks whether to give the recording up; no keeps the tape.
  std::string question;
  AnswerNextQuestion(QMessageBox::No, &question);
  wnd->GetAction(CMainWnd::CmdTapeUnmount)->trigger();
  EXPECT_TRUE(Mentions(question, {cut, "書き込み禁止", "捨てて"})) << question;
  EXPECT_TRUE(tape->HasTape());
  EXPECT_EQ(boxes.texts.size(), 2u);

  // At exit the user is told that the recording goes with the program.
  wnd->Cleanup();
  ASSERT_EQ(boxes.texts.size(), 3u);
  EXPECT_TRUE(Mentions(boxes.texts[2], {cut, "失われます"})) << boxes.texts[2];
  EXPECT_EQ(TempDir::Read(cut), bytes);
}

// T88 bytes of `blocks` records of 20 bytes, and when asked the first half of one more.
std::string TapeFile(int blocks, bool loneHalf) {
  std::string b("PC-8801 Tape Image(T88)", 24);
  auto put16 = [&](uint32_t v) { b += char(v & 0xFF); b += char((v >> 8) & 0xFF); };
  auto data = [&](size_t size, char fill) {
    put16(0x0101);
    put16(uint32_t(12 + size));
    for (uint32_t v : {0u, 0u, 16u, 0u}) put16(v);  // start, length
    put16(uint32_t(size));
    put16(0xCC);
    b += std::string(size, fill);
  };
  for (int i = 0; i < blocks; ++i) {
    data(16, char(i));
    data(4, char(i));
  }
  if (loneHalf) data(16, 'L');
  put16(0);
  put16(0);
  return b;
}

// A file with more records than a tape holds, or with a lone first half of one, is mounted
// write-protected with what was read; the user is told once, at the mount, naming the file and
// what was left out; and a recording on it never reaches the file.
TEST_F(CommandsTest, ATapeReadInPartIsMountedWriteProtectedAndTheUserIsToldOnce) {
  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> told;
  } cases[] = {
      {"long.t88", TapeFile(300, false), {"256 ブロックまでしか入りません", "その後ろの 44 ブロックは読み込んでいません"}},
      {"lone.t88", TapeFile(2, true), {"ブロック 3 の前半だけ", "その前の 2 ブロック"}},
  };
  CCmt* tape = wnd->GetTape();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(c.name);
    TempDir::Write(file, c.file);
    boxes.texts.clear();
    wnd->OnDropFiles({file});
    ASSERT_TRUE(tape->HasTape());
    EXPECT_TRUE(tape->IsWriteProtected());
    QCoreApplication::processEvents();  // what the mount posted
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(Mentions(boxes.texts[0], {file, "書き込み禁止"})) << boxes.texts[0];
    for (const std::string& part : c.told) EXPECT_TRUE(Mentions(boxes.texts[0], {part})) << boxes.texts[0];

    wnd->OnCommand(CMainWnd::CmdTapeEnd);
    wnd->GetCore().Lock();
    if (tape->GetCurrent() == TapeImage::kMaxBlocks) tape->SeekPrev();  // onto the last record there is
    wnd->GetCore().Unlock();
    RecordABlock(*wnd, 6);
    wnd->GetCore().Lock();
    EXPECT_TRUE(tape->LastSaveFailed());
    wnd->GetCore().Unlock();
    EXPECT_EQ(TempDir::Read(file), c.file);

    std::string question;
    AnswerNextQuestion(QMessageBox::Yes, &question);  // give the recording up
    wnd->GetAction(CMainWnd::CmdTapeUnmount)->trigger();
    EXPECT_TRUE(Mentions(question, {file, "捨てて"})) << question;
    EXPECT_FALSE(tape->HasTape());
    EXPECT_EQ(TempDir::Read(file), c.file);
    for (size_t i = 1; i < boxes.texts.size(); ++i)  // the mount's words are not said again
      EXPECT_FALSE(Mentions(boxes.texts[i], {c.told[0]})) << boxes.texts[i];
    wnd->GetCore().Lock();
    wnd->GetCore().GetBus()->Out(0x21, 0x40);  // internal reset: the next recording sets its mode again
    wnd->GetCore().Unlock();
  }
}

TEST_F(CommandsTest, ATapeThatCannotBeWrittenStaysUntilTheUserGivesItsRecordingUp) {
  const std::string file = dir.File("locked.t88");
  const std::string other = dir.File("other.t88");
  MakeTape(file);
  MakeTape(other);
  const std::string before = TempDir::Read(file);
  ::chmod(file.c_str(), 0444);
  wnd->OnDropFiles({file});
  CCmt* tape = wnd->GetTape();
  ASSERT_TRUE(tape->HasTape());
  RecordABlock(*wnd, 12);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.empty(); }, 5000));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_TRUE(Mentions(boxes.texts[0], {file, "読み取り専用", "メモリ上に残って"})) << boxes.texts[0];
  EXPECT_EQ(TempDir::Read(file), before);

  // The tape window's eject button asks once; no keeps the tape mounted.
  CMountTape& window = wnd->GetTapeWindow();
  std::string question;
  AnswerNextQuestion(QMessageBox::No, &question);
  QTest::mouseClick(window.GetButton(CMainWnd::CmdTapeUnmount), Qt::LeftButton);
  EXPECT_TRUE(Mentions(question, {file, "読み取り専用", "捨てて", "取り外しますか"})) << question;
  EXPECT_TRUE(tape->HasTape());
  EXPECT_TRUE(wnd->GetAction(CMainWnd::CmdTapeUnmount)->isEnabled());
  EXPECT_EQ(boxes.texts.size(), 1u);

  // Inserting another tape asks too; yes gives the recording up and mounts the other one.
  question.clear();
  WhenModalOpens([&](QDialog* d) {
    auto* files = qobject_cast<QFileDialog*>(d);
    if (!files) {
      ADD_FAILURE() << "not a file dialog";
      d->reject();
      return;
    }
    AcceptFile(files, other, [&] { AnswerNextQuestion(QMessageBox::Yes, &question); });
  });
  QTest::mouseClick(window.GetButton(CMainWnd::CmdTapeMount), Qt::LeftButton);
  EXPECT_TRUE(Mentions(question, {file, other, "読み取り専用", "マウントしますか"})) << question;
  wnd->GetCore().Lock();
  EXPECT_EQ(tape->GetFileName(), other);
  wnd->GetCore().Unlock();
  EXPECT_EQ(wnd->GetInfoWindow().GetTapeName(), other);
  EXPECT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(TempDir::Read(file), before);
  ::chmod(file.c_str(), 0644);
}

// Counts the message boxes as they show and hide: how many opened, how many were open at once,
// and what each said. `shown` runs on each box from inside its own loop; a box over another one
// is closed at once instead, so that a test that meets such a pile ends and says so.
class BoxCounter final : public QObject {
 public:
  BoxCounter() { QCoreApplication::instance()->installEventFilter(this); }
  ~BoxCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  std::function<void(QMessageBox*)> shown;
  std::vector<std::string> texts;
  int open = 0;
  int most = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (!box || (event->type() != QEvent::Show && event->type() != QEvent::Hide)) return false;
    if (event->type() == QEvent::Hide) {
      --open;
      return false;
    }
    texts.push_back(box->text().toStdString());
    most = std::max(most, ++open);
    QPointer<QMessageBox> b(box);
    const bool over = open > 1;
    QMetaObject::invokeMethod(
        this, [this, b, over] {
          if (b && over) b->button(QMessageBox::Ok)->click();
          else if (b && shown) shown(b.data());
        },
        Qt::QueuedConnection);
    return false;
  }
};

// Calls `done` from the loop that runs once `ready` holds, checking it as the loop goes; with
// `parent` it goes with that widget.
void WhenReady(QObject* parent, std::function<bool()> ready, std::function<void()> done) {
  auto* poll = new QTimer(parent);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, ready, done] {
    if (!ready()) return;
    poll->stop();
    poll->deleteLater();
    done();
  });
  poll->start(10);
}

// The demo's machine running a program that records on the tape again and again.
// Its boxes are real ones, with their own loops.
class GuestRecordingTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    platform::SetMessageBoxHandler(&realBoxes);
  }
  void TearDown() override {
    platform::SetMessageBoxHandler(&boxes);
    CommandsTest::TearDown();
  }
  std::string Rom() const override { return "taperec.rom"; }
  int Rounds() {
    wnd->GetCore().Lock();
    const uint8_t* ram = wnd->GetCore().GetMemory()->ram;
    const int n = ram[0x8800] | ram[0x8801] << 8;
    wnd->GetCore().Unlock();
    return n;
  }
  bool LastSaveFailed() {
    wnd->GetCore().Lock();
    const bool failed = wnd->GetTape()->LastSaveFailed();
    wnd->GetCore().Unlock();
    return failed;
  }
  winui::QtMessageBoxHandler realBoxes;
};

// A guest that goes on recording on a tape whose file is read-only: its failures are told in
// one box, which stays alone while the guest fails again and again, and after OK nothing more
// comes until a save has succeeded. A failure while another dialog is open waits for it to close.
TEST_F(GuestRecordingTest, FailedSavesOfOneFileAreToldInOneBox) {
  BoxCounter boxes;
  const std::string file = dir.File("locked.t88");
  MakeTape(file);
  const std::string before = TempDir::Read(file);
  ::chmod(file.c_str(), 0444);
  ChooseInNextFileDialog(file);
  // The first box stays open while the guest records ten more rounds, then OK closes it.
  int roundsWhileOpen = 0;
  boxes.shown = [&](QMessageBox* box) {
    const int first = Rounds();
    WhenReady(box, [&, first] { return Rounds() >= first + 10; }, [&, box, first] {
      roundsWhileOpen = Rounds() - first;
      box->button(QMessageBox::Ok)->click();
    });
  };
  wnd->GetAction(CMainWnd::CmdTapeMount)->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return roundsWhileOpen > 0 && boxes.open == 0; }, 30000));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.most, 1);
  EXPECT_TRUE(Mentions(boxes.texts[0], {file, "読み取り専用", "メモリ上に残って"})) << boxes.texts[0];
  EXPECT_TRUE(LastSaveFailed());

  // Closed, it stays closed while the guest fails on.
  int rounds = Rounds();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Rounds() >= rounds + 10; }, 30000));
  EXPECT_TRUE(LastSaveFailed());
  EXPECT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(TempDir::Read(file), before);

  // A save that succeeds ends the run; the next failure is told again, but while the about box
  // is open it waits until that has closed.
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !LastSaveFailed(); }, 30000));
  EXPECT_NE(TempDir::Read(file), before);
  boxes.shown = [](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); };
  size_t boxesUnderAbout = 0;
  WhenModalOpens([&](QDialog* about) {
    ::chmod(file.c_str(), 0444);
    rounds = Rounds();
    WhenReady(about, [&] { return LastSaveFailed() && Rounds() >= rounds + 10; }, [&, about] {
      boxesUnderAbout = boxes.texts.size();
      about->reject();
    });
  });
  wnd->GetAction(CMainWnd::CmdAbout)->trigger();
  EXPECT_EQ(boxesUnderAbout, 1u) << "a box opened over the about box";
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 2 && boxes.open == 0; }, 30000));
  EXPECT_EQ(boxes.most, 1);
  EXPECT_TRUE(Mentions(boxes.texts[1], {file, "読み取り専用"})) << boxes.texts[1];
  rounds = Rounds();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Rounds() >= rounds + 10; }, 30000));
  EXPECT_EQ(boxes.texts.size(), 2u);
  ::chmod(file.c_str(), 0644);
}

TEST_F(CommandsTest, ADiskThatCannotBeWrittenBackIsNamedAndStaysInItsDrive) {
  const std::string sub = dir.File("disks");
  std::filesystem::create_directory(sub);
  const std::string file = sub + "/game.d88";
  DiskManger* disks = wnd->GetDisks();
  ASSERT_TRUE(wnd->MountDisk(1, file, false, 0, true));
  ASSERT_TRUE(disks->AppendBlankDisk(1, "GAME", 0));
  ASSERT_TRUE(wnd->MountDisk(1, file, false, 0, false));
  ASSERT_TRUE(disks->WriteBlankBasicDisk(1));  // the guest's writes, as far as the file goes
  const std::string before = TempDir::Read(file);
  ::chmod(sub.c_str(), 0555);

  // The disk-swap command unmounts drive 1 first: refused, told, and no file dialog follows.
  wnd->OnCommand(CMainWnd::CmdDiskSwap);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_TRUE(Mentions(boxes.texts[0], {file, "読み取り専用", "ドライブに入ったまま"})) << boxes.texts[0];
  EXPECT_EQ(disks->GetMountedIndex(1), 0);
  EXPECT_EQ(wnd->GetDriveMenu(1).path, file);
  // Choosing another image of the file is refused the same way.
  wnd->OnCommand(40080 + 63);
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(disks->GetMountedIndex(1), 0);
  EXPECT_EQ(TempDir::Read(file), before);

  // At exit the user is told that the change goes with the program.
  wnd->Cleanup();
  ::chmod(sub.c_str(), 0755);
  ASSERT_GE(boxes.texts.size(), 3u);
  EXPECT_TRUE(Mentions(boxes.texts.back(), {file, "失われます"})) << boxes.texts.back();
  EXPECT_EQ(TempDir::Read(file), before);
}

// A disk whose sectors say 0 sectors per track is read one sector a track: mounted from the
// drive's file dialog it is write-protected, so neither a write of the guest nor the write-back
// at exit cuts its file of 5040 bytes down to the 960 that were read.
TEST_F(CommandsTest, ADiskReadInPartIsMountedWriteProtectedAndItsFileStaysWhole) {
  const std::string file = dir.File("zero.d88");
  std::string image(688, '\0');
  image.replace(0, 4, "ZERO");
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = char(v >> (8 * i));
  };
  put32(32, 688);  // track entry 0
  for (int r = 1; r <= 16; ++r) {
    std::string sector(16 + 256, char(r));
    sector.replace(0, 4, std::string{'\0', '\0', char(r), '\1'});  // C, H, R, N
    sector.replace(4, 12, std::string(12, '\0'));  // sector count 0, flags, size 256 below
    sector[14] = 0x00;
    sector[15] = 0x01;
    image += sector;
  }
  put32(28, uint32_t(image.size()));
  ASSERT_EQ(image.size(), 5040u);
  TempDir::Write(file, image);

  ChooseInNextFileDialog(file);
  wnd->OnCommand(CMainWnd::CmdDrive1);
  DiskManger* disks = wnd->GetDisks();
  ASSERT_EQ(disks->GetMountedIndex(0), 0);
  EXPECT_EQ(wnd->GetDriveMenu(0).path, file);
  EXPECT_TRUE(WriteProtected(*wnd, 0));

  // The guest's write, as the controller makes it.
  disks->Lock();
  FloppyDrive* unit = disks->GetFloppyDrive(0);
  unit->Seek(0);
  const std::vector<uint8_t> data(256, 0x77);
  const uint32_t status = unit->WriteSector(0x40, 0x01010000, data.data(), uint32_t(data.size()), false);
  disks->Unlock();
  EXPECT_EQ(status, 0x240u);
  EXPECT_FALSE(disks->WriteBlankBasicDisk(0));
  EXPECT_EQ(TempDir::Read(file), image);

  wnd->Cleanup();  // the write-backs at exit
  EXPECT_EQ(TempDir::Read(file), image);
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

TEST_F(CommandsTest, TheListerReadsTheProgramInTheMachinesRam) {
  // 10 PRINT "A":END at 8001h.
  PokeRam(0xE658, {0x01, 0x80});
  PokeRam(0xEB18, {0x0F, 0x80});
  PokeRam(0x8001, {0x0F, 0x80, 0x0A, 0x00, 0x91, 0x20, 0x22, 0x41, 0x22, 0x3A, 0x81, 0x00});
  PC8801::CBasic& basic = wnd->GetBasicWindow();
  basic.List(true);
  ASSERT_EQ(basic.GetListedLines(), 1);
  EXPECT_EQ(std::string(basic.GetLine(0)), "10 PRINT \"A\":END");
  EXPECT_EQ(basic.GetTitle(), QString::fromUtf8("BASIC 12 Byte使用"));
}

TEST_F(CommandsTest, TheScreenshotCommandWritesABitmap) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return !wnd->GetView()->Frame().isNull(); }, 10000));
  const std::string file = dir.File("shot");
  WhenModalOpens([&](QDialog* d) {
    auto* files = dynamic_cast<QFileDialog*>(d);
    if (!files) {
      ADD_FAILURE() << "not a file dialog";
      d->reject();
      return;
    }
    EXPECT_EQ(files->windowTitle(), QString::fromUtf8("スクリーンショット保存"));
    AcceptFile(files, file);
  });
  wnd->OnCommand(CMainWnd::CmdScreenshot);
  const std::string bmp = TempDir::Read(file + ".bmp");
  ASSERT_EQ(bmp.size(), size_t(ScreenDraw::kBmpSize));
  EXPECT_EQ(bmp.substr(0, 2), "BM");
}

// The view menu's marks say whether each window is shown, however it went: closed by Escape or
// by its close box, it loses its mark, and the next click brings it back, docked.
TEST_F(CommandsTest, ViewMarksFollowToolWindowsClosedByEscapeOrTheirCloseBox) {
  const struct {
    int id;
    CChildWnd* child;
  } windows[] = {{CMainWnd::CmdBasicWindow, &wnd->GetBasicWindow()}, {CMainWnd::CmdTapeWindow, &wnd->GetTapeWindow()}};
  const struct {
    const char* how;
    std::function<void(QDialog*)> close;
  } closings[] = {
      {"Escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"close box", [](QDialog* d) { d->windowHandle()->close(); }},  // as the window system asks
  };
  SettleDocked();
  for (const auto& w : windows)
    for (const auto& c : closings) {
      SCOPED_TRACE(std::to_string(w.id) + " by " + c.how);
      QAction* mark = wnd->GetAction(w.id);
      QDialog* dialog = w.child->GetDialog();
      ASSERT_TRUE(dialog && dialog->isVisible());
      ASSERT_TRUE(mark->isChecked());
      c.close(dialog);
      EXPECT_EQ(w.child->GetDialog(), nullptr);
      EXPECT_FALSE(mark->isChecked());
      mark->trigger();  // one click brings it back
      ASSERT_NE(w.child->GetDialog(), nullptr);
      EXPECT_TRUE(w.child->GetDialog()->isVisible());
      EXPECT_TRUE(mark->isChecked());
      EXPECT_EQ(DockingFaults(), "");  // docked at once
      // and again once a window manager has framed it
      ASSERT_TRUE(QTest::qWaitForWindowExposed(w.child->GetDialog()));
      ExpectDockedOnScreen();
    }
  EXPECT_EQ(wnd->GetTapeWindow().GetDialog()->findChildren<QPushButton*>().size(), 6u);
}

// Undocked, the tool windows stay where they are; docking again puts them in their places at
// once. A window hidden meanwhile stays hidden.
TEST_F(CommandsTest, DockingAgainDocksAtOnceOnTheScreen) {
  SettleDocked();
  QMainWindow* w = wnd->GetWindow();
  const QRect area = w->screen()->availableGeometry();
  QAction* docking = wnd->GetAction(CMainWnd::CmdDocking);
  docking->trigger();
  ASSERT_FALSE(docking->isChecked());
  wnd->GetAction(CMainWnd::CmdBasicWindow)->trigger();  // hidden
  QDialog* tape = wnd->GetTapeWindow().GetDialog();
  const QRect before = tape->frameGeometry();
  const QPoint at = area.topLeft() + QPoint(10, 110);
  w->move(at);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->pos() == at; }, 5000));
  QApplication::processEvents();
  EXPECT_EQ(tape->frameGeometry(), before);
  docking->trigger();
  EXPECT_TRUE(docking->isChecked());
  EXPECT_EQ(DockingFaults(), "");  // no move needed
  EXPECT_FALSE(wnd->GetBasicWindow().GetDialog()->isVisible());
}

// A screenshot that cannot be written is told once, by name and why, and leaves no file.
TEST_F(CommandsTest, AScreenshotThatCannotBeWrittenIsToldByNameAndWhy) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return !wnd->GetView()->Frame().isNull(); }, 10000));
  SmallFileSystem full(dir.File("full"), "64k");  // less than one picture
  const std::string readOnly = dir.File("locked");
  std::filesystem::create_directory(readOnly);
  ::chmod(readOnly.c_str(), 0555);
  const struct {
    std::string folder;
    const char* reason;
    bool available;
  } cases[] = {
      {readOnly, "書き込みが許可されていません", true},
      {full.where, "ディスクの空き容量が足りません", full.mounted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    if (!c.available) {
      std::printf("skipped the full disk: %s\n", full.reason.c_str());
      continue;
    }
    boxes.texts.clear();
    const std::string file = c.folder + "/shot.bmp";
    ChooseInNextFileDialog(file);
    wnd->GetAction(CMainWnd::CmdScreenshot)->trigger();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("\"" + file + "\""), std::string::npos) << boxes.texts[0];
    EXPECT_NE(boxes.texts[0].find(c.reason), std::string::npos) << boxes.texts[0];
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

// The tape dialog starts in the folder "tape" beside the program, which it makes when missing.
TEST_F(CommandsTest, TheTapeDialogStartsInTheTapeFolder) {
  ASSERT_FALSE(std::filesystem::exists(dir.File("tape")));
  std::string shownIn;
  WhenModalOpens([&](QDialog* d) {
    if (auto* files = qobject_cast<QFileDialog*>(d)) shownIn = files->directory().absolutePath().toStdString();
    d->reject();
  });
  wnd->GetAction(CMainWnd::CmdTapeMount)->trigger();
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("tape")));
  EXPECT_EQ(shownIn, std::filesystem::canonical(dir.File("tape")).string());
}

}  // namespace
