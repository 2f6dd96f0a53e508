// CMountTape: the "Mount Tape" tool window: the records of the mounted tape, the record at the
// tape's position marked with an arrow, a two-digit counter, and buttons that pass their command
// on to the main window (mount, first, back, forward, end, eject).
//
// It holds no tape logic: the main window copies the tape's name, record names and current index
// into it whenever the tape changes (UM_TAPECHANGED) and refreshes it. The record list's last
// entry stands for the position after the last record ("New Record"). Texts are Shift-JIS bytes.
// The buttons are made once per dialog, however often the window is shown again, in one row
// from the table's first place, each as wide as the table says or its caption needs at the
// window's font; the window never gets smaller than that row.
#pragma once

#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "winui/ChildWnd.h"

class QDialog;
class QLineEdit;
class QPushButton;

class CMountTape final : public CChildWnd {
 public:
  static constexpr int kCounterId = 40274;

  CMountTape();
  ~CMountTape() override;

  bool Init(QWidget* mainWindow);
  // Where the buttons' commands go (the main window's OnCommand).
  void SetCommandTarget(std::function<void(int)> target) { commandTarget = std::move(target); }

  void Clear();
  void SetRecords(const std::vector<std::string>& records) { this->records = records; }
  void SetCurrent(int64_t index) { current = index; }
  void SetName(const std::string& path);
  void Update();
  void Refresh();
  void CreateControls();

  int GetListedLines() const { return int(lines.size()); }
  const std::string& GetLine(int i) const { return lines[size_t(i)]; }
  QString GetCounterText() const;
  QString GetTitle() const { return title; }
  QPushButton* GetButton(int id) const;

  intptr_t WndProc(Msg message, intptr_t wParam) override;

 protected:
  void BuildText() override;

 private:
  std::vector<std::string> lines;
  int64_t current = 0;
  std::vector<std::string> records;
  std::string name;  // file name and extension of the tape
  QString title;
  std::vector<std::pair<int, QPointer<QPushButton>>> buttons;
  QPointer<QLineEdit> counter;
  QPointer<QDialog> controlsOf;  // the dialog that holds the controls
  std::function<void(int)> commandTarget;
};
