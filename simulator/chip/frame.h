// Frame codec of the simulated chip. Written apart from the host's link code so
// that the two check each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

constexpr uint8_t kMagic0 = 0x5A;  // 'Z'
constexpr uint8_t kMagic1 = 0x56;  // 'V'
constexpr std::size_t kHeaderSize = 6;  // magic, code, length
constexpr std::size_t kFrameOverhead = 8;  // header + byte sum

struct Frame {
  uint16_t code = 0;
  std::vector<uint8_t> payload;
};

enum class ParseResult {
  Ok,
  Short,           // fewer than 8 bytes
  BadMagic,
  LengthMismatch,  // N + 8 differs from the byte count
  BadSum,          // well formed, but the byte sum is wrong (code and payload still filled in)
};

// Sum of the bytes as unsigned values, low 16 bits.
uint16_t byteSum(const uint8_t* data, std::size_t n);

// 'Z' 'V', u16 code, u16 N, payload, u16 sum of code, length and payload.
std::vector<uint8_t> encodeFrame(uint16_t code, const std::vector<uint8_t>& payload);

// The handshake reply is the one frame whose N leaves out the status byte.
std::vector<uint8_t> encodeIspReply(uint8_t status, const std::vector<uint8_t>& text);

ParseResult parseFrame(const std::vector<uint8_t>& bytes, Frame& out);

// Little-endian helpers on byte vectors.
inline void putU16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void putU32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void setU16(uint8_t* p, uint16_t x) {
  p[0] = static_cast<uint8_t>(x);
  p[1] = static_cast<uint8_t>(x >> 8);
}
inline void setU32(uint8_t* p, uint32_t x) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(x >> (8 * i));
}

}  // namespace sim
