// The dialogs are laid out by the toolkit: at the default font, at a large Japanese font and (in
// a second process) under QT_SCALE_FACTOR=2, every text gets the room it asks for and no
// control covers another.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "framework/Config.h"
#include "winui/AboutDialog.h"
#include "winui/CpuClockDialog.h"
#include "winui/DipSwitchDialog.h"
#include "winui/NewDiskDialog.h"

namespace {

std::string Name(const QWidget* w) {
  QString text;
  if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) text = g->title();
  return (w->objectName() + " \"" + text + "\"").toStdString();
}

// Texts cut short or controls on top of each other, one line each; empty when there are none.
std::string LayoutFaults(QWidget* dialog) {
  std::string faults;
  const QList<QWidget*> all = dialog->findChildren<QWidget*>();
  for (QWidget* w : all) {
    if (!w->isVisible()) continue;
    const bool text = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w);
    const QSize need = text ? w->sizeHint() : w->minimumSizeHint();
    if (w->width() < need.width() || w->height() < need.height())
      faults += Name(w) + QString(" is %1x%2, needs %3x%4\n").arg(w->width()).arg(w->height())
                                 .arg(need.width()).arg(need.height()).toStdString();
    for (QWidget* other : all)
      if (other != w && other->isVisible() && other->parentWidget() == w->parentWidget() && w < other &&
          w->geometry().intersects(other->geometry()))
        faults += Name(w) + " overlaps " + Name(other) + "\n";
    if (!w->parentWidget()->rect().contains(w->geometry()))
      faults += Name(w) + " sticks out of its parent\n";
  }
  return faults;
}

TEST(DialogLayout, EveryTextFitsAndNothingOverlaps) {
  Config config{};
  config.CPUClock = 40;
  config.DipSw = 0x725;
  NewDiskParams params;
  const struct {
    const char* name;
    std::function<QDialog*()> make;
  } dialogs[] = {
      {"about", [] { return new AboutDialog(nullptr); }},
      {"cpu clock", [&] { return new CpuClockDialog(nullptr, &config, nullptr); }},
      {"dip switches", [&] { return new DipSwitchDialog(nullptr, &config); }},
      {"new disk", [&] { return new NewDiskDialog(&params, nullptr); }},
  };
  const QFont original = QApplication::font();
  QFont large(QStringLiteral("IPAGothic"));
  large.setPointSize(22);
  for (const QFont& font : {original, large}) {
    QApplication::setFont(font);
    for (const auto& d : dialogs) {
      SCOPED_TRACE(std::string(d.name) + " at " + font.family().toStdString() + " " +
                   std::to_string(font.pointSize()) + "pt, ratio " + std::to_string(qApp->devicePixelRatio()));
      std::unique_ptr<QDialog> dialog(d.make());
      dialog->setAttribute(Qt::WA_DeleteOnClose, false);
      dialog->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
      EXPECT_EQ(LayoutFaults(dialog.get()), "");
      // Shrinking by hand cannot cut them either.
      dialog->resize(10, 10);
      QApplication::processEvents();
      EXPECT_EQ(LayoutFaults(dialog.get()), "");
    }
  }
  QApplication::setFont(original);
}

}  // namespace
