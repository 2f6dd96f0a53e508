#include "winui/Basic.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/MemoryManager.h"
#include "win/SystemInterfaces.h"

namespace {

constexpr int kTemplate = 136;
constexpr uint32_t kProgramStart = 0xE658;  // word: the first line
constexpr uint32_t kProgramEnd = 0xEB18;    // word: the end of the program text
constexpr uint32_t kMaxLink = 258;          // a line's link lies at most this far on

// Keyword texts: 0-127 the one-byte tokens 80h-FFh, 128 + (x & 7Fh) the two-byte tokens FFh x.
const char* const kBasicTokenTable[256] = {
    // 80h-8Fh
    "", "END", "FOR", "NEXT", "DATA", "INPUT", "DIM", "READ",
    "LET", "GOTO", "RUN", "IF", "RESTORE", "GOSUB", "RETURN", "REM",
    // 90h-9Fh
    "STOP", "PRINT", "CLEAR", "LIST", "NEW", "ON", "WAIT", "DEF",
    "POKE", "CONT", "OUT", "LPRINT", "LLIST", "CONSOLE", "WIDTH", "ELSE",
    // A0h-AFh
    "TRON", "TROFF", "SWAP", "ERASE", "EDIT", "ERROR", "RESUME", "DELETE",
    "AUTO", "RENUM", "DEFSTR", "DEFINT", "DEFSNG", "DEFDBL", "LINE", "WHILE",
    // B0h-BFh
    "WEND", "CALL", "", "", "", "WRITE", "COMMON", "CHAIN",
    "OPTION", "RANDOMIZE", "DSKO$", "OPEN", "FIELD", "GET", "PUT", "SET",
    // C0h-CFh
    "CLOSE", "LOAD", "MERGE", "FILES", "NAME", "KILL", "LSET", "RSET",
    "SAVE", "LFILES", "MON", "COLOR", "CIRCLE", "COPY", "CLS", "PSET",
    // D0h-DFh
    "PRESET", "PAINT", "TERM", "SCREEN", "BLOAD", "BSAVE", "LOCATE", "BEEP",
    "ROLL", "HELP", "", "KANJI", "TO", "THEN", "TAB(", "STEP",
    // E0h-EFh
    "USR", "FN", "SPC(", "NOT", "ERL", "ERR", "STRING$", "USING",
    "INSTR", "'", "VARPTR", "ATTR$", "DSKI$", "SRQ", "OFF", "INKEY$",
    // F0h-FFh
    ">", "=", "<", "+", "-", "*", "/", "^",
    "AND", "OR", "XOR", "EQV", "IMP", "MOD", "\\", "",
    // FFh 80h-8Fh
    "", "LEFT$", "RIGHT$", "MID$", "SGN", "INT", "ABS", "SQR",
    "RND", "SIN", "LOG", "EXP", "COS", "TAN", "ATN", "FRE",
    // FFh 90h-9Fh
    "INP", "POS", "LEN", "STR$", "VAL", "ASC", "CHR$", "PEEK",
    "SPACE$", "OCT$", "HEX$", "LPOS", "CINT", "CSNG", "CDBL", "FIX",
    // FFh A0h-AFh
    "CVI", "CVS", "CVD", "EOF", "LOC", "LOF", "FPOS", "MKI$",
    "MKS$", "MKD$", "", "", "", "", "", "",
    // FFh B0h-BFh
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    // FFh C0h-CFh
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    // FFh D0h-DFh
    "DSKF", "VIEW", "WINDOW", "POINT", "CSRLIN", "MAP", "SEARCH", "MOTOR",
    "PEN", "DATE$", "COM", "CKey", "TIME$", "WBYTE", "RBYTE", "POLL",
    // FFh E0h-EFh
    "ISET", "IEEE", "IRESET", "STATUS", "CMD", "", "", "",
    "", "", "", "", "", "", "", "",
    // FFh F0h-FFh
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
};

// Single precision: mantissa with its hidden top bit, exponent in the last byte (bias 152).
double SingleValue(uint32_t g) {
  const uint32_t e = g >> 24;
  if (e == 0) return 0.0;
  const double v = std::ldexp(double((g & 0x7FFFFF) | 0x800000), int(e) - 152);
  return (g & 0x800000) ? -v : v;
}

double DoubleValue(uint32_t low, uint32_t g) {
  const uint32_t e = g >> 24;
  if (e == 0) return 0.0;
  const double m = double((g & 0x7FFFFF) | 0x800000) + double(low) / 4294967296.0;
  const double v = std::ldexp(m, int(e) - 152);
  return (g & 0x800000) ? -v : v;
}

}  // namespace

namespace PC8801 {

// One listing pass: reads the guest's bytes, never past the current line's link.
class CBasic::Lister {
 public:
  Lister(IMemoryAccess* reader, std::vector<char>& text, std::vector<int32_t>& lines)
      : reader(reader), text(text), lines(lines) {}

  uint32_t Byte(uint32_t a) { return reader->ReadByte(a & 0xFFFF) & 0xFF; }
  uint32_t Word(uint32_t a) { return Byte(a) | Byte(a + 1) << 8; }

  // Returns the bytes walked.
  uint32_t Run(uint32_t start, uint32_t end) {
    uint32_t a = start;
    while (a < end && !full && lines.size() < size_t(kMaxLines)) {
      const uint32_t link = Word(a);
      if (link < a || link - a > kMaxLink) break;  // a damaged or non-program area
      lines.push_back(int32_t(text.size()));
      limit = link;
      Format("%u ", Word(a + 2));
      a += 4;
      const bool ended = ExpandLine(a);
      text.push_back(0);
      if (!ended) break;  // no zero byte before the link: the line was cut
    }
    return a - start;
  }

 private:
  bool In(uint32_t a) const { return a < limit; }

  void Put(char c) {
    if (text.size() + 1 >= size_t(kTextSize)) {
      full = true;  // the line is cut here; the zero byte still fits
      return;
    }
    text.push_back(c);
  }
  void PutCopied(uint32_t b) { Put((b == 7 || b == 8 || b == 10) ? '.' : char(b)); }
  void PutText(const char* s) {
    while (*s) Put(*s++);
  }
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char buffer[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    PutText(buffer);
  }

  // Expands the tokens from a to the zero byte and moves a past it; false when the line runs
  // into its link without one.
  bool ExpandLine(uint32_t& a) {
    while (In(a)) {
      const uint32_t t = Byte(a);
      if (t == 0) {
        ++a;
        return true;
      }
      ++a;
      switch (t) {
        case 0x0B:  // octal constant
          if (!In(a + 1)) return false;
          Format("&O%o", Word(a));
          a += 2;
          break;
        case 0x0C:
          if (!In(a + 1)) return false;
          Format("&H%X", Word(a));
          a += 2;
          break;
        case 0x0D:  // line pointer: the number of the line it points to
          if (!In(a + 1)) return false;
          Format("%d", int(Word(Word(a) + 3)));
          a += 2;
          break;
        case 0x0E:
        case 0x1C:
          if (!In(a + 1)) return false;
          Format("%d", int(Word(a)));
          a += 2;
          break;
        case 0x0F:
          if (!In(a)) return false;
          Format("%d", int(Byte(a)));
          a += 1;
          break;
        case 0x1D: {
          if (!In(a + 3)) return false;
          const double v = SingleValue(Word(a) | Word(a + 2) << 16);
          if (v == std::floor(v)) Format("%.7g!", v);
          else Format("%.7g", v);
          a += 4;
          break;
        }
        case 0x1F: {
          if (!In(a + 7)) return false;
          Format("%.15g#", DoubleValue(Word(a) | Word(a + 2) << 16, Word(a + 4) | Word(a + 6) << 16));
          a += 8;
          break;
        }
        case 0x22:  // a string up to and including its closing quote
          Put('"');
          while (In(a) && Byte(a) != 0) {
            const uint32_t b = Byte(a++);
            PutCopied(b);
            if (b == 0x22) break;
          }
          break;
        case 0x3A:
          if (In(a) && Byte(a) == 0x9F) break;  // ":ELSE" lists as ELSE
          if (In(a) && Byte(a) == 0x8F) {       // ":REM '" lists as an apostrophe
            Put('\'');
            a += 2;
            CopyRest(a);
            break;
          }
          Put(':');
          break;
        case 0x84:  // DATA: copied up to a colon outside quotes or the line's end
          PutText("DATA");
          while (In(a) && Byte(a) != 0 && Byte(a) != 0x3A) {
            const uint32_t b = Byte(a++);
            PutCopied(b);
            if (b == 0x22) {
              while (In(a) && Byte(a) != 0) {
                const uint32_t q = Byte(a++);
                PutCopied(q);
                if (q == 0x22) break;
              }
            }
          }
          break;
        case 0x8F:
          PutText(kBasicTokenTable[0x0F]);
          CopyRest(a);
          break;
        case 0xAF:
          PutText(kBasicTokenTable[0x2F]);
          if (In(a) && Byte(a) == 0xF3) ++a;
          break;
        case 0xFF:
          if (!In(a)) return false;
          PutText(kBasicTokenTable[128 + (Byte(a) & 0x7F)]);
          ++a;
          break;
        default:
          if (t >= 0x11 && t <= 0x1B) Format("%d", int(t - 0x11));
          else if (t >= 0x80) PutText(kBasicTokenTable[t - 0x80]);
          else PutCopied(t);
          break;
      }
    }
    return false;
  }

  void CopyRest(uint32_t& a) {
    while (In(a) && Byte(a) != 0) PutCopied(Byte(a++));
  }

  IMemoryAccess* reader;
  std::vector<char>& text;
  std::vector<int32_t>& lines;
  uint32_t limit = 0;  // the current line's link
  bool full = false;
};

CBasic::CBasic() = default;
CBasic::~CBasic() = default;

bool CBasic::Init(CPC* machine, ILockCore* coreLock, QWidget* mainWindow) {
  if (!Setup(kTemplate, mainWindow)) return false;
  view.Init(machine);
  view.SelectBanks(0, 0, 0, 0, 0);
  reader = view.GetReader();
  lock = coreLock;
  SetRefresh(2000);
  SetLines(0);
  SetKind(KindBasic);
  return true;
}

bool CBasic::Init(IMemoryAccess* memory, ILockCore* coreLock, QWidget* mainWindow) {
  if (!Setup(kTemplate, mainWindow)) return false;
  reader = memory;
  lock = coreLock;
  SetRefresh(2000);
  SetLines(0);
  SetKind(KindBasic);
  return true;
}

void CBasic::List(bool force) {
  if (!reader) return;
  if (lock) lock->Lock();
  Lister lister(reader, text, lines);
  const uint32_t start = lister.Word(kProgramStart);
  const uint32_t end = lister.Word(kProgramEnd);
  const int32_t size = int32_t(end) - int32_t(start);
  if (!force && size == lastSize) {
    if (lock) lock->Unlock();
    return;
  }
  lastSize = size;
  text.clear();
  lines.clear();
  const uint32_t walked = lister.Run(start, end);
  if (lock) lock->Unlock();
  title = QString::fromUtf8("BASIC %1 Byte使用").arg(walked);
  SetTitle(title);
  SetLines(int(lines.size()));
}

intptr_t CBasic::WndProc(Msg message, intptr_t wParam) {
  if (message == Msg::InitDialog) List(true);
  if (message == Msg::Timer) List(false);
  return CChildWnd::WndProc(message, wParam);
}

void CBasic::BuildText() {
  const int n = int(lines.size());
  for (int r = 0; r < GetRows(); ++r) {
    const int i = GetTopLine() + r;
    if (i < n) Print(GetLine(i));
    else if (i == n) Print("[EOF]");
    Print("\n");
  }
}

}  // namespace PC8801
