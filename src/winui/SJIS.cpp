/*
 * Converts text between code page 932 and Unicode in small pieces through iconv. Towards Unicode,
 * the lead-byte test cuts the string into pieces of one or two bytes, each converted alone, so a
 * bad byte does not spoil the rest; the way back goes one QChar at a time. Every conversion opens
 * and closes its own iconv descriptor, so calls share no state.
 */
#include "winui/SJIS.h"

#include <iconv.h>

#include <cstdint>
#include <vector>

namespace winui {

namespace {

constexpr char16_t kUnknown = u'\u00B7';

// iconv of one piece; empty when the bytes are no complete character sequence.
std::string Convert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return {};
  std::vector<char> out(in.size() * 4 + 8);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == size_t(-1) || srcLeft != 0) return {};
  return std::string(out.data(), out.size() - dstLeft);
}

}  // namespace

bool IsSJISLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

QString SJISCell(const char* bytes, int length) {
  const uint8_t first = uint8_t(bytes[0]);
  // ASCII skips iconv; control codes and 7Fh become a space, so they still fill one cell.
  if (length == 1 && first < 0x80) return QString(QChar(first >= 0x20 && first < 0x7F ? first : ' '));
  const std::string utf8 = Convert("UTF-8", "CP932", std::string(bytes, size_t(length)));
  if (utf8.empty()) return QString(length, QChar(kUnknown));
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

QString SJISToUnicode(const std::string& bytes) {
  QString text;
  for (size_t i = 0; i < bytes.size();) {
    const bool pair = IsSJISLead(uint8_t(bytes[i])) && i + 1 < bytes.size();
    const int n = pair ? 2 : 1;
    QString piece = SJISCell(bytes.data() + i, n);
    // Two dots mean the pair failed: 81h 20h yields one dot for 81h, then 20h is read again as a
    // space.
    if (pair && piece == QString(2, QChar(kUnknown))) {
      piece = SJISCell(bytes.data() + i, 1);  // not a pair after all
      i += 1;
    } else {
      i += size_t(n);
    }
    text += piece;
  }
  return text;
}

std::string UnicodeToSJIS(const QString& text) {
  std::string out;
  for (const QChar c : text) {
    const QByteArray utf8 = QString(c).toUtf8();
    std::string piece = Convert("CP932", "UTF-8", std::string(utf8.constData(), size_t(utf8.size())));
    out += piece.empty() ? std::string("?") : piece;
  }
  return out;
}

}  // namespace winui
