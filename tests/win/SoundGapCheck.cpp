// Reads a raw 16-bit stereo stream (what SDL's disk audio driver writes) and reports every
// stretch of at least minMs where both channels stay near zero, after skipMs from the first
// sound. Exit code 0 when there is none.
//   sound_gap_check <file> <rate> <skipMs> <minMs>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: sound_gap_check <file> <rate> <skipMs> <minMs>\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "sound_gap_check: cannot open %s\n", argv[1]);
    return 2;
  }
  const long rate = std::atol(argv[2]);
  const long skip = std::atol(argv[3]) * rate / 1000;
  const long minFrames = std::atol(argv[4]) * rate / 1000;
  constexpr int kQuiet = 256;  // the tone's level is thousands

  std::vector<int16_t> frame(2);
  long index = 0, first = -1, run = 0, gaps = 0, silent = 0;
  while (std::fread(frame.data(), 2, 2, f) == 2) {
    const bool quiet = std::abs(frame[0]) < kQuiet && std::abs(frame[1]) < kQuiet;
    if (first < 0 && !quiet) first = index;
    if (first >= 0 && index >= first + skip) {
      if (quiet) {
        ++run;
      } else {
        if (run >= minFrames) {
          ++gaps;
          silent += run;
          std::printf("gap of %.1f ms at %.3f s\n", run * 1000.0 / rate,
                      static_cast<double>(index - run) / rate);
        }
        run = 0;
      }
    }
    ++index;
  }
  std::fclose(f);
  if (run >= minFrames) {
    ++gaps;
    silent += run;
    std::printf("gap of %.1f ms at the end\n", run * 1000.0 / rate);
  }
  if (first < 0) {
    std::printf("no sound in %ld frames\n", index);
    return 1;
  }
  const long checked = index - first - skip;
  std::printf("%ld gaps, %.2f %% silent in %.2f s checked\n", gaps,
              checked > 0 ? 100.0 * silent / checked : 0.0, checked > 0 ? 1.0 * checked / rate : 0.0);
  return gaps == 0 && checked > 0 ? 0 : 1;
}
