// Turns the text drawing of the test font (font8x8.txt) into the 2048-byte character ROM image:
// 256 characters of 8 row bytes, bit 7 the leftmost dot.
//
//   fontgen font8x8.txt FONT.ROM

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns 1, which main passes on as its exit status, so a check can report and stop in one
// statement.
int Fail(int line, const std::string& what) {
  std::fprintf(stderr, "font8x8.txt:%d: %s\n", line, what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fontgen font.txt out.rom\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "fontgen: cannot read %s\n", argv[1]);
    return 1;
  }
  // Codes the drawing never defines keep zero bytes and come out blank.
  std::vector<uint8_t> rom(2048, 0);
  std::vector<bool> defined(256, false);
  std::string text;
  int lineNo = 0;
  int first = -1;  // first code of the block being read
  int row = 8;     // row of the block expected next; 8 = between blocks
  while (std::getline(in, text)) {
    ++lineNo;
    if (row == 8) {
      // Blank and '#' lines are skipped only between blocks; inside one, '#' is a dot and an empty
      // line is a missing row.
      if (text.empty() || text[0] == '#') continue;
      if (text[0] != '@') return Fail(lineNo, "expected \"@ XX\" to start a block");
      unsigned code = 0;
      if (std::sscanf(text.c_str() + 1, "%x", &code) != 1 || code > 0xFF)
        return Fail(lineNo, "bad character code");
      first = int(code);
      row = 0;
      continue;
    }
    std::istringstream cells(text);
    std::string cell;
    int n = 0;
    // Cells on one line belong to consecutive codes: after "@ 41", three cells give a row each to
    // 41h, 42h and 43h.
    while (cells >> cell) {
      const int code = first + n;
      if (code > 0xFF) return Fail(lineNo, "block runs past character FFh");
      if (cell.size() != 8) return Fail(lineNo, "a row of a character must be 8 dots");
      uint8_t bits = 0;
      for (int x = 0; x < 8; ++x) {
        // The leftmost dot lands in bit 7, so "#......#" becomes 81h.
        if (cell[x] == '#')
          bits |= uint8_t(0x80 >> x);
        else if (cell[x] != '.')
          return Fail(lineNo, "dots are '#' or '.'");
      }
      // Checked on row 0 only, because rows 1 to 7 find the flag already set by their own block.
      if (row == 0 && defined[code]) return Fail(lineNo, "character defined twice");
      defined[code] = true;
      rom[code * 8 + row] = bits;
      ++n;
    }
    if (n == 0) return Fail(lineNo, "missing row of a block");
    ++row;
  }
  // Tested before the output is opened, so a rejected drawing leaves an existing ROM file
  // untouched.
  if (row != 8) return Fail(lineNo, "last block is short");
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));
  // A failed open also shows here, since writing to a failed stream does nothing.
  if (!out) {
    std::fprintf(stderr, "fontgen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
