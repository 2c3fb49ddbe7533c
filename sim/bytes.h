// Big-endian fields of the command blocks the emulated drive reads and the answers it builds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ternavox::sim {

inline uint16_t GetBe16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t GetBe24(const uint8_t* p) {
  return (uint32_t{p[0]} << 16) | GetBe16(p + 1);
}

inline uint32_t GetBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | GetBe24(p + 1);
}

// The low 16, 24 or 32 bits of value at p.
inline void PutBe16(uint8_t* p, std::size_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

inline void PutBe24(uint8_t* p, std::size_t value) {
  p[0] = static_cast<uint8_t>(value >> 16);
  PutBe16(p + 1, value);
}

inline void PutBe32(uint8_t* p, std::size_t value) {
  PutBe16(p, value >> 16);
  PutBe16(p + 2, value);
}

}  // namespace ternavox::sim
