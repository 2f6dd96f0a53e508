/*
 * Shows the mounted tape's name in a small tool window. InfoWindow holds the texts and the
 * callback, and the widget asks it for the line at each paint. The two point to each other, so the
 * one that goes first cuts the link: closing the widget runs the callback, destroying InfoWindow
 * does not.
 */
#include "winui/InfoWindow.h"

#include <QCloseEvent>
#include <QPainter>
#include <QWidget>

namespace winui {

class InfoWidget final : public QWidget {
 public:
  InfoWidget(QWidget* owner, InfoWindow* info) : QWidget(owner, Qt::Tool), info(info) {
    setWindowTitle(QString::fromUtf8("Infomation"));
    resize(640, 100);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  InfoWindow* info;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    QFont font;
    font.setPixelSize(15);
    p.setFont(font);
    p.setPen(QColor(0x00, 0xFF, 0xFF));  // cyan
    if (info) p.drawText(0, p.fontMetrics().ascent(), info->GetLineText());
  }
  void closeEvent(QCloseEvent* e) override {
    e->accept();
    // The link is cut before the callback, so a second close event does not run it again and calls
    // made from it find no widget. The deletion is deferred because the widget is still handling
    // this event.
    InfoWindow* owner = info;
    info = nullptr;
    deleteLater();
    if (owner) {
      owner->widget = nullptr;
      if (owner->onDestroyed) owner->onDestroyed();
    }
  }
};

}  // namespace winui

InfoWindow::InfoWindow() = default;

InfoWindow::~InfoWindow() {
  if (widget) {
    widget->info = nullptr;
    delete widget.data();
  }
}

bool InfoWindow::Create(QWidget* owner, std::function<void()> destroyed) {
  // While a window exists, a further call keeps the first callback and drops the new one.
  if (widget) return true;
  onDestroyed = std::move(destroyed);
  widget = new winui::InfoWidget(owner, this);
  return true;
}

QWidget* InfoWindow::GetWidget() const { return widget.data(); }

void InfoWindow::Show() {
  if (widget) widget->show();
}

void InfoWindow::Hide() {
  if (widget) widget->hide();
}

void InfoWindow::Move(int x, int y) {
  if (widget) widget->setGeometry(x, y, 640, 100);
}

void InfoWindow::Close() {
  if (widget) widget->close();
}

void InfoWindow::Repaint() {
  if (widget) widget->repaint();
}

void InfoWindow::Set(std::string& field, const std::string& text) {
  field = text.substr(0, kNameSize - 1);
  if (widget) widget->repaint();
}

void InfoWindow::SetTapeName(const std::string& text) { Set(tapeName, text); }
void InfoWindow::SetDisk1Name(const std::string& text) { Set(disk1Name, text); }
void InfoWindow::SetDisk2Name(const std::string& text) { Set(disk2Name, text); }

QString InfoWindow::GetLineText() const {
  // "MountTape  : %-15s": the name padded to 15 places.
  QString name = QString::fromUtf8(tapeName.data(), qsizetype(tapeName.size()));
  // Pads but does not cut: an 8-character name gets 7 spaces, and one of 15 or more stays as it
  // is.
  if (name.size() < 15) name += QString(15 - name.size(), QLatin1Char(' '));
  return QString::fromUtf8("MountTape  : ") + name;
}
