// The dialogs and the tape window's buttons: at the default font, at a large Japanese font and
// (in a second process) under QT_SCALE_FACTOR=2, every text is in the desktop's font, gets the
// room it asks for, and no control covers another.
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
#include "winui/MountTape.h"
#include "winui/NewDiskDialog.h"

namespace {

std::string Name(const QWidget* w) {
  QString text;
  if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) text = g->title();
  return (w->objectName() + " \"" + text + "\"").toStdString();
}

bool IsText(const QWidget* w) {
  return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QGroupBox*>(w);
}
// What the user reads or operates; a tool window's text area lies beneath its controls.
bool IsControl(const QWidget* w) { return IsText(w) || qobject_cast<const QLineEdit*>(w); }

// Texts cut short, in another font than the desktop's, or controls on top of each other, one line
// each; empty when there are none.
std::string LayoutFaults(QWidget* dialog) {
  std::string faults;
  const QFont desktop = QApplication::font();
  const QList<QWidget*> all = dialog->findChildren<QWidget*>();
  for (QWidget* w : all) {
    if (!w->isVisible()) continue;
    const bool text = IsText(w);
    const QSize need = text ? w->sizeHint() : w->minimumSizeHint();
    if (w->width() < need.width() || w->height() < need.height())
      faults += Name(w) + QString(" is %1x%2, needs %3x%4\n").arg(w->width()).arg(w->height())
                                 .arg(need.width()).arg(need.height()).toStdString();
    if (text && (w->font().family() != desktop.family() || w->font().pointSizeF() != desktop.pointSizeF()))
      faults += Name(w) + " is in " + w->font().family().toStdString() + " " +
                std::to_string(w->font().pointSizeF()) + "pt, not the desktop's font\n";
    for (QWidget* other : all)
      if (other != w && other->isVisible() && other->parentWidget() == w->parentWidget() && w < other &&
          IsControl(w) && IsControl(other) && w->geometry().intersects(other->geometry()))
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
  std::unique_ptr<CMountTape> tape;
  const struct {
    const char* name;
    std::function<QDialog*()> make;
    bool docked;  // a tool window, which docking sizes to 320 x 100
  } dialogs[] = {
      {"about", [] { return new AboutDialog(nullptr); }, false},
      {"cpu clock", [&] { return new CpuClockDialog(nullptr, &config, nullptr); }, false},
      {"dip switches", [&] { return new DipSwitchDialog(nullptr, &config); }, false},
      {"new disk", [&] { return new NewDiskDialog(&params, nullptr); }, false},
      {"tape window", [&] {
         tape = std::make_unique<CMountTape>();
         tape->Init(nullptr);
         tape->CreateControls();
         return tape->GetDialog();
       }, true},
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
      if (d.docked) {  // docking cannot cut them
        tape->MoveTo(0, 0);
        QApplication::processEvents();
        EXPECT_EQ(LayoutFaults(dialog.get()), "");
      }
      // Shrinking by hand cannot cut them either.
      dialog->resize(10, 10);
      QApplication::processEvents();
      EXPECT_EQ(LayoutFaults(dialog.get()), "");
    }
  }
  QApplication::setFont(original);
}

}  // namespace
