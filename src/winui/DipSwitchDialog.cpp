/*
 * Edits a private copy of the DIP-switch word through pairs of radio buttons. A click goes to
 * OnButton, which changes one bit of the copy; Update goes the other way and sets the buttons from
 * the copy. Only Apply writes the copy back to the settings, so Back after a change, or after
 * Default, leaves them untouched.
 */
#include "winui/DipSwitchDialog.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "framework/Config.h"
#include "platform/MessageBox.h"

namespace {

constexpr int kFirstRadio = 1144;

// One bit: its label and its two buttons, left then right, as the dialog shows them.
struct Switch {
  int labelId;
  const char* label;
  int leftId;
  const char* left;
  int rightId;
  const char* right;
  int group;  // 0 DIP-SW1, 1 DIP-SW2
};
// The ids, not the row order, decide the bits. Together the rows must use each id from 1144 to
// 1165 once, because Update dereferences all 22 entries of the radio array.
constexpr Switch kSwitches[] = {
    {1139, "BASICモード", 1144, "N-BASICモード", 1145, "N88-BASICモード", 0},
    {1140, "ターミナルモード", 1146, "ターミナルモード", 1147, "BASICモード", 0},
    {1143, "起動時の桁数", 1148, "80文字/桁", 1149, "40文字/桁", 0},
    {1142, "起動時の行数", 1150, "25行/画面", 1151, "20行/画面", 0},
    {1141, "Sパラメータ", 1152, "有効", 1153, "無効", 0},
    {1166, "パリティチェック", 1154, "パリティあり", 1155, "パリティなし", 1},
    {1170, "パリティ指定", 1157, "偶数パリティ", 1156, "奇数パリティ", 1},
    {1167, "データビット長", 1158, "8ビット", 1159, "7ビット", 1},
    {1168, "ストップビット長", 1160, "2ビット", 1161, "1ビット", 1},
    {1169, "Xパラメータ", 1162, "有効", 1163, "無効", 1},
    {1171, "通信方式", 1164, "半二重", 1165, "全二重", 1},
};

}  // namespace

// Laid out by the toolkit, so that no text is cut at any font or scale: two group boxes with a
// row per bit (label, left button, right button), then the three buttons.
DipSwitchDialog::DipSwitchDialog(QWidget* mainWindow, Config* config)
    : QDialog(mainWindow), config(config), working(uint32_t(config->DipSw)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(QString::fromUtf8("DIP-SWITCH設定"));
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  QGridLayout* grids[2] = {};
  const char* const titles[2] = {"DIP-SW1", "DIP-SW2"};
  for (int g = 0; g < 2; ++g) {
    auto* box = new QGroupBox(QString::fromUtf8(titles[g]), this);
    grids[g] = new QGridLayout(box);
    layout->addWidget(box);
  }
  int rows[2] = {};
  for (const Switch& s : kSwitches) {
    QGridLayout* grid = grids[s.group];
    QWidget* box = grid->parentWidget();
    const int row = rows[s.group]++;
    auto* label = new QLabel(QString::fromUtf8(s.label), box);
    label->setObjectName(QString::number(s.labelId));
    grid->addWidget(label, row, 0);
    // Without it the radio buttons of a whole box would exclude one another, since they share a
    // parent.
    auto* group = new QButtonGroup(this);  // each pair is a group of its own
    const struct {
      int id;
      const char* text;
    } pair[] = {{s.leftId, s.left}, {s.rightId, s.right}};
    for (int column = 0; column < 2; ++column) {
      const auto& b = pair[column];
      auto* radio = new QRadioButton(QString::fromUtf8(b.text), box);
      radio->setObjectName(QString::number(b.id));
      grid->addWidget(radio, row, column + 1);
      group->addButton(radio);
      radios[b.id - kFirstRadio] = radio;
      const int id = b.id;
      // Unlike toggled, clicked is not emitted by setChecked, so Update does not come back into
      // OnButton.
      connect(radio, &QRadioButton::clicked, this, [this, id] { OnButton(id); });
    }
  }
  auto* buttonRow = new QHBoxLayout;
  layout->addLayout(buttonRow);
  struct {
    int id;
    const char* text;
  } const buttons[] = {{1172, "デフォルト設定"}, {1174, "戻る"}, {1173, "適用"}};
  for (const auto& b : buttons) {
    auto* button = new QPushButton(QString::fromUtf8(b.text), this);
    button->setObjectName(QString::number(b.id));
    // Keeps Enter from pressing the first of these buttons, which would reset the copy.
    button->setAutoDefault(false);
    if (b.id == 1174) buttonRow->addStretch(1);  // Default on the left, Back and Apply on the right
    buttonRow->addWidget(button);
    const int id = b.id;
    connect(button, &QPushButton::clicked, this, [this, id] {
      if (id == 1173) {
        this->config->DipSw = int32_t(working);
        platform::ShowMessageBox(this, "適用しました。", "DIP-SWITCH設定", platform::MessageIcon::None);
      } else if (id == 1174) {
        close();
      } else {
        OnButton(id);
      }
    });
  }
}

// The buttons are set from the working copy, not the settings, so showing an open dialog again
// keeps changes not yet applied.
void DipSwitchDialog::Show() {
  show();
  Update();
}

bool DipSwitchDialog::OnButton(int id) {
  if (id >= 1144 && id <= 1165) {
    // Two ids share a bit: 1156 and 1157 both give 6, and the odd 1157 sets 0x40 while 1156 clears
    // it.
    const uint32_t bit = 1u << ((id - kFirstRadio) / 2);
    if (id & 1)
      working |= bit;
    else
      working &= ~bit;
    return true;
  }
  if (id == 1172) {
    working = kDefault;
    Update();
    platform::ShowMessageBox(this, "デフォルト設定に戻しました。", "DIP-SWITCH設定", platform::MessageIcon::None);
    return true;
  }
  return false;
}

// Checking one button of a pair unchecks the other through its group. With 0x773, bit 0 is set and
// checks entry 1 (id 1145), while bit 2 is clear and checks entry 4 (id 1148).
void DipSwitchDialog::Update() {
  for (int bit = 0; bit <= 10; ++bit) {
    const bool set = (working >> bit & 1) != 0;
    radios[2 * bit + (set ? 1 : 0)]->setChecked(true);
  }
}
