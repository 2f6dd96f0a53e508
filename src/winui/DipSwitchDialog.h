// DipSwitchDialog: the modeless dialog over the DIP-switch word "DipSw" (bits 0-10).
//
//   1144-1165  a pair of radio buttons per bit: the odd id sets bit (id - 1144) / 2, the even
//              id clears it (for bit 6 the left button is the odd one)
//   1173       Apply: DipSw = the working copy, "適用しました。"; the machine takes it at its
//              next reset, which applies the settings first
//   1172       Default: the working copy 0x773, "デフォルト設定に戻しました。"
//   1174       Back: the dialog closes
// The working copy is taken from the settings when the dialog is made. Controls carry their ids
// as object names. The dialog deletes itself when closed and goes with its owner.
#pragma once

#include <QDialog>
#include <cstdint>

class QRadioButton;
struct Config;

class DipSwitchDialog final : public QDialog {
 public:
  static constexpr uint32_t kDefault = 0x773;

  DipSwitchDialog(QWidget* mainWindow, Config* config);
  void Show();
  bool OnButton(int id);
  uint32_t GetWorkingCopy() const { return working; }

 private:
  void Update();

  Config* config;
  uint32_t working;
  QRadioButton* radios[22] = {};  // by id - 1144
};
