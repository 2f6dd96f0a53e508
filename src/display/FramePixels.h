// Loads and stores of frame pixels (one byte each) in groups of 4, 8 and 16, for the text layer
// and the graphics renderers. Groups are little-endian: the leftmost pixel is the lowest byte.
// Pixels16 is the compiler's 128-bit vector of two 64-bit halves, so a mask or an OR on it is
// one instruction.
#pragma once

#include <cstdint>
#include <cstring>

namespace PC8801::pixels {

using Pixels16 = uint64_t __attribute__((vector_size(16)));

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

inline Pixels16 Load128(const uint8_t* p) {
  Pixels16 v;
  std::memcpy(&v, p, 16);
  return v;
}

inline void Store128(uint8_t* p, Pixels16 v) { std::memcpy(p, &v, 16); }

// The same 64-bit value in both halves.
inline Pixels16 Both(uint64_t v) { return Pixels16{v, v}; }

}  // namespace PC8801::pixels
