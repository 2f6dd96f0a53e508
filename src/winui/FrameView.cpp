/*
 * Keeps the last presented picture and paints it scaled and centred on black. PresentImage may run
 * on another thread, so a mutex guards the kept frame. A paint first runs the hook, which may
 * present a newer frame, and then draws whatever is kept.
 */
#include "winui/FrameView.h"

#include <QMetaObject>
#include <QPainter>
#include <QRegion>
#include <QThread>
#include <algorithm>
#include <cmath>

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
  // The painting flag belongs to the UI thread and is read only there; other threads must post the
  // update, as widgets may not be touched from them.
  if (QThread::currentThread() == thread()) {
    if (!painting) update();
  } else {
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
  }
}

void FrameView::ShowCursor(bool show) {
  cursorCount += show ? 1 : -1;
  // Two hides need two shows before the cursor returns.
  if (cursorCount < 0)
    setCursor(Qt::BlankCursor);
  else
    unsetCursor();
}

QImage FrameView::Frame() const {
  std::lock_guard<std::mutex> hold(mutex);
  return frame;
}

QRectF FrameView::PictureRect(const QSize& area, qreal pixelRatio, const QSize& picture) {
  if (area.isEmpty() || picture.isEmpty() || pixelRatio <= 0) return {};
  // In device pixels: a whole multiple keeps every dot the same size; only a window smaller
  // than the picture gets a fractional scale.
  const qreal width = area.width() * pixelRatio;
  const qreal height = area.height() * pixelRatio;
  // A 1000 x 700 area at ratio 2 is 2000 x 1400 device pixels; a 640 x 400 picture fits 3.125
  // times, so it is drawn at 3, with its corner at (20, 50) in logical pixels.
  qreal scale = std::min(width / picture.width(), height / picture.height());
  if (scale >= 1) scale = std::floor(scale);
  const qreal w = std::floor(picture.width() * scale);
  const qreal h = std::floor(picture.height() * scale);
  const qreal left = std::floor((width - w) / 2);
  const qreal top = std::floor((height - h) / 2);
  return QRectF(left / pixelRatio, top / pixelRatio, w / pixelRatio, h / pixelRatio);
}

void FrameView::paintEvent(QPaintEvent*) {
  painting = true;
  if (paintHook) paintHook();
  painting = false;
  QPainter painter(this);
  // Locked only after the hook: a PresentImage called from it takes the same mutex, which is not
  // recursive.
  std::lock_guard<std::mutex> hold(mutex);
  if (frame.isNull()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  const QRectF picture = PictureRect(size(), devicePixelRatioF(), frame.size());
  QRegion border(rect());
  border -= picture.toAlignedRect();
  for (const QRect& r : border) painter.fillRect(r, Qt::black);
  painter.drawImage(picture, frame);
}

bool FrameView::focusNextPrevChild(bool) { return false; }

}  // namespace winui
