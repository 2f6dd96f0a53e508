/*
 * Shows text as a grid of coloured character cells in a modeless Qt dialog, and turns the dialog's
 * events into messages for one virtual handler, WndProc. Show creates the dialog, and its
 * InitDialog message sets the font, sizes the grid and starts the refresh timer. A repaint goes
 * through PaintToWindow to Paint, which has BuildText print into the grid and then redraws the
 * changed rows in a back buffer that is copied to the view. Layout has to follow a change of font,
 * size or status bar, because it rebuilds grid and buffer. Closing discards the dialog, while line
 * count, top line and colours stay in the owner for the next Show.
 */
#include "winui/ChildWnd.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "winui/SJIS.h"

namespace {

// Dialog templates of the child windows: size in dialog units and whether a scroll bar is shown.
struct Template {
  int id;
  int width, height;
  bool scrollBar;
};
// Show looks up templateId here; an id that is not listed gets 160 by 80 units and no scroll bar.
constexpr Template kTemplates[] = {
    {136, 186, 94, true},    // BASIC lister
    {145, 167, 87, false},   // tape window
    {137, 114, 58, false},   // CPU registers
    {131, 179, 237, false},  // FM registers
    {147, 309, 177, false},  // floppy drive
};
constexpr int kScrollBarWidth = 16;

// The colour value holds red in its lowest byte, then green, then blue, so 0x400000 is a dark blue
// with blue at 64.
QColor FromColorRef(uint32_t c) { return QColor(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF)); }

}  // namespace

namespace winui {

// The text area of a child window: shows the back buffer.
class ChildView final : public QWidget {
 public:
  ChildView(QWidget* parent, CChildWnd* owner) : QWidget(parent), owner(owner) {
    // Qt does not erase the view before a paint event, so the back buffer has to cover the whole
    // of it; Layout sizes the buffer from the view for that reason.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  CChildWnd* owner;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (owner) owner->PaintToWindow(p);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (owner && e->button() == Qt::LeftButton) owner->WndProc(CChildWnd::Msg::LButtonUp, 0);
  }
};

// The modeless dialog of a child window; forwards its events while it has an owner.
class ChildDialog final : public QDialog {
 public:
  ChildDialog(QWidget* parent, CChildWnd* owner, bool scrollBar) : QDialog(parent), owner(owner) {
    setModal(false);
    view = new ChildView(this, owner);
    if (scrollBar) {
      bar = new QScrollBar(Qt::Vertical, this);
      // The bar stays disabled until SetLines is given a count other than zero.
      bar->setEnabled(false);
      QObject::connect(bar, &QScrollBar::actionTriggered, this, [this](int action) {
        if (!this->owner) return;
        int code = -1;
        switch (action) {
          case QAbstractSlider::SliderSingleStepSub: code = CChildWnd::SB_LINEUP; break;
          case QAbstractSlider::SliderSingleStepAdd: code = CChildWnd::SB_LINEDOWN; break;
          case QAbstractSlider::SliderPageStepSub: code = CChildWnd::SB_PAGEUP; break;
          case QAbstractSlider::SliderPageStepAdd: code = CChildWnd::SB_PAGEDOWN; break;
          case QAbstractSlider::SliderMove: code = CChildWnd::SB_THUMBTRACK; break;
          case QAbstractSlider::SliderToMinimum: code = CChildWnd::SB_TOP; break;
          case QAbstractSlider::SliderToMaximum: code = CChildWnd::SB_BOTTOM; break;
          default: break;
        }
        // The slider applies its own step after this signal; the window sets the position.
        if (code >= 0) QMetaObject::invokeMethod(this, [this, code] {
            // The call is queued, so Detach may have run in the meantime; the owner is therefore
            // tested again here.
            if (this->owner) this->owner->WndProc(CChildWnd::Msg::VScroll, code);
          }, Qt::QueuedConnection);
      });
    }
    timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, [this] {
      if (this->owner) this->owner->WndProc(CChildWnd::Msg::Timer, 1);
    });
  }
  // Cuts both links to the owner and stops the timer, so that events reaching the dialog between
  // DestroyDialog and its deferred deletion call nothing in the owner.
  void Detach() {
    owner = nullptr;
    view->owner = nullptr;
    timer->stop();
  }
  // The text area and the scroll bar above the status bar, which takes the whole width.
  void PlaceChildren() {
    const int barWidth = bar ? kScrollBarWidth : 0;
    const int statusHeight = status ? status->sizeHint().height() : 0;
    // A dialog lower than its status bar would give a negative height, so the text area stops at
    // zero.
    const int textHeight = std::max(height() - statusHeight, 0);
    view->setGeometry(0, 0, std::max(width() - barWidth, 0), textHeight);
    if (bar) bar->setGeometry(width() - barWidth, 0, barWidth, textHeight);
    if (status) status->setGeometry(0, textHeight, width(), statusHeight);
  }

  CChildWnd* owner;
  ChildView* view = nullptr;
  QScrollBar* bar = nullptr;
  // Becomes null by itself when ShowStatusBar deletes the label, so a null test is enough to know
  // whether a bar is shown.
  QPointer<QLabel> status;  // the status bar while one is shown
  QTimer* timer = nullptr;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QDialog::resizeEvent(e);
    // The children are placed before the Size message goes out, because Layout takes its
    // dimensions from the view.
    PlaceChildren();
    if (owner) owner->WndProc(CChildWnd::Msg::Size, 0);
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();  // the owner destroys the dialog
    if (owner) owner->WndProc(CChildWnd::Msg::Close, 0);
  }
  void reject() override {  // Escape closes like the close box
    if (owner) owner->WndProc(CChildWnd::Msg::Close, 0);
  }
  void keyPressEvent(QKeyEvent* e) override {
    // Escape is left to QDialog, which answers it by calling reject.
    if (owner && e->key() != Qt::Key_Escape) owner->WndProc(CChildWnd::Msg::KeyDown, e->key());
    else QDialog::keyPressEvent(e);
  }
  void wheelEvent(QWheelEvent* e) override {
    if (owner) owner->WndProc(CChildWnd::Msg::MouseWheel, e->angleDelta().y());
  }
  void changeEvent(QEvent* e) override {
    if (owner && e->type() == QEvent::ActivationChange)
      owner->WndProc(CChildWnd::Msg::Activate, isActiveWindow() ? 1 : 0);
    QDialog::changeEvent(e);
  }
};

}  // namespace winui

CChildWnd::CChildWnd() = default;

CChildWnd::~CChildWnd() {
  // The dialog goes with its owner: left behind it would call into a freed object.
  if (dialog) {
    winui::ChildDialog* d = dialog.data();
    // Cleared before the deletion, so that GetDialog and the null tests elsewhere no longer find
    // the dialog while it is being destroyed.
    dialog = nullptr;
    d->Detach();
    delete d;
  }
}

QDialog* CChildWnd::GetDialog() const { return dialog.data(); }

// Only records the settings; the dialog itself is made by the first Show. The colours are white
// text on dark blue.
bool CChildWnd::Setup(int id, QWidget* parentWindow) {
  templateId = id;
  parent = parentWindow;
  lineCount = 0;
  foreground = 0xFFFFFF;
  background = 0x400000;
  return true;
}

void CChildWnd::SetTitle(const QString& title) {
  if (dialog) dialog->setWindowTitle(title);
}

// Creates the dialog on the first call and again after a Close; after Hide the same dialog is
// shown once more, without a new InitDialog or OnStart.
void CChildWnd::Show() {
  if (!dialog) {
    Template t{templateId, 160, 80, false};
    for (const Template& candidate : kTemplates)
      if (candidate.id == templateId) t = candidate;
    dialog = new winui::ChildDialog(parent, this, t.scrollBar);
    // Scales dialog units to pixels in whole numbers: the 186 by 94 of template 136 become 279 by
    // 152.
    dialog->resize(t.width * 3 / 2, t.height * 13 / 8);
    // Qt holds back the resize event of a hidden widget until it is shown, so the children are
    // placed by hand; otherwise the Layout run by InitDialog would measure a view that has no
    // proper size yet.
    dialog->PlaceChildren();
    WndProc(Msg::InitDialog, 0);
    const char* title = "unknown";
    switch (kind) {
      case KindBasic: title = "BASIC"; break;
      case KindTape: title = "Mount Tape"; break;
      case KindFD1: title = "Mount Floppy 1"; break;
      case KindFD2: title = "Mount Floppy 2"; break;
      default: break;
    }
    SetTitle(QString::fromUtf8(title));
    SetLines(lineCount);
    OnStart();
  }
  dialog->show();
  if (shownHook) shownHook(true);
}

// Keeps the dialog and its contents for the next Show, unlike DestroyDialog.
void CChildWnd::Hide() {
  if (!dialog) return;
  OnStop();
  dialog->hide();
  if (shownHook) shownHook(false);
}

void CChildWnd::MoveTo(int x, int y) {
  if (dialog) dialog->setGeometry(x, y, 320, 100);
}

void CChildWnd::Redraw() {
  // repaint draws at once instead of waiting for the event loop, so the text is rebuilt before
  // this returns.
  if (dialog && dialog->isVisible()) dialog->view->repaint();
}

void CChildWnd::StartTimer() {
  // A period of zero means no automatic refresh, and a timer already running is not restarted.
  if (dialog && refreshPeriod != 0 && !dialog->timer->isActive()) dialog->timer->start(refreshPeriod);
}

void CChildWnd::SetRefresh(int milliseconds) {
  refreshPeriod = milliseconds;
  if (!dialog) return;
  // StartTimer leaves an active timer alone, so the old one must stop first for the new period to
  // take effect.
  dialog->timer->stop();
  StartTimer();
}

void CChildWnd::DestroyDialog() {
  if (!dialog) return;
  winui::ChildDialog* d = dialog.data();
  dialog = nullptr;
  d->Detach();
  d->hide();
  // Close arrives from inside the dialog's own event handlers, so an immediate delete would return
  // into a freed object; the event loop deletes it later.
  d->deleteLater();
  if (shownHook) shownHook(false);
}

// The new cellHeight is kept even when the result is false; font, cellWidth and ascent then keep
// their earlier values.
bool CChildWnd::SetFont(int height) {
  cellHeight = height;
  QFont f(QString::fromUtf8("ＭＳゴシック"));
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  f.setPixelSize(std::max(height, 1));
  const QFontMetrics metrics(f);
  if (metrics.horizontalAdvance(QLatin1Char('0')) <= 0) return false;
  font = f;
  hasFont = true;
  cellWidth = metrics.horizontalAdvance(QLatin1Char('0'));
  ascent = std::min(metrics.ascent(), height);
  return true;
}

void CChildWnd::Layout() {
  if (dialog) {
    clientWidth = dialog->view->width();
    textHeight = dialog->view->height();
  }
  // Rounded up so that a partly visible cell at the edge is drawn too: 263 pixels with cells 6
  // wide give 44 columns, the last one cut.
  columns = cellWidth > 0 ? (clientWidth + cellWidth - 1) / cellWidth : 0;
  rows = cellHeight > 0 ? (textHeight + cellHeight - 1) / cellHeight : 0;
  grid.assign(size_t(columns) * size_t(rows), ChildCell{});
  previous.assign(grid.size(), ChildCell{});
  Clear();
  // At least one pixel each way, since an image of size zero would be null and PaintToWindow would
  // skip it.
  backBuffer = QImage(std::max(clientWidth, 1), std::max(textHeight, 1), QImage::Format_RGB32);
  // The blank buffer matches the grid just cleared, so the next Paint can skip rows that stay
  // blank.
  backBuffer.fill(FromColorRef(background));
  SetLines(lineCount);
}

void CChildWnd::Clear() {
  std::fill(grid.begin(), grid.end(), ChildCell{' ', foreground, background});
}

void CChildWnd::Locate(int column, int row) {
  // The values columns and rows themselves are allowed; Print drops characters at the first and
  // returns at once at the second.
  cursorColumn = std::clamp(column, 0, columns);
  cursorRow = std::clamp(row, 0, rows);
}

// Writes bytes into the grid from the cursor on, without wrapping: characters past the last column
// are dropped. Byte 7 sets the text colour and byte 8 the background, each followed by a number
// and an optional semicolon; a semicolon directly after the byte brings back the saved colour. So
// byte 7, "0xFF;A", byte 7, ";B" prints A in red and B in the colour used before.
void CChildWnd::Print(const char* text) {
  if (cursorRow >= rows) return;
  const char* p = text;
  while (*p) {
    const uint8_t c = uint8_t(*p);
    if (c == '\n') {
      // A newline blanks the rest of the row, so longer text from the last pass does not show
      // through; text without a newline leaves those cells as they were.
      for (int x = cursorColumn; x < columns; ++x)
        grid[size_t(cursorRow * columns + x)] = ChildCell{' ', foreground, background};
      cursorColumn = 0;
      ++p;
      if (++cursorRow >= rows) return;
    } else if (c == 7 || c == 8) {
      uint32_t& colour = c == 7 ? foreground : background;
      uint32_t& saved = c == 7 ? savedForeground : savedBackground;
      ++p;
      if (*p == ';') {
        colour = saved;
        ++p;
      } else {
        // Just one colour is saved for each kind: after setting 1 and then 2, a restore goes back
        // to 1, not to the colour before both.
        saved = colour;
        char* end = nullptr;
        // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal. Digits to be
        // printed after the number need the semicolon between them.
        colour = uint32_t(std::strtoul(p, &end, 0));
        p = end;
        if (*p == ';') ++p;
      }
    } else {
      if (cursorColumn < columns) {
        grid[size_t(cursorRow * columns + cursorColumn)] = ChildCell{c, foreground, background};
        ++cursorColumn;
      }
      ++p;
    }
  }
}

void CChildWnd::Printf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);  // cut at the buffer's end
  va_end(args);
  Print(buffer);
}

// Draws the cells from first up to but not including end, which must share the colours of the
// first one. Each character is placed at its own cell, so glyph widths that differ from cellWidth
// do not add up along the row.
void CChildWnd::DrawRun(QPainter& target, int row, int first, int end) {
  const ChildCell& head = grid[size_t(row * columns + first)];
  const int y = row * cellHeight;
  target.fillRect(first * cellWidth, y, (end - first) * cellWidth, cellHeight, FromColorRef(head.background));
  target.setPen(FromColorRef(head.foreground));
  for (int x = first; x < end;) {
    char bytes[2] = {char(grid[size_t(row * columns + x)].character), 0};
    int n = 1;
    // The second byte is taken only from within the run, so a lead byte whose partner has other
    // colours is drawn alone.
    if (winui::IsSJISLead(uint8_t(bytes[0])) && x + 1 < end) {
      bytes[1] = char(grid[size_t(row * columns + x + 1)].character);
      n = 2;
    }
    QString text = winui::SJISCell(bytes, n);
    if (n == 2 && text.size() == 2 && text[0] == QChar(0x00B7)) {  // no pair: one cell alone
      text = winui::SJISCell(bytes, 1);
      n = 1;
    }
    if (text != QLatin1String(" ")) target.drawText(x * cellWidth, y + ascent, text);
    x += n;
  }
}

void CChildWnd::Paint(QPainter& target, bool all) {
  cursorColumn = 0;
  cursorRow = 0;
  // Copied before BuildText writes, so that each row can be compared with its state before this
  // pass.
  previous = grid;
  BuildText();
  drawnRows.clear();
  if (hasFont) target.setFont(font);
  for (int r = 0; r < rows; ++r) {
    const auto begin = grid.begin() + r * columns;
    if (!all && std::equal(begin, begin + columns, previous.begin() + r * columns)) continue;
    drawnRows.push_back(r);
    int first = 0;
    for (int x = 1; x <= columns; ++x) {
      // The end of the row is tested first, which closes the last run without reading a cell past
      // it. With three columns coloured A, A, B, runs 0 to 2 and 2 to 3 are drawn.
      if (x == columns || grid[size_t(r * columns + x)].foreground != grid[size_t(r * columns + first)].foreground ||
          grid[size_t(r * columns + x)].background != grid[size_t(r * columns + first)].background) {
        DrawRun(target, r, first, x);
        first = x;
      }
    }
  }
}

void CChildWnd::PaintToWindow(QPainter& window) {
  if (backBuffer.isNull()) return;
  {
    // The inner block ends this painter before the image is read for the window.
    QPainter back(&backBuffer);
    Paint(back, false);
  }
  window.drawImage(0, 0, backBuffer, 0, 0, clientWidth, textHeight);
}

void CChildWnd::SetLines(int count) {
  lineCount = count;
  // A top line equal to count is allowed; BASIC listing shows its end mark there.
  if (topLine > count) topLine = count;
  if (topLine < 0) topLine = 0;
  // With no lines the bar is left as it was.
  if (count == 0 || !dialog || !dialog->bar) return;
  // Range 0 .. max(count + rows - 2, 1) with a page of rows: the last position is count - 1.
  const int rangeMax = std::max(count + rows - 2, 1);
  QScrollBar* bar = dialog->bar;
  const QSignalBlocker quiet(bar);
  bar->setEnabled(true);
  bar->setPageStep(std::max(rows, 1));
  // With 100 lines and 10 rows, rangeMax is 108 and the highest position 108 - 10 + 1 = 99, which
  // puts the last line at the top.
  bar->setRange(0, std::max(rangeMax - std::max(rows, 1) + 1, 0));
  bar->setValue(topLine);
}

void CChildWnd::SetTopLine(int line) {
  // Stored as given and not redrawn; the next SetLines brings it into range.
  topLine = line;
  if (lineCount != 0 && dialog && dialog->bar) {
    const QSignalBlocker quiet(dialog->bar);
    dialog->bar->setValue(line);
  }
}

int CChildWnd::GetScrollPos(bool track) const {
  if (!dialog || !dialog->bar) return 0;
  return track ? dialog->bar->sliderPosition() : dialog->bar->value();
}

// Converts a pixel position in place, so with cells of 6 by 12 the point (15, 30) becomes (2, 2).
// The point is unchanged when the result is false.
bool CChildWnd::PixelToCell(QPoint& point) const {
  if (cellWidth == 0 || cellHeight == 0) return false;
  point = QPoint(point.x() / cellWidth, point.y() / cellHeight);
  return true;
}

void CChildWnd::ScrollLinesDown() {
  if (rows < 3) return;
  // The ranges overlap, so the copy runs from the end backwards. The top row keeps its old cells
  // until the next Paint compares and replaces them.
  std::copy_backward(grid.begin(), grid.end() - columns, grid.end());
  QPainter p(&backBuffer);
  // A separate copy is needed because source and target overlap in the same image.
  const QImage copy = backBuffer.copy(0, 0, backBuffer.width(), backBuffer.height() - cellHeight);
  p.drawImage(0, cellHeight, copy);
}

void CChildWnd::ScrollLinesUp() {
  if (rows < 3) return;
  // A forward copy suits this direction, as the target starts before the source and each cell is
  // read before it is overwritten.
  std::copy(grid.begin() + columns, grid.end(), grid.begin());
  QPainter p(&backBuffer);
  const QImage copy = backBuffer.copy(0, cellHeight, backBuffer.width(), backBuffer.height() - cellHeight);
  p.drawImage(0, 0, copy);
}

// Works out the new top line and returns it without storing it. The single-line steps have already
// shifted grid and image by then, so the caller has to store the result and redraw.
int CChildWnd::VScroll(int code) {
  // One row less than a page, so that with 13 rows the line in the last row moves to the first.
  const int page = std::max(rows - 1, 1);
  int top = topLine;
  switch (code) {
    case SB_LINEUP:
      if (top > 0) {
        --top;
        ScrollLinesDown();
      }
      break;
    case SB_LINEDOWN:
      if (top + 1 < lineCount) {
        ++top;
        ScrollLinesUp();
      } else {
        top = std::max(lineCount - 1, 0);
      }
      break;
    case SB_PAGEUP: top = std::max(top - page, 0); break;
    case SB_PAGEDOWN: top = std::max(std::min(top + page, lineCount - 1), 0); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      top = std::clamp(GetScrollPos(code == SB_THUMBTRACK), 0, std::max(lineCount - 1, 0));
      break;
    case SB_TOP: top = 0; break;
    case SB_BOTTOM: top = std::max(lineCount - 1, 0); break;
    default: break;
  }
  return std::max(top, 0);
}

intptr_t CChildWnd::WndProc(Msg message, intptr_t wParam) {
  switch (message) {
    case Msg::InitDialog:
      // The font comes first, because Layout divides by the cell size it sets.
      SetFont(cellHeight);
      Layout();
      StartTimer();
      return 0;
    case Msg::Size:
      Layout();
      Redraw();
      return 1;
    case Msg::Timer:
      Redraw();
      return 1;
    case Msg::Paint:
      return 1;
    case Msg::Activate:
      if (wParam == 0) ShowStatusBar(false);  // the status bar shows only while active
      return 0;
    case Msg::Close:
      ShowStatusBar(false);
      DestroyDialog();
      return 1;
    case Msg::KeyDown: {
      // A window without a line count has nothing to scroll, so its keys are ignored.
      if (lineCount == 0) return 0;
      int code = -1;
      switch (wParam) {
        case Qt::Key_PageUp: code = SB_PAGEUP; break;
        case Qt::Key_PageDown: code = SB_PAGEDOWN; break;
        case Qt::Key_End: code = SB_BOTTOM; break;
        case Qt::Key_Home: code = SB_TOP; break;
        case Qt::Key_Up: code = SB_LINEUP; break;
        case Qt::Key_Down: code = SB_LINEDOWN; break;
        default: break;
      }
      // Sent through the virtual handler, so a derived window sees keyboard scrolling as it sees
      // the scroll bar.
      if (code >= 0) WndProc(Msg::VScroll, code);
      return 0;
    }
    case Msg::VScroll:
      topLine = VScroll(int(wParam));
      if (dialog && dialog->bar) {
        const QSignalBlocker quiet(dialog->bar);
        dialog->bar->setValue(topLine);
      }
      Redraw();
      return 1;
    case Msg::MouseWheel:
      WndProc(Msg::VScroll, wParam / 120 > 0 ? SB_LINEUP : SB_LINEDOWN);
      return 0;
    case Msg::Command:
      if (wParam == kFontCommand12) cellHeight = 12;
      if (wParam == kFontCommand14) cellHeight = 14;
      if (wParam == kFontCommand16) cellHeight = 16;
      // Runs for other command values as well, with the height unchanged.
      SetFont(cellHeight);
      Layout();
      return 0;
    case Msg::LButtonUp:
      return 0;
  }
  return 0;
}

// Called by Paint with the cursor at the top left; a derived window overrides it to print its rows
// from there.
void CChildWnd::BuildText() { Print("???\n"); }

// Adds or removes the bar and then lays out again, since the text area changes height. Showing
// fails without a dialog; hiding returns true even when there was no bar.
bool CChildWnd::ShowStatusBar(bool show) {
  if (show && dialog && !dialog->status) {
    auto* bar = new QLabel(dialog);
    bar->setObjectName(QStringLiteral("1"));
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Button);  // the button face, as the bar is drawn
    bar->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    bar->setContentsMargins(2, 1, 2, 1);  // a new bar starts without text
    bar->show();
    dialog->status = bar;
  }
  if (show && !(dialog && dialog->status)) return false;
  if (!show && dialog && dialog->status) delete dialog->status.data();
  if (dialog) dialog->PlaceChildren();
  Layout();
  return true;
}

// Returns false and keeps no text while no bar is shown; a null format empties the bar.
bool CChildWnd::StatusPrintf(const char* format, ...) {
  if (!dialog || !dialog->status) return false;
  statusText[0] = 0;
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(statusText, sizeof statusText, format, args);  // at most 127 characters
    va_end(args);
  }
  dialog->status->setText(winui::SJISToUnicode(statusText));  // the text is Shift-JIS, as the cells are
  return true;
}

QWidget* CChildWnd::GetStatusBar() const { return dialog ? dialog->status.data() : nullptr; }
