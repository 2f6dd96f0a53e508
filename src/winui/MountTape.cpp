#include "winui/MountTape.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "win/Paths.h"
#include "winui/SJIS.h"

namespace {

constexpr int kTemplate = 145;
constexpr size_t kNameLength = 49;  // record names are cut to this many bytes
const char kArrow[] = "\x81\xCB";  // the arrow in Shift-JIS

struct Control {
  int id;
  int x;
  int width;
  const char* text;  // drawn text; null for the counter
};
constexpr Control kControls[] = {
    {40211, 75, 50, "Insert   "},  // mount
    {40271, 125, 25, " <<  "},     // first record
    {40267, 150, 25, " < "},       // one back
    {CMountTape::kCounterId, 175, 25, nullptr},
    {40269, 200, 25, " > "},       // one forward
    {40272, 225, 25, ">>  "},      // to the end
    {40239, 250, 50, " Eject  "},  // unmount
};

// A record name as the window prints it: cut, and without the bytes that are print codes.
std::string Shown(const std::string& record) {
  std::string s = record.substr(0, kNameLength);
  for (char& c : s)
    if (c == 7 || c == 8 || c == 10) c = '.';
  return s;
}

}  // namespace

CMountTape::CMountTape() { SetKind(KindTape); }
CMountTape::~CMountTape() = default;

bool CMountTape::Init(QWidget* mainWindow) { return Setup(kTemplate, mainWindow); }

void CMountTape::Clear() {
  current = -1;
  name.clear();
  records.clear();
}

void CMountTape::SetName(const std::string& path) { name = GetFileName(path); }

void CMountTape::Update() {
  title = name.empty() ? QString::fromUtf8("Mount Tape")
                       : QString::fromUtf8("Mount Tape ----- %1 -----").arg(QString::fromStdString(name));
  SetTitle(title);
  lines.clear();
  const size_t n = records.size();
  for (size_t i = 0; i < n; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "[%02d] ", int(i + 1));
    const bool here = int64_t(i) == current;
    if (i + 1 < n) {
      lines.push_back((here ? std::string(kArrow) + " " : std::string()) + number +
                      Shown(records[i]));
    } else {
      lines.push_back(here ? std::string(kArrow) + " " + number + "New Record ------" : std::string());
    }
  }
  SetLines(int(n));
  if (counter) counter->setText(GetCounterText());
  if (QDialog* d = GetDialog()) d->update();
  Redraw();
}

QString CMountTape::GetCounterText() const {
  char text[24];
  std::snprintf(text, sizeof text, "%02d", int(current + 1));
  return QString::fromLatin1(text);
}

void CMountTape::Refresh() {
  Update();
  if (QDialog* d = GetDialog()) d->update();
}

void CMountTape::CreateControls() {
  Show();
  Update();
  QDialog* d = GetDialog();
  if (!d || controlsOf == d) return;  // this dialog has its controls already
  controlsOf = d;
  buttons.clear();
  // One row in the table's order from its first place on, each control as wide as the table
  // says or as its caption needs at the window's font, and all as high as the tallest needs.
  std::vector<QWidget*> row;
  for (const Control& c : kControls) {
    if (!c.text) {
      counter = new QLineEdit(QString::fromLatin1("00"), d);
      counter->setAlignment(Qt::AlignCenter);
      counter->setStyleSheet(QString::fromLatin1("QLineEdit { color: #C8FFC8; background: black; }"));
      counter->setText(GetCounterText());
      row.push_back(counter);
      continue;
    }
    auto* button = new QPushButton(QString::fromLatin1(c.text), d);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QString::fromLatin1("QPushButton { color: black; background: #A0BEBE; text-align: left; border: 1px solid #606060; padding: 0px 2px; }"));
    const int id = c.id;
    QObject::connect(button, &QPushButton::clicked, d, [this, id] { WndProc(Msg::Command, id); });
    buttons.emplace_back(c.id, button);
    row.push_back(button);
  }
  auto needs = [](QWidget* w) {
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      // The counter's two digits with the frame's and the text's margins around them.
      const QMargins m = edit->textMargins() + edit->contentsMargins();
      return edit->minimumSizeHint().expandedTo(
          QSize(edit->fontMetrics().horizontalAdvance(QStringLiteral("00")) + m.left() + m.right() + 8,
                edit->fontMetrics().height() + m.top() + m.bottom() + 4));
    }
    return w->sizeHint();
  };
  int height = 25;
  for (QWidget* w : row) height = std::max(height, needs(w).height());
  const int y = d->height() - 100;
  int x = kControls[0].x;
  for (size_t i = 0; i < row.size(); ++i) {
    const int width = std::max(kControls[i].width, needs(row[i]).width());
    row[i]->setGeometry(x, y, width, height);
    row[i]->show();
    x += width;
  }
  // The window never gets smaller than its controls, docked or resized by hand.
  d->setMinimumSize(x, y + height);
}

QPushButton* CMountTape::GetButton(int id) const {
  for (const auto& [buttonId, button] : buttons)
    if (buttonId == id) return button.data();
  return nullptr;
}

intptr_t CMountTape::WndProc(Msg message, intptr_t wParam) {
  const intptr_t result = CChildWnd::WndProc(message, wParam);
  if (message == Msg::Command && commandTarget) commandTarget(int(wParam));
  return result;
}

void CMountTape::BuildText() {
  for (int r = 0; r < GetRows(); ++r) {
    const int i = GetTopLine() + r;
    if (i < int(lines.size())) Print(lines[size_t(i)].c_str());
    Print("\n");
  }
}
