// NewDiskParams and the modal dialog that asks for them when a disk image file that does not
// exist is opened: a title (at most 16 Shift-JIS bytes), the type (0 2D, 1 2DD, 2 2HD) and
// whether to format the disk for Disk BASIC (offered only for 2D; the choice stays when another
// type is picked). Controls carry their ids as object names.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

struct NewDiskParams {
  char title[17] = {};  // up to 16 bytes and a zero
  int32_t type = 0;
  bool basicFormat = false;
};

class NewDiskDialog final : public QDialog {
 public:
  NewDiskDialog(NewDiskParams* params, QWidget* owner);

 private:
  void OnCommand(int id);

  NewDiskParams* params;
  QLineEdit* title;
  QCheckBox* format;
};

// Resets params and runs the dialog; true when it ended with Create.
bool ShowNewDiskDialog(NewDiskParams* params, QWidget* owner);
