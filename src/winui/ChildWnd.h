// CChildWnd: the base of the text tool windows (BASIC lister, tape window, register monitors).
//
// A modeless dialog showing a grid of character cells {byte, foreground, background}. A subclass
// only says what the window holds (BuildText, written with Print/Printf); the base owns the
// dialog, the fixed-pitch font, the grid with its copy of the previous frame, the back buffer,
// the vertical scroll bar over a number of logical lines and the refresh timer, and repaints
// only the rows whose cells changed, in runs of equal colours.
//
// Print codes: "\n" ends the row (the rest is blanked); "\a<number>" sets the foreground and
// saves the old one, "\a;" restores it; "\b" the same for the background (numbers in C notation,
// decimal, 0x hex or 0 octal; one ';' after a number is skipped). Text past the last column or
// row is dropped. Colours are 0x00BBGGRR. Cell bytes are Shift-JIS, converted only for display;
// a two-byte character takes two cells.
//
// The window's events reach WndProc as the messages below (subclasses add to it). Closing the
// window (its close box, Escape) destroys the dialog; Show makes it again. Whoever shows the
// window learns of every show, hide and close through the shown hook. Everything runs on the UI
// thread.
// The optional status bar (ShowStatusBar) runs along the bottom with one text (StatusPrintf, at
// most 127 bytes) on the button face; it goes when the window turns inactive or closes. The
// system only ever hides it.
// Not here: the font-size menu (no window of the system carries it; its commands still work
// through WndProc).
#pragma once

#include <QFont>
#include <QImage>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <vector>

class QDialog;
class QPainter;
class QPoint;
class QWidget;

namespace winui {
class ChildDialog;
}

struct ChildCell {
  int32_t character;    // only the low byte is shown
  uint32_t foreground;  // 0x00BBGGRR
  uint32_t background;
  bool operator==(const ChildCell&) const = default;
};

class CChildWnd {
 public:
  // What the dialog tells its owner.
  enum class Msg {
    InitDialog,
    Size,
    Timer,
    Paint,
    Activate,   // wParam 0: inactive
    Close,
    KeyDown,    // wParam: Qt key
    VScroll,    // wParam: scroll code
    MouseWheel, // wParam: wheel delta
    Command,    // wParam: command id
    LButtonUp,
  };
  enum ScrollCode : int {
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_BOTTOM = 7,
  };
  enum Kind : int { KindBasic = -1, KindTape = 0, KindFD1 = 1, KindFD2 = 2 };
  static constexpr int kFontCommand12 = 8, kFontCommand14 = 40208, kFontCommand16 = 40209;

  CChildWnd();
  virtual ~CChildWnd();
  CChildWnd(const CChildWnd&) = delete;
  CChildWnd& operator=(const CChildWnd&) = delete;

  bool Setup(int templateId, QWidget* parent);
  void SetKind(int kind) { this->kind = kind; }
  // Called with true after the window was shown, with false after it was hidden or closed.
  void SetShownHook(std::function<void(bool)> hook) { shownHook = std::move(hook); }
  void Show();
  void Hide();
  // 320 x 100 at (x, y), or more where the window's controls need it; a hidden window stays
  // hidden.
  void MoveTo(int x, int y);
  void Redraw();
  void SetRefresh(int milliseconds);
  void SetLines(int count);
  void SetTopLine(int line);
  bool SetFont(int height);
  void Layout();
  void Clear();
  void Locate(int column, int row);
  void Print(const char* text);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Showing makes the status bar when there is none (false without a dialog), hiding destroys
  // it; both lay the window out again.
  bool ShowStatusBar(bool show);
  // False without a status bar; a null format empties it.
  bool StatusPrintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  QWidget* GetStatusBar() const;  // while one is shown
  int GetScrollPos(bool track) const;
  bool PixelToCell(QPoint& point) const;

  // The dialog while it exists, else null; and what the window shows.
  QDialog* GetDialog() const;
  int GetColumns() const { return columns; }
  int GetRows() const { return rows; }
  const ChildCell& GetCell(int column, int row) const { return grid[size_t(row * columns + column)]; }
  int GetTopLine() const { return topLine; }
  int GetLineCount() const { return lineCount; }
  int GetCellWidth() const { return cellWidth; }
  int GetCellHeight() const { return cellHeight; }
  int GetClientWidth() const { return clientWidth; }
  int GetClientHeight() const { return textHeight; }
  // The rows that the last paint drew.
  const std::vector<int>& GetDrawnRows() const { return drawnRows; }
  const QImage& GetBackBuffer() const { return backBuffer; }

  // Called by the dialog; returns 1 when the message was handled.
  virtual intptr_t WndProc(Msg message, intptr_t wParam);
  void PaintToWindow(QPainter& window);

 protected:
  virtual void Paint(QPainter& target, bool all);
  virtual void BuildText();
  virtual int VScroll(int code);
  virtual void OnStart() {}
  virtual void OnStop() {}
  void SetTitle(const QString& title);

  uint32_t foreground = 0xFFFFFF;
  uint32_t background = 0x400000;

 private:
  friend class winui::ChildDialog;
  void ScrollLinesDown();
  void ScrollLinesUp();
  void StartTimer();
  void DestroyDialog();
  void DrawRun(QPainter& target, int row, int first, int end);

  QPointer<winui::ChildDialog> dialog;
  QWidget* parent = nullptr;
  int templateId = 0;
  int kind = 1000;  // no kind set: "unknown"
  int clientWidth = 0;
  int textHeight = 0;
  QFont font;
  bool hasFont = false;
  int cellHeight = 12;
  int cellWidth = 8;
  int ascent = 10;
  QImage backBuffer;
  std::vector<ChildCell> grid;
  std::vector<ChildCell> previous;
  int columns = 0;
  int rows = 0;
  int cursorColumn = 0;
  int cursorRow = 0;
  uint32_t savedForeground = 0xFFFFFF;
  uint32_t savedBackground = 0x400000;
  int topLine = 0;
  int lineCount = 0;
  int refreshPeriod = 0;
  std::vector<int> drawnRows;
  char statusText[128] = {};
  std::function<void(bool)> shownHook;
};
