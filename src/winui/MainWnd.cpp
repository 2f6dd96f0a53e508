#include "winui/MainWnd.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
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
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "framework/Error.h"
#include "framework/FileIO.h"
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
#include "winui/SJIS.h"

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
  keyboard.Configure(settings);
  draw.SetLowPriority((settings.Flags & Config::FlagDrawLowPriority) != 0);
  if (QAction* reset = Action(CmdReset)) reset->setText(QString::fromUtf8("リセット(&R)"));
  // The control-plane menu of DipSw 1 hangs on an item that the menu bar does not have.
  applied = settings;
  hasApplied = true;
}

void CMainWnd::Cleanup() {
  Config copy = settings;
  int error = 0;
  if (!SaveConfig(&copy, GetIniPath(), true, &error))
    ShowFileMessage("設定を保存できませんでした。\n設定ファイル \"" + GetIniPath() + "\" に書き込めません。\n" +
                    platform::DescribeFileError(error));
  core.Cleanup();
  // What cannot be written now is lost with the program: the user is told before it goes.
  if (tape && !tape->Close()) ReportTapeSaveFailure("録音は保存されずに失われます。");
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

void CMainWnd::AddDockedWindow(QWidget* child, DockPlace place) {
  dockedWindows.emplace_back(child, place);
}

namespace {

// A tool window's place: where docking wants it, else the other side of the main window when
// that fits, else as near as the screen's available area allows, each side that fits inside it
// (no window manager keeps windows on the screen for us). The rectangles are the windows'
// frames.
QRect KeepOnScreen(const QRect& wanted, const QRect& otherSide, const QRect& screen) {
  if (screen.isEmpty() || screen.contains(wanted)) return wanted;
  if (screen.contains(otherSide)) return otherSide;
  QRect r = wanted;
  if (r.right() > screen.right()) r.moveRight(screen.right());
  if (r.bottom() > screen.bottom()) r.moveBottom(screen.bottom());
  if (r.left() < screen.left()) r.moveLeft(screen.left());
  if (r.top() < screen.top()) r.moveTop(screen.top());
  return r;
}

}  // namespace

void CMainWnd::DockChildWindows() {
  // Only moved and sized: a tool window that the user hid stays hidden.
  const QRect frame = window->frameGeometry();
  const QScreen* screen = window->screen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  const int left = frame.left();
  const int top = frame.top();
  const int right = frame.right() + 1;
  // The client rectangle for a tool window of the given client size whose frame goes to `at`
  // or `other`; a window not made yet has no frame.
  auto place = [&](QWidget* child, QPoint at, QPoint other, QSize size) {
    QMargins m;
    if (child) {
      const QRect g = child->geometry();
      const QRect f = child->frameGeometry();
      m = QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    }
    const QSize outer = size.grownBy(m);
    const QRect r = KeepOnScreen(QRect(at, outer), QRect(other, outer), area);
    return QRect(r.topLeft() + QPoint(m.left(), m.top()), size);
  };
  auto placeOf = [&](QWidget* child, DockPlace where) {
    if (where == DockPlace::Info)  // above the main window, or below it
      return place(child, QPoint(left, top - 100), QPoint(left, frame.bottom() + 1), QSize(640, 100));
    const int row = where == DockPlace::Basic ? 0 : where == DockPlace::Tape ? 1 : where == DockPlace::FD1 ? 2 : 3;
    // A column at the right edge, or at the left edge.
    return place(child, QPoint(right, top + 100 * row), QPoint(left - 320, top + 100 * row), QSize(320, 100));
  };
  const QRect infoPlace = placeOf(info.GetWidget(), DockPlace::Info);
  info.Move(infoPlace.x(), infoPlace.y());
  const std::pair<CChildWnd*, DockPlace> column[] = {
      {&basic, DockPlace::Basic}, {&tapeWindow, DockPlace::Tape}, {&fd1Window, DockPlace::FD1}, {&fd2Window, DockPlace::FD2}};
  for (const auto& [child, where] : column) {
    const QRect r = placeOf(child->GetDialog(), where);
    child->MoveTo(r.x(), r.y());
  }
  for (const auto& [child, where] : dockedWindows) child->setGeometry(placeOf(child, where));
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
void CMainWnd::OnQuitSignal() {
  if (!loop || closing) return;
  signalled = true;
  // A modal box or dialog runs a loop of its own that nobody would end now: it is cancelled,
  // and the main loop ends once it has returned.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->isModal()) d->reject();
  if (!started) return;  // the start-up error's box: the loop ends with 1 after it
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

// The tape window takes the tape's name, records and position.
void CMainWnd::ShowTapeState() {
  if (!tape) return;
  core.Lock();
  const std::string name = tape->GetFileName();
  const std::vector<std::string> names = tape->GetNames();
  const int current = tape->GetCurrent();
  core.Unlock();
  tapeWindow.SetName(name);
  tapeWindow.SetRecords(names);
  tapeWindow.SetCurrent(current);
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
}

// A tape whose recording cannot be written is unmounted only when the user gives that up.
bool CMainWnd::UnmountTape() {
  if (tape) {
    core.Lock();
    const bool unmounted = tape->Close() && tape->Unmount();
    core.Unlock();
    if (!unmounted) {
      if (!AskToGiveUpRecording("テープを取り外しますか？\n「いいえ」を選ぶと、テープはマウントしたままです。"))
        return false;
      core.Lock();
      tape->GiveUpRecording();
      tape->Unmount();
      core.Unlock();
    }
  }
  info.ClearTapeName();
  return true;
}

// Why the mounted tape could not be written: its file was read only up to damage, or the cause
// that the save met.
std::string CMainWnd::TapeSaveReason(int error, bool writeProtected) {
  if (writeProtected)
    return "このテープはファイルが途中までしか読めなかったため、書き込み禁止でマウントされています。";
  return platform::DescribeFileError(error);
}

void CMainWnd::ReportTapeSaveFailure(const std::string& consequence) {
  if (!tape) return;
  int error = 0;
  core.Lock();
  const bool failed = tape->TakeSaveFailure(&error);
  const std::string name = tape->GetFileName();
  const bool writeProtected = tape->IsWriteProtected();
  core.Unlock();
  if (failed)
    ShowFileMessage("テープ \"" + name + "\" に書き込めませんでした。\n" + TapeSaveReason(error, writeProtected) + "\n" +
                    consequence);
}

// The mounted tape kept a recording that its last save could not write: one question, naming
// the file and why, whether to drop the recording and go on with `then`.
bool CMainWnd::AskToGiveUpRecording(const std::string& then) {
  int error = 0;
  core.Lock();
  tape->TakeSaveFailure(&error);  // the question says it; no other message follows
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
  // After a termination signal nobody may be there to close a box: the text goes to stderr.
  if (signalled) {
    std::fprintf(stderr, "%s: %s\n", kProductName, text.c_str());
    return;
  }
  SetGUIMode(true);
  platform::ShowMessageBox(window.get(), text, kProductName, icon);
  SetGUIMode(false);
}

// Disks.

void CMainWnd::OpenDiskImage(int drive) {
  if (!disks) return;
  SetGUIMode(true);
  // A disk whose changes could not be written stays in the drive: no other disk takes its place.
  if (!UnmountDisk(drive)) {
    SetGUIMode(false);
    return;
  }
  QFileDialog dialog(window.get(), QString::fromUtf8("Open disk image"), QString(),
                     QString::fromUtf8("8801 disk image (*.d88);;All Files (*.*)"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);  // a missing file asks for a new disk
  dialog.setDefaultSuffix(QStringLiteral("d88"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // The dialog's own read-only choice, under its other controls.
  auto* readOnlyBox = new QCheckBox(QString::fromUtf8("読み取り専用ファイルとして開く(&R)"), &dialog);
  readOnlyBox->setObjectName(QStringLiteral("readOnly"));
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
    grid->addWidget(readOnlyBox, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignLeft);
  else if (dialog.layout())
    dialog.layout()->addWidget(readOnlyBox);
  std::string path;
  bool readOnly = false;
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    path = dialog.selectedFiles().front().toStdString();
    readOnly = readOnlyBox->isChecked();
    bool create = false;
    bool go = true;
    if (!disks->IsFileHeld(path)) {
      FileIO probe;
      if (!probe.Open(path.c_str(), FileIO::OpenReadOnly)) {
        if (probe.GetError() == FileIO::ErrorNotFound && ShowNewDiskDialog(&newDisk, window.get()))
          create = true;
        else
          go = false;
      }
    }
    if (go) {
      MountDisk(drive, path, readOnly, 0, create);
      if (create && disks->GetDiskCount(drive) == 0) {
        disks->AppendBlankDisk(drive, newDisk.title, newDisk.type);
        MountDisk(drive, path, false, 0, false);
        if (newDisk.basicFormat) disks->WriteBlankBasicDisk(drive);
      }
      // A two-disk file fills both drives.
      if (drive == 0 && drives[1].path.empty() && disks->GetDiskCount(0) > 1)
        MountDisk(1, path, readOnly, 1, false);
    }
  } else {
    MountDisk(drive, "", false, 0, false);
  }
  if (drive == 0)
    info.SetDisk1Name(path);
  else
    info.SetDisk2Name(path);
  SetGUIMode(false);
}

// Unmounts a drive. A disk whose changes could not be written stays in it, and the user is told
// which file could not be written and why.
bool CMainWnd::UnmountDisk(int drive) {
  if (!disks) return true;
  const std::string name = disks->GetFileName(drive);
  if (disks->Unmount(drive)) return true;
  ShowFileMessage(DiskWriteFailure(name) + "\n変更はメモリ上に残っていて、ディスクはドライブに入ったままです。");
  return false;
}

std::string CMainWnd::DiskWriteFailure(const std::string& name) const {
  return "DiskManger::Unmount failed\nディスクの取り外しに失敗しました.\nディスクイメージ \"" + name +
         "\" に書き込めませんでした。\n" + platform::DescribeFileError(disks ? disks->GetLastWriteError() : 0);
}

bool CMainWnd::MountDisk(int drive, const std::string& path, bool readOnly, int image, bool create) {
  DriveMenu& d = drives[drive];
  if (!path.empty() && !UnmountDisk(drive)) {
    BuildDriveMenu(drive);  // the drive keeps its disk
    return true;
  }
  if (!path.empty()) {
    d.path = path;
    const bool mounted = disks && disks->Mount(drive, path, readOnly, image, create);
    d.readOnly = readOnly;
    if (!mounted) d.path.clear();
  } else {
    d.path.clear();
  }
  BuildDriveMenu(drive);
  return true;
}

// The file's first disk goes into drive 0 and its second into drive 1; a file of one disk
// leaves drive 1 empty.
void CMainWnd::MountBothDrives(const std::string& path) {
  MountDisk(0, path, false, 0, false);
  if (disks && disks->GetDiskCount(0) > 1) {
    MountDisk(1, path, false, 1, false);
  } else if (UnmountDisk(1)) {
    MountDisk(1, "", false, 0, false);
  }
}

// Named after drive 0's file while it holds disks, else after the mounted tape's file.
std::string CMainWnd::MakeSnapshotName(int n) {
  std::string base = "snapshot";
  if (disks && disks->GetDiskCount(0) > 0) {
    base = GetBaseName(drives[0].path);
  } else if (tape) {
    core.Lock();
    if (tape->HasTape()) base = GetBaseName(tape->GetFileName());
    core.Unlock();
  }
  return base + (n < 0 ? std::string("_?") : "_" + std::to_string(n)) + ".s88";
}

void CMainWnd::BuildDriveMenu(int drive) {
  DriveMenu& d = drives[drive];
  d.current = -1;
  const int n = disks ? std::min(disks->GetDiskCount(drive), 60) : 0;
  QMenu* popup = nullptr;
  if (n > 0) {
    popup = new QMenu(window.get());
    for (int i = 0; i < n; ++i) {
      const char* title = disks->GetDiskTitle(drive, i);
      if (!title) break;
      const std::string shown = *title ? std::string(title).substr(0, 16) : std::string("(untitled)");
      const QString text = QString::fromUtf8(i < 9 ? "&%1 %2" : "%1 %2").arg(i + 1).arg(winui::SJISToUnicode(shown));
      if (i == 20 || i == 40) popup->addSeparator();  // a new column in a menu bar; a break here
      QAction* item = popup->addAction(text);
      item->setCheckable(true);
      item->setData(d.base + i);
      ConnectCommand(item, d.base + i);
    }
    popup->addSeparator();
    for (const auto& [offset, text] : {std::pair{63, "&N No disk"}, {64, "&0 Change disk"}}) {
      QAction* item = popup->addAction(QString::fromUtf8(text));
      item->setCheckable(offset == 63);
      item->setData(d.base + offset);
      ConnectCommand(item, d.base + offset);
      if (offset == 64) popup->setDefaultAction(item);
    }
  }
  if (QAction* bar = Action(drive == 0 ? CmdDrive1 : CmdDrive2)) {
    if (n == 0) {
      bar->setText(QString::fromUtf8("Drive &%1...").arg(drive + 1));
      bar->setMenu(nullptr);
    } else {
      bar->setText(QString::fromUtf8("Drive &%1 - %2").arg(drive + 1).arg(QString::fromStdString(GetBaseName(d.path))));
      bar->setMenu(popup);
    }
  }
  delete d.popup;
  d.popup = popup;
  if (n > 0) SelectImage(drive, -1, true);
}

bool CMainWnd::SelectImage(int drive, int n, bool keep) {
  if (drive < 0 || drive > 1 || n > 63) return false;
  DriveMenu& d = drives[drive];
  auto item = [&](int index) -> QAction* {
    if (!d.popup) return nullptr;
    const int id = d.base + (index < 0 ? 63 : index);
    for (QAction* a : d.popup->actions())
      if (a->data().toInt() == id) return a;
    return nullptr;
  };
  if (!keep && !UnmountDisk(drive)) return true;  // the disk stays, and so does its check mark
  if (QAction* a = item(d.current)) a->setChecked(false);
  bool mounted = keep;
  // "&N No disk" (63) asks for an image that no file holds: a file of 64 images has a 64th.
  if (!keep) mounted = disks && disks->Mount(drive, d.path, d.readOnly, n == 63 ? 64 : n, false);
  if (mounted) {
    d.current = disks ? disks->GetMountedIndex(drive) : -1;
  } else {
    d.current = -1;
  }
  if (QAction* a = item(d.current)) a->setChecked(true);
  return true;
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
  FileIO file;
  if (!file.Open(name.toLocal8Bit().constData(), FileIO::OpenCreate)) return;
  file.Write(buffer.data(), size);
}

void CMainWnd::OpenTapeImage() {
  SetGUIMode(true);
  const QString name = QFileDialog::getOpenFileName(
      window.get(), QString::fromUtf8("Open tape image"), QString::fromStdString(GetTapeDirectory()),
      QString::fromUtf8("T88 tape image (*.t88);;All Files (*.*)"));
  const bool mounted = !name.isEmpty() && MountTape(name.toStdString());
  SetGUIMode(false);
  if (!mounted) return;
  TapeMenuMounted();
  UpdateTapeMenu();
}

// A file that is refused leaves the tape mounted before (if any) where it was; so does a
// recording on that tape that cannot be written, unless the user gives it up. A file read only
// up to damage in it is mounted write-protected, and the user is told where and why.
bool CMainWnd::MountTape(const std::string& path) {
  core.Lock();
  bool opened = tape->Open(path);
  const bool unsaved = !opened && tape->GetOpenFailure() == CCmt::OpenFailure::RecordingUnsaved;
  core.Unlock();
  if (unsaved) {
    if (!AskToGiveUpRecording("テープ \"" + path + "\" をマウントしますか？\n「いいえ」を選ぶと、今のテープはマウントしたままです。"))
      return false;
    core.Lock();
    opened = tape->Open(path, true);  // the file is read again: a refusal still keeps the tape
    core.Unlock();
  }
  core.Lock();
  const std::string refusal = tape->GetRefusal();
  const std::string damage = tape->GetDamage();
  const std::string mounted = tape->HasTape() ? tape->GetFileName() : std::string();
  core.Unlock();
  if (!opened) {
    std::string text = "テープイメージ \"" + path + "\" を開けません。\n" + refusal;
    if (!mounted.empty()) text += "\nテープ \"" + mounted + "\" はマウントしたままです。";
    ShowFileMessage(text);
    return false;
  }
  info.SetTapeName(path);
  ShowTapeState();
  tapeWindow.Refresh();
  if (!damage.empty())
    ShowFileMessage("テープイメージ \"" + path + "\" は途中までしか読めませんでした。\n" + damage +
                        "\n読めたところまでを書き込み禁止でマウントしました。このテープへの録音はファイルに書き込まれません。",
                    platform::MessageIcon::Warning);
  return opened;
}

void CMainWnd::UpdateTapeMenu() {
  int current = 0;
  int last = 0;
  if (tape) {
    core.Lock();
    current = tape->GetCurrent();
    last = tape->GetLastIndex();
    core.Unlock();
  }
  auto enable = [this](int id, bool on) {
    if (QAction* a = Action(id)) a->setEnabled(on);
  };
  enable(CmdTapePrev, current > 0);
  enable(CmdTapeTop, current > 0);
  enable(CmdTapeNext, current < last);
  enable(CmdTapeEnd, current < last);
}

void CMainWnd::TapeMenuMounted() {
  for (int id : {CmdTapeUnmount, CmdTapePrev, CmdTapeNext, CmdTapeTop, CmdTapeEnd})
    if (QAction* a = Action(id)) a->setEnabled(true);
  if (QAction* a = Action(CmdTapeMount)) a->setEnabled(false);
}

void CMainWnd::TapeMenuUnmounted() {
  for (int id : {CmdTapeUnmount, CmdTapePrev, CmdTapeNext, CmdTapeTop, CmdTapeEnd})
    if (QAction* a = Action(id)) a->setEnabled(false);
  if (QAction* a = Action(CmdTapeMount)) a->setEnabled(true);
}
