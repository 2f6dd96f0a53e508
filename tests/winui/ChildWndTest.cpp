// The child window base, the BASIC lister, the tape and information windows, with no machine:
// a grid painted from the lines a test gives, and a 64 KB memory the test fills.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "framework/MemoryBus.h"
#include "win/SystemInterfaces.h"
#include "winui/Basic.h"
#include "winui/ChildWnd.h"
#include "winui/InfoWindow.h"
#include "winui/MountTape.h"

namespace {

// A child window that shows the lines it is given.
class TextWindow final : public CChildWnd {
 public:
  TextWindow() {
    Setup(145, nullptr);
    SetKind(KindTape);
  }
  std::vector<std::string> lines;
  using CChildWnd::SetTitle;

 protected:
  void BuildText() override {
    for (int r = 0; r < GetRows(); ++r) {
      const size_t i = size_t(GetTopLine() + r);
      if (i < lines.size()) Print(lines[i].c_str());
      Print("\n");
    }
  }
};

std::string RowText(const CChildWnd& w, int row) {
  std::string s;
  for (int c = 0; c < w.GetColumns(); ++c) s += char(w.GetCell(c, row).character);
  return s;
}

// Shows the window with a text area of columns x rows cells.
void ShowWithCells(CChildWnd& w, int columns, int rows) {
  w.Show();
  QDialog* d = w.GetDialog();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
  d->resize(columns * w.GetCellWidth() + d->width() - w.GetClientWidth(),
            rows * w.GetCellHeight() + d->height() - w.GetClientHeight());
  w.Redraw();  // what the window showed before
  ASSERT_EQ(w.GetColumns(), columns);
  ASSERT_EQ(w.GetRows(), rows);
}

TEST(ChildWnd, PrintFillsCellsWithColourCodesAndCutsLongRows) {
  TextWindow w;
  ShowWithCells(w, 4, 3);
  w.Clear();
  w.Locate(0, 0);
  w.Print("AB\nC");
  EXPECT_EQ(RowText(w, 0), "AB  ");
  EXPECT_EQ(w.GetCell(0, 1).character, 'C');
  EXPECT_EQ(w.GetCell(0, 1).foreground, 0xFFFFFFu);
  EXPECT_EQ(w.GetCell(3, 0).background, 0x400000u);

  // Foreground 0xFF (pure red) for X, then restored for Y; a decimal background; octal.
  w.Locate(0, 1);
  w.Print("\a0xFF;X\a;Y\b16Z\b;\a010W\n");
  EXPECT_EQ(w.GetCell(0, 1).character, 'X');
  EXPECT_EQ(w.GetCell(0, 1).foreground, 0x0000FFu);
  EXPECT_EQ(w.GetCell(1, 1).foreground, 0xFFFFFFu);
  EXPECT_EQ(w.GetCell(2, 1).character, 'Z');
  EXPECT_EQ(w.GetCell(2, 1).background, 16u);
  EXPECT_EQ(w.GetCell(3, 1).character, 'W');
  EXPECT_EQ(w.GetCell(3, 1).foreground, 8u);
  EXPECT_EQ(w.GetCell(3, 1).background, 0x400000u);

  // Cut at the last column; printing resumes at the next row after "\n"; past the last row
  // nothing is written.
  w.Print("\a;123456789\nxy\nzz\nqq");
  EXPECT_EQ(RowText(w, 2), "1234");
  EXPECT_EQ(RowText(w, 0), "AB  ");  // no wrap into another row
}

TEST(ChildWnd, PaintDrawsOnlyTheRowsThatChanged) {
  TextWindow w;
  w.lines = {"one", "two", "three"};
  ShowWithCells(w, 8, 5);
  w.WndProc(CChildWnd::Msg::Size, 0);  // laid out again: a cleared grid, repainted
  EXPECT_EQ(w.GetDrawnRows(), (std::vector<int>{0, 1, 2}));  // blank rows equal the cleared grid
  w.Redraw();
  EXPECT_TRUE(w.GetDrawnRows().empty());
  w.lines[1] = "TWO";
  w.lines.push_back("\a0xFF;four\a;");  // only a colour differs from nothing: a new row
  w.Redraw();
  EXPECT_EQ(w.GetDrawnRows(), (std::vector<int>{1, 3}));
  w.lines[3] = "four";  // same text, other colour
  w.Redraw();
  EXPECT_EQ(w.GetDrawnRows(), (std::vector<int>{3}));

  // What was drawn is in the back buffer: row 0 has lit pixels, the blank row 4 none.
  const QImage& back = w.GetBackBuffer();
  const QRgb bg = qRgb(0, 0, 0x40);
  auto lit = [&](int row) {
    int n = 0;
    for (int y = row * w.GetCellHeight(); y < (row + 1) * w.GetCellHeight(); ++y)
      for (int x = 0; x < back.width(); ++x) n += back.pixel(x, y) != bg;
    return n;
  };
  EXPECT_GT(lit(0), 0);
  EXPECT_EQ(lit(4), 0);
}

TEST(ChildWnd, ScrollingKeepsTheTopLineInRange) {
  TextWindow w;
  ShowWithCells(w, 8, 4);
  using C = CChildWnd;
  EXPECT_EQ(w.WndProc(C::Msg::VScroll, C::SB_PAGEDOWN), 1);
  EXPECT_EQ(w.GetTopLine(), 0);  // no lines: stays at 0

  w.SetLines(30);
  const struct {
    int code;
    int top;
  } steps[] = {
      {C::SB_LINEDOWN, 1}, {C::SB_PAGEDOWN, 4}, {C::SB_BOTTOM, 29}, {C::SB_LINEDOWN, 29},
      {C::SB_PAGEUP, 26},  {C::SB_TOP, 0},      {C::SB_LINEUP, 0},  {99, 0},
  };
  for (const auto& s : steps) {
    w.WndProc(C::Msg::VScroll, s.code);
    EXPECT_EQ(w.GetTopLine(), s.top) << "code " << s.code;
  }
  w.WndProc(C::Msg::VScroll, C::SB_BOTTOM);
  w.SetLines(10);  // the top line follows a shorter text
  EXPECT_EQ(w.GetTopLine(), 10);

  // The wheel: a delta of 120 one line up, -120 and 60 one line down each.
  w.SetLines(30);
  w.WndProc(C::Msg::VScroll, C::SB_TOP);
  QDialog* d = w.GetDialog();
  for (const auto& [delta, top] : {std::pair{-120, 1}, {60, 2}, {120, 1}}) {
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(d, &wheel);
    EXPECT_EQ(w.GetTopLine(), top) << delta;
  }
  // Keys scroll too.
  QTest::keyClick(d, Qt::Key_End);
  EXPECT_EQ(w.GetTopLine(), 29);
  QTest::keyClick(d, Qt::Key_Home);
  EXPECT_EQ(w.GetTopLine(), 0);
}

TEST(ChildWnd, ScrollingOneLineMovesTheGridSoOnlyTheNewRowIsDrawn) {
  TextWindow w;
  for (int i = 0; i < 20; ++i) w.lines.push_back("line" + std::to_string(i));
  ShowWithCells(w, 8, 4);
  w.SetLines(20);
  w.Redraw();
  w.WndProc(CChildWnd::Msg::VScroll, CChildWnd::SB_LINEDOWN);  // repaints
  EXPECT_EQ(w.GetDrawnRows(), (std::vector<int>{3}));
  EXPECT_EQ(RowText(w, 0), "line1   ");
  w.WndProc(CChildWnd::Msg::VScroll, CChildWnd::SB_LINEUP);
  EXPECT_EQ(w.GetDrawnRows(), (std::vector<int>{0}));
  EXPECT_EQ(RowText(w, 3), "line3   ");
}

TEST(ChildWnd, ClosingDestroysTheDialogAndShowMakesANewOneTitledByKind) {
  TextWindow w;
  w.Show();
  QPointer<QDialog> first = w.GetDialog();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->windowTitle(), QString::fromUtf8("Mount Tape"));
  first->close();
  EXPECT_EQ(w.GetDialog(), nullptr);
  QTest::qWait(1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);
  for (const auto& [kind, title] : {std::pair{-1, "BASIC"}, {1, "Mount Floppy 1"}, {2, "Mount Floppy 2"}, {7, "unknown"}}) {
    w.SetKind(kind);
    if (w.GetDialog()) w.GetDialog()->close();
    w.Show();
    ASSERT_NE(w.GetDialog(), nullptr);
    EXPECT_EQ(w.GetDialog()->windowTitle(), QString::fromUtf8(title));
  }
  w.Hide();
  EXPECT_FALSE(w.GetDialog()->isVisible());
  w.MoveTo(30, 40);  // placed, but left hidden
  EXPECT_EQ(w.GetDialog()->geometry(), QRect(30, 40, 320, 100));
  EXPECT_FALSE(w.GetDialog()->isVisible());
}

// The status bar: made only with a dialog, laid out under the text (which gets that much less
// room), showing one formatted text of at most 127 bytes; gone again when hidden, when the
// window turns inactive and when it closes, and then StatusPrintf refuses.
TEST(ChildWnd, StatusBarShowsOneTextUnderTheGridUntilHidden) {
  TextWindow w;
  EXPECT_FALSE(w.ShowStatusBar(true));  // no dialog yet
  EXPECT_FALSE(w.StatusPrintf("%d", 1));
  ShowWithCells(w, 30, 6);
  QDialog* d = w.GetDialog();
  const int fullHeight = w.GetClientHeight();

  ASSERT_TRUE(w.ShowStatusBar(true));
  QWidget* bar = w.GetStatusBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->geometry(), QRect(0, fullHeight - bar->height(), d->width(), bar->height()));
  EXPECT_EQ(w.GetClientHeight(), fullHeight - bar->height());
  EXPECT_EQ(w.GetRows(), (w.GetClientHeight() + w.GetCellHeight() - 1) / w.GetCellHeight());
  EXPECT_TRUE(w.ShowStatusBar(true));  // a second one is not made
  EXPECT_EQ(d->findChildren<QLabel*>().size(), 1u);

  auto shown = [&] { return static_cast<QLabel*>(w.GetStatusBar())->text().toStdString(); };
  EXPECT_TRUE(w.StatusPrintf("line %d of %s", 12, "LIST"));
  EXPECT_EQ(shown(), "line 12 of LIST");
  EXPECT_TRUE(w.StatusPrintf("%s", std::string(300, 'x').c_str()));
  EXPECT_EQ(shown(), std::string(127, 'x'));
  const char* none = nullptr;
  EXPECT_TRUE(w.StatusPrintf(none));
  EXPECT_EQ(shown(), "");

  // Resizing keeps it along the bottom.
  d->resize(d->width() + 40, d->height() + 30);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.GetStatusBar()->width() == d->width(); }, 5000));
  EXPECT_EQ(w.GetStatusBar()->geometry().bottom(), d->height() - 1);
  EXPECT_EQ(w.GetClientHeight(), d->height() - w.GetStatusBar()->height());

  EXPECT_TRUE(w.StatusPrintf("\x83\x65\x81\x5B\x83\x76"));  // テープ in Shift-JIS
  EXPECT_EQ(shown(), "テープ");
  EXPECT_TRUE(w.ShowStatusBar(false));
  EXPECT_EQ(w.GetStatusBar(), nullptr);
  EXPECT_EQ(w.GetClientHeight(), d->height());
  EXPECT_FALSE(w.StatusPrintf("gone"));
  ASSERT_TRUE(w.ShowStatusBar(true));  // a bar made again starts without the old text
  EXPECT_EQ(shown(), "");
  EXPECT_TRUE(w.ShowStatusBar(false));

  // Another window taking the focus hides it, as closing does.
  ASSERT_TRUE(w.ShowStatusBar(true));
  d->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(d));
  QWidget other;
  other.show();
  other.activateWindow();
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.GetStatusBar() == nullptr; }, 5000));
  ASSERT_TRUE(w.ShowStatusBar(true));
  d->close();
  EXPECT_EQ(w.GetDialog(), nullptr);
  EXPECT_FALSE(w.StatusPrintf("gone"));
  w.Show();  // a new dialog starts without one
  EXPECT_EQ(w.GetStatusBar(), nullptr);
}

TEST(ChildWnd, TheDialogGoesWithItsOwner) {
  QPointer<QDialog> dialog;
  {
    TextWindow w;
    w.Show();
    dialog = w.GetDialog();
  }
  EXPECT_FALSE(dialog);  // nothing is left to call into the freed window
}

// BASIC lister.

class FakeLock final : public ILockCore {
 public:
  void Lock() override { ++depth, ++locks; }
  void Unlock() override { --depth; }
  int depth = 0, locks = 0;
};

class BasicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Init(64));
    bus.MapMemory(0, 0x10000, memory.data());
    ASSERT_TRUE(basic.Init(&bus, &lock, nullptr));
  }
  void Word(uint32_t a, uint32_t v) {
    memory[a & 0xFFFF] = uint8_t(v);
    memory[(a + 1) & 0xFFFF] = uint8_t(v >> 8);
  }
  // Starts a program at `at`; each AddLine appends one line with a correct link.
  void Begin(uint32_t at) {
    next = at;
    Word(0xE658, at);
    Word(0xEB18, at);
  }
  uint32_t AddLine(uint16_t number, const std::vector<uint8_t>& tokens) {
    const uint32_t a = next;
    next = a + 4 + uint32_t(tokens.size()) + 1;
    Word(a, next);
    Word(a + 2, number);
    for (size_t i = 0; i < tokens.size(); ++i) memory[a + 4 + i] = tokens[i];
    memory[next - 1] = 0;
    Word(0xEB18, next);
    return a;
  }
  std::string Listed(int i) { return basic.GetLine(i); }
  std::string Only(const std::vector<uint8_t>& tokens) {
    Begin(0x8000);
    AddLine(1, tokens);
    basic.List(true);
    EXPECT_EQ(basic.GetListedLines(), 1);
    return basic.GetListedLines() ? Listed(0).substr(2) : std::string();
  }

  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
  MemoryBus bus;
  FakeLock lock;
  PC8801::CBasic basic;
  uint32_t next = 0;
};

TEST_F(BasicTest, AnEmptyProgramListsNothingAndShowsEOF) {
  Begin(0x8000);
  basic.List(true);
  EXPECT_EQ(basic.GetListedLines(), 0);
  EXPECT_EQ(basic.GetTitle(), QString::fromUtf8("BASIC 0 Byte使用"));
  EXPECT_EQ(lock.locks, 1);
  EXPECT_EQ(lock.depth, 0);
  ShowWithCells(basic, 10, 3);  // showing lists again and paints
  basic.Redraw();
  EXPECT_EQ(RowText(basic, 0), "[EOF]     ");
  EXPECT_EQ(RowText(basic, 1), "          ");
}

TEST_F(BasicTest, TokensExpandAsLISTShowsThem) {
  const struct {
    std::vector<uint8_t> tokens;
    const char* text;
  } cases[] = {
      {{0x91, 0x20, 0x22, 0x41, 0x22, 0x3A, 0x81}, "PRINT \"A\":END"},
      {{0x8B, 0x41, 0x3A, 0x9F, 0x42}, "IFAELSEB"},        // ":ELSE" has no colon
      {{0x41, 0x3A, 0x8F, 0xE9, 0x68, 0x69}, "A'hi"},       // ":REM '" is an apostrophe
      {{0x8F, 0x20, 0x3A, 0x91}, "REM :\x91"},              // the rest of a REM as it stands
      {{0x84, 0x31, 0x2C, 0x22, 0x3A, 0x22, 0x3A, 0x91}, "DATA1,\":\":PRINT"},
      {{0x1D, 0x00, 0x00, 0x00, 0x81}, "1!"},
      {{0x1D, 0x00, 0x00, 0x00, 0x82}, "2!"},
      {{0x1D, 0x00, 0x00, 0x40, 0x81}, "1.5"},
      {{0x1D, 0x00, 0x00, 0x80, 0x81}, "-1!"},
      {{0x1D, 0x12, 0x34, 0x56, 0x00}, "0!"},               // exponent 0 is zero
      {{0x1F, 0, 0, 0, 0, 0x00, 0x00, 0x20, 0x82}, "2.5#"},
      {{0x0B, 0x08, 0x00}, "&O10"},
      {{0x0C, 0xAB, 0x00}, "&HAB"},
      {{0x0E, 0xE8, 0x03}, "1000"},
      {{0x1C, 0xFF, 0xFF}, "65535"},
      {{0x0F, 0xC8}, "200"},
      {{0x11, 0x1B}, "010"},
      {{0xFF, 0x85}, "INT"},
      {{0xFF, 0x05}, "INT"},                                // the top bit is forced
      {{0xFF, 0xDB}, "CKey"},
      {{0xAF, 0xF3, 0x41}, "WHILEA"},                       // WHILE eats a following '+'
      {{0x22, 0x41, 0x42}, "\"AB"},                         // an open string ends with its line
      {{0x22, 0x07, 0x30, 0x22}, "\".0\""},                 // no print codes from the guest
  };
  for (const auto& c : cases) EXPECT_EQ(Only(c.tokens), c.text) << c.text;
}

TEST_F(BasicTest, ALinePointerListsTheNumberOfItsLine) {
  Begin(0x8000);
  const uint32_t target = AddLine(500, {0x81});
  AddLine(20, {0x89, 0x0D, uint8_t(target - 1), uint8_t((target - 1) >> 8)});  // points before the line
  basic.List(true);
  ASSERT_EQ(basic.GetListedLines(), 2);
  EXPECT_EQ(Listed(0), "500 END");
  EXPECT_EQ(Listed(1), "20 GOTO500");
  EXPECT_EQ(basic.GetTitle(), QString::fromUtf8("BASIC %1 Byte使用").arg(next - 0x8000));
}

TEST_F(BasicTest, ListsOnlyWhenTheSizeChangedUnlessForced) {
  Begin(0x8000);
  AddLine(10, {0x81});
  basic.List(false);
  EXPECT_EQ(Listed(0), "10 END");
  memory[0x8004] = 0x90;  // STOP, same size
  basic.List(false);
  EXPECT_EQ(Listed(0), "10 END");
  basic.List(true);
  EXPECT_EQ(Listed(0), "10 STOP");
}

TEST_F(BasicTest, ABadLinkEndsTheListingAtThatLine) {
  for (const int32_t offset : {-1, 259, 0}) {
    Begin(0x8000);
    AddLine(10, {0x81});
    const uint32_t bad = AddLine(20, {0x90});
    AddLine(30, {0x90});
    Word(bad, uint32_t(int32_t(bad) + offset));
    basic.List(true);
    if (offset == 0) {
      // A link to itself leaves the line no bytes: its number, and the listing ends.
      ASSERT_EQ(basic.GetListedLines(), 2);
      EXPECT_EQ(Listed(1), "20 ");
    } else {
      ASSERT_EQ(basic.GetListedLines(), 1) << offset;
      EXPECT_EQ(Listed(0), "10 END");
    }
  }
}

TEST_F(BasicTest, HostileMemoryListsInBoundedTimeAndStaysInMemory) {
  // Lines at the top of memory whose tokens never end: 0xFF bytes up to 0xFFFF, the program's
  // end word pointing past them.
  std::fill(memory.begin() + 0xF000, memory.end(), 0xFF);
  Word(0xE658, 0xFF00);
  Word(0xEB18, 0xFFFF);
  Word(0xFF00, 0xFFF0);  // a link inside the limit, no zero byte before it
  basic.List(true);
  EXPECT_EQ(basic.GetListedLines(), 1);

  // Every line links to the next 5 bytes on, forever through the whole space: bounded by the
  // line table, never past the text area.
  std::fill(memory.begin(), memory.end(), 0);
  Word(0xE658, 0x0000);
  Word(0xEB18, 0xFFFF);
  for (uint32_t a = 0; a + 5 <= 0xE000; a += 5) Word(a, a + 5);
  basic.List(true);
  EXPECT_LE(basic.GetListedLines(), PC8801::CBasic::kMaxLines);
  EXPECT_GT(basic.GetListedLines(), 1000);

  // Long lines of text fill the text area: the listing stops at its end.
  std::fill(memory.begin(), memory.end(), 0);
  Begin(0x0000);
  int programLines = 0;
  for (; next + 260 < 0xE000; ++programLines) AddLine(1, std::vector<uint8_t>(250, 0xB9));  // RANDOMIZE
  basic.List(true);
  size_t total = 0;
  for (int i = 0; i < basic.GetListedLines(); ++i) total += Listed(i).size() + 1;
  EXPECT_LE(total, size_t(PC8801::CBasic::kTextSize));
  EXPECT_LT(basic.GetListedLines(), programLines);
  EXPECT_GT(total, size_t(PC8801::CBasic::kTextSize) - 2300);  // filled up to the last line
}

// Tape window.

TEST(MountTape, ListsRecordsWithTheArrowAndTheCounter) {
  CMountTape tape;
  tape.Init(nullptr);
  tape.Clear();
  tape.CreateControls();
  EXPECT_EQ(tape.GetTitle(), QString::fromUtf8("Mount Tape"));
  EXPECT_EQ(tape.GetListedLines(), 0);
  EXPECT_EQ(tape.GetCounterText(), "00");

  const std::string arrow = "\x81\xCB";
  tape.SetName("/home/user/tapes/game.t88");
  tape.SetRecords({"A", "B", ""});
  tape.SetCurrent(1);
  tape.Refresh();
  EXPECT_EQ(tape.GetTitle(), QString::fromUtf8("Mount Tape ----- game.t88 -----"));
  ASSERT_EQ(tape.GetListedLines(), 3);
  EXPECT_EQ(tape.GetLine(0), "[01] A");
  EXPECT_EQ(tape.GetLine(1), arrow + " [02] B");
  EXPECT_EQ(tape.GetLine(2), "");
  EXPECT_EQ(tape.GetLineCount(), 3);
  auto* counter = tape.GetDialog()->findChild<QLineEdit*>();
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->text(), "02");

  tape.SetCurrent(2);
  tape.SetRecords({"A", "B", "", });
  tape.Update();
  EXPECT_EQ(tape.GetLine(1), "[02] B");
  EXPECT_EQ(tape.GetLine(2), arrow + " [03] New Record ------");
  EXPECT_EQ(counter->text(), "03");

  tape.SetRecords({std::string(60, 'x'), ""});
  tape.Update();
  EXPECT_EQ(tape.GetLine(0), "[01] " + std::string(49, 'x'));
}

TEST(MountTape, ButtonsPassTheirCommandsOnAndAreMadeOncePerDialog) {
  CMountTape tape;
  tape.Init(nullptr);
  std::vector<int> commands;
  tape.SetCommandTarget([&](int id) { commands.push_back(id); });
  tape.CreateControls();
  tape.Hide();
  tape.CreateControls();  // shown again by the menu
  EXPECT_EQ(tape.GetDialog()->findChildren<QPushButton*>().size(), 6u);
  for (int id : {40211, 40271, 40267, 40269, 40272, 40239}) {
    ASSERT_NE(tape.GetButton(id), nullptr) << id;
    QTest::mouseClick(tape.GetButton(id), Qt::LeftButton);
  }
  EXPECT_EQ(commands, (std::vector<int>{40211, 40271, 40267, 40269, 40272, 40239}));
  EXPECT_EQ(tape.GetButton(40211)->text(), "Insert   ");

  tape.GetDialog()->close();  // the controls go with the dialog and come back with it
  tape.CreateControls();
  EXPECT_EQ(tape.GetDialog()->findChildren<QPushButton*>().size(), 6u);
}

// Information window.

TEST(InfoWindow, ShowsTheTapeNameAndEndsTheProgramWhenClosed) {
  InfoWindow info;
  int destroyed = 0;
  ASSERT_TRUE(info.Create(nullptr, [&] { ++destroyed; }));
  EXPECT_EQ(info.GetWidget()->windowTitle(), QString::fromUtf8("Infomation"));
  EXPECT_EQ(info.GetLineText(), QString::fromUtf8("MountTape  : ") + QString(15, ' '));
  info.SetTapeName("/t/a.t88");
  EXPECT_EQ(info.GetLineText(), QString::fromUtf8("MountTape  : /t/a.t88       "));
  info.SetTapeName(std::string(300, 'p'));
  EXPECT_EQ(info.GetTapeName().size(), 255u);
  info.SetDisk1Name("disk.d88");
  EXPECT_EQ(info.GetLineText(), QString::fromUtf8("MountTape  : ") + QString(255, 'p'));
  info.ClearTapeName();
  EXPECT_EQ(info.GetTapeName(), "");

  info.Show();
  info.Move(10, 20);
  EXPECT_EQ(info.GetWidget()->geometry(), QRect(10, 20, 640, 100));
  info.Close();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(info.GetWidget(), nullptr);
  info.SetTapeName("after");  // no window: nothing happens
  info.Close();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
