#include "winui/FrameView.h"

#include <QMetaObject>
#include <QPainter>
#include <QThread>

namespace winui {

FrameView::FrameView(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_InputMethodEnabled, false);  // keys come as key events, not composed text
}

void FrameView::PresentImage(const QImage& image) {
  QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  {
    std::lock_guard<std::mutex> hold(mutex);
    frame = std::move(rgb);
  }
  if (QThread::currentThread() == thread()) {
    if (!painting) update();
  } else {
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
  }
}

void FrameView::ShowCursor(bool show) {
  cursorCount += show ? 1 : -1;
  if (cursorCount < 0)
    setCursor(Qt::BlankCursor);
  else
    unsetCursor();
}

QImage FrameView::Frame() const {
  std::lock_guard<std::mutex> hold(mutex);
  return frame;
}

void FrameView::paintEvent(QPaintEvent*) {
  painting = true;
  if (paintHook) paintHook();
  painting = false;
  QPainter painter(this);
  std::lock_guard<std::mutex> hold(mutex);
  if (frame.isNull())
    painter.fillRect(rect(), Qt::black);
  else
    painter.drawImage(rect(), frame);
}

bool FrameView::focusNextPrevChild(bool) { return false; }

}  // namespace winui
