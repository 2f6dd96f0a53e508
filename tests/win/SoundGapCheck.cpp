// Reads a raw 16-bit stereo stream (what SDL's disk audio driver writes) and reports every
// stretch of at least minMs where both channels stay near zero, after skipMs from the first
// sound. Given host_stall_watch's log, a gap that begins near a moment when the host held the
// program back is reported as the host's: the silence an emulation late by that much causes is
// heard one output buffer after it.
//   sound_gap_check <file> <rate> <skipMs> <minMs> [<stall log>]
// Exit code 0 when there is no gap, 3 when every gap follows a hold-up of the host, else 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Stall {
  long frame;  // where the stream's writer was when it was seen
  std::string what;
  long amount;
};

std::vector<Stall> ReadStalls(const char* path) {
  std::vector<Stall> stalls;
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return stalls;
  long bytes = 0, amount = 0;
  char what[16] = {};
  while (std::fscanf(f, "%ld %15s %ld", &bytes, what, &amount) == 3) {
    stalls.push_back(Stall{bytes / 4, what, amount});
  }
  std::fclose(f);
  return stalls;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: sound_gap_check <file> <rate> <skipMs> <minMs> [<stall log>]\n");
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
  const std::vector<Stall> stalls = argc == 6 ? ReadStalls(argv[5]) : std::vector<Stall>{};
  // The watch notes a hold-up once per 100 ms while it lasts; the silence it causes starts when
  // it ends, one output buffer (200 ms by default) later in the stream, give or take a fill.
  const long before = rate / 10, after = rate * 6 / 10;
  long gaps = 0, hostGaps = 0, silent = 0;
  auto report = [&](long start, long frames) {
    ++gaps;
    silent += frames;
    std::printf("gap of %.1f ms at %.3f s", frames * 1000.0 / rate, static_cast<double>(start) / rate);
    for (const Stall& s : stalls) {
      if (start >= s.frame - before && start <= s.frame + after) {
        ++hostGaps;
        std::printf(": the host held the program back at %.3f s (%s %ld)",
                    static_cast<double>(s.frame) / rate, s.what.c_str(), s.amount);
        break;
      }
    }
    std::printf("\n");
  };

  std::vector<int16_t> frame(2);
  long index = 0, first = -1, run = 0;
  while (std::fread(frame.data(), 2, 2, f) == 2) {
    const bool quiet = std::abs(frame[0]) < kQuiet && std::abs(frame[1]) < kQuiet;
    if (first < 0 && !quiet) first = index;
    if (first >= 0 && index >= first + skip) {
      if (quiet) {
        ++run;
      } else {
        if (run >= minFrames) report(index - run, run);
        run = 0;
      }
    }
    ++index;
  }
  std::fclose(f);
  if (run >= minFrames) report(index - run, run);
  if (first < 0) {
    std::printf("no sound in %ld frames\n", index);
    return 1;
  }
  const long checked = index - first - skip;
  std::printf("%ld gaps, %.2f %% silent in %.2f s checked\n", gaps,
              checked > 0 ? 100.0 * silent / checked : 0.0, checked > 0 ? 1.0 * checked / rate : 0.0);
  if (checked <= 0) return 1;
  if (gaps == 0) return 0;
  return hostGaps == gaps ? 3 : 1;
}
