// CMainWnd's tape and disk handling: the tape commands (mount, unmount, the transport's menu
// states) with their questions and reports, and the floppy commands and drive image menus that
// the menus never offer. The rest of the main window is in MainWnd.cpp.
#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QMainWindow>
#include <QMenu>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "framework/FileIO.h"
#include "platform/FileReplace.h"
#include "storage/Cmt.h"
#include "storage/DiskManger.h"
#include "win/Paths.h"
#include "winui/MainWnd.h"
#include "winui/SJIS.h"

// Tapes.

void CMainWnd::OpenTapeImage() {
  SetGUIMode(true);
  const QString name = QFileDialog::getOpenFileName(
      GetWindow(), QString::fromUtf8("Open tape image"), QString::fromStdString(PrepareTapeDirectory()),
      QString::fromUtf8("T88 tape image (*.t88);;All Files (*.*)"));
  const bool mounted = !name.isEmpty() && MountTape(name.toStdString());
  SetGUIMode(false);
  if (!mounted) return;
  TapeMenuMounted();
  UpdateTapeMenu();
}

// A file that is refused leaves the tape mounted before (if any) where it was; so does a
// recording on that tape that cannot be written, unless the user gives it up. A file read only
// in part (up to damage in it, its first 256 blocks, without a lone first half) is mounted
// write-protected, and the user is told once, here: where, why and what was left out.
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
  const std::string readProblem = tape->GetReadProblem();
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
  if (!readProblem.empty())
    ShowFileMessage("テープイメージ \"" + path + "\" は途中までしか読めませんでした。\n" + readProblem +
                        "\n読めたところまでを書き込み禁止でマウントしました。このテープへの録音はファイルに書き込まれません。",
                    platform::MessageIcon::Warning);
  return opened;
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

// Why the mounted tape could not be written: its file was read only in part, or the cause
// that the save met.
std::string CMainWnd::TapeSaveReason(int error, bool writeProtected) {
  if (writeProtected)
    return "このテープはファイルが途中までしか読めなかったため、書き込み禁止でマウントされています。";
  return platform::DescribeFileError(error);
}

// A failed save of the tape, told: the file, why, and what follows from it.
std::string CMainWnd::TapeSaveFailureText(const std::string& name, int error, bool writeProtected,
                                          const std::string& consequence) {
  return "テープ \"" + name + "\" に書き込めませんでした。\n" + TapeSaveReason(error, writeProtected) + "\n" + consequence;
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
    ShowNotice(TapeSaveFailureText(name, error, writeProtected, consequence), platform::MessageIcon::Error);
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

// Disks.

void CMainWnd::OpenDiskImage(int drive) {
  if (!disks) return;
  SetGUIMode(true);
  // A disk whose changes could not be written stays in the drive: no other disk takes its place.
  if (!UnmountDisk(drive)) {
    SetGUIMode(false);
    return;
  }
  QFileDialog dialog(GetWindow(), QString::fromUtf8("Open disk image"), QString(),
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
        if (probe.GetError() == FileIO::ErrorNotFound && ShowNewDiskDialog(&newDisk, GetWindow()))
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
    popup = new QMenu(GetWindow());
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
