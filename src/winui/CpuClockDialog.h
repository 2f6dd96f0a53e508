// CpuClockDialog: the modeless dialog that sets "CPUClock" in whole MHz.
//
//   1182  the clock field (digits), with the up-down arrows 1185
//   1173  Apply: CPUClock = field x 10, "適用しました。", then UM_APPLYCONFIG to the main window
//   1172  Default: CPUClock 40, the field shows 4, "デフォルト設定に戻しました。", UM_APPLYCONFIG
//   1174  Back: the dialog closes
// The field's value is held to the settings file's limits (1-1000 in 0.1 MHz), so no typed
// number can wrap the clock or stop the machine. Controls carry their ids as object names. The
// dialog deletes itself when closed and goes with its owner.
#pragma once

#include <QDialog>

class IWindowLink;
class QLineEdit;
struct Config;

class CpuClockDialog final : public QDialog {
 public:
  CpuClockDialog(QWidget* mainWindow, Config* config, IWindowLink* link);
  void Show();

 private:
  void ShowClock();
  void Apply();
  void Default();

  Config* config;
  IWindowLink* link;
  QLineEdit* field;
};
