// Shift-JIS (code page 932) text of the emulated machine and of the settings, converted only
// where it is shown or typed. Bytes that are no Shift-JIS character (the PC-8801's graphic codes,
// a lead byte without its trail) show as a middle dot, one per byte, so a listing keeps its
// columns.
#pragma once

#include <QString>
#include <string>

namespace winui {

// One character cell or a pair of cells: the Unicode text of `length` bytes (1 or 2).
QString SJISCell(const char* bytes, int length);
// A whole string; invalid bytes become middle dots.
QString SJISToUnicode(const std::string& bytes);
// Typed text to Shift-JIS; characters without a code become '?'.
std::string UnicodeToSJIS(const QString& text);
// True for a byte that starts a two-byte Shift-JIS character.
bool IsSJISLead(uint8_t byte);

}  // namespace winui
