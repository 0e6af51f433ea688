// Cuts the byte stream a host writes into request frames. Noise before a
// frame, or the rest of a frame the host gave up on, is skipped up to the next
// frame magic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace chipsim {

class FrameAssembler {
 public:
  // The longest request the chip takes (4 KB block of the Bluetooth core).
  static constexpr std::size_t kMaxFrame = 4119;

  void feed(const uint8_t* data, std::size_t n);
  // The next whole frame (by its length field), if one is complete.
  bool next(std::vector<uint8_t>& frame);
  // The host stopped half-way through a frame: drop it and look for the next magic.
  void abandonPartial();
  std::size_t pending() const { return buf_.size(); }

 private:
  // Drops bytes up to the next magic at or after `from`.
  void resync(std::size_t from);
  std::vector<uint8_t> buf_;
};

}  // namespace chipsim
