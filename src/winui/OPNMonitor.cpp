/*
 * Shows the sound chip's registers as a hex table with a waveform trace, and lets keys mute single
 * parts. While the window is started, the mixer hands samples to AddSamples, which fills one scope
 * buffer as Paint draws the other; DrawTrace swaps them once the filling one is full. scopeLock
 * guards the buffers and the span, while the core lock covers register reads and mute changes.
 * Each paint also moves the fade level one step, which trades the text's brightness against the
 * trace's.
 */
#include "winui/OPNMonitor.h"

#include <QPainter>
#include <Qt>
#include <algorithm>
#include <cstring>

#include "sound/OPNIF.h"
#include "win/SystemInterfaces.h"

namespace {
constexpr int kRows = 32;
constexpr uint32_t kRegisters = 0x200;
constexpr uint32_t kBackground = 0x113300;  // dark green
constexpr char kParts[] = "123456789abcdefg";

// Red sits in the lowest byte: 0x113300 becomes red 0, green 0x33, blue 0x11.
QColor FromColorRef(uint32_t c) { return QColor(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF)); }
}  // namespace

OPNMonitor::~OPNMonitor() {
  // The mixer must not call a window that is gone.
  if (joined && mixer) mixer->Disconnect(this);
}

bool OPNMonitor::Init(PC8801::OPNIF* b, ISoundControl* soundControl, ILockCore* coreLock, QWidget* parent) {
  Setup(131, parent);
  board = b;
  mixer = soundControl;
  lock = coreLock;
  background = kBackground;
  SetRefresh(50);
  muteMask = 0;
  level = kMaxLevel;
  step = 1;
  const std::lock_guard<std::mutex> guard(scopeLock);
  // Element 0 of each buffer holds the next write position, so samples start at index 1.
  scope[0][0] = scope[1][0] = 1;
  return true;
}

void OPNMonitor::OnStart() {
  // The result is kept so that Disconnect is called only after a successful Connect.
  if (mixer && !joined) joined = mixer->Connect(this);
  ApplyMuteMask();  // the title shows the parts muted
}

void OPNMonitor::OnStop() {
  if (mixer && joined) mixer->Disconnect(this);
  joined = false;
}

void OPNMonitor::AddSamples(SampleL* dest, int32_t frames) {
  const std::lock_guard<std::mutex> guard(scopeLock);
  int32_t* buffer = scope[filling];
  int32_t position = buffer[0];
  // Takes only what still fits: with span 500, position 450 and 100 frames, 50 are stored and the
  // rest dropped. A full buffer takes nothing until DrawTrace swaps it out.
  const int32_t n = std::clamp(span - position, 0, std::max(frames, 0));
  for (int32_t f = 0; f < n; ++f) buffer[position + f] = (dest[2 * f] + dest[2 * f + 1]) / 2;
  buffer[0] = position + n;
}

void OPNMonitor::ApplyMuteMask() {
  char title[] = "YM2608 [123456789abcdefg]";
  // The part characters start at index 8 of the title; a set bit means muted and shows as a dash.
  for (int i = 0; i < 16; ++i) title[8 + i] = (muteMask >> i) & 1 ? '-' : kParts[i];
  SetTitle(QString::fromLatin1(title));
  if (!board) return;
  if (lock) lock->Lock();
  board->SetMuteMask(muteMask);
  if (lock) lock->Unlock();
}

void OPNMonitor::Paint(QPainter& target, bool) {
  level = std::clamp(level + step, 0, kMaxLevel);
  const int width = GetClientWidth();
  const int height = GetClientHeight();
  target.fillRect(0, 0, width, height, FromColorRef(kBackground));
  foreground = uint32_t(level + 4) * 0x0F0F0F;
  // The text goes through a layer whose background is the window's, made transparent, so that
  // the trace shows between the characters.
  QImage text(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
  text.fill(FromColorRef(kBackground));
  {
    // The inner block ends this painter before the image it draws on is converted and replaced.
    QPainter layer(&text);
    CChildWnd::Paint(layer, true);
  }
  text = text.convertToFormat(QImage::Format_ARGB32);
  const QRgb clear = FromColorRef(kBackground).rgb();
  for (int y = 0; y < text.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(text.scanLine(y));
    for (int x = 0; x < text.width(); ++x) {
      if (line[x] == clear) line[x] = 0;
    }
  }
  // With dim text the trace is drawn on top, with brighter text beneath it.
  if (level <= 4) {
    target.drawImage(0, 0, text);
    DrawTrace(target);
  } else {
    DrawTrace(target);
    target.drawImage(0, 0, text);
  }
}

void OPNMonitor::DrawTrace(QPainter& target) {
  const int width = GetClientWidth();
  const int middle = GetClientHeight() / 2;
  target.setPen(QPen(FromColorRef(uint32_t(16 - level) * 0x0F0F), 1, Qt::SolidLine));
  const std::lock_guard<std::mutex> guard(scopeLock);
  const int32_t* samples = scope[shown];
  const int n = std::min(width, span);
  int start = span - n;
  // Starting at a falling zero crossing keeps the trace steady between paints. The search stops at
  // span - n so that n samples still follow; without a crossing, the last n are drawn.
  for (int i = 1; i < span - n; ++i) {
    if (samples[i] > 0 && samples[i + 1] <= 0) {  // a falling zero crossing
      start = i;
      break;
    }
  }
  // Index 0 is the write position, not a sample, so drawing must not begin there.
  if (start < 2) start = 1;
  QPoint last(0, middle);
  for (int x = 1; x < n; ++x) {
    const QPoint next(x, middle + samples[start + x - 1] / 256);
    target.drawLine(last, next);
    last = next;
  }
  // The buffer just drawn is rewound to be filled next. Until the other one is full, the same
  // samples are drawn again.
  if (scope[filling][0] >= span) {
    scope[shown][0] = 1;
    std::swap(shown, filling);
  }
}

void OPNMonitor::BuildText() {
  if (!board) return;
  uint8_t mirror[kRegisters];
  if (lock) lock->Lock();
  // Copying first keeps the core locked only briefly, not for the whole printing.
  std::memcpy(mirror, board->registerMirror, sizeof mirror);
  if (lock) lock->Unlock();
  const uint32_t values = uint32_t(level + 4) * 0x040F04;  // green
  for (int row = 0; row < kRows; ++row) {
    const uint32_t first = uint32_t(GetTopLine() + row) * 16;
    if (first >= kRegisters) break;
    Printf("%.3x: \a%u;", first, values);
    for (uint32_t i = 0; i < 16; ++i) Printf("%.2x ", unsigned(mirror[first + i]));
    Print("\a;\n");
  }
}

intptr_t OPNMonitor::WndProc(Msg message, intptr_t wParam) {
  switch (message) {
    case Msg::Size: {
      // The base lays the window out first; the span and the font then follow the new size.
      const intptr_t result = CChildWnd::WndProc(message, wParam);
      {
        const std::lock_guard<std::mutex> guard(scopeLock);
        span = std::min(GetClientWidth() + 128, kMaxSpan);
        // Pulls write positions back inside a smaller span; a buffer cut this way counts as full.
        for (int32_t* buffer : scope) buffer[0] = std::min(buffer[0], span);
      }
      // A height of 480 over 32 rows asks for size 15; the layout is redone only if SetFont
      // reports true.
      if (SetFont(std::clamp(GetClientHeight() / kRows, 8, 24))) Layout();
      return result;
    }
    case Msg::Close:
      // Clearing the mask before the base closes the window keeps parts from staying muted with no
      // window to show it.
      muteMask = 0;
      ApplyMuteMask();
      break;
    case Msg::KeyDown: {
      int n = -1;
      if (wParam == Qt::Key_Return || wParam == Qt::Key_Enter) muteMask = 0;
      else if (wParam >= Qt::Key_0 && wParam <= Qt::Key_9) n = int(wParam - Qt::Key_0);
      else if (wParam >= Qt::Key_A && wParam <= Qt::Key_G) n = int(wParam - Qt::Key_A) + 10;
      else break;
      // Key 0 inverts the whole mask, and the others flip one bit: A gives n = 10 and so bit 9.
      // Enter leaves n at -1 and passes both branches with the mask cleared.
      if (n == 0) muteMask = ~muteMask;
      else if (n > 0) muteMask ^= 1u << (n - 1);
      ApplyMuteMask();
      break;
    }
    case Msg::LButtonUp:
      // Reverses the fade, which then runs one level per paint until the clamp in Paint holds it.
      step = -step;
      break;
    default:
      break;
  }
  return CChildWnd::WndProc(message, wParam);
}
