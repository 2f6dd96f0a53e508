/*
 * Builds the new disk dialog and writes the choices into the caller's NewDiskParams. The controls'
 * click signals lead to OnCommand with the control's id: type and format clicks change the
 * parameters at once, while the title is converted and stored only on Create. Because of that, the
 * parameters may be altered even after Cancel, and the result of ShowNewDiskDialog tells whether
 * to use them.
 */
#include "winui/NewDiskDialog.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstring>

#include "winui/SJIS.h"

// Laid out by the toolkit, so that no text is cut at any font or scale: the title box, the type
// box and the format box on the left, Create and Cancel on the right.
NewDiskDialog::NewDiskDialog(NewDiskParams* params, QWidget* owner) : QDialog(owner), params(params) {
  setModal(true);
  setWindowTitle(QString::fromUtf8("新しいディスクの作成"));
  auto* layout = new QHBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  layout->addLayout(left, 1);
  layout->addLayout(right);

  auto* titleBox = new QGroupBox(QString::fromUtf8("タイトル(&T) [半角16文字まで]"), this);
  auto* titleLayout = new QVBoxLayout(titleBox);
  title = new QLineEdit(titleBox);
  title->setObjectName(QStringLiteral("1107"));
  titleLayout->addWidget(title);
  left->addWidget(titleBox);

  auto* typeBox = new QGroupBox(QString::fromUtf8("種類"), this);
  auto* typeLayout = new QHBoxLayout(typeBox);
  left->addWidget(typeBox);
  auto* group = new QButtonGroup(this);
  const struct {
    int id;
    const char* text;
  } types[] = {{1108, "&2D"}, {1109, "2&DD"}, {1110, "2&HD"}};
  for (const auto& t : types) {
    auto* radio = new QRadioButton(QString::fromUtf8(t.text), typeBox);
    radio->setObjectName(QString::number(t.id));
    typeLayout->addWidget(radio);
    group->addButton(radio);
    const int id = t.id;
    connect(radio, &QRadioButton::clicked, this, [this, id] { OnCommand(id); });
    // Checking by code does not emit clicked, so OnCommand does not run here; the button simply
    // matches the default type 0.
    if (t.id == 1108) radio->setChecked(true);
  }
  format = new QCheckBox(QString::fromUtf8("Disk BASIC フォーマット(&B)"), this);
  format->setObjectName(QStringLiteral("1111"));
  left->addWidget(format);
  connect(format, &QCheckBox::clicked, this, [this] { OnCommand(1111); });

  auto* create = new QPushButton(QString::fromUtf8("作成"), this);
  create->setObjectName(QStringLiteral("1"));
  create->setDefault(true);
  right->addWidget(create);
  auto* cancel = new QPushButton(QString::fromUtf8("ｷｬﾝｾﾙ"), this);
  cancel->setObjectName(QStringLiteral("2"));
  right->addWidget(cancel);
  right->addStretch(1);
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
      // After 15 one-byte characters, a two-byte one would reach 17, so the loop stops with n = 15
      // and drops it whole.
      while (n < bytes.size()) {
        const size_t width = winui::IsSJISLead(uint8_t(bytes[n])) ? 2 : 1;
        if (n + width > 16) break;
        n += width;
      }
      // Clearing all 17 bytes first guarantees the closing zero, since at most 16 are copied.
      std::memset(params->title, 0, sizeof params->title);
      std::memcpy(params->title, bytes.data(), n);
      done(1);
      return;
    }
    case 2: done(0); return;
    case 1108: params->type = 0; break;
    case 1109: params->type = 1; break;
    case 1110: params->type = 2; break;
    // Flipping stays in step with the check box only because both start out false.
    case 1111: params->basicFormat = !params->basicFormat; break;
    default: break;
  }
  format->setEnabled(params->type == 0);
}

bool ShowNewDiskDialog(NewDiskParams* params, QWidget* owner) {
  *params = NewDiskParams{};
  NewDiskDialog dialog(params, owner);
  // Create ends with 1 and Cancel with 0; Escape or closing the window rejects the dialog, which
  // is also 0.
  return dialog.exec() > 0;
}
