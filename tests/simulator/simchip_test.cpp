// The simulated chip seen from the wire: request frames in, reply bytes out.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "chip/chip.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::Chip;

// Wraps sim::encodeFrame. Going by the byte tests below, a frame is the two bytes 0x5A 0x56, a
// little-endian 16-bit code, a little-endian 16-bit payload length, the payload, and a 16-bit byte
// sum of everything after the two magic bytes.
Bytes frame(uint16_t code, const Bytes& payload) { return sim::encodeFrame(code, payload); }

// Sends a request and returns the reply payload (status first); fails the test
// when the reply is not one well-formed frame carrying the request's code.
Bytes call(Chip& chip, uint16_t code, const Bytes& payload) {
  // handle() returns the raw reply bytes, or an empty vector when the chip stays silent; either a
  // silent or a malformed reply fails the EXPECT below, with the request's code named in the
  // message.
  const Bytes reply = chip.handle(frame(code, payload));
  sim::Frame f;
  EXPECT_EQ(sim::parseFrame(reply, f), sim::ParseResult::Ok) << "code " << code;
  EXPECT_EQ(f.code, code);
  return f.payload;
}

// Fields on the wire are little-endian: le32(0x01000040) gives 40 00 00 01, as the table echo
// checked further down shows.
Bytes le32(uint32_t v) {
  Bytes b;
  sim::putU32(b, v);
  return b;
}

// Joins byte pieces in order, so a request payload can be written as its type byte followed by its
// fields.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// u16(400) gives 90 01, the length echo checked in the table read below.
Bytes u16(uint16_t v) {
  Bytes b;
  sim::putU16(b, v);
  return b;
}

TEST(SimFrame, RequestBytesOfCodeOnlyFrames) {
  // Worked sum for the getInfo request: code 01 00 plus length 00 00 adds up to 1, stored as 01
  // 00; the reset request likewise sums to 2.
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
  // back() is the high byte of the stored sum, so the frame stays complete and only the sum
  // disagrees.
  badSum.back() ^= 1;
  EXPECT_EQ(sim::parseFrame(badSum, f), sim::ParseResult::BadSum);
  Bytes longer = good;
  // One byte more than the length field allows is reported apart from a bad sum, so parseFrame
  // wants exactly one frame, with nothing after it.
  longer.push_back(0);
  EXPECT_EQ(sim::parseFrame(longer, f), sim::ParseResult::LengthMismatch);
  Bytes magic = good;
  magic[1] = 'W';
  EXPECT_EQ(sim::parseFrame(magic, f), sim::ParseResult::BadMagic);
  // The whole frame is 8 + 5 = 13 bytes, so the first 7 cannot hold it: Short, not BadSum.
  EXPECT_EQ(sim::parseFrame(Bytes(good.begin(), good.begin() + 7), f), sim::ParseResult::Short);
}

TEST(SimChip, GetInfoExactReply) {
  Chip chip(0);
  // Worked sum of this 17-byte payload: 01+11+01+07+01+01+10+88+0B = 0xBF over code, length and
  // payload; the status sits at index 6 and the sum's low byte at 6 + 17 = 23.
  EXPECT_EQ(chip.handle(frame(0x01, {})),
            (Bytes{0x5A, 0x56, 0x01, 0x00, 0x11, 0x00, 0x01, 0x00, 0x00, 0x07, 0x01, 0x00, 0x00,
                   0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x88, 0x0B, 0x00, 0x00, 0xBF, 0x00}));
  chip.setInfoStatus(4);
  const Bytes reply = chip.handle(frame(0x01, {}));
  EXPECT_EQ(reply[6], 0x04);
  // The status rises from 1 to 4, so the sum rises by 3, from 0xBF to 0xC2: the status is covered
  // by the sum.
  EXPECT_EQ(reply[23], 0xC2);  // sum follows the status
}

TEST(SimChip, IspHandshakeReplyLeavesStatusOutOfLength) {
  Chip chip(4);
  // The request is an ordinary frame with six payload bytes; its sum is 0x1C4, stored as C4 01.
  const Bytes hello{0x5A, 0x56, 0x00, 0x00, 0x06, 0x00, 'V', 'T', '7', '1', '4', 'x', 0xC4, 0x01};
  EXPECT_EQ(frame(0x00, Bytes(hello.begin() + 6, hello.begin() + 12)), hello);
  // The reply keeps N = 6 but inserts the status byte 01 before the echo; the sum still covers the
  // status, giving 0x1C4 + 1 = 0x1C5.
  EXPECT_EQ(chip.handle(hello), (Bytes{0x5A, 0x56, 0x00, 0x00, 0x06, 0x00, 0x01, 'V', 'T', '7',
                                       '1', '4', 'x', 0xC5, 0x01}));
  // The stub does not answer the ROM's handshake.
  chip.enterStub();
  // After enterStub the same handshake frame gets no bytes back at all.
  EXPECT_TRUE(chip.handle(hello).empty());
}

TEST(SimChip, ResetIsNeverAnswered) {
  Chip chip(0);
  // A reset request gets no reply even in ROM mode, yet it is counted.
  EXPECT_TRUE(chip.handle(frame(0x02, {})).empty());
  EXPECT_EQ(chip.resetCount(), 1u);
  // Without boot information the ROM stays in charge and answers again.
  EXPECT_EQ(chip.mode(), Chip::Mode::Rom);
  EXPECT_EQ(call(chip, 0x01, {})[0], 1);

  // Six little-endian words; the chip keeps them verbatim as lastRunRequest.
  const Bytes run = cat({le32(0x1000), le32(0x1234), le32(0x01002000), le32(0x01002000),
                         le32(0x0B), le32(0x44)});
  // A reset request that carries a payload switches the chip to Application mode, after which
  // getInfo goes unanswered until pinReset.
  EXPECT_TRUE(chip.handle(frame(0x02, run)).empty());
  EXPECT_EQ(chip.lastRunRequest(), run);
  EXPECT_EQ(chip.mode(), Chip::Mode::Application);
  EXPECT_TRUE(chip.handle(frame(0x01, {})).empty());  // a firmware runs now
  chip.pinReset();
  EXPECT_EQ(call(chip, 0x01, {})[0], 1);

  // With boot information in place a plain reset starts that firmware.
  sim::BootInfo boot;
  boot.binSize = 0x1000;
  boot.loadAddr = 0x01004000;
  boot.runAddr = 0x01004100;
  // Boot information set directly: the next plain reset takes it and starts the firmware, with no
  // run request recorded.
  chip.setBootInfo(boot);
  EXPECT_TRUE(chip.handle(frame(0x02, {})).empty());
  EXPECT_TRUE(chip.lastRunRequest().empty());
  EXPECT_EQ(chip.mode(), Chip::Mode::Application);
  EXPECT_TRUE(chip.handle(frame(0x01, {})).empty());
}

// A 3000-byte after-build image: body and a 48-byte trailer.
struct Image {
  // The whole file as sent: the body first, then the record's 48 bytes in its last 48 bytes.
  Bytes file;
  // The same record that sits in the file's trailer, kept so tests can compare against it without
  // parsing the file.
  sim::ImageRecord record;
};

// Builds a download image whose record is consistent with its body; with the default 3000 bytes
// the body is 2952 bytes and binSize says so.
Image makeImage(uint32_t loadAddr, std::size_t size = 3000) {
  Image img;
  img.file.resize(size);
  // Body byte i is (i * 7 + 3) mod 256, which gives a non-uniform pattern, so misplaced bytes show
  // up in a compare.
  for (std::size_t i = 0; i < size - 48; ++i) img.file[i] = static_cast<uint8_t>(i * 7 + 3);
  img.record.pattern = sim::kImagePattern;
  img.record.version = 1;
  img.record.boot.binSize = static_cast<uint32_t>(size - 48);
  // The record's checksum covers the body only, summed into 32 bits, whereas download() later
  // sends the sum of the whole file, trailer included.
  img.record.boot.checkSum = std::accumulate(img.file.begin(), img.file.end() - 48, 0u);
  img.record.boot.loadAddr = loadAddr;
  img.record.boot.runAddr = loadAddr + 0x101;
  img.record.boot.spiAccessMode = 0x0B;
  img.record.boot.bootConfig = 0x44;
  // Copies three characters with no terminator; the rest of the comment field keeps whatever
  // ImageRecord's default gives it.
  std::copy_n("app", 3, img.record.comment.begin());
  const auto rec = img.record.toBytes();
  // The trailer is written after checkSum was computed, so the trailer bytes never feed into the
  // record's own sum.
  std::copy(rec.begin(), rec.end(), img.file.end() - 48);
  return img;
}

// Program start, 1 KB data frames, program end; returns the end frame's status.
uint8_t download(Chip& chip, const Image& img, uint32_t sumAdjust = 0) {
  // The start payload is one zero type byte followed by the record bytes.
  const auto rec = img.record.toBytes();
  Bytes start(1 + rec.size(), 0x00);
  std::copy(rec.begin(), rec.end(), start.begin() + 1);
  // 0xEE is not a status the chip sends in these tests, so a refused start can be told apart from
  // a refused end in callers' EXPECTs.
  if (call(chip, 0x23, start)[0] != 1) return 0xEE;
  uint32_t sum = 0;
  // For 3000 bytes this sends three data frames: 1024 bytes at +0, 1024 at +1024, and 952 at
  // +2048.
  for (std::size_t done = 0; done < img.file.size(); done += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, img.file.size() - done);
    // Data frame layout: type 0x01, target address, 16-bit count, then the bytes.
    Bytes data = cat({{0x01}, le32(img.record.boot.loadAddr + static_cast<uint32_t>(done)),
                      u16(static_cast<uint16_t>(n))});
    data.insert(data.end(), img.file.begin() + done, img.file.begin() + done + n);
    EXPECT_EQ(call(chip, 0x24, data)[0], 1);
    for (std::size_t i = 0; i < n; ++i) sum += img.file[done + i];
  }
  // The end frame carries the byte sum of every byte sent; a nonzero sumAdjust makes it wrong on
  // purpose.
  return call(chip, 0x25, cat({{0x00}, le32(sum + sumAdjust)}))[0];
}

TEST(SimChip, FirmwareSessionEntersImageRecord) {
  Chip chip(0);
  const Image img = makeImage(0x01004000);
  ASSERT_EQ(download(chip, img), 1);
  EXPECT_EQ(chip.readFlash(0x01004000, img.file.size()), img.file);
  // A successful end records the image in table entry 0 and makes its boot information current.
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
  // The wrong end sum fails the session, and no table entry is taken.
  EXPECT_EQ(download(chip, makeImage(0x01004000), 1), 0) << "byte sum checked";
  EXPECT_FALSE(chip.imageEntry(0).inUse());
  // 0x01004800 is 2 KB past a 4 KB boundary, so the start frame itself is refused.
  EXPECT_EQ(download(chip, makeImage(0x01004800)), 0xEE) << "load address off 4 KB";
  // For this family's flash the 8 KB configuration area runs from 0x01000000 to 0x01002000, and
  // 0x01001000 lies inside it.
  EXPECT_EQ(download(chip, makeImage(0x01001000)), 0xEE) << "inside the configuration area";
  // 0x010FF000 + 8192 runs past 0x01100000, the end of 1 MB from the base.
  EXPECT_EQ(download(chip, makeImage(0x010FF000, 8192)), 0xEE) << "beyond the flash end";
  // With no session open, a lone data frame is refused with status 0.
  EXPECT_EQ(call(chip, 0x24, cat({{0x01}, le32(0x01004000), u16(1), {0}}))[0], 0)
      << "data without a session";
  Image longer = makeImage(0x01004000);
  // The record claims 4000 bytes but only 3000 arrive, so the end is refused even though its byte
  // sum matches what was sent.
  longer.record.boot.binSize = 4000;
  EXPECT_EQ(download(chip, longer), 0) << "fewer bytes sent than the record's size";
  EXPECT_FALSE(chip.imageEntry(0).inUse());
  // Every entry is filled directly, so a start that would need a free entry cannot get one.
  for (int i = 0; i < sim::kImageEntries; ++i) chip.setImageEntry(i, makeImage(0x01020000).record);
  EXPECT_EQ(download(chip, makeImage(0x01004000)), 0xEE) << "table full";
}

}  // namespace

namespace {

uint32_t readReg(Chip& chip, uint32_t address) {
  // Register read: type 0x01 and the address; the reply is the status and then the 32-bit value.
  const Bytes r = call(chip, 0x2C, cat({{0x01}, le32(address)}));
  EXPECT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], 1);
  return sim::getU32(&r[1]);
}

uint8_t writeReg(Chip& chip, uint32_t address, uint32_t value) {
  // Register write: type 0x00, address and value; only the status comes back.
  return call(chip, 0x2C, cat({{0x00}, le32(address), le32(value)}))[0];
}

TEST(SimChip, IdentificationWords) {
  struct Case {
    int type;
    uint32_t address;
    uint32_t value;
  };
  const Case cases[] = {
      {0, 0x45004, 0xB88},      {0, 0x204, 0},          {1, 0x45004, 0xF83A64D9},
      {2, 0x204, 0x354083},     {2, 0x45004, 0},        {4, 0x45004, 0xCA0F33C7},
      {5, 0x45004, 0xCA0F33C7}, {5, 0x204, 0},
  };
  // A fresh chip of each type must answer its identification words without any preparation; a zero
  // value means the chip returns zero at that address.
  for (const Case& c : cases) {
    Chip chip(c.type);
    EXPECT_EQ(readReg(chip, c.address), c.value) << "type " << c.type;
  }
  Chip tarvex(0);
  // Worked sum: 2C+05+01+88+0B = 0xC5, over code, length, status and the value 0x00000B88.
  EXPECT_EQ(tarvex.handle(frame(0x2C, cat({{0x01}, le32(0x45004)}))),
            (Bytes{0x5A, 0x56, 0x2C, 0x00, 0x05, 0x00, 0x01, 0x88, 0x0B, 0x00, 0x00, 0xC5, 0x00}));
  EXPECT_EQ(writeReg(tarvex, 0x45004, 1), 0) << "identification is read-only";
  EXPECT_EQ(writeReg(tarvex, 0x01002000, 1), 0) << "flash is not written through registers";
}

Bytes flashRead(Chip& chip, uint32_t address, uint16_t n, uint8_t type = 0) {
  // Reply layout: status, echoed type, address and count (7 bytes), then the data. On any other
  // size the raw reply goes back, so a refusal compares as a status-only vector.
  const Bytes r = call(chip, 0x21, cat({{type}, le32(address), u16(n)}));
  if (r.size() != 7u + n) return r;
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 7), cat({{0x01}, le32(address), u16(n)}));
  return Bytes(r.begin() + 7, r.end());
}

TEST(SimChip, EraseGivesFF) {
  Chip chip(0);
  // The 6000-byte image spans 0x01004000 to 0x01005770, crossing into sector 5.
  ASSERT_EQ(download(chip, makeImage(0x01004000, 6000)), 1);
  // Sector 5 holds the image's second half: 0x01005000.
  EXPECT_EQ(call(chip, 0x22, {0x00, 0x05, 0x00}), Bytes{1});
  EXPECT_EQ(flashRead(chip, 0x01005000, 1024), Bytes(1024, 0xFF));
  EXPECT_NE(flashRead(chip, 0x01004000, 16), Bytes(16, 0xFF)) << "only that sector";
  // Sector 256 starts at 256 * 4 KB = 1 MB past the base, which is outside the flash.
  EXPECT_EQ(call(chip, 0x22, {0x00, 0x00, 0x01}), Bytes{0}) << "sector 256 lies past 1 MB";

  // Type 0x10 erases the whole internal flash, the image table included.
  EXPECT_EQ(call(chip, 0x22, {0x10, 0x00, 0x00}), Bytes{1});
  EXPECT_EQ(chip.flash(), Bytes(1024 * 1024, 0xFF));
  EXPECT_FALSE(chip.imageEntry(0).inUse()) << "the table went with the flash";
}

TEST(SimChip, SessionErasesEachSectorBeforeItsFirstWrite) {
  Chip chip(0);
  ASSERT_EQ(download(chip, makeImage(0x01004000, 6000)), 1);
  // Clears entry 0 so the second download runs against an empty table.
  chip.setImageEntry(0, sim::ImageRecord{});
  // A shorter, different image in the same place: the old tail of its last sector goes too.
  Image other = makeImage(0x01004000, 5000);
  // Flips every body byte, so any old byte left behind would differ from the new file.
  for (std::size_t i = 0; i < 5000 - 48; ++i) other.file[i] ^= 0xA5;
  ASSERT_EQ(download(chip, other), 1);
  EXPECT_EQ(chip.readFlash(0x01004000, 5000), other.file);
  // The old image's last 1000 bytes, 5000 to 5999 inside sector 5, must be gone, because the
  // sector was erased before its first write.
  EXPECT_EQ(chip.readFlash(0x01004000 + 5000, 0x2000 - 5000), Bytes(0x2000 - 5000, 0xFF));

  // Within one session a second write to the same bytes only clears bits.
  EXPECT_EQ(call(chip, 0x23, cat({{0x00}, le32(0x01010000), le32(2)})), Bytes{1});
  EXPECT_EQ(call(chip, 0x24, cat({{0x01}, le32(0x01010000), u16(1), {0x0F}})), Bytes{1});
  EXPECT_EQ(call(chip, 0x24, cat({{0x01}, le32(0x01010000), u16(1), {0xF3}})), Bytes{1});
  // The end sum counts both data frames, 0x0F + 0xF3 = 0x102, even though they hit the same byte;
  // type 0x02 ends a plain session.
  EXPECT_EQ(call(chip, 0x25, cat({{0x02}, le32(0x0F + 0xF3)})), Bytes{1});
  // 0x0F AND 0xF3 = 0x03, since programming only clears bits; the second byte of the erased sector
  // was never written and reads 0xFF.
  EXPECT_EQ(chip.readFlash(0x01010000, 2), (Bytes{0x03, 0xFF}));
}

TEST(SimChip, EfuseWritesOnlySetBits) {
  Chip chip(4);
  chip.enterStub();
  // The eFuse write reply echoes the type, the 16-bit offset 100 (64 00) and the count 4.
  EXPECT_EQ(call(chip, 0x29, cat({{0x00}, u16(100), u16(4), {0x0F, 0x00, 0xA0, 0x01}})),
            (Bytes{0x01, 0x00, 0x64, 0x00, 0x04, 0x00}));
  EXPECT_EQ(call(chip, 0x29, cat({{0x00}, u16(100), u16(4), {0xF0, 0x00, 0x00, 0x00}}))[0], 1);
  // Bits OR together: 0x0F | 0xF0 = 0xFF, while the other bytes keep their first values.
  EXPECT_EQ(call(chip, 0x29, cat({{0x01}, u16(100), u16(4)})),
            (Bytes{0x01, 0x01, 0x64, 0x00, 0x04, 0x00, 0xFF, 0x00, 0xA0, 0x01}));
  // 508 + 8 = 516 runs past 512 bytes, so the request is refused whole, not cut short.
  EXPECT_EQ(call(chip, 0x29, cat({{0x01}, u16(508), u16(8)})), Bytes{0}) << "past 512 bytes";
  // 510 + 4 = 514 also runs past the end; the write is refused.
  EXPECT_EQ(call(chip, 0x29, cat({{0x00}, u16(510), u16(4), {1, 1, 1, 1}})), Bytes{0});
}

TEST(SimChip, SecurityModeShowsInConfigAreaEcho) {
  Chip chip(0);
  const Bytes read = cat({{0x00}, le32(0x01000040), u16(40)});
  // Index 1 is the echoed type byte; the chip sets 0x10 in it when in security mode.
  EXPECT_EQ(call(chip, 0x27, read)[1], 0x00);
  chip.setSecurityMode(true);
  EXPECT_EQ(call(chip, 0x27, read)[1], 0x10);
  chip.setSecurityMode(false);
  // The encryption mode in eFuse makes a secure chip as well.
  EXPECT_EQ(call(chip, 0x29, cat({{0x00}, u16(0x152), u16(2), {0x01, 0x00}}))[0], 1);
  EXPECT_TRUE(chip.securityMode());
  EXPECT_EQ(call(chip, 0x27, read)[1], 0x10);
  EXPECT_EQ(call(chip, 0x27, cat({{0x00}, le32(0x01002000), u16(4)})), Bytes{0})
      << "outside the configuration area";
}

TEST(SimChip, StubFamilyNeedsPowerAndJumpBeforeServing) {
  Chip chip(2);
  // Status 3 is the ROM's refusal for this family, as opposed to 0, which means a failed request.
  EXPECT_EQ(call(chip, 0x27, cat({{0x00}, le32(0x00200040), u16(40)})), Bytes{3})
      << "the ROM does not serve the configuration area";
  const uint32_t run = 0x20001000;
  // 64 bytes: the word 0x20008000, then run + 0x41, then 56 bytes of 0xC3 filler.
  const Bytes stub = cat({le32(0x20008000), le32(run + 0x41), Bytes(56, 0xC3)});
  // RAM write payload: target address, 16-bit count, data.
  const Bytes write = cat({le32(run), u16(static_cast<uint16_t>(stub.size())), stub});
  EXPECT_EQ(call(chip, 0x11, write), Bytes{0}) << "RAM not powered yet";

  // These three register writes are the steps the chip models as powering RAM; ramPowered below
  // proves that they took.
  EXPECT_EQ(writeReg(chip, 0x4000A488, 0x2AAAAA), 1);
  EXPECT_EQ(writeReg(chip, 0x4000A48C, 0x220), 1);
  EXPECT_EQ(writeReg(chip, 0x4000A490, readReg(chip, 0x4000A490) | 1), 1);
  ASSERT_TRUE(chip.ramPowered());
  EXPECT_EQ(call(chip, 0x11, write), Bytes{1});
  // RAM read echoes the address and count before the data.
  EXPECT_EQ(call(chip, 0x12, cat({le32(run), u16(64)})),
            cat({{0x01}, le32(run), u16(64), stub}));
  // At run + 8 the first two words are 0xC3 filler, not the two words at run, so the jump is
  // refused and the mode stays Rom.
  EXPECT_EQ(call(chip, 0x2F, le32(run + 8)), Bytes{0}) << "no vector table there";
  EXPECT_EQ(chip.mode(), Chip::Mode::Rom);

  EXPECT_EQ(call(chip, 0x2F, le32(run)), Bytes{1});
  EXPECT_EQ(chip.mode(), Chip::Mode::Stub);
  uint32_t ready = 0;
  // The stub's readiness word must be in RAM right after the jump.
  ASSERT_TRUE(chip.readWord(0x20002430, ready));
  EXPECT_EQ(ready, sim::kDfuReadyValue);
  EXPECT_EQ(call(chip, 0x27, cat({{0x00}, le32(0x00200040), u16(40)}))[0], 1);
  EXPECT_EQ(call(chip, 0x01, {})[2], 1) << "getInfo reports the stub";

  // A pin reset drops back to ROM and also unpowers RAM, so the power-up steps must be repeated
  // before another stub load.
  chip.pinReset();
  EXPECT_EQ(chip.mode(), Chip::Mode::Rom);
  EXPECT_FALSE(chip.ramPowered());
}

TEST(SimChip, ExternalFlashServedOnlyAfterConfiguration) {
  Chip chip(0);
  // Every external flash command is refused with 0 until a bus configuration has been accepted.
  EXPECT_EQ(call(chip, 0x2B, {0x01}), Bytes{0});
  EXPECT_EQ(call(chip, 0x21, cat({{0x01}, le32(0), u16(16)})), Bytes{0}) << "read";
  EXPECT_EQ(call(chip, 0x22, {0x01, 0x00, 0x00}), Bytes{0}) << "sector erase";
  EXPECT_EQ(call(chip, 0x22, {0x11, 0x00, 0x00}), Bytes{0}) << "whole erase";
  EXPECT_EQ(call(chip, 0x23, cat({{0x01}, le32(0x1000), le32(3)})), Bytes{0}) << "program start";
  EXPECT_EQ(call(chip, 0x2A, Bytes(20, 0)), Bytes{0}) << "all zeros names no bus";
  // SPI: cs, clk, mosi, miso on pins 4 to 7; io2 and io3 unused.
  Bytes config{1, 0, 4, 2, 0, 5, 2, 0, 6, 2, 0, 7, 2, 0, 0, 0, 0, 0, 0, 0};
  Bytes clash = config;
  // config[5] is the clock pin number, now equal to the chip-select pin, so the configuration is
  // rejected.
  clash[5] = 4;  // clk on the cs pin
  EXPECT_EQ(call(chip, 0x2A, clash), Bytes{0});
  EXPECT_EQ(call(chip, 0x2A, config), Bytes{1});
  EXPECT_EQ(chip.externalConfig(), config);
  // The external flash info reports 4 MB; the internal query (0x00) reports 1 MB.
  EXPECT_EQ(call(chip, 0x2B, {0x01}), cat({{0x01}, le32(0x5A6016), le32(4 * 1024 * 1024)}));
  EXPECT_EQ(call(chip, 0x2B, {0x00}), cat({{0x01}, le32(0x5A4014), le32(1024 * 1024)}));

  // Plain external session: start, data, end with the byte sum.
  EXPECT_EQ(call(chip, 0x23, cat({{0x01}, le32(0x1000), le32(3)})), Bytes{1});
  // Data frames in an external session must use type 0x11 and end with 0x12; the internal 0x01 is
  // refused.
  EXPECT_EQ(call(chip, 0x24, cat({{0x01}, le32(0x1000), u16(3), {1, 2, 3}})), Bytes{0})
      << "internal data code in an external session";
  EXPECT_EQ(call(chip, 0x24, cat({{0x11}, le32(0x1000), u16(3), {1, 2, 3}})), Bytes{1});
  // 1 + 2 + 3 = 6, the sum of the data sent.
  EXPECT_EQ(call(chip, 0x25, cat({{0x12}, le32(6)})), Bytes{1});
  EXPECT_EQ(flashRead(chip, 0x1000, 4, 1), (Bytes{1, 2, 3, 0xFF}));

  // The whole-chip erase takes longer than an ordinary reply wait.
  const sim::Reply erase = chip.respond(frame(0x22, {0x11, 0x00, 0x00}));
  EXPECT_EQ(erase.bytes, frame(0x22, {0x01}));
  EXPECT_EQ(erase.delayMs, 8000u);
  EXPECT_EQ(chip.externalFlash()[0x1000], 0xFF);
}

TEST(SimCrc, PublishedVectors) {
  const uint8_t abcd[] = {'a', 'b', 'c', 'd'};
  // The CRC over the first two bytes and over the first three must agree; these expected values
  // pin down the function's behaviour.
  EXPECT_EQ(sim::efuseCrc(0xFFFFFFFF, abcd, 4), 0x8925A52Cu);
  EXPECT_EQ(sim::efuseCrc(0xFFFFFFFF, abcd, 2), 0x69C47B38u);
  EXPECT_EQ(sim::efuseCrc(0xFFFFFFFF, abcd, 3), 0x69C47B38u);
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(sim::btCrc(0xFFFFFFFF, digits, 9), 0x340BC6D9u);
}

// The operator's way: open the read clock, point the engine at the key image
// without its CRC word, start, poll, read the result, close the clock.
TEST(SimChip, EfuseCrcEngineNeedsReadClock) {
  Chip chip(0);
  Bytes image(172);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
  // Writes a 172-byte image at eFuse offset 340, which this test uses as the key image.
  ASSERT_EQ(call(chip, 0x29, cat({{0x00}, u16(340), u16(172), image}))[0], 1);
  // The engine's expected result skips the first four bytes and covers the remaining 168.
  const uint32_t expected = sim::efuseCrc(0xFFFFFFFF, image.data() + 4, 168);

  auto runEngine = [&chip]() {
    const uint32_t b = 0xA0016400;
    writeReg(chip, b + 0x18, 0xA0016158);
    writeReg(chip, b + 0x00, (readReg(chip, b) & 0xFFC0FFFF) | 0x002A0000);
    writeReg(chip, b + 0x0C, 4);
    // Bit 0x20 of the status register at +0x10 is the done flag that this lambda polls.
    EXPECT_TRUE(readReg(chip, b + 0x10) & 0x20) << "done at the first poll";
    return readReg(chip, b + 0x1C);
  };
  // With the clock closed, the engine computes over zeros and its result differs.
  EXPECT_NE(runEngine(), expected) << "clock closed: the engine reads zeros";

  // The old values are kept so the clock can be closed again at the end by restoring register
  // 0xA000E2AC.
  const uint32_t e2a4 = readReg(chip, 0xA000E2A4);
  writeReg(chip, 0xA000E2A4, e2a4 & ~1u);
  const uint32_t e2ac = readReg(chip, 0xA000E2AC);
  writeReg(chip, 0xA000E2AC, e2ac & 0xFDFFFFFF);
  writeReg(chip, 0xA000E2A0, readReg(chip, 0xA000E2A0) | 1);
  writeReg(chip, 0xA000E2AC, readReg(chip, 0xA000E2AC) | 0x01000000);
  writeReg(chip, 0xA000C514, readReg(chip, 0xA000C514) | 0x400);
  ASSERT_TRUE(chip.efuseClockOpen());
  EXPECT_EQ(runEngine(), expected);
  // Both runs count, including the one made with the clock closed.
  EXPECT_EQ(chip.crcEngineRuns(), 2u);

  // A slow engine answers busy first; a hung one never finishes.
  chip.setCrcEngineDelay(2);
  writeReg(chip, 0xA0016400 + 0x0C, 4);
  EXPECT_EQ(readReg(chip, 0xA0016410) & 0x20, 0u);
  EXPECT_EQ(readReg(chip, 0xA0016410) & 0x20, 0u);
  EXPECT_EQ(readReg(chip, 0xA0016410) & 0x20, 0x20u);
  chip.setCrcEngineDelay(Chip::kNever);
  writeReg(chip, 0xA0016400 + 0x0C, 4);
  // kNever keeps the done flag clear however often it is polled; 2000 polls stand in for "never".
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(readReg(chip, 0xA0016410) & 0x20, 0u);

  writeReg(chip, 0xA000E2AC, e2ac);
  EXPECT_FALSE(chip.efuseClockOpen());
}

TEST(SimChip, KeyEngineRunsOnRequest) {
  Chip chip(4);
  chip.enterStub();
  writeReg(chip, 0xA000D458, 0);
  writeReg(chip, 0xA000D46C, readReg(chip, 0xA001720C));
  writeReg(chip, 0xA000D468, 0xA0017060);
  chip.setKeyEngineDelay(1);
  // Delay 1: the busy bit 0 reads set at the first poll and clear at the second.
  writeReg(chip, 0xA000D464, 3);
  EXPECT_EQ(readReg(chip, 0xA000D464) & 1u, 1u);
  EXPECT_EQ(readReg(chip, 0xA000D464) & 1u, 0u);
  // This write is what loads the key and bumps keyLoads.
  writeReg(chip, 0xA000D470, 1);
  EXPECT_EQ(chip.keyLoads(), 1u);
}

TEST(SimChip, NvdsTagStore) {
  Chip chip(0);
  // NVDS write payload: type 0x00, 16-bit tag, 16-bit length, value.
  const Bytes write = cat({{0x00}, u16(0x0102), u16(2), {0x01, 0xAB}});
  EXPECT_EQ(call(chip, 0x28, write), Bytes{0}) << "area not configured";
  // Type 0x03 configures the area: a sector-aligned flash address and its size.
  EXPECT_EQ(call(chip, 0x28, cat({{0x03}, le32(0x010FF000), u16(4096)})), Bytes{1});
  EXPECT_EQ(call(chip, 0x28, write), Bytes{1});
  // The read reply is the status, the echoed type, the tag, the value's length and the value; 1024
  // is the largest length the caller accepts.
  EXPECT_EQ(call(chip, 0x28, cat({{0x01}, u16(0x0102), u16(1024)})),
            (Bytes{0x01, 0x01, 0x02, 0x01, 0x02, 0x00, 0x01, 0xAB}));
  EXPECT_EQ(call(chip, 0x28, cat({{0x01}, u16(0x0103), u16(1024)})),
            (Bytes{0x01, 0x01, 0x03, 0x01, 0x00, 0x00}))
      << "an unknown tag reads empty";
  EXPECT_EQ(call(chip, 0x28, cat({{0x02}, u16(0x0102)})), Bytes{1});
  // Deleting a tag that is already gone fails.
  EXPECT_EQ(call(chip, 0x28, cat({{0x02}, u16(0x0102)})), Bytes{0});
  EXPECT_TRUE(chip.nvds().empty());
  // 0x010FF800 lies halfway into a sector.
  EXPECT_EQ(call(chip, 0x28, cat({{0x03}, le32(0x010FF800), u16(4096)})), Bytes{0})
      << "area off a sector";
}

TEST(SimChip, OtpProgramsOnceUntilErased) {
  Chip chip(0);
  // OTP write payload: 0x00, a 32-bit offset (given here as u16 plus two zero bytes), count, data.
  EXPECT_EQ(call(chip, 0x31, cat({{0x00}, u16(0x10), {0, 0}, u16(2), {0x0F, 0x3C}})), Bytes{1});
  EXPECT_EQ(call(chip, 0x31, cat({{0x00}, u16(0x10), {0, 0}, u16(2), {0xF0, 0xFF}})), Bytes{1});
  // Programming clears bits: 0x0F AND 0xF0 = 0x00, 0x3C AND 0xFF = 0x3C, and the unwritten third
  // byte reads 0xFF. The reply echoes the offset and count without the type.
  EXPECT_EQ(call(chip, 0x31, cat({{0x01}, u16(0x10), {0, 0}, u16(3)})),
            (Bytes{0x01, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x3C, 0xFF}));
  // Type 0x02 erases a range back to 0xFF, which lets the bytes be programmed again.
  EXPECT_EQ(call(chip, 0x31, cat({{0x02}, le32(0x10), u16(2)})), Bytes{1});
  EXPECT_EQ(chip.otp()[0x10], 0xFF);
  // 2040 + 16 ends past the OTP, so nothing is read.
  EXPECT_EQ(call(chip, 0x31, cat({{0x01}, u16(2040), {0, 0}, u16(16)})), Bytes{0});
}

TEST(SimChip, BtCoreFlashChecksCrc) {
  Chip bt(5);
  bt.enterStub();
  // A Bluetooth flash session cannot start before the power-pin step (type 0x00) has been
  // accepted.
  EXPECT_EQ(call(bt, 0x501, cat({{0x01}, le32(0), le32(4096)})), Bytes{0}) << "core not in ROM";
  // Type 0x00 takes a 32-bit value and four pin bytes; the chip keeps the first three as
  // btPowerPin.
  EXPECT_EQ(call(bt, 0x501, cat({{0x00}, le32(200000), {1, 2, 1, 0xFF}})), Bytes{1});
  EXPECT_EQ(bt.btPowerPin(), (std::array<uint8_t, 3>{1, 2, 1}));
  Bytes image(8192);
  // Each byte is i XOR (i >> 8), so each 256-byte block differs from the others and a misplaced
  // block shows.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i ^ (i >> 8));
  const uint32_t crc = sim::btCrc(0xFFFFFFFF, image.data(), image.size());
  EXPECT_EQ(call(bt, 0x501, cat({{0x01}, le32(0x10000), le32(8192)})), Bytes{1});
  // The two blocks are sent out of order; each one is placed by its own address, and the CRC is
  // checked over the whole range at the end.
  for (uint32_t pos : {4096u, 0u}) {
    Bytes block = cat({{0x02}, le32(0x10000 + pos)});
    block.insert(block.end(), image.begin() + pos, image.begin() + pos + 4096);
    EXPECT_EQ(call(bt, 0x501, block), Bytes{1});
  }
  EXPECT_EQ(call(bt, 0x501, cat({{0x03}, le32(crc)})), Bytes{1});
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bt.btFlash().begin() + 0x10000));

  Chip plain(4);
  plain.enterStub();
  // A family without a Bluetooth core answers 3, the unsupported-command status also used for
  // unknown codes.
  EXPECT_EQ(call(plain, 0x501, cat({{0x00}, le32(200000), {1, 2, 1, 0xFF}})), Bytes{3});
  Bytes big = cat({{0x02}, le32(0)});
  // Header 5 bytes + 4096 data bytes = 4101, the same size the Bluetooth chip accepted above; on
  // this chip it is refused with 2.
  big.resize(4101);
  EXPECT_EQ(call(plain, 0x501, big), Bytes{2}) << "longer than the chip's frame buffer";
}

TEST(SimChip, BadRequestSumChangesNothing) {
  Chip chip(0);
  Bytes req = frame(0x29, cat({{0x00}, u16(0), u16(4), {1, 2, 3, 4}}));
  // Only the sum changes; a bad request sum gets status 2 and the write is not applied.
  req.back() ^= 0x40;
  EXPECT_EQ(chip.handle(req), frame(0x29, {0x02}));
  EXPECT_EQ(chip.efuse()[0], 0);
  // Five bytes of a frame that announces one payload byte get no reply at all, so the chip waits
  // for more.
  EXPECT_TRUE(chip.handle(Bytes{0x5A, 0x56, 0x01, 0x00, 0x01}).empty()) << "incomplete frame";
  EXPECT_EQ(call(chip, 0x77, {}), Bytes{3}) << "unknown command";
}

// Each fault kind damages the getInfo reply (or the flash read echo) as promised.
TEST(SimFaults, EachKindGivesItsBrokenReply) {
  // The reference getInfo reply from a clean family-0 chip: 25 bytes, with its sum at 23 and 24.
  const Bytes good = Chip(0).handle(frame(0x01, {}));
  using K = sim::FaultKind;
  struct Case {
    K kind;
    uint32_t value;
    std::function<void(const sim::Reply&)> check;
  };
  const Case cases[] = {
      {K::WrongStatus, 0x07, [&](const sim::Reply& r) { EXPECT_EQ(r.bytes, frame(0x01, {0x07})); }},
      {K::BadSum, 0,
       [&](const sim::Reply& r) {
         ASSERT_EQ(r.bytes.size(), good.size());
         EXPECT_TRUE(std::equal(good.begin(), good.end() - 2, r.bytes.begin()));
         // BadSum adds one to the stored sum and leaves every other byte alone.
         EXPECT_EQ(sim::getU16(&r.bytes[23]), sim::getU16(&good[23]) + 1);
       }},
      {K::WrongCode, 0,
       [&](const sim::Reply& r) {
         sim::Frame f;
         ASSERT_EQ(sim::parseFrame(r.bytes, f), sim::ParseResult::Ok);
         // WrongCode yields a well-formed frame with a different code, 0x02, whose sum is valid
         // for that code.
         EXPECT_EQ(f.code, 0x02);
         EXPECT_EQ(r.bytes.size(), good.size());
       }},
      {K::LengthField, 0,
       [&](const sim::Reply& r) {
         ASSERT_EQ(r.bytes.size(), good.size());
         // LengthField raises N from 17 to 18 without adding a byte, and recomputes the sum over
         // the 21 bytes from the code onward, so only the length disagrees with the size.
         EXPECT_EQ(sim::getU16(&r.bytes[4]), 18);
         EXPECT_EQ(sim::getU16(&r.bytes[23]), sim::byteSum(r.bytes.data() + 2, 21));
       }},
      {K::NoReply, 0, [&](const sim::Reply& r) { EXPECT_TRUE(r.bytes.empty()); }},
      {K::LateReply, 9000,
       [&](const sim::Reply& r) {
         EXPECT_EQ(r.bytes, good);
         EXPECT_EQ(r.delayMs, 9000u);
       }},
      {K::SplitReply, 3,
       [&](const sim::Reply& r) {
         EXPECT_EQ(r.bytes, good);
         // SplitReply 3 cuts the 25 bytes into 8 + 8 + 9.
         EXPECT_EQ(r.pieces, (std::vector<std::size_t>{8, 8, 9}));
       }},
      {K::Noise, 2,
       [&](const sim::Reply& r) {
         // Noise 2 puts two bytes in front of an intact reply, for the reader to skip while it
         // hunts for the magic.
         EXPECT_EQ(r.bytes, cat({{0xA5, 0x00}, good}));
       }},
      {K::OversizedLength, 2001,
       [&](const sim::Reply& r) {
         sim::Frame f;
         ASSERT_EQ(sim::parseFrame(r.bytes, f), sim::ParseResult::Ok);
         // OversizedLength pads the payload to the requested 2001 bytes, keeps it well-formed, and
         // keeps status 1 first.
         EXPECT_EQ(f.payload.size(), 2001u);
         EXPECT_EQ(f.payload[0], 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Chip chip(0);
    // The occurrence field is 2, so only the second getInfo is damaged; the first and third pass.
    chip.addFault({0x01, 2, c.kind, c.value});
    EXPECT_EQ(chip.handle(frame(0x01, {})), good) << "first occurrence untouched";
    c.check(chip.respond(frame(0x01, {})));
    EXPECT_EQ(chip.handle(frame(0x01, {})), good) << "third occurrence untouched";
  }

  Chip chip(0);
  // Occurrence 0 applies to every matching request; LengthEcho echoes 5 while still sending the 4
  // data bytes.
  chip.addFault({0x21, 0, K::LengthEcho, 0});
  EXPECT_EQ(call(chip, 0x21, cat({{0x00}, le32(0x01002000), u16(4)})),
            cat({{0x01}, le32(0x01002000), u16(5), Bytes(4, 0xFF)}));
}

// Cut data: the frame stays whole (its N and sum agree) and its echoes stay
// as they were; only data bytes are missing. Replies without data pass as they are.
TEST(SimFaults, MissingDataKeepsEchoesAndCutsData) {
  using K = sim::FaultKind;
  Chip chip(0);
  chip.flash()[0x2000] = 0x11;
  chip.flash()[0x2001] = 0x22;
  chip.flash()[0x2002] = 0x33;
  const Bytes read = cat({{0x00}, le32(0x01002000), u16(3)});
  // Occurrences count per code over the chip's life: this 1 is the first flash read, and the 2
  // below is the second.
  chip.addFault({0x21, 1, K::MissingData, 1});
  // Value 1 drops one data byte, leaving 11 22, while the echo still says 3.
  EXPECT_EQ(call(chip, 0x21, read), cat({{0x01}, le32(0x01002000), u16(3), {0x11, 0x22}}));
  chip.addFault({0x21, 2, K::MissingData, 0});
  // Value 0 drops all three data bytes and leaves the echo.
  EXPECT_EQ(call(chip, 0x21, read), cat({{0x01}, le32(0x01002000), u16(3)}));
  chip.addFault({0x2B, 0, K::MissingData, 0});
  // For 0x2B, whose reply is the status followed by data with no echo, MissingData 0 leaves only
  // the status.
  EXPECT_EQ(call(chip, 0x2B, {0x00}), Bytes{0x01});
  chip.addFault({0x22, 0, K::MissingData, 0});
  EXPECT_EQ(call(chip, 0x22, {0x00, 0x02, 0x00}), Bytes{0x01}) << "a status-only reply is left alone";
}

// Status alone: a whole frame with N = 1 and the status the chip gave,
// after the chip has acted on the request.
TEST(SimFaults, StatusOnlyKeepsTheStatusAlone) {
  using K = sim::FaultKind;
  Chip chip(0);
  chip.addFault({0x01, 1, K::StatusOnly, 0});
  // StatusOnly keeps the real status 01 and drops the rest, giving a frame with N = 1.
  EXPECT_EQ(chip.handle(frame(0x01, {})), frame(0x01, {0x01}));
  EXPECT_GT(chip.handle(frame(0x01, {})).size(), 9u) << "second probe untouched";
  chip.addFault({0x2C, 0, K::StatusOnly, 0});
  // The write is carried out before its reply is cut down.
  EXPECT_EQ(call(chip, 0x2C, cat({{0x00}, le32(0xA000C504), le32(0x00080003)})), Bytes{0x01});
  EXPECT_EQ(call(chip, 0x2C, cat({{0x01}, le32(0xA000C504)})), Bytes{0x01});
  chip.clearFaults();
  EXPECT_EQ(call(chip, 0x2C, cat({{0x01}, le32(0xA000C504)})), cat({{0x01}, le32(0x00080003)}))
      << "the write took effect";
  chip.addFault({0x2C, 0, K::WrongStatus, 0});
  // WrongStatus with value 0 makes a successful read report 0.
  EXPECT_EQ(call(chip, 0x2C, cat({{0x01}, le32(0xA000C504)})), Bytes{0x00}) << "a refusal keeps its status";
}

// The memory map of each family: RAM, flash, eFuse, ROM and register blocks
// answer; anything else faults, and a write there leaves no register behind.
TEST(SimChip, AccessOutsideTheMemoryMapFaults) {
  const struct {
    int type;
    uint32_t ramEnd;    // one past the first RAM window
    uint32_t register_;  // a register of the family
  } rows[] = {{0, 0x00840000, 0xA000C504}, {1, 0x20080000, 0x4000EE80}, {2, 0x20010000, 0x4000A488},
              {4, 0x20040000, 0x4000EEA0}, {5, 0x20040000, 0x4000EEA0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    Chip chip(row.type);
    // romBoot powers RAM, so a failing RAM access below can only come from the address itself.
    chip.romBoot();  // RAM powered
    uint32_t v = 0;
    // ramEnd - 4 holds the window's last word, and ramEnd is the first address outside it.
    EXPECT_TRUE(chip.writeWord(row.ramEnd - 4, 0x12345678));
    EXPECT_FALSE(chip.writeWord(row.ramEnd, 0x12345678));
    EXPECT_FALSE(chip.readWord(row.ramEnd, v));
    const uint8_t across[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The eight bytes start inside RAM and run four past its end; the write is refused whole.
    EXPECT_FALSE(chip.writeMemory(row.ramEnd - 4, across, sizeof across)) << "a write running off RAM";
    EXPECT_TRUE(chip.writeWord(row.register_, 0x5A5A));
    EXPECT_TRUE(chip.readWord(row.register_, v));
    EXPECT_EQ(v, 0x5A5Au);
    EXPECT_TRUE(chip.readWord(chip.profile()->idAddress, v));
    EXPECT_EQ(v, chip.profile()->idValue);
    EXPECT_FALSE(chip.writeWord(chip.profile()->idAddress, 0)) << "the ROM is not writable";
    // 0xE000ED08 is accepted on every family, although it lies outside the listed blocks.
    EXPECT_TRUE(chip.writeWord(0xE000ED08, row.ramEnd)) << "the core's own registers";
    // None of these addresses belongs to any family's map, so both access directions fail.
    for (uint32_t a : {0x50000000u, 0x60000000u, 0x9000F000u, 0xC0000000u, 0x10000000u}) {
      EXPECT_FALSE(chip.writeWord(a, 1)) << std::hex << a;
      EXPECT_FALSE(chip.readWord(a, v)) << std::hex << a;
    }
    // Through the register command too: refused, status 0.
    EXPECT_EQ(call(chip, 0x2C, cat({{0x00}, le32(0x50000000), le32(1)})), Bytes{0x00});
    EXPECT_EQ(call(chip, 0x2C, cat({{0x01}, le32(0x50000000)})), Bytes{0x00});
  }
}

// A flash read is served only inside the family's flash (1 MB from its base):
// a range that starts below it, runs past its end or wraps round the address
// space is refused with a failure status and no data.
TEST(SimChip, FlashReadOutsideTheFlashIsRefused) {
  const struct {
    int type;
    uint32_t base;
  } rows[] = {{0, 0x01000000}, {1, 0x00200000}, {2, 0x00200000}, {4, 0x00200000}, {5, 0x00200000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    Chip chip(row.type);
    chip.enterStub();
    // 1 MB from the base; the last valid byte is end - 1.
    const uint32_t end = row.base + 0x100000;
    chip.writeFlash(end - 4, {1, 2, 3, 4});
    chip.writeFlash(row.base, {5, 6});
    EXPECT_EQ(flashRead(chip, end - 4, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(flashRead(chip, row.base, 2), (Bytes{5, 6}));
    const struct {
      uint32_t address;
      uint16_t n;
    } refused[] = {{end - 4, 5}, {end, 1}, {end, 1024}, {row.base - 1, 2}, {row.base - 1024, 1024},
                   {0xFFFFFFFF, 2}};
    for (const auto& r : refused)
      EXPECT_EQ(call(chip, 0x21, cat({{0x00}, le32(r.address), u16(r.n)})), Bytes{0x00})
          << std::hex << r.address << " n " << std::dec << r.n;
  }
}

TEST(SimChip, RequestsAreKeptOnlyWhileRecording) {
  Chip chip(0);
  chip.handle(frame(0x01, {}));
  EXPECT_TRUE(chip.requests().empty());
  // requestCount counts every request, whereas requests() keeps frames only while recording is on.
  EXPECT_EQ(chip.requestCount(0x01), 1u);
  chip.recordRequests(true);
  chip.handle(frame(0x01, {}));
  ASSERT_EQ(chip.requests().size(), 1u);
  EXPECT_EQ(chip.requests()[0].code, 0x01);
  chip.recordRequests(false);
  chip.handle(frame(0x01, {}));
  // Turning recording off keeps what was recorded but adds nothing more.
  EXPECT_EQ(chip.requests().size(), 1u);
  EXPECT_EQ(chip.requestCount(0x01), 3u);
}

TEST(SimFaults, WrongStatusLeavesChipAlone) {
  Chip chip(0);
  chip.addFault({0x29, 1, sim::FaultKind::WrongStatus, 0});
  // WrongStatus here also stops the chip from acting: the eFuse byte stays 0.
  EXPECT_EQ(call(chip, 0x29, cat({{0x00}, u16(0), u16(4), {1, 2, 3, 4}})), Bytes{0});
  EXPECT_EQ(chip.efuse()[0], 0);
  chip.addFault({0x29, 0, sim::FaultKind::NoReply, 0});
  EXPECT_TRUE(chip.handle(frame(0x29, cat({{0x00}, u16(0), u16(4), {1, 2, 3, 4}}))).empty());
  // NoReply drops only the reply; the write still happens, and both requests are counted.
  EXPECT_EQ(chip.efuse()[0], 1) << "a lost reply does not undo the write";
  EXPECT_EQ(chip.requestCount(0x29), 2u);
}

}  // namespace

namespace {

TEST(SimChip, ConfigAreaWritesAndBootInfoRead) {
  Chip chip(1);
  const Image img = makeImage(0x00204000);
  ASSERT_EQ(download(chip, img), 1);
  // The boot-information read carries the caller's 24 bytes after the request.
  const Bytes boot = call(chip, 0x27, cat({{0x00}, le32(0x00200000), u16(24), Bytes(24, 0xEE)}));
  const auto expected = img.record.boot.toBytes();
  ASSERT_EQ(boot.size(), 32u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), boot.begin() + 8));

  // Clearing entry 0 frees it for the next download.
  EXPECT_EQ(call(chip, 0x27, cat({{0x01}, le32(0x00200040), u16(40), Bytes(40, 0)})), Bytes{1});
  EXPECT_FALSE(chip.imageEntry(0).inUse());
  // With entry 0 free again, the next image goes back into entry 0 instead of entry 1.
  ASSERT_EQ(download(chip, makeImage(0x00210000)), 1);
  EXPECT_EQ(chip.imageEntry(0).boot.loadAddr, 0x00210000u);

  Bytes piece(464, 0x5C);
  EXPECT_EQ(call(chip, 0x27, cat({{0x01}, le32(0x00201000), u16(464), piece})), Bytes{1});
  EXPECT_EQ(chip.readFlash(0x00201000, 464), piece);
  // 0x00201FFF + 2 ends at 0x00202001, past the 8 KB area that ends at 0x00202000.
  EXPECT_EQ(call(chip, 0x27, cat({{0x01}, le32(0x00201FFF), u16(2), {1, 2}})), Bytes{0})
      << "past the 8 KB area";
  // The length field says 3 but only 2 data bytes follow.
  EXPECT_EQ(call(chip, 0x27, cat({{0x01}, le32(0x00201000), u16(3), {1, 2}})), Bytes{0})
      << "length field and data disagree";
}

TEST(SimChip, PlainInternalSessionMayWriteConfigArea) {
  Chip chip(0);
  Bytes data(1500);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  const uint32_t sum = std::accumulate(data.begin(), data.end(), 0u);
  // A plain session may start at the flash base, inside the configuration area that image
  // downloads are refused.
  EXPECT_EQ(call(chip, 0x23, cat({{0x00}, le32(0x01000000), le32(1500)})), Bytes{1});
  for (std::size_t done = 0; done < data.size(); done += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, data.size() - done);
    Bytes frameData = cat({{0x01}, le32(0x01000000 + static_cast<uint32_t>(done)),
                           u16(static_cast<uint16_t>(n))});
    frameData.insert(frameData.end(), data.begin() + done, data.begin() + done + n);
    EXPECT_EQ(call(chip, 0x24, frameData), Bytes{1});
  }
  // Type 0x00 ends a firmware session; a plain session refuses it, though its data stays in flash,
  // as the compare below shows.
  EXPECT_EQ(call(chip, 0x25, cat({{0x00}, le32(sum)})), Bytes{0}) << "firmware end in a plain session";
  EXPECT_EQ(call(chip, 0x23, cat({{0x00}, le32(0x01000000), le32(1500)})), Bytes{1});
  // The new session announced 1500 bytes from 0x01000000, so a byte at +1500 is one too many.
  EXPECT_EQ(call(chip, 0x24, cat({{0x01}, le32(0x01000000 + 1500), u16(1), {0}})), Bytes{0})
      << "beyond the announced count";
  // Nothing was accepted in this session, so its byte sum is 0.
  EXPECT_EQ(call(chip, 0x25, cat({{0x02}, le32(0)})), Bytes{1});
  EXPECT_EQ(chip.readFlash(0x01000000, 1500), data);
  // 0x010FFFFF + 2 crosses the flash end at 0x01100000.
  EXPECT_EQ(call(chip, 0x23, cat({{0x00}, le32(0x010FFFFF), le32(2)})), Bytes{0})
      << "past the flash end";
}

}  // namespace

namespace {

// NVDS records sit in the configured flash area: whatever clears that area clears them.
TEST(SimChip, NvdsRecordsLiveInTheirFlashArea) {
  struct Case {
    const char* name;
    std::function<void(Chip&)> act;
    bool survives;
  } cases[] = {
      {"reset pin", [](Chip& c) { c.pinReset(); }, true},
      {"whole-flash erase", [](Chip& c) { call(c, 0x22, {0x10, 0, 0}); }, false},
      {"sector erase of the area", [](Chip& c) { call(c, 0x22, cat({{0x00}, u16(0xFF), {}})); }, false},
      {"sector erase elsewhere", [](Chip& c) { call(c, 0x22, cat({{0x00}, u16(0xFE)})); }, true},
      {"firmware written over the area", [](Chip& c) { c.writeFlash(0x010FF000, Bytes(64, 0x00)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chip chip(0);
    // The area has to be configured again after each action, and the read below then shows whether
    // the record is still in the flash.
    ASSERT_EQ(call(chip, 0x28, cat({{0x03}, le32(0x010FF000), u16(4096)})), Bytes{1});
    ASSERT_EQ(call(chip, 0x28, cat({{0x00}, u16(0x0102), u16(2), {0x01, 0xAB}})), Bytes{1});
    const Bytes area = chip.readFlash(0x010FF000, 14);
    // After an 8-byte header comes the record: the tag 0x0102, the length 2 and the value 01 AB,
    // all little-endian.
    EXPECT_EQ(Bytes(area.begin() + 8, area.end()), (Bytes{0x02, 0x01, 0x02, 0x00, 0x01, 0xAB}))
        << "tag, length and value in flash after the header";
    c.act(chip);
    ASSERT_EQ(call(chip, 0x28, cat({{0x03}, le32(0x010FF000), u16(4096)})), Bytes{1});
    const Bytes read = call(chip, 0x28, cat({{0x01}, u16(0x0102), u16(1024)}));
    // A tag that is gone reads as the 6-byte empty reply.
    EXPECT_EQ(read.size() > 6, c.survives);
    EXPECT_EQ(chip.nvds().count(0x0102) == 1, c.survives);
  }
}

TEST(SimChip, NvdsAreaFullRefusesTheWrite) {
  Chip chip(0);
  ASSERT_EQ(call(chip, 0x28, cat({{0x03}, le32(0x010FF000), u16(4096)})), Bytes{1});
  // Four records of 1024 bytes need 8 + 4 * 1028 bytes: more than one sector.
  for (uint16_t tag = 1; tag <= 3; ++tag)
    ASSERT_EQ(call(chip, 0x28, cat({{0x00}, u16(tag), u16(1024), Bytes(1024, 0x11)})), Bytes{1});
  EXPECT_EQ(call(chip, 0x28, cat({{0x00}, u16(4), u16(1024), Bytes(1024, 0x22)})), Bytes{0});
  EXPECT_EQ(chip.nvds().size(), 3u) << "the refused write changed nothing";
}

// The handshake refuses in its own reply layout (N leaves the status out).
TEST(SimFaults, HandshakeFaultsKeepTheIspLayout) {
  const Bytes hello = frame(0x00, {'V', 'T', '7', '1', '4', 'x'});
  struct Case {
    sim::FaultKind kind;
    uint32_t value;
    Bytes expected;
  } cases[] = {
      {sim::FaultKind::WrongStatus, 0, sim::encodeIspReply(0, {'V', 'T', '7', '1', '4', 'x'})},
      {sim::FaultKind::WrongEcho, 0, sim::encodeIspReply(1, {'v', 't', '7', '1', '4', 'x'})},
      {sim::FaultKind::ShortReply, 14,
       Bytes{0x5A, 0x56, 0x00, 0x00, 0x06, 0x00, 0x01, 'V', 'T', '7', '1', '4', 'x', 0xC5}},
  };
  for (const Case& c : cases) {
    Chip chip(0);
    chip.addFault({0x00, 1, c.kind, c.value});
    EXPECT_EQ(chip.handle(hello), c.expected);
    EXPECT_EQ(chip.handle(hello), sim::encodeIspReply(1, {'V', 'T', '7', '1', '4', 'x'})) << "first attempt only";
  }
}

TEST(SimChip, ChangesToLastingMemoryAreCounted) {
  Chip chip(0);
  // A baseline, since building the chip may itself count changes.
  const uint64_t start = chip.persistentChanges();
  call(chip, 0x01, {});
  call(chip, 0x21, cat({{0x00}, le32(0x01000000), u16(16)}));
  EXPECT_EQ(chip.persistentChanges(), start) << "reads change nothing";
  // A whole-flash erase changes lasting memory; getInfo and reads did not.
  call(chip, 0x22, {0x10, 0, 0});
  EXPECT_GT(chip.persistentChanges(), start);
}

}  // namespace
