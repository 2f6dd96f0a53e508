#include "winui/NewDiskDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstring>

#include "winui/SJIS.h"

namespace {

QRect Units(int x, int y, int w, int h) { return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8); }

}  // namespace

NewDiskDialog::NewDiskDialog(NewDiskParams* params, QWidget* owner) : QDialog(owner), params(params) {
  setModal(true);
  setWindowTitle(QString::fromUtf8("新しいディスクの作成"));
  resize(187 * 3 / 2, 81 * 13 / 8);
  auto* create = new QPushButton(QString::fromUtf8("作成"), this);
  create->setObjectName(QStringLiteral("1"));
  create->setDefault(true);
  create->setGeometry(Units(130, 7, 50, 14));
  auto* cancel = new QPushButton(QString::fromUtf8("ｷｬﾝｾﾙ"), this);
  cancel->setObjectName(QStringLiteral("2"));
  cancel->setGeometry(Units(130, 24, 50, 14));
  (new QGroupBox(QString::fromUtf8("タイトル(&T) [半角16文字まで]"), this))->setGeometry(Units(5, 5, 115, 30));
  title = new QLineEdit(this);
  title->setObjectName(QStringLiteral("1107"));
  title->setGeometry(Units(10, 15, 105, 14));
  (new QGroupBox(QString::fromUtf8("種類"), this))->setGeometry(Units(5, 35, 115, 25));
  auto* group = new QButtonGroup(this);
  const struct {
    int id;
    const char* text;
    int x;
  } types[] = {{1108, "&2D", 10}, {1109, "2&DD", 45}, {1110, "2&HD", 80}};
  for (const auto& t : types) {
    auto* radio = new QRadioButton(QString::fromUtf8(t.text), this);
    radio->setObjectName(QString::number(t.id));
    radio->setGeometry(Units(t.x, 45, 34, 10));
    group->addButton(radio);
    const int id = t.id;
    connect(radio, &QRadioButton::clicked, this, [this, id] { OnCommand(id); });
    if (t.id == 1108) radio->setChecked(true);
  }
  format = new QCheckBox(QString::fromUtf8("Disk BASIC フォーマット(&B)"), this);
  format->setObjectName(QStringLiteral("1111"));
  format->setGeometry(Units(10, 65, 110, 10));
  connect(format, &QCheckBox::clicked, this, [this] { OnCommand(1111); });
  connect(create, &QPushButton::clicked, this, [this] { OnCommand(1); });
  connect(cancel, &QPushButton::clicked, this, [this] { OnCommand(2); });
  title->setFocus();
}

void NewDiskDialog::OnCommand(int id) {
  switch (id) {
    case 1: {
      // The first 16 bytes, never half of a two-byte character.
      const std::string bytes = winui::UnicodeToSJIS(title->text());
      size_t n = 0;
      while (n < bytes.size()) {
        const size_t width = winui::IsSJISLead(uint8_t(bytes[n])) ? 2 : 1;
        if (n + width > 16) break;
        n += width;
      }
      std::memset(params->title, 0, sizeof params->title);
      std::memcpy(params->title, bytes.data(), n);
      done(1);
      return;
    }
    case 2: done(0); return;
    case 1108: params->type = 0; break;
    case 1109: params->type = 1; break;
    case 1110: params->type = 2; break;
    case 1111: params->basicFormat = !params->basicFormat; break;
    default: break;
  }
  format->setEnabled(params->type == 0);
}

bool ShowNewDiskDialog(NewDiskParams* params, QWidget* owner) {
  *params = NewDiskParams{};
  NewDiskDialog dialog(params, owner);
  return dialog.exec() > 0;
}
