#include "winui/CpuClockDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <algorithm>

#include "framework/WindowLink.h"
#include "platform/MessageBox.h"
#include "win/Config.h"

namespace {

constexpr int32_t kMinClock = 1;     // 0.1 MHz, as the settings file allows
constexpr int32_t kMaxClock = 1000;

QRect Units(int x, int y, int w, int h) { return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8); }

}  // namespace

CpuClockDialog::CpuClockDialog(QWidget* mainWindow, Config* config, IWindowLink* link)
    : QDialog(mainWindow), config(config), link(link) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(QString::fromUtf8("DIP-SWITCH設定"));
  resize(181 * 3 / 2, 42 * 13 / 8);
  auto* label = new QLabel(QString::fromUtf8("動作クロック"), this);
  label->setObjectName(QStringLiteral("1183"));
  label->setGeometry(Units(7, 8, 38, 10));
  field = new QLineEdit(this);
  field->setObjectName(QStringLiteral("1182"));
  field->setAlignment(Qt::AlignRight);
  field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
  field->setGeometry(Units(46, 7, 44, 12));
  // The up-down arrows step the field by one MHz.
  auto step = [this](int by) {
    const int v = std::clamp(field->text().toInt() + by, 0, 100);
    field->setText(QString::number(v));
  };
  auto* up = new QToolButton(this);
  up->setObjectName(QStringLiteral("1185"));
  up->setArrowType(Qt::UpArrow);
  up->setGeometry(Units(90, 7, 8, 6));
  connect(up, &QToolButton::clicked, this, [step] { step(1); });
  auto* down = new QToolButton(this);
  down->setArrowType(Qt::DownArrow);
  down->setGeometry(Units(90, 13, 8, 6));
  connect(down, &QToolButton::clicked, this, [step] { step(-1); });
  auto* mhz = new QLabel(QStringLiteral("MHz"), this);
  mhz->setObjectName(QStringLiteral("1184"));
  mhz->setGeometry(Units(104, 8, 20, 10));

  struct {
    int id;
    const char* text;
    int x;
  } const buttons[] = {{1172, "デフォルト設定", 7}, {1174, "戻る", 73}, {1173, "適用", 125}};
  for (const auto& b : buttons) {
    auto* button = new QPushButton(QString::fromUtf8(b.text), this);
    button->setObjectName(QString::number(b.id));
    button->setAutoDefault(false);
    button->setGeometry(Units(b.x, 22, 50, 14));
    const int id = b.id;
    connect(button, &QPushButton::clicked, this, [this, id] {
      if (id == 1173) Apply();
      if (id == 1172) Default();
      if (id == 1174) close();
    });
  }
}

void CpuClockDialog::Show() {
  show();
  ShowClock();
}

void CpuClockDialog::ShowClock() { field->setText(QString::number(config->CPUClock / 10)); }

void CpuClockDialog::Apply() {
  bool ok = false;
  const qulonglong mhz = field->text().toULongLong(&ok);  // empty or invalid: 0
  const qulonglong clock = ok ? std::min<qulonglong>(mhz, kMaxClock) * 10 : 0;
  config->CPUClock = std::clamp<int32_t>(int32_t(std::min<qulonglong>(clock, kMaxClock)), kMinClock, kMaxClock);
  platform::ShowMessageBox(this, "適用しました。", "CPU設定", platform::MessageIcon::None);
  if (link) link->PostMessage(UM_APPLYCONFIG, 0, 0);
}

void CpuClockDialog::Default() {
  config->CPUClock = 40;
  field->setText(QStringLiteral("4"));
  platform::ShowMessageBox(this, "デフォルト設定に戻しました。", "DIP-SWITCH設定", platform::MessageIcon::None);
  if (link) link->PostMessage(UM_APPLYCONFIG, 0, 0);
}
