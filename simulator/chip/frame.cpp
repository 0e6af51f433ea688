/*
 * Builds and checks the chip's frames: a two-byte magic, a little-endian code and length, the
 * payload, and a 16-bit byte sum over everything after the magic. Both encoders append that sum
 * last, and parseFrame checks size, magic and length before the sum.
 */
#include "chip/frame.h"

namespace sim {

uint16_t byteSum(const uint8_t* data, std::size_t n) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += data[i];
  // Only the low 16 bits are kept, so bytes that add up to 0x10005 give 0x0005.
  return static_cast<uint16_t>(sum);
}

std::vector<uint8_t> encodeFrame(uint16_t code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f;
  f.reserve(payload.size() + kFrameOverhead);
  f.push_back(kMagic0);
  f.push_back(kMagic1);
  putU16(f, code);
  putU16(f, static_cast<uint16_t>(payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  // Skips the two magic bytes, and the sum field is not yet in f, so only the code, length and
  // payload are summed.
  putU16(f, byteSum(f.data() + 2, f.size() - 2));
  return f;
}

std::vector<uint8_t> encodeIspReply(uint8_t status, const std::vector<uint8_t>& text) {
  std::vector<uint8_t> f{kMagic0, kMagic1};
  putU16(f, 0);
  putU16(f, static_cast<uint16_t>(text.size()));
  // The status byte is not counted in the length, so parseFrame would report LengthMismatch for
  // this frame.
  f.push_back(status);
  f.insert(f.end(), text.begin(), text.end());
  putU16(f, byteSum(f.data() + 2, f.size() - 2));
  return f;
}

ParseResult parseFrame(const std::vector<uint8_t>& bytes, Frame& out) {
  if (bytes.size() < kFrameOverhead) return ParseResult::Short;
  if (bytes[0] != kMagic0 || bytes[1] != kMagic1) return ParseResult::BadMagic;
  const std::size_t n = getU16(&bytes[4]);
  if (n + kFrameOverhead != bytes.size()) return ParseResult::LengthMismatch;
  out.code = getU16(&bytes[2]);
  // The payload is copied before the sum is checked, which is why BadSum still leaves code and
  // payload filled in.
  out.payload.assign(bytes.begin() + kHeaderSize, bytes.begin() + kHeaderSize + n);
  // n + 4 covers the code, the length and the payload.
  const uint16_t sum = byteSum(bytes.data() + 2, n + 4);
  if (sum != getU16(&bytes[kHeaderSize + n])) return ParseResult::BadSum;
  return ParseResult::Ok;
}

}  // namespace sim
