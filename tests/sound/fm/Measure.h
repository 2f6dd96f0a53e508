// Measurements on rendered int32 stereo output.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace fmtest {

inline constexpr uint32_t kRate = 55467;

template <typename Chip>
std::vector<int32_t> Render(Chip& chip, int32_t frames) {
  std::vector<int32_t> buf(2 * static_cast<size_t>(frames), 0);
  chip.AddSamples(buf.data(), frames);
  return buf;
}

// Rising crossings of zero on one side, per second of output.
inline double Frequency(const std::vector<int32_t>& buf, int side = 0) {
  int crossings = 0;
  int first = -1, last = -1;
  const int frames = static_cast<int>(buf.size() / 2);
  for (int i = 1; i < frames; ++i) {
    if (buf[2 * (i - 1) + side] <= 0 && buf[2 * i + side] > 0) {
      if (first < 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * static_cast<double>(kRate) / (last - first);
}

inline int32_t Peak(const std::vector<int32_t>& buf, int side = 0, size_t from = 0) {
  int32_t peak = 0;
  for (size_t i = from; i < buf.size() / 2; ++i) peak = std::max(peak, std::abs(buf[2 * i + side]));
  return peak;
}

inline double Rms(const std::vector<int32_t>& buf, int side = 0) {
  double sum = 0;
  const size_t frames = buf.size() / 2;
  for (size_t i = 0; i < frames; ++i) sum += static_cast<double>(buf[2 * i + side]) * buf[2 * i + side];
  return frames ? std::sqrt(sum / frames) : 0;
}

inline bool AllZero(const std::vector<int32_t>& buf) {
  for (int32_t v : buf) {
    if (v) return false;
  }
  return true;
}

}  // namespace fmtest
