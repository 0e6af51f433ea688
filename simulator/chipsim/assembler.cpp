/*
 * Buffers the host's bytes and hands out whole frames. After every change the buffer starts at a
 * magic pair, or at a lone first magic byte at its end. next goes by the length field and skips a
 * magic whose length is over kMaxFrame. On a bad sum it restarts at any second magic inside the
 * frame, and otherwise delivers the frame as it is.
 */
#include "chipsim/assembler.h"

#include "chip/frame.h"

namespace chipsim {

void FrameAssembler::feed(const uint8_t* data, std::size_t n) {
  buf_.insert(buf_.end(), data, data + n);
  resync(0);
}

void FrameAssembler::resync(std::size_t from) {
  std::size_t i = from;
  while (i < buf_.size()) {
    // A lone first magic byte at the very end is kept, since its partner may come in the next
    // feed.
    if (buf_[i] == sim::kMagic0 && (i + 1 == buf_.size() || buf_[i + 1] == sim::kMagic1)) break;
    ++i;
  }
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(i));
}

bool FrameAssembler::next(std::vector<uint8_t>& frame) {
  for (;;) {
    if (buf_.size() < sim::kHeaderSize) return false;
    // A length field of 4096 gives a total of 4104, under the limit of 4119.
    const std::size_t total = sim::getU16(&buf_[4]) + sim::kFrameOverhead;
    if (total > kMaxFrame) {  // no request is that long: the magic was noise
      resync(1);
      continue;
    }
    if (buf_.size() < total) return false;
    const uint16_t sum = sim::byteSum(&buf_[2], total - 4);
    if (sum != sim::getU16(&buf_[total - 2])) {
      // A cut frame with a new one inside it: start again at the inner magic.
      std::size_t inner = 1;
      while (inner + 1 < total && !(buf_[inner] == sim::kMagic0 && buf_[inner + 1] == sim::kMagic1)) ++inner;
      if (inner + 1 < total) {
        resync(inner);
        continue;
      }
    }
    frame.assign(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(total));
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(total));
    resync(0);
    return true;
  }
}

void FrameAssembler::abandonPartial() {
  // Starting at 1 drops the current magic, so the search moves past the abandoned frame.
  if (!buf_.empty()) resync(1);
}

}  // namespace chipsim
