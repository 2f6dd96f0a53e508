// CMainWnd: the one object that owns the running system, and its window.
//
// Embeds the machine (WinCore), the drawing front end, the keyboard device, the settings and the
// message queue through which the machine's devices reach the window; creates the disk manager
// and the cassette at start-up. Create makes the (hidden) window, Run does start-up, the message
// loop and shutdown, and returns the exit code: 0 after a normal end, 1 after a start-up error
// that it showed.
//
// Messages (the window's events and the queue's private messages) are handled on the UI thread:
//   keys          key presses and releases to the keyboard device, except F12 unless
//                 FlagPassF12; system keys (Alt held, F10) only with FlagSysKeysToMachine,
//                 otherwise the window's own handling (menus)
//   activation    repaint, keyboard enabled only while active, key state of held keys cleared
//   minimise      presentations wait; restoring repaints everything
//   paint         the whole frame presented again
//   drop          files ending in ".t88" mount as the tape while none is mounted; a tape dropped
//                 while one is mounted is refused with a message that says why
//   close         with FlagConfirm a question first; then the loop ends
//   quit signal   SIGTERM/SIGINT close without the question, from inside any box too, also one
//                 of the shutdown (the entry installs the handlers)
//   UM_*          0x600 key state (answered by the queue), 0x602-0x607 below
// Timer 1 (1 s) restarts the frame and clock counts and re-applies the client size after a
// display change; timer 2 (100 ms, once) repaints the first frame.
//
// When the loop ends the window is detached from this object before anything else goes: later
// events and posted messages find no owner and do nothing.
//
// Files that cannot be written are reported with their names: a tape recording or a disk's
// write-back that failed, a screenshot, and the settings at exit. A disk then stays in its drive,
// its changes in memory, until it can be written; a tape stays mounted with its recording until
// the user, asked once when unmounting it or opening another, gives the recording up. A tape
// file that cannot be taken as a tape is refused by name and what is wrong with it, and the tape
// mounted before stays; one whose tags stop short is mounted write-protected up to there, and
// the user is told once where and why the reading stopped. A sound output that cannot start is
// told once, with the audio library's reason. A tape recording that cannot be written is told
// once for each run of failed saves (until one succeeds or another tape is mounted), however
// often the guest goes on recording. Reports that come without a command of the user's (the
// tape's, the sound's) never open a box while another box or dialog is open: they wait until
// it has closed, so that boxes follow one another and never pile up inside each other's loops.
// Menu commands: the menu bar and OnCommand's dispatch by command id (ids without an action do
// nothing); the floppy commands and the drive image menus work but the menus never offer them.
// The tape and disk commands live in MainWndMedia.cpp.
// The tool windows (BASIC lister, information, tape, the two floppy windows) are made at
// start-up and docked: the information window above the main window, the others in a column at
// its right edge, else on the other side; where the screen has no room for that, each goes where
// it covers no title or menu bar and no other tool window, and the least of the picture. The
// view menu's marks say which are shown. The FM register monitor is made under DebugOPNMix and
// never shown. When the loop ends the first FM interface device is reset under the core lock,
// so that a real chip falls silent before the machine goes.
#pragma once

#include <QMargins>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Config.h"
#include "machine/Key.h"
#include "platform/MessageBox.h"
#include "platform/MessageQueue.h"
#include "win/ProgramEntry.h"
#include "win/ScreenDraw.h"
#include "win/WinCore.h"
#include "winui/Basic.h"
#include "winui/InfoWindow.h"
#include "winui/KeyInput.h"
#include "winui/MountFD.h"
#include "winui/MountTape.h"
#include "winui/NewDiskDialog.h"
#include "winui/OPNMonitor.h"
#include "winui/Z80RegMonitor.h"

class CCmt;
class DiskManger;
class QAction;
class QMenu;
class QCloseEvent;
class QEventLoop;
class QKeyEvent;
class QMainWindow;
class QTimer;
class QWidget;

namespace winui {
class DockWatcher;
class FrameView;
class MainWindow;
}  // namespace winui

class CMainWnd final : public IProgramWindow {
 public:
  // Menu command ids.
  enum Command : int {
    CmdDipSwitch = 0,
    CmdDrive1 = 40001,
    CmdReset = 40003,
    CmdDrive2 = 40005,
    CmdExit = 40006,
    CmdTapeMount = 40211,
    CmdTapeUnmount = 40239,
    CmdTapePrev = 40267,
    CmdTapeNext = 40269,
    CmdTapeTop = 40271,
    CmdTapeEnd = 40272,
    CmdAbout = 40237,
    CmdInfoWindow = 40250,
    CmdBasicWindow = 40253,
    CmdTapeWindow = 40256,
    CmdDocking = 40258,
    CmdFD1Window = 40263,
    CmdFD2Window = 40264,
    CmdScreenshot = 40265,
    CmdCPUClock = 40276,
    CmdDrive1Change = 40079,   // drive 0's "&0 Change disk"
    CmdDrive2Change = 40144,
    CmdToggle24 = 40154,
    CmdDiskSwap = 40155,
  };
  // A drive's image popup (drive 0 is shown as "Drive 1").
  struct DriveMenu {
    QMenu* popup = nullptr;
    int current = -1;   // index of the checked image, -1 none
    int base = 0;       // first command id
    bool readOnly = false;
    std::string path;   // the drive's image file, empty when none
  };
  static constexpr int kClientWidth = Draw::kFrameWidth;
  static constexpr int kClientHeight = Draw::kFrameHeight;

  CMainWnd();
  ~CMainWnd() override;

  bool Create() override;
  int Run() override;

  bool Startup();
  void ApplySettings();
  void Cleanup();
  void ShowStartupError();

  // Handlers of the window's messages (UI thread).
  bool OnKey(const QKeyEvent& event, bool down);  // true when consumed
  void OnActivate(bool active);
  void OnShowState(bool minimised);
  void OnPaint();
  bool OnClose();  // false: the window stays
  void OnQuitSignal();  // SIGTERM/SIGINT: closes as OnClose does, without the question
  void OnMove();
  void OnDropFiles(const std::vector<std::string>& files);
  void OnTimer(int id);
  void OnMessage(const platform::PostedMessage& message);
  void OnCommand(int id);
  void OnMenuLoop(bool entering);

  void SetUIBusy(bool busy);

  // What the host and the tests reach.
  QMainWindow* GetWindow();
  winui::FrameView* GetView() { return view; }
  platform::MessageQueue& GetQueue() { return queue; }
  WinCore& GetCore() { return core; }
  OPNMonitor& GetOPNMonitor() { return fmRegisters; }
  ScreenDraw& GetDraw() { return draw; }
  const Config& GetSettings() const { return settings; }
  const uint8_t* GetKeyState() const { return keys.State(); }
  CCmt* GetTape() { return tape; }
  DiskManger* GetDisks() { return disks; }
  PC8801::CBasic& GetBasicWindow() { return basic; }
  CMountTape& GetTapeWindow() { return tapeWindow; }
  InfoWindow& GetInfoWindow() { return info; }
  CMountFD& GetFDWindow(int drive) { return drive == 0 ? fd1Window : fd2Window; }
  const DriveMenu& GetDriveMenu(int drive) const { return drives[drive]; }
  QAction* GetAction(int id) const { return Action(id); }
  bool MountDisk(int drive, const std::string& path, bool readOnly, int image, bool create);
  bool SelectImage(int drive, int n, bool keep);
  // Nothing in the program calls these two.
  void MountBothDrives(const std::string& path);
  std::string MakeSnapshotName(int n);  // "<base>_<n>.s88", "<base>_?.s88" for a negative n

 private:
  void SetClientSize(int width, int height);
  void RestorePlacement();
  void SavePlacement();
  void SetDisplayMode(bool window);
  QString MakeTitle(const QString& title) const;
  void DockChildWindows();
  void OnDockedFrameChange();
  void SetGUIMode(bool enter);
  void BuildMenus();
  void PostQuit(int code);
  void CloseDown();
  void Detach();
  void DrainMessages();
  bool MountTape(const std::string& path);
  void OpenTapeImage();
  void UpdateTapeMenu();
  void TapeMenuMounted();
  void TapeMenuUnmounted();
  void OnTapeChanged();
  void OnSetConfig(const Config* config);
  void ClipMouse(intptr_t change);
  void Reset();
  void SaveScreenshot();
  QAction* Action(int id) const;
  void ConnectCommand(QAction* action, int id);
  bool UnmountTape();
  void ReportTapeSaveFailure(const std::string& consequence);
  bool AskToGiveUpRecording(const std::string& then);
  static std::string TapeSaveReason(int error, bool writeProtected);
  static std::string TapeSaveFailureText(const std::string& name, int error, bool writeProtected,
                                         const std::string& consequence);
  void ShowFileMessage(const std::string& text, platform::MessageIcon icon = platform::MessageIcon::Error);
  void ShowNotice(const std::string& text, platform::MessageIcon icon);
  void ShowPendingNotices();
  void ReportSoundOff();
  void ShowTapeState();
  void OpenDiskImage(int drive);
  bool UnmountDisk(int drive);
  std::string DiskWriteFailure(const std::string& name) const;
  void BuildDriveMenu(int drive);
  void ToggleWindow(int id);

  WinCore core;
  ScreenDraw draw;
  PC8801::CKey keyboard;
  Config settings{};
  Config applied{};      // the record as ApplySettings last gave it to the machine
  bool hasApplied = false;
  platform::MessageQueue queue;
  winui::KeyInput keys;

  NewDiskParams newDisk;
  PC8801::CBasic basic;
  CMountTape tapeWindow;
  CMountFD fd1Window;
  CMountFD fd2Window;
  InfoWindow info;
  Z80RegMonitor registers;  // nothing shows it
  OPNMonitor fmRegisters;   // made under DebugOPNMix; nothing shows it
  DriveMenu drives[2] = {{nullptr, -1, 40015, false, {}}, {nullptr, -1, 40080, false, {}}};

  DiskManger* disks = nullptr;
  CCmt* tape = nullptr;

  std::unique_ptr<winui::MainWindow> window;
  winui::FrameView* view = nullptr;  // owned by the window
  QTimer* timer1 = nullptr;          // owned by the window
  QTimer* timer2 = nullptr;
  QEventLoop* loop = nullptr;        // while Run's loop runs
  std::vector<std::pair<int, QAction*>> actions;
  std::unique_ptr<winui::DockWatcher> dockWatcher;                // frames of the docked windows
  std::vector<std::pair<QPointer<QWidget>, QMargins>> dockedFrames;  // as they were docked
  struct Notice {
    std::string text;
    platform::MessageIcon icon;
  };
  std::vector<Notice> notices;          // reports waiting for the open box or dialog to close
  QPointer<QWidget> noticesWaitFor;     // that box or dialog, watched until it hides
  std::unique_ptr<QObject> modalWatcher;  // the watch on it

  bool windowed = true;
  bool fullScreen = false;
  bool visible = true;
  bool inactive = true;
  bool docked = true;
  bool closing = false;  // the loop has been told to end
  bool started = false;  // start-up succeeded and the loop runs the machine
  bool signalled = false;  // by a termination signal: file messages go to stderr
  bool soundOffReported = false;
  int windowedLeft = 0;
  int windowedTop = 0;
  int displayChangeCountdown = 0;
  intptr_t mouseClip = 0;
};
