#include "winui/AboutDialog.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

std::string GetProductName() { return "Tarvolin"; }
std::string GetProductVersion() { return "0.1.5.0"; }
std::string GetProductTitle() { return GetProductName() + " Version " + GetProductVersion(); }

// Laid out by the toolkit in the desktop's font, so that no text is cut at any font or scale:
// the text, then OK at the right.
AboutDialog::AboutDialog(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QString::fromUtf8("バージョン情報 Tarvolin"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  auto* text = new QLabel(QString::fromStdString("PC-8801 Emulator " + GetProductName() + " Version" +
                                                 GetProductVersion()),
                          this);
  text->setObjectName(QStringLiteral("1000"));
  layout->addWidget(text);
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  row->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  row->addWidget(ok);
  connect(ok, &QPushButton::clicked, this, [this] { done(1); });
}

void ShowAboutDialog(QWidget* owner) {
  AboutDialog dialog(owner);
  dialog.exec();
}
