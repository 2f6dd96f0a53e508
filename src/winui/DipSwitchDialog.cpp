#include "winui/DipSwitchDialog.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "platform/MessageBox.h"
#include "win/Config.h"

namespace {

constexpr int kFirstRadio = 1144;

QRect Units(int x, int y, int w, int h) { return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8); }

// One bit: its label and its two buttons, left then right, as the dialog shows them.
struct Switch {
  int labelId;
  const char* label;
  int leftId;
  const char* left;
  int rightId;
  const char* right;
  int y;
};
constexpr Switch kSwitches[] = {
    {1139, "BASICモード", 1144, "N-BASICモード", 1145, "N88-BASICモード", 17},
    {1140, "ターミナルモード", 1146, "ターミナルモード", 1147, "BASICモード", 28},
    {1143, "起動時の桁数", 1148, "80文字/桁", 1149, "40文字/桁", 40},
    {1142, "起動時の行数", 1150, "25行/画面", 1151, "20行/画面", 52},
    {1141, "Sパラメータ", 1152, "有効", 1153, "無効", 63},
    {1166, "パリティチェック", 1154, "パリティあり", 1155, "パリティなし", 92},
    {1170, "パリティ指定", 1157, "偶数パリティ", 1156, "奇数パリティ", 103},
    {1167, "データビット長", 1158, "8ビット", 1159, "7ビット", 114},
    {1168, "ストップビット長", 1160, "2ビット", 1161, "1ビット", 125},
    {1169, "Xパラメータ", 1162, "有効", 1163, "無効", 135},
    {1171, "通信方式", 1164, "半二重", 1165, "全二重", 146},
};

}  // namespace

DipSwitchDialog::DipSwitchDialog(QWidget* mainWindow, Config* config)
    : QDialog(mainWindow), config(config), working(uint32_t(config->DipSw)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(QString::fromUtf8("DIP-SWITCH設定"));
  resize(225 * 3 / 2, 187 * 13 / 8);
  (new QGroupBox(QStringLiteral("DIP-SW1"), this))->setGeometry(Units(7, 7, 211, 71));
  (new QGroupBox(QStringLiteral("DIP-SW2"), this))->setGeometry(Units(7, 81, 211, 80));
  for (const Switch& s : kSwitches) {
    const bool second = s.y > 81;
    auto* label = new QLabel(QString::fromUtf8(s.label), this);
    label->setObjectName(QString::number(s.labelId));
    label->setGeometry(Units(s.labelId == 1170 ? 11 : 12, s.y, 70, 10));
    auto* group = new QButtonGroup(this);  // each pair is a group of its own
    const struct {
      int id;
      const char* text;
      int x;
    } pair[] = {{s.leftId, s.left, second ? 84 : 83}, {s.rightId, s.right, second ? 146 : 145}};
    for (const auto& b : pair) {
      auto* radio = new QRadioButton(QString::fromUtf8(b.text), this);
      radio->setObjectName(QString::number(b.id));
      radio->setGeometry(Units(b.x, s.y - 1, 62, 10));
      group->addButton(radio);
      radios[b.id - kFirstRadio] = radio;
      const int id = b.id;
      connect(radio, &QRadioButton::clicked, this, [this, id] { OnButton(id); });
    }
  }
  struct {
    int id;
    const char* text;
    int x;
  } const buttons[] = {{1172, "デフォルト設定", 7}, {1174, "戻る", 115}, {1173, "適用", 168}};
  for (const auto& b : buttons) {
    auto* button = new QPushButton(QString::fromUtf8(b.text), this);
    button->setObjectName(QString::number(b.id));
    button->setAutoDefault(false);
    button->setGeometry(Units(b.x, 167, 50, 14));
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

void DipSwitchDialog::Show() {
  show();
  Update();
}

bool DipSwitchDialog::OnButton(int id) {
  if (id >= 1144 && id <= 1165) {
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

void DipSwitchDialog::Update() {
  for (int bit = 0; bit <= 10; ++bit) {
    const bool set = (working >> bit & 1) != 0;
    radios[2 * bit + (set ? 1 : 0)]->setChecked(true);
  }
}
