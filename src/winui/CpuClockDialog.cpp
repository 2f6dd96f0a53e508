/*
 * Edits the CPU clock as whole MHz in a text field, while the settings hold it in tenths of a MHz.
 * Show fills the field from the settings, and the arrows and the keyboard change only the field's
 * text. Apply and Default write the settings first and then post UM_APPLYCONFIG through the link,
 * so the new value is in place when the message is handled.
 */
#include "winui/CpuClockDialog.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <algorithm>

#include "framework/Config.h"
#include "platform/MessageBox.h"
#include "platform/WindowLink.h"

namespace {

constexpr int32_t kMinClock = 1;     // 0.1 MHz, as the settings file allows
constexpr int32_t kMaxClock = 1000;

}  // namespace

// Laid out by the toolkit, so that no text is cut at any font or scale: the field row, then the
// three buttons; the dialog never gets smaller than what its texts need.
CpuClockDialog::CpuClockDialog(QWidget* mainWindow, Config* config, IWindowLink* link)
    : QDialog(mainWindow), config(config), link(link) {
  // Closing deletes the object, so it must come from new, and a pointer kept to it is dead
  // afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(QString::fromUtf8("DIP-SWITCH設定"));
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  auto* label = new QLabel(QString::fromUtf8("動作クロック"), this);
  label->setObjectName(QStringLiteral("1183"));
  row->addWidget(label);
  field = new QLineEdit(this);
  field->setObjectName(QStringLiteral("1182"));
  field->setAlignment(Qt::AlignRight);
  // The pattern also accepts an empty field and a digit string of any length, so step and Apply
  // have to cope with both.
  field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
  field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("00000")));
  row->addWidget(field, 1);
  label->setBuddy(field);
  // The up-down arrows step the field by one MHz.
  auto step = [this](int by) {
    // Empty text counts as 0, so up gives 1; a typed 250 drops to 100 on either arrow.
    const int v = std::clamp(field->text().toInt() + by, 0, 100);
    field->setText(QString::number(v));
  };
  auto* arrows = new QVBoxLayout;
  arrows->setSpacing(0);
  row->addLayout(arrows);
  auto* up = new QToolButton(this);
  up->setObjectName(QStringLiteral("1185"));
  up->setArrowType(Qt::UpArrow);
  arrows->addWidget(up);
  connect(up, &QToolButton::clicked, this, [step] { step(1); });
  auto* down = new QToolButton(this);
  down->setArrowType(Qt::DownArrow);
  arrows->addWidget(down);
  connect(down, &QToolButton::clicked, this, [step] { step(-1); });
  auto* mhz = new QLabel(QStringLiteral("MHz"), this);
  mhz->setObjectName(QStringLiteral("1184"));
  row->addWidget(mhz);

  auto* buttonRow = new QHBoxLayout;
  layout->addLayout(buttonRow);
  struct {
    int id;
    const char* text;
  } const buttons[] = {{1172, "デフォルト設定"}, {1174, "戻る"}, {1173, "適用"}};
  for (const auto& b : buttons) {
    auto* button = new QPushButton(QString::fromUtf8(b.text), this);
    button->setObjectName(QString::number(b.id));
    // Otherwise Enter in the field would press the first push button, the one that resets the
    // clock.
    button->setAutoDefault(false);
    buttonRow->addWidget(button);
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

// The division drops tenths: 40 shows as 4, and so does 45.
void CpuClockDialog::ShowClock() { field->setText(QString::number(config->CPUClock / 10)); }

void CpuClockDialog::Apply() {
  bool ok = false;
  const qulonglong mhz = field->text().toULongLong(&ok);  // empty or invalid: 0
  // Capping before the multiplication keeps the product from overflowing: 7 gives 70, while 5000
  // becomes 1000, then 10000, which the next line cuts to 1000. An empty field gives 0, raised
  // there to 1, or 0.1 MHz.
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
