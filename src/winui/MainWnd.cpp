#include "winui/MainWnd.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <tuple>
#include <utility>

#include "framework/Error.h"
#include "platform/FileReplace.h"
#include "platform/KeyCodes.h"
#include "platform/MessageBox.h"
#include "sound/OPNIF.h"
#include "storage/Cmt.h"
#include "storage/DiskManger.h"
#include "win/Paths.h"
#include "win/ProgramEntry.h"
#include "win/Settings.h"
#include "winui/AboutDialog.h"
#include "winui/CpuClockDialog.h"
#include "winui/DipSwitchDialog.h"
#include "winui/FrameView.h"

namespace {

const char kProductName[] = "Tarvolin";
const char kProductTitle[] = "Tarvolin Version 0.1.5.0";  // "%s Version %s" of name and version
constexpr uint32_t kStartupFlagMask = 0xFF5FFDFF;  // clears FlagNoWaitFixed, FlagPassF12, bit 23

// One item of the menu bar: a popup (id -1, a caption ending a level with nullptr) or a command.
struct MenuItem {
  int level;        // 0 popup of the bar, 1 item or sub-popup, 2 item of a sub-popup
  int id;           // command id; -1 a popup, -2 a separator
  const char* text;
  bool checked;
};

constexpr MenuItem kMenu[] = {
    {0, -1, "操作(&C)", false},
    {1, CMainWnd::CmdScreenshot, "スクリーンショット(&S)", false},
    {1, CMainWnd::CmdReset, "リセット(&R)", false},
    {1, -2, nullptr, false},
    {1, CMainWnd::CmdExit, "終了(&E)", false},
    {0, -1, "記録媒体(&D)", false},
    {1, -1, "テープ(&T)", false},
    {2, CMainWnd::CmdTapeMount, "マウント(&M)", false},
    {2, CMainWnd::CmdTapeUnmount, "アンマウント(&U)", false},
    {2, CMainWnd::CmdTapeTop, "先頭へ(&S)", false},
    {2, CMainWnd::CmdTapePrev, "戻し(&R)", false},
    {2, CMainWnd::CmdTapeNext, "先送り(&F)", false},
    {2, CMainWnd::CmdTapeEnd, "最終へ(&E)", false},
    {1, CMainWnd::CmdDrive1, "FD Drive 1(&1)", false},
    {1, CMainWnd::CmdDrive2, "FD Drive 2.(&2)", false},
    {0, -1, "表示(&V)", false},
    {1, CMainWnd::CmdDocking, "子画面連結表示(&C)", true},
    {1, CMainWnd::CmdInfoWindow, "Infomation(&I)", true},
    {1, CMainWnd::CmdBasicWindow, "BASIC(&B)", true},
    {1, CMainWnd::CmdTapeWindow, "TAPE(&T)", true},
    {1, CMainWnd::CmdFD1Window, "FD1(&1)", true},
    {1, CMainWnd::CmdFD2Window, "FD2(&2)", true},
    {0, -1, "設定(&T)", false},
    {1, CMainWnd::CmdCPUClock, "CPU設定(&M)", false},
    {1, CMainWnd::CmdDipSwitch, "DIP-SWITCH設定(&C)", false},
    {0, -1, "ヘルプ(&H)", false},
    {1, CMainWnd::CmdAbout, "バージョン情報(&A)", false},
};

// Items that the menu drops every time it opens: the floppy commands are not offered.
constexpr int kRemovedItems[] = {CMainWnd::CmdDrive1, CMainWnd::CmdDrive2, CMainWnd::CmdFD1Window,
                                 CMainWnd::CmdFD2Window};

}  // namespace

namespace winui {

// Wakes the UI thread for the message queue. The queue calls it from the posting thread; once
// the window is detached it reaches nothing.
struct QueueWaker {
  std::mutex mutex;
  QObject* target = nullptr;
};

// Calls back once the box or dialog that it watches has hidden (or gone).
class ModalWatcher final : public QObject {
 public:
  ModalWatcher(QWidget* modal, std::function<void()> closed) : closed(std::move(closed)) {
    modal->installEventFilter(this);
    connect(modal, &QObject::destroyed, this, [this] { Closed(); });
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Hide) Closed();
    return false;
  }

 private:
  void Closed() {
    if (auto call = std::exchange(closed, {})) call();
  }
  std::function<void()> closed;
};

// Tells its owner of the moves, resizes and exposures of the windows it watches: the window
// system gives a window its frame only after it was shown, and may change it later.
class DockWatcher final : public QObject {
 public:
  explicit DockWatcher(std::function<void()> changed) : changed(std::move(changed)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Expose || e->type() == QEvent::Move || e->type() == QEvent::Resize) changed();
    return false;
  }

 private:
  std::function<void()> changed;
};

// The Qt window: forwards its events to its owner while it has one.
class MainWindow final : public QMainWindow {
 public:
  explicit MainWindow(CMainWnd* owner) : owner(owner) { setAcceptDrops(true); }

  void Detach() {
    owner = nullptr;
    std::lock_guard<std::mutex> hold(waker->mutex);
    waker->target = nullptr;
  }
  CMainWnd* Owner() const { return owner; }
  std::shared_ptr<QueueWaker> waker = std::make_shared<QueueWaker>();

 protected:
  bool event(QEvent* e) override {
    CMainWnd* o = owner;
    if (o) o->SetUIBusy(true);
    const bool result = QMainWindow::event(e);
    if (owner) owner->SetUIBusy(false);
    return result;
  }
  void changeEvent(QEvent* e) override {
    if (owner && e->type() == QEvent::ActivationChange) owner->OnActivate(isActiveWindow());
    if (owner && e->type() == QEvent::WindowStateChange) owner->OnShowState(isMinimized());
    QMainWindow::changeEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    if (owner && !owner->OnClose())
      e->ignore();
    else
      e->accept();
  }
  void moveEvent(QMoveEvent* e) override {
    if (owner) owner->OnMove();
    QMainWindow::moveEvent(e);
  }
  void resizeEvent(QResizeEvent* e) override {
    QMainWindow::resizeEvent(e);
    if (owner) owner->OnMove();  // the right edge and the client origin move with the size
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (!owner || !owner->OnKey(*e, true)) QMainWindow::keyPressEvent(e);
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    if (!owner || !owner->OnKey(*e, false)) QMainWindow::keyReleaseEvent(e);
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    std::vector<std::string> files;
    for (const QUrl& url : e->mimeData()->urls())
      if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
    if (owner) owner->OnDropFiles(files);
    e->acceptProposedAction();
  }

 private:
  CMainWnd* owner;
};

}  // namespace winui

CMainWnd::CMainWnd() = default;

CMainWnd::~CMainWnd() {
  if (window) Detach();
  core.Cleanup();    // no frame runs, nothing presents from here on
  draw.Cleanup();
  window.reset();    // the widgets go before the members they showed
  delete disks;
  disks = nullptr;
  delete tape;
  tape = nullptr;
}

QMainWindow* CMainWnd::GetWindow() { return window.get(); }

void CMainWnd::SetUIBusy(bool busy) { keyboard.SetUIBusy(busy); }

bool CMainWnd::Create() {
  window = std::make_unique<winui::MainWindow>(this);
  window->setWindowTitle(QString::fromUtf8(kProductTitle));
  view = new winui::FrameView(window.get());
  window->setCentralWidget(view);
  BuildMenus();
  window->resize(kClientWidth, kClientHeight + window->menuBar()->sizeHint().height());
  windowedLeft = window->x();
  windowedTop = window->y();

  timer1 = new QTimer(window.get());
  timer1->setInterval(1000);
  QObject::connect(timer1, &QTimer::timeout, window.get(), [this] { OnTimer(1); });
  timer2 = new QTimer(window.get());
  timer2->setInterval(100);
  timer2->setSingleShot(true);
  QObject::connect(timer2, &QTimer::timeout, window.get(), [this] { OnTimer(2); });

  view->SetPaintHook([this] {
    if (window && static_cast<winui::MainWindow*>(window.get())->Owner()) OnPaint();
  });

  // The private messages come through the queue: a wake-up posted to the window, then drained.
  std::shared_ptr<winui::QueueWaker> waker = static_cast<winui::MainWindow*>(window.get())->waker;
  waker->target = window.get();
  queue.SetNotify([waker, this] {
    std::lock_guard<std::mutex> hold(waker->mutex);
    if (!waker->target) return;
    auto* target = static_cast<winui::MainWindow*>(waker->target);
    QMetaObject::invokeMethod(
        target, [this, target] {
          if (target->Owner()) DrainMessages();
        },
        Qt::QueuedConnection);
  });
  queue.SetKeyStateSource([this](uint8_t state[256]) { keys.GetState(state); });
  keys.SetSink([this](uint32_t vk, uint32_t flags, bool down) {
    if (down)
      keyboard.KeyDown(vk, flags);
    else
      keyboard.KeyUp(vk, flags);
  });

  if (!draw.AttachWindow(view)) return false;
  mouseClip = 0;
  TapeMenuUnmounted();
  return true;
}

int CMainWnd::Run() {
  QEventLoop eventLoop;
  loop = &eventLoop;
  if (Startup()) {
    started = true;
    timer1->start();
    timer2->start();
    window->setWindowTitle(MakeTitle(window->windowTitle()));
    window->show();
    window->activateWindow();
    view->setFocus();
  } else {
    ShowStartupError();
    PostQuit(1);
  }
  const int code = eventLoop.exec();
  loop = nullptr;
  Detach();
  // The first FM board is reset so that a real chip falls silent.
  if (PC8801::OPNIF* opn = core.GetOPN1()) {
    core.Lock();
    PC8801::OPNIF::Reset(opn, 0, 0);
    core.Unlock();
  }
  Cleanup();
  return code;
}

bool CMainWnd::Startup() {
  LoadConfig(&settings, GetIniPath(), true);
  SetClientSize(kClientWidth, kClientHeight);
  RestorePlacement();
  windowedLeft = window->x();
  windowedTop = window->y();
  SetDisplayMode(true);
  std::error_code ec;
  const std::filesystem::path directory = std::filesystem::current_path(ec);

  if (!disks) {
    disks = new DiskManger;
    if (!disks->Init()) return false;
  }
  if (!tape) tape = new CCmt;
  tape->SetNotifyWindow(&queue);
  if (!keyboard.Init(&queue)) return false;
  if (!core.Init(&draw, disks, &keyboard, tape)) return false;
  QWidget* owner = window.get();
  // The view menu's marks follow the tool windows, however they were shown, hidden or closed.
  const std::pair<CChildWnd*, int> marked[] = {
      {&basic, CmdBasicWindow}, {&tapeWindow, CmdTapeWindow}, {&fd1Window, CmdFD1Window}, {&fd2Window, CmdFD2Window}};
  for (const auto& [child, id] : marked)
    child->SetShownHook([this, id = id](bool shown) {
      if (QAction* a = Action(id)) a->setChecked(shown);
    });
  if (DebugOPNMix == 1) fmRegisters.Init(core.GetOPN1(), &core.GetSound(), &core, owner);
  basic.Init(&core, &core, owner);
  basic.Show();
  info.Create(owner, [this] { PostQuit(0); });  // closing it ends the program too
  info.Show();
  tapeWindow.Clear();
  tapeWindow.Init(owner);
  tapeWindow.SetCommandTarget([this](int id) { OnCommand(id); });
  tapeWindow.CreateControls();
  fd1Window.Init(owner, 1);
  fd2Window.Init(owner, 2);
  registers.Init(&core, &core, owner);
  DockChildWindows();
  core.GetThread().SetRunning(true);
  if (!directory.empty()) std::filesystem::current_path(directory, ec);
  settings.Flags = int32_t(uint32_t(settings.Flags) & kStartupFlagMask);
  ApplySettings();
  core.Reset();
  return true;
}

void CMainWnd::ApplySettings() {
  settings.ClockClass = (settings.CPUClock >= 60 || (settings.Flags & Config::FlagNoWait)) ? 2 : 1;
  if (settings.DipSw != 1) {
    settings.Flags &= ~int32_t(Config::FlagPaletteBlend);
    settings.Flag2 &= ~int32_t(Config::Flag2PlaneMask);
  }
  core.Configure(&settings);
  ReportSoundOff();
  keyboard.Configure(settings);
  draw.SetLowPriority((settings.Flags & Config::FlagDrawLowPriority) != 0);
  if (QAction* reset = Action(CmdReset)) reset->setText(QString::fromUtf8("リセット(&R)"));
  // The control-plane menu of DipSw 1 hangs on an item that the menu bar does not have.
  applied = settings;
  hasApplied = true;
}

// Told once, on stderr and in a box over the shown window: later requests that fail the same way
// (another rate from the settings) say nothing new.
void CMainWnd::ReportSoundOff() {
  const std::string why = core.GetSound().GetOutputFailure();
  if (why.empty() || soundOffReported) return;
  soundOffReported = true;
  const std::string text = "サウンドを出力できないため、音は出ません。\n" + why;
  std::fprintf(stderr, "tarvolin: %s\n", text.c_str());
  QMetaObject::invokeMethod(
      window.get(), [this, text] {
        if (signalled || !static_cast<winui::MainWindow*>(window.get())->Owner()) return;
        ShowNotice(text, platform::MessageIcon::Warning);
      },
      Qt::QueuedConnection);
}

void CMainWnd::Cleanup() {
  Config copy = settings;
  int error = 0;
  if (!SaveConfig(&copy, GetIniPath(), true, &error))
    ShowFileMessage("設定を保存できませんでした。\n設定ファイル \"" + GetIniPath() + "\" に書き込めません。\n" +
                    platform::DescribeFileError(error));
  core.Cleanup();
  ShowPendingNotices();  // what was still to be told, now that no box is open
  // What cannot be written now is lost with the program: the user is told before it goes, also
  // when the failure was told already.
  if (tape && !tape->Close()) {
    tape->TakeSaveFailure(nullptr);
    ShowFileMessage(TapeSaveFailureText(tape->GetFileName(), tape->GetSaveError(), tape->IsWriteProtected(),
                                        "録音は保存されずに失われます。"));
  }
  for (int drive = 0; disks && drive < DiskManger::kDrives; ++drive) {
    const std::string name = disks->GetFileName(drive);
    if (!disks->Unmount(drive)) ShowFileMessage(DiskWriteFailure(name) + "\n変更は保存されずに失われます。");
  }
  delete disks;
  disks = nullptr;
  delete tape;
  tape = nullptr;
}

// The error's own text, then which file is missing and where it was looked for, in the box
// and on stderr (a program started from a terminal or a desktop file).
void CMainWnd::ShowStartupError() {
  const char* text = Error::GetText();
  if (!text || !*text) return;
  std::string message = text;
  const std::string detail = Error::GetDetail();
  if (!detail.empty()) message += "\n" + detail;
  std::fprintf(stderr, "tarvolin: %s\n", message.c_str());
  platform::ShowMessageBox(window.get(), message, kProductName, platform::MessageIcon::Error);
}

void CMainWnd::Detach() {
  queue.SetNotify({});
  queue.SetKeyStateSource({});
  if (window) static_cast<winui::MainWindow*>(window.get())->Detach();
  if (timer1) timer1->stop();
  if (timer2) timer2->stop();
}

void CMainWnd::PostQuit(int code) {
  QMetaObject::invokeMethod(
      window.get(), [this, code] {
        if (loop) loop->exit(code);
      },
      Qt::QueuedConnection);
}

void CMainWnd::DrainMessages() {
  queue.Dispatch([this](const platform::PostedMessage& m) { OnMessage(m); });
}

void CMainWnd::SetClientSize(int width, int height) {
  window->resize(width, height + window->menuBar()->sizeHint().height());
  OnShowState(false);
  draw.Resize(unsigned(width), unsigned(height));
}

void CMainWnd::RestorePlacement() {
  if (settings.Flag2 & Config::Flag2RestorePosition) window->move(settings.PositionX, settings.PositionY);
}

void CMainWnd::SavePlacement() {
  settings.PositionX = window->x();
  settings.PositionY = window->y();
}

void CMainWnd::SetDisplayMode(bool) {
  if (!draw.SetDisplayMode(fullScreen, (settings.Flags & Config::FlagDisplayOption17) != 0))
    fullScreen = false;
  SetClientSize(kClientWidth, kClientHeight);
  window->move(windowedLeft, windowedTop);
  windowed = true;
  for (bool enter : {true, false, true, false}) SetGUIMode(enter);
}

QString CMainWnd::MakeTitle(const QString& title) const {
  return QString::fromUtf8("%1 動作%2MHz").arg(title.left(256)).arg(settings.CPUClock / 10);
}

namespace {

int64_t Covered(const QRect& a, const QRect& b) {
  const QRect both = a & b;
  return both.isEmpty() ? 0 : int64_t(both.width()) * both.height();
}

// What a docked tool window must keep clear of; rectangles are frames on the screen.
struct DockScene {
  QRect area;                 // the screen's available area; empty when no screen is known
  QRect mainFrame;
  QRect chrome;               // the main window's title and menu bar: never covered
  QRect picture;              // the emulated screen
  std::vector<QRect> placed;  // tool windows already shown in their places: never covered
};

// A tool window's frame of the given size: at its docked place, else on the main window's other
// side, when that lies inside the area and covers nothing. Otherwise the place inside the area
// that covers the least of the title, the menu bar and the other tool windows (none wherever
// the screen leaves room), then the least of the picture, then lies nearest the docked place.
// A window larger than the area starts at the area's edge. The least cover is found where an
// edge of the window meets an edge of something else or of the area, so only those are tried.
QRect PlaceDocked(const DockScene& s, const QRect& docked, const QRect& other) {
  if (s.area.isEmpty()) return docked;
  auto clear = [&](const QRect& r) {
    if (!s.area.contains(r) || r.intersects(s.mainFrame)) return false;
    for (const QRect& p : s.placed)
      if (r.intersects(p)) return false;
    return true;
  };
  if (clear(docked)) return docked;
  if (clear(other)) return other;

  std::vector<QRect> edges = {s.mainFrame, s.chrome, s.picture};
  edges.insert(edges.end(), s.placed.begin(), s.placed.end());
  auto starts = [&](bool horizontal) {
    const int areaStart = horizontal ? s.area.left() : s.area.top();
    const int areaEnd = horizontal ? s.area.right() : s.area.bottom();
    const int size = horizontal ? docked.width() : docked.height();
    std::vector<int> v = {areaStart, areaEnd - size + 1, horizontal ? docked.left() : docked.top(),
                          horizontal ? other.left() : other.top()};
    for (const QRect& e : edges) {
      const int lo = horizontal ? e.left() : e.top();
      const int hi = horizontal ? e.right() : e.bottom();
      v.insert(v.end(), {lo - size, lo, hi - size + 1, hi + 1});
    }
    for (int& x : v) x = std::clamp(x, areaStart, std::max(areaStart, areaEnd - size + 1));
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  };
  QRect best = docked;
  std::tuple<int64_t, int64_t, int64_t> bestCost{INT64_MAX, INT64_MAX, INT64_MAX};
  for (int x : starts(true)) {
    for (int y : starts(false)) {
      const QRect r(QPoint(x, y), docked.size());
      int64_t forbidden = Covered(r, s.chrome);
      for (const QRect& p : s.placed) forbidden += Covered(r, p);
      const int64_t dx = x - docked.left();
      const int64_t dy = y - docked.top();
      const std::tuple<int64_t, int64_t, int64_t> cost{forbidden, Covered(r, s.picture), dx * dx + dy * dy};
      if (cost < bestCost) {
        bestCost = cost;
        best = r;
      }
    }
  }
  return best;
}

// The frame margins of a tool window (none before it was first shown).
QMargins FrameMargins(const QWidget* child) {
  if (!child) return QMargins();
  const QRect g = child->geometry();
  const QRect f = child->frameGeometry();
  return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

}  // namespace

// Docks again when a window's frame is not the one it was docked with (the window system framed
// it after it was shown); a move by the user keeps the frame and leaves the window where it is.
void CMainWnd::OnDockedFrameChange() {
  if (!docked || closing || !window || !static_cast<winui::MainWindow*>(window.get())->Owner()) return;
  for (const auto& [w, m] : dockedFrames)
    if (w && FrameMargins(w) != m) {
      DockChildWindows();
      return;
    }
}

void CMainWnd::DockChildWindows() {
  // Only moved and sized: a tool window that the user hid stays hidden, and covers nothing.
  if (!dockWatcher) dockWatcher = std::make_unique<winui::DockWatcher>([this] { OnDockedFrameChange(); });
  dockedFrames.clear();
  auto watch = [&](QWidget* w) {
    if (!w) return;
    w->installEventFilter(dockWatcher.get());  // once: a filter installed again replaces itself
    if (QWindow* handle = w->windowHandle()) handle->installEventFilter(dockWatcher.get());
    dockedFrames.emplace_back(w, FrameMargins(w));
  };
  watch(window.get());
  DockScene scene;
  const QScreen* screen = window->screen();
  scene.area = screen ? screen->availableGeometry() : QRect();
  const QRect frame = window->frameGeometry();
  scene.mainFrame = frame;
  scene.picture = QRect(view->mapToGlobal(QPoint(0, 0)), view->size());
  scene.chrome = QRect(frame.topLeft(), QPoint(frame.right(), scene.picture.top() - 1));
  // Places a frame for the client size (more where the window's controls need more) and returns
  // the client's top-left corner and the frame's size.
  auto place = [&](QWidget* child, QSize client, auto docked, auto otherSide) {
    const QMargins m = FrameMargins(child);
    if (child) client = client.expandedTo(child->minimumSize());
    const QSize outer = client.grownBy(m);
    const QRect r = PlaceDocked(scene, QRect(docked(outer), outer), QRect(otherSide(outer), outer));
    if (child && child->isVisible()) scene.placed.push_back(r);
    watch(child);
    return std::pair{r.topLeft() + QPoint(m.left(), m.top()), outer};
  };
  // The information window just above the main window, or just below it.
  const QPoint infoAt =
      place(info.GetWidget(), QSize(640, 100), [&](QSize outer) { return QPoint(frame.left(), frame.top() - outer.height()); },
            [&](QSize) { return QPoint(frame.left(), frame.bottom() + 1); })
          .first;
  info.Move(infoAt.x(), infoAt.y());
  // The others in a column at the right edge, or at the left edge, each below the one before.
  int y = frame.top();
  for (CChildWnd* child : std::initializer_list<CChildWnd*>{&basic, &tapeWindow, &fd1Window, &fd2Window}) {
    const auto [at, outer] =
        place(child->GetDialog(), QSize(320, 100), [&](QSize) { return QPoint(frame.right() + 1, y); },
              [&](QSize o) { return QPoint(frame.left() - o.width(), y); });
    child->MoveTo(at.x(), at.y());
    y += outer.height();
  }
}

void CMainWnd::SetGUIMode(bool enter) {
  if (enter && !inactive) window->menuBar()->update();
  draw.SetGUIMode(enter);
}

void CMainWnd::BuildMenus() {
  QMenuBar* bar = window->menuBar();
  QMenu* popups[3] = {};
  for (const MenuItem& item : kMenu) {
    if (item.id == -1) {
      QMenu* menu = item.level == 0 ? bar->addMenu(QString::fromUtf8(item.text))
                                    : popups[item.level - 1]->addMenu(QString::fromUtf8(item.text));
      popups[item.level] = menu;
      if (item.level == 0) {
        QObject::connect(menu, &QMenu::aboutToShow, window.get(), [this, menu] {
          for (int id : kRemovedItems)
            if (QAction* a = Action(id)) a->setVisible(false);
          OnMenuLoop(true);
          (void)menu;
        });
        QObject::connect(menu, &QMenu::aboutToHide, window.get(), [this] { OnMenuLoop(false); });
      }
      continue;
    }
    QMenu* parent = popups[item.level - 1];
    if (item.id == -2) {
      parent->addSeparator();
      continue;
    }
    QAction* action = parent->addAction(QString::fromUtf8(item.text));
    if (item.checked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    ConnectCommand(action, item.id);
    actions.emplace_back(item.id, action);
  }
  for (int id : kRemovedItems)
    if (QAction* a = Action(id)) a->setVisible(false);
}

// The toolkit flips a checkable item's mark before it reports the trigger; the commands read
// the mark as the user saw it, so the flip is undone first and the command sets the mark itself.
void CMainWnd::ConnectCommand(QAction* action, int id) {
  QObject::connect(action, &QAction::triggered, window.get(), [this, id, action](bool checked) {
    if (action->isCheckable()) {
      const QSignalBlocker quiet(action);
      action->setChecked(!checked);
    }
    OnCommand(id);
  });
}

QAction* CMainWnd::Action(int id) const {
  for (const auto& [actionId, action] : actions)
    if (actionId == id) return action;
  return nullptr;
}

// Messages.

bool CMainWnd::OnKey(const QKeyEvent& event, bool down) {
  const winui::HostKey k = down ? keys.Press(event) : keys.Release(event);
  if (!k.vk) return event.isAutoRepeat() && !down;  // a repeat's release is swallowed
  if (k.system) {
    if (!(settings.Flags & Config::FlagSysKeysToMachine)) return false;  // the window's own keys
  } else if (k.vk == PC8801::VK::F12 && !(settings.Flags & Config::FlagPassF12)) {
    return true;  // swallowed
  }
  keys.ToMachine();  // reaches the keyboard when the key state takes the change
  return true;
}

void CMainWnd::OnActivate(bool active) {
  const bool wasInactive = inactive;
  inactive = !active;
  if (!active) keys.ClearDown();  // no release will come for what is held now
  if (!window->isMinimized()) draw.Refresh();
  keyboard.Activate(active);
  draw.RealizePalette();
  if (inactive != wasInactive) {
    ClipMouse(inactive ? 4 : -4);
    draw.SetGUIMode(inactive);
  }
}

void CMainWnd::OnShowState(bool minimised) {
  const bool wasVisible = visible;
  visible = !minimised;
  draw.SetShown(visible);
  if (visible && !wasVisible) view->update();  // the repaint presents what waited
}

void CMainWnd::OnPaint() { draw.Refresh(); }

bool CMainWnd::OnClose() {
  if (settings.Flags & Config::FlagConfirm) {
    SetGUIMode(true);
    const auto answer = QMessageBox::warning(window.get(), QString::fromUtf8(kProductName),
                                             QString::fromUtf8("Tarvolin を終了します"),
                                             QMessageBox::Ok | QMessageBox::Cancel,
                                             QMessageBox::Cancel);
    SetGUIMode(false);
    if (answer != QMessageBox::Ok) return false;
  }
  CloseDown();
  return true;
}

// A termination signal asks nobody: the user is logging out or something killed the program.
// It may come at any time, also while the loop has ended and a box of the shutdown is open.
void CMainWnd::OnQuitSignal() {
  signalled = true;
  // A modal box or dialog runs a loop of its own that nobody would end now: it is cancelled
  // (what a box said goes to stderr), and the main loop or the shutdown goes on once it returned.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->isModal()) d->reject();
  // After the loop the shutdown ends by itself; the start-up error's box ends the loop with 1.
  if (!loop || closing || !started) return;
  CloseDown();
  window->hide();
}

void CMainWnd::CloseDown() {
  closing = true;
  timer1->stop();
  for (DriveMenu& d : drives) {
    if (QAction* a = Action(d.base == 40015 ? CmdDrive1 : CmdDrive2)) a->setMenu(nullptr);
    delete d.popup;
    d.popup = nullptr;
  }
  info.Close();
  SavePlacement();
  PostQuit(0);
}

void CMainWnd::OnMove() {
  const QPoint origin = view->mapToGlobal(QPoint(0, 0));
  draw.OnWindowMove(origin.x(), origin.y());
  if (docked) DockChildWindows();
}

void CMainWnd::OnDropFiles(const std::vector<std::string>& files) {
  std::string ignored;  // the first tape dropped while another was mounted
  for (const std::string& file : files) {
    if (GetFileExtension(file) != ".t88" || !tape) continue;
    core.Lock();
    const bool hasTape = tape->HasTape();
    core.Unlock();
    if (hasTape) {
      if (ignored.empty()) ignored = file;
      continue;
    }
    if (!MountTape(file)) continue;
    TapeMenuMounted();
    UpdateTapeMenu();
  }
  if (!ignored.empty()) {
    core.Lock();
    const std::string mounted = tape->GetFileName();
    core.Unlock();
    ShowFileMessage("テープ \"" + ignored + "\" はマウントしませんでした。\nすでにテープ \"" + mounted +
                    "\" がマウントされています。先にアンマウントしてください。");
  }
}

void CMainWnd::OnTimer(int id) {
  if (id == 1) {
    draw.ResetPresentedFrames();
    core.GetThread().TakeClockCount();
    if (displayChangeCountdown != 0) {
      --displayChangeCountdown;
      SetClientSize(kClientWidth, kClientHeight);
    }
  } else if (id == 2) {
    timer2->stop();
    view->update();
  }
}

void CMainWnd::OnMessage(const platform::PostedMessage& m) {
  switch (m.message) {
    case UM_SETDISPLAYMODE: SetDisplayMode(windowed); break;
    case UM_SETCONFIG: OnSetConfig(reinterpret_cast<const Config*>(m.wParam)); break;
    case UM_SETVOLUME:
      if (const Config* c = reinterpret_cast<const Config*>(m.wParam)) core.SetVolumes(*c);
      break;
    case UM_CLIPMOUSE: ClipMouse(intptr_t(m.wParam)); break;
    case UM_TAPECHANGED: OnTapeChanged(); break;
    case UM_APPLYCONFIG: ApplySettings(); break;
    default: break;  // 0x601 and anything else: nothing
  }
}

void CMainWnd::OnSetConfig(const Config* config) {
  if (!config || std::memcmp(config, &settings, sizeof settings) == 0) return;
  settings = *config;
  ApplySettings();
}

void CMainWnd::ClipMouse(intptr_t change) {
  // Only the flags are kept: this platform cannot confine the cursor, and in this system only
  // activation changes them (bit 2), which never confines it either.
  if (change > 0)
    mouseClip |= change;
  else
    mouseClip &= change - 1;
}

void CMainWnd::OnTapeChanged() {
  // The queue keeps one notification pending however many bytes the tape moved, and the
  // settings reach the machine again only when they changed since they were last applied.
  ReportTapeSaveFailure(
      "録音はメモリ上に残っています。テープを取り外すときにもう一度書き込み、書き込めなければ録音を捨てるかどうかを尋ねます。");
  ShowTapeState();
  UpdateTapeMenu();
  tapeWindow.Refresh();
  if (!hasApplied || std::memcmp(&applied, &settings, sizeof settings) != 0) ApplySettings();
}

void CMainWnd::OnMenuLoop(bool entering) {
  keyboard.Activate(!entering);
  SetGUIMode(entering);
}

// Commands.

void CMainWnd::OnCommand(int id) {
  switch (id) {
    case CmdReset: Reset(); break;
    case CmdExit:
      QMetaObject::invokeMethod(window.get(), [this] { window->close(); }, Qt::QueuedConnection);
      break;
    case CmdScreenshot: SaveScreenshot(); break;
    case CmdTapeMount: OpenTapeImage(); break;
    case CmdDipSwitch: (new DipSwitchDialog(window.get(), &settings))->Show(); break;
    case CmdCPUClock: (new CpuClockDialog(window.get(), &settings, &queue))->Show(); break;
    case CmdAbout:
      SetGUIMode(true);
      ShowAboutDialog(window.get());
      SetGUIMode(false);
      break;
    case CmdInfoWindow:
    case CmdBasicWindow:
    case CmdFD1Window:
    case CmdFD2Window: ToggleWindow(id); break;
    case CmdTapeWindow:
      ToggleWindow(id);
      UpdateTapeMenu();
      break;
    case CmdDrive1:
    case CmdDrive1Change: OpenDiskImage(0); break;
    case CmdDrive2:
    case CmdDrive2Change: OpenDiskImage(1); break;
    case CmdToggle24:
      settings.Flags ^= int32_t(Config::FlagToggle24);
      ApplySettings();
      break;
    case CmdDiskSwap:
      if (!UnmountDisk(1)) break;
      MountDisk(1, "", false, 0, false);
      OpenDiskImage(0);
      break;
    case CmdDocking:
      if (QAction* a = Action(CmdDocking)) {
        docked = !a->isChecked();
        a->setChecked(docked);
      }
      if (docked) DockChildWindows();  // at once, not at the next move
      break;
    case CmdTapeUnmount:
      if (!UnmountTape()) break;
      tapeWindow.Clear();
      tapeWindow.Refresh();
      TapeMenuUnmounted();
      break;
    case CmdTapePrev:
    case CmdTapeNext:
    case CmdTapeTop:
    case CmdTapeEnd:
      if (tape) {
        core.Lock();
        if (tape->HasTape()) {
          if (id == CmdTapePrev) tape->SeekPrev();
          if (id == CmdTapeNext) tape->SeekNext();
          if (id == CmdTapeTop) tape->SeekTop();
          if (id == CmdTapeEnd) tape->SeekEnd();
        }
        core.Unlock();
      }
      UpdateTapeMenu();
      break;
    default:
      // The drive image items: drive 0's when id - 40015 is 0..63, else drive 1's.
      if (unsigned(id - drives[0].base) < 64u)
        SelectImage(0, id - drives[0].base, false);
      else if (unsigned(id - drives[1].base) < 64u)
        SelectImage(1, id - drives[1].base, false);
      break;
  }
}

// With the check mark set the window is hidden and the mark removed; without it, shown.
void CMainWnd::ToggleWindow(int id) {
  QAction* a = Action(id);
  if (!a) return;
  const bool show = !a->isChecked();
  a->setChecked(show);
  switch (id) {
    case CmdInfoWindow: show ? info.Show() : info.Hide(); break;
    case CmdBasicWindow: show ? basic.Show() : basic.Hide(); break;
    case CmdTapeWindow:
      if (show) {
        tapeWindow.CreateControls();
      } else {
        tapeWindow.Hide();
      }
      break;
    case CmdFD1Window: show ? fd1Window.Show() : fd1Window.Hide(); break;
    case CmdFD2Window: show ? fd2Window.Show() : fd2Window.Hide(); break;
    default: break;
  }
  if (show && docked) DockChildWindows();  // a window made again comes back to its place
}

// The mounted tape kept a recording that its last save could not write: one question, naming
// the file and why, whether to drop the recording and go on with `then`.
bool CMainWnd::AskToGiveUpRecording(const std::string& then) {
  core.Lock();
  tape->TakeSaveFailure(nullptr);  // the question says it; no other message follows
  const int error = tape->GetSaveError();
  const std::string name = tape->GetFileName();
  const bool writeProtected = tape->IsWriteProtected();
  core.Unlock();
  const std::string text = "テープ \"" + name + "\" に録音を書き込めませんでした。\n" +
                           TapeSaveReason(error, writeProtected) + "\n書き込めなかった録音を捨てて、" + then;
  SetGUIMode(true);
  const auto answer = QMessageBox::warning(window.get(), QString::fromUtf8(kProductName), QString::fromStdString(text),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  SetGUIMode(false);
  return answer == QMessageBox::Yes;
}

void CMainWnd::ShowFileMessage(const std::string& text, platform::MessageIcon icon) {
  // After a termination signal nobody may be there to close a box: the text goes to stderr,
  // also when the signal cancelled the box that showed it.
  if (!signalled) {
    SetGUIMode(true);
    platform::ShowMessageBox(window.get(), text, kProductName, icon);
    SetGUIMode(false);
  }
  if (signalled) std::fprintf(stderr, "%s: %s\n", kProductName, text.c_str());
}

// A report that comes by itself waits while a box or dialog is open, however it was opened:
// shown from inside that box's loop it would stack on it, and each further report on that one.
void CMainWnd::ShowNotice(const std::string& text, platform::MessageIcon icon) {
  notices.push_back({text, icon});
  ShowPendingNotices();
}

void CMainWnd::ShowPendingNotices() {
  while (!notices.empty()) {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      if (modal != noticesWaitFor) {
        noticesWaitFor = modal;
        // Posted: the box's loop is still running when it hides.
        modalWatcher = std::make_unique<winui::ModalWatcher>(modal, [this] {
          noticesWaitFor = nullptr;
          if (!window) return;  // the window is going, and the box with it
          QMetaObject::invokeMethod(
              window.get(), [this] {
                if (static_cast<winui::MainWindow*>(window.get())->Owner()) ShowPendingNotices();
              },
              Qt::QueuedConnection);
        });
      }
      return;
    }
    const Notice notice = notices.front();
    notices.erase(notices.begin());
    ShowFileMessage(notice.text, notice.icon);
  }
}

void CMainWnd::Reset() {
  if (settings.Flags & Config::FlagConfirm) {
    SetGUIMode(true);
    const auto answer = QMessageBox::question(window.get(), QString::fromUtf8(kProductName),
                                              QString::fromUtf8("リセットしますか？"),
                                              QMessageBox::Ok | QMessageBox::Cancel,
                                              QMessageBox::Cancel);
    SetGUIMode(false);
    if (answer != QMessageBox::Ok) return;
  }
  keyboard.Configure(settings);
  core.Configure(&settings);
  core.Reset();
}

void CMainWnd::SaveScreenshot() {
  std::vector<uint8_t> buffer(ScreenDraw::kBmpSize);
  const uint32_t size = draw.CaptureBmp(buffer.data(), uint32_t(buffer.size()));  // before the dialog
  if (size == 0) return;
  SetGUIMode(true);
  QString name = QFileDialog::getSaveFileName(window.get(), QString::fromUtf8("スクリーンショット保存"),
                                              QString(), QString::fromUtf8("bitmap image (*.bmp)"));
  SetGUIMode(false);
  if (name.isEmpty()) return;
  if (QFileInfo(name).suffix().isEmpty()) name += ".bmp";
  // Written whole or not at all: a full disk leaves no cut picture behind.
  const std::string path = name.toLocal8Bit().toStdString();
  int error = 0;
  if (!platform::ReplaceFile(path, buffer.data(), size, &error))
    ShowFileMessage("スクリーンショット \"" + path + "\" を保存できませんでした。\n" + platform::DescribeFileError(error));
}
