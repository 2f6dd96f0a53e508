#include "platform/Profile.h"

#include "platform/FileReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

namespace platform {

namespace {

enum class LineKind { Other, Section, Key };

struct Line {
  size_t begin;          // offset of the line in the text
  size_t end;            // offset past its terminator
  size_t contentEnd;     // offset of its terminator ("\n" or "\r\n")
  LineKind kind;
  std::string_view name; // section or key name, trimmed
  std::string_view value;  // key value, trimmed
};

// A stray CR (a last line without its LF, or CR-only line ends) is not part of a name or value,
// so a value reads the same before and after a line is appended behind it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<Line> Split(const std::string& text) {
  std::vector<Line> lines;
  size_t pos = 0;
  // A UTF-8 byte-order mark belongs to no line's name.
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (pos < text.size()) {
    Line line{};
    line.begin = pos;
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      line.end = line.contentEnd = text.size();
    } else {
      line.end = nl + 1;
      line.contentEnd = (nl > pos && text[nl - 1] == '\r') ? nl - 1 : nl;
    }
    size_t from = std::max(pos, start);
    std::string_view content =
        Trim(std::string_view(text).substr(from, line.contentEnd > from ? line.contentEnd - from : 0));
    if (!content.empty() && content.front() == '[') {
      line.kind = LineKind::Section;
      size_t close = content.find(']');
      line.name = Trim(content.substr(1, close == std::string_view::npos ? std::string_view::npos
                                                                         : close - 1));
    } else if (!content.empty() && content.front() != ';') {
      line.kind = LineKind::Key;
      size_t eq = content.find('=');
      line.name = Trim(content.substr(0, eq));
      line.value = eq == std::string_view::npos ? std::string_view() : Trim(content.substr(eq + 1));
    } else {
      line.kind = LineKind::Other;
    }
    lines.push_back(line);
    pos = line.end;
  }
  return lines;
}

// Reads the whole file. A file that does not exist reads as empty; false for any other failure.
bool ReadFile(const std::string& path, std::string* text, bool* exists) {
  text->clear();
  *exists = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  *exists = true;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

struct Found {
  long section = -1;  // index of the section header line
  long key = -1;      // index of the key line
  long lastInSection = -1;  // last non-blank line of the section
};

Found Find(const std::vector<Line>& lines, const std::string& section, const std::string& key) {
  Found found;
  for (size_t i = 0; i < lines.size(); i++) {
    const Line& line = lines[i];
    if (line.kind == LineKind::Section) {
      if (found.section >= 0) break;
      if (SameName(line.name, section)) found.section = found.lastInSection = static_cast<long>(i);
      continue;
    }
    if (found.section < 0) continue;
    if (line.kind == LineKind::Key) {
      found.lastInSection = static_cast<long>(i);
      if (SameName(line.name, key)) {
        found.key = static_cast<long>(i);
        break;
      }
    } else if (line.contentEnd > line.begin) {
      found.lastInSection = static_cast<long>(i);
    }
  }
  return found;
}

}  // namespace

bool GetProfileString(const std::string& section, const std::string& key, std::string* value,
                      const std::string& path) {
  std::string text;
  bool exists;
  if (!ReadFile(path, &text, &exists)) return false;
  std::vector<Line> lines = Split(text);
  Found found = Find(lines, section, key);
  if (found.key < 0) return false;
  std::string_view v = lines[static_cast<size_t>(found.key)].value;
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  value->assign(v);
  return true;
}

int32_t GetProfileInt(const std::string& section, const std::string& key, int32_t defaultValue,
                      const std::string& path) {
  std::string text;
  if (!GetProfileString(section, key, &text, path) || text.empty()) return defaultValue;
  size_t i = 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  uint32_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
    v = v * 10u + static_cast<uint32_t>(text[i] - '0');
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& path, int* error) {
  std::string text;
  bool exists;
  if (!ReadFile(path, &text, &exists)) {
    if (error) *error = errno;
    return false;
  }
  std::vector<Line> lines = Split(text);
  Found found = Find(lines, section, key);

  // New lines follow the file's own line ending; a new file gets CR LF.
  std::string eol = "\r\n";
  for (const Line& line : lines) {
    if (line.end > line.contentEnd) {
      eol = text.substr(line.contentEnd, line.end - line.contentEnd);
      break;
    }
  }

  std::string out;
  if (found.key >= 0) {
    const Line& line = lines[static_cast<size_t>(found.key)];
    out = text.substr(0, line.begin);
    out.append(line.name).append("=").append(value);
    out.append(text, line.contentEnd, line.end - line.contentEnd);
    out.append(text, line.end, std::string::npos);
  } else if (found.section >= 0) {
    const Line& after = lines[static_cast<size_t>(found.lastInSection)];
    out = text.substr(0, after.end);
    if (after.end == after.contentEnd) out += eol;  // last line of the file without an ending
    out.append(key).append("=").append(value).append(eol);
    out.append(text, after.end, std::string::npos);
  } else {
    out = text;
    if (!out.empty() && out.back() != '\n') out += eol;
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(value).append(eol);
  }
  return ReplaceFile(path, reinterpret_cast<const uint8_t*>(out.data()), out.size(), error);
}

}  // namespace platform
