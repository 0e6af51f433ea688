// The simulated chip seen from the wire: request frames in, reply bytes out.
#include <gtest/gtest.h>

#include <numeric>

#include "chip/chip.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::Chip;

Bytes frame(uint16_t code, const Bytes& payload) { return sim::encodeFrame(code, payload); }

// Sends a request and returns the reply payload (status first); fails the test
// when the reply is not one well-formed frame carrying the request's code.
Bytes call(Chip& chip, uint16_t code, const Bytes& payload) {
  const Bytes reply = chip.handle(frame(code, payload));
  sim::Frame f;
  EXPECT_EQ(sim::parseFrame(reply, f), sim::ParseResult::Ok) << "code " << code;
  EXPECT_EQ(f.code, code);
  return f.payload;
}

Bytes le32(uint32_t v) {
  Bytes b;
  sim::putU32(b, v);
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes u16(uint16_t v) {
  Bytes b;
  sim::putU16(b, v);
  return b;
}

TEST(SimFrame, RequestBytesOfCodeOnlyFrames) {
  EXPECT_EQ(frame(0x01, {}), (Bytes{0x5A, 0x56, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(frame(0x02, {}), (Bytes{0x5A, 0x56, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00}));
}

TEST(SimFrame, ParseRefusesDamagedFrames) {
  sim::Frame f;
  Bytes good = frame(0x2C, {1, 4, 0x50, 0x04, 0});
  EXPECT_EQ(sim::parseFrame(good, f), sim::ParseResult::Ok);
  EXPECT_EQ(f.code, 0x2C);
  EXPECT_EQ(f.payload, (Bytes{1, 4, 0x50, 0x04, 0}));

  Bytes badSum = good;
  badSum.back() ^= 1;
  EXPECT_EQ(sim::parseFrame(badSum, f), sim::ParseResult::BadSum);
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_EQ(sim::parseFrame(longer, f), sim::ParseResult::LengthMismatch);
  Bytes magic = good;
  magic[1] = 'W';
  EXPECT_EQ(sim::parseFrame(magic, f), sim::ParseResult::BadMagic);
  EXPECT_EQ(sim::parseFrame(Bytes(good.begin(), good.begin() + 7), f), sim::ParseResult::Short);
}

TEST(SimChip, GetInfoExactReply) {
  Chip chip(0);
  EXPECT_EQ(chip.handle(frame(0x01, {})),
            (Bytes{0x5A, 0x56, 0x01, 0x00, 0x11, 0x00, 0x01, 0x00, 0x00, 0x07, 0x01, 0x00, 0x00,
                   0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x88, 0x0B, 0x00, 0x00, 0xBF, 0x00}));
  chip.setInfoStatus(4);
  const Bytes reply = chip.handle(frame(0x01, {}));
  EXPECT_EQ(reply[6], 0x04);
  EXPECT_EQ(reply[23], 0xC2);  // sum follows the status
}

TEST(SimChip, IspHandshakeReplyLeavesStatusOutOfLength) {
  Chip chip(4);
  const Bytes hello{0x5A, 0x56, 0x00, 0x00, 0x06, 0x00, 'V', 'T', '7', '1', '4', 'x', 0xC4, 0x01};
  EXPECT_EQ(frame(0x00, Bytes(hello.begin() + 6, hello.begin() + 12)), hello);
  EXPECT_EQ(chip.handle(hello), (Bytes{0x5A, 0x56, 0x00, 0x00, 0x06, 0x00, 0x01, 'V', 'T', '7',
                                       '1', '4', 'x', 0xC5, 0x01}));
  // The stub does not answer the ROM's handshake.
  chip.enterStub();
  EXPECT_TRUE(chip.handle(hello).empty());
}

TEST(SimChip, ResetIsNeverAnswered) {
  Chip chip(0);
  EXPECT_TRUE(chip.handle(frame(0x02, {})).empty());
  EXPECT_EQ(chip.resetCount(), 1u);
  // Without boot information the ROM stays in charge and answers again.
  EXPECT_EQ(chip.mode(), Chip::Mode::Rom);
  EXPECT_EQ(call(chip, 0x01, {})[0], 1);

  const Bytes run = cat({le32(0x1000), le32(0x1234), le32(0x01002000), le32(0x01002000),
                         le32(0x0B), le32(0x44)});
  EXPECT_TRUE(chip.handle(frame(0x02, run)).empty());
  EXPECT_EQ(chip.lastRunRequest(), run);
  EXPECT_EQ(chip.mode(), Chip::Mode::Application);
  EXPECT_TRUE(chip.handle(frame(0x01, {})).empty());  // a firmware runs now
  chip.pinReset();
  EXPECT_EQ(call(chip, 0x01, {})[0], 1);
}

// A 3000-byte after-build image: body and a 48-byte trailer.
struct Image {
  Bytes file;
  sim::ImageRecord record;
};

Image makeImage(uint32_t loadAddr, std::size_t size = 3000) {
  Image img;
  img.file.resize(size);
  for (std::size_t i = 0; i < size - 48; ++i) img.file[i] = static_cast<uint8_t>(i * 7 + 3);
  img.record.pattern = sim::kImagePattern;
  img.record.version = 1;
  img.record.boot.binSize = static_cast<uint32_t>(size - 48);
  img.record.boot.checkSum = std::accumulate(img.file.begin(), img.file.end() - 48, 0u);
  img.record.boot.loadAddr = loadAddr;
  img.record.boot.runAddr = loadAddr + 0x101;
  img.record.boot.spiAccessMode = 0x0B;
  img.record.boot.bootConfig = 0x44;
  std::copy_n("app", 3, img.record.comment.begin());
  const auto rec = img.record.toBytes();
  std::copy(rec.begin(), rec.end(), img.file.end() - 48);
  return img;
}

// Program start, 1 KB data frames, program end; returns the end frame's status.
uint8_t download(Chip& chip, const Image& img, uint32_t sumAdjust = 0) {
  const auto rec = img.record.toBytes();
  Bytes start(1 + rec.size(), 0x00);
  std::copy(rec.begin(), rec.end(), start.begin() + 1);
  if (call(chip, 0x23, start)[0] != 1) return 0xEE;
  uint32_t sum = 0;
  for (std::size_t done = 0; done < img.file.size(); done += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, img.file.size() - done);
    Bytes data = cat({{0x01}, le32(img.record.boot.loadAddr + static_cast<uint32_t>(done)),
                      u16(static_cast<uint16_t>(n))});
    data.insert(data.end(), img.file.begin() + done, img.file.begin() + done + n);
    EXPECT_EQ(call(chip, 0x24, data)[0], 1);
    for (std::size_t i = 0; i < n; ++i) sum += img.file[done + i];
  }
  return call(chip, 0x25, cat({{0x00}, le32(sum + sumAdjust)}))[0];
}

TEST(SimChip, FirmwareSessionEntersImageRecord) {
  Chip chip(0);
  const Image img = makeImage(0x01004000);
  ASSERT_EQ(download(chip, img), 1);
  EXPECT_EQ(chip.readFlash(0x01004000, img.file.size()), img.file);
  EXPECT_EQ(chip.imageEntry(0).toBytes(), img.record.toBytes());
  EXPECT_EQ(chip.bootInfo().loadAddr, 0x01004000u);
  EXPECT_EQ(chip.bootInfo().binSize, img.record.boot.binSize);

  // The table read returns the entry after status, echo, address and length.
  const Bytes table = call(chip, 0x27, cat({{0x00}, le32(0x01000040), u16(400)}));
  ASSERT_EQ(table.size(), 408u);
  EXPECT_EQ(Bytes(table.begin(), table.begin() + 8),
            (Bytes{0x01, 0x00, 0x40, 0x00, 0x00, 0x01, 0x90, 0x01}));
  const auto rec = img.record.toBytes();
  EXPECT_TRUE(std::equal(rec.begin(), rec.end(), table.begin() + 8));

  // A second image goes into the next free entry.
  ASSERT_EQ(download(chip, makeImage(0x01010000)), 1);
  EXPECT_EQ(chip.imageEntry(1).boot.loadAddr, 0x01010000u);
}

TEST(SimChip, FirmwareSessionRefusals) {
  Chip chip(0);
  EXPECT_EQ(download(chip, makeImage(0x01004000), 1), 0) << "byte sum checked";
  EXPECT_FALSE(chip.imageEntry(0).inUse());
  EXPECT_EQ(download(chip, makeImage(0x01004800)), 0xEE) << "load address off 4 KB";
  EXPECT_EQ(download(chip, makeImage(0x01001000)), 0xEE) << "inside the configuration area";
  EXPECT_EQ(download(chip, makeImage(0x010FF000, 8192)), 0xEE) << "beyond the flash end";
  EXPECT_EQ(call(chip, 0x24, cat({{0x01}, le32(0x01004000), u16(1), {0}}))[0], 0)
      << "data without a session";
  for (int i = 0; i < sim::kImageEntries; ++i) chip.setImageEntry(i, makeImage(0x01020000).record);
  EXPECT_EQ(download(chip, makeImage(0x01004000)), 0xEE) << "table full";
}

}  // namespace
