#include "winui/AboutDialog.h"

#include <QLabel>
#include <QPushButton>

std::string GetProductName() { return "Tarvolin"; }
std::string GetProductVersion() { return "0.1.5.0"; }
std::string GetProductTitle() { return GetProductName() + " Version " + GetProductVersion(); }

AboutDialog::AboutDialog(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QString::fromUtf8("バージョン情報 Tarvolin"));
  setModal(true);
  QFont f(QString::fromUtf8("ＭＳ Ｐゴシック"));
  f.setPointSize(10);
  setFont(f);
  resize(249 * 3 / 2, 53 * 13 / 8);
  auto* text = new QLabel(QString::fromStdString("PC-8801 Emulator " + GetProductName() + " Version" +
                                                 GetProductVersion()),
                          this);
  text->setObjectName(QStringLiteral("1000"));
  text->setGeometry(5 * 3 / 2, 5 * 13 / 8, 237 * 3 / 2, 21 * 13 / 8);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  ok->setGeometry(202 * 3 / 2, 27 * 13 / 8, 40 * 3 / 2, 14 * 13 / 8);
  connect(ok, &QPushButton::clicked, this, [this] { done(1); });
}

void ShowAboutDialog(QWidget* owner) {
  AboutDialog dialog(owner);
  dialog.exec();
}
