// PC8801::CBasic: the "BASIC" tool window, listing the N88-BASIC program in main RAM as LIST
// would: line numbers, keywords from their tokens, numeric constants from their stored forms,
// strings, comments and DATA as they stand, then "[EOF]".
//
// The program runs from the word at E658h to the word at EB18h; each line is {link word, line
// number word, tokens, 0}. The memory is read through a MemoryView of main RAM under the core
// lock. Guest memory is not trusted: a line whose link is below it or more than 258 bytes on
// ends the listing, a line never reads past its own link, and the text area (65024 bytes) and
// the line table (16384 lines) bound what is kept, so any memory content lists in bounded time.
// Control bytes 07h, 08h and 0Ah of strings and comments are shown as '.', so that the listing
// cannot drive the window's colour codes or rows.
//
// Listed again every 2000 ms when the program's size changed, and always when the dialog is made.
#pragma once

#include <cstdint>
#include <vector>

#include "winui/ChildWnd.h"
#include "winui/MemoryView.h"

class CPC;
class ILockCore;
class IMemoryAccess;

namespace PC8801 {

class CBasic final : public CChildWnd {
 public:
  static constexpr int kTextSize = 65024;
  static constexpr int kMaxLines = 16384;

  CBasic();
  ~CBasic() override;

  // The machine's main RAM through a MemoryView; lock is the core lock (may be null in tests).
  bool Init(CPC* machine, ILockCore* lock, QWidget* mainWindow);
  // Any reader of a 64 KB space, for a listing of memory that is not a machine's.
  bool Init(IMemoryAccess* reader, ILockCore* lock, QWidget* mainWindow);

  void List(bool force);

  int GetListedLines() const { return int(lines.size()); }
  const char* GetLine(int i) const { return text.data() + lines[size_t(i)]; }
  const QString& GetTitle() const { return title; }

  intptr_t WndProc(Msg message, intptr_t wParam) override;

 protected:
  void BuildText() override;

 private:
  class Lister;

  std::vector<char> text;       // the listed lines, each ended by a zero byte
  std::vector<int32_t> lines;   // offsets of the lines in text
  MemoryView view;
  IMemoryAccess* reader = nullptr;
  ILockCore* lock = nullptr;
  int32_t lastSize = -1;        // program size of the last listing
  QString title;
};

}  // namespace PC8801
