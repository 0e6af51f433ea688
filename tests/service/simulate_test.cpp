// The simulated handler: its fixed answers, its connection state, the chip
// description it sets and the eFuse methods it forwards to a chip.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulatehandler.h"
#include "chip/chip.h"
#include "chipInfo/chipinfo.h"
#include "link/command.h"
#include "logcapture.h"
#include "simchip_fixture.h"
#include "simdoor.h"

namespace servicetest {
namespace {

// Resets the chipInfo globals around every test, because setFlashSize and the NVDS setters write
// them. TearDown drops the command's connection before a subclass's door and chip are destroyed,
// since the handler, a base member, outlives them.
struct SimulateFixture : ::testing::Test {
  void SetUp() override { chipInfo::reset(); }
  void TearDown() override {
    handler.command()->setConnection(nullptr);
    chipInfo::reset();
  }
  LogCapture log;
  SimulateHandler handler;
};

TEST_F(SimulateFixture, ConnectionStateFollowsConnectAndDisconnectOnly) {
  // A ConnType value that neither the UART case nor the SWD case names. Both connect and
  // disconnect answer false for it.
  const auto other = static_cast<ConnType::type>(7);
  ConnPara para;
  struct Step {
    const char* call;
    bool answer;
    bool connectedAfter;
    const char* lastLine;
  };
  // Maps each step's text to a call so the table below can drive the handler.
  auto run = [&](const std::string& call) -> bool {
    if (call == "connect UART") return handler.connect(ConnType::UART, para);
    if (call == "connect SWD") return handler.connect(ConnType::SWD, para);
    if (call == "connect other") return handler.connect(other, para);
    if (call == "disconnect UART") return handler.disconnect(ConnType::UART);
    if (call == "disconnect SWD") return handler.disconnect(ConnType::SWD);
    return handler.disconnect(other);
  };
  // The disconnect kind need not match the connect kind. After any connect, one disconnect of
  // either kind succeeds and the next fails. "disconnect other" fails and keeps the handler
  // connected, while "connect other" fails and leaves it disconnected.
  const Step steps[] = {
      {"connect UART", true, true, "I simulate: uart connect success"},
      {"disconnect SWD", true, false, "I simulate:swd disconnect finished"},
      {"disconnect SWD", false, false, "I simulate:swd disconnect failed"},
      {"connect SWD", true, true, "I simulate: swd connect success"},
      {"disconnect UART", true, false, "I simulate:usart disconnect finished"},
      {"disconnect UART", false, false, "I simulate:usart disconnect failed"},
      {"connect SWD", true, true, "I simulate: swd connect success"},
      {"disconnect other", false, true, "I enter disconnect"},
      {"connect other", false, false, "I simulate: connect fail"},
  };
  EXPECT_FALSE(handler.isConnectd());
  // This line is already logged during construction, before any call is made.
  EXPECT_TRUE(log.has("I simulate: connect status true"));
  for (const Step& s : steps) {
    SCOPED_TRACE(s.call);
    log.clear();
    EXPECT_EQ(run(s.call), s.answer);
    ASSERT_FALSE(log.lines().empty());
    // Only the last line each call logs is compared.
    EXPECT_EQ(log.lines().back(), s.lastLine);
    EXPECT_EQ(handler.isConnectd(), s.connectedAfter);
  }
}

TEST_F(SimulateFixture, FixedAnswersWithoutAChip) {
  ChipInfo info;
  // No chip is attached, so these are the handler's fixed answers.
  handler.getInfo(info);
  EXPECT_EQ(info.majorVersion, 3);
  EXPECT_EQ(info.minorVersion, 4);
  EXPECT_EQ(info.buildNumber, 1);
  EXPECT_EQ(info.gitNumber, std::string(1, '\x02'));
  EXPECT_TRUE(info.success);

  ImageInfo img;
  // 0x565A is 5*4096 + 6*256 + 5*16 + 10 = 22106, and the log prints the pattern in decimal.
  img.pattern = 0x565A;
  EXPECT_FALSE(handler.selectFirmwareImg(img));
  EXPECT_TRUE(log.has("I simulate:select FirmwareImg pattern 22106"));

  ChipImage image;
  handler.getFirmwareImg(image);
  EXPECT_TRUE(image.result);
  EXPECT_TRUE(image.images.empty());
  EXPECT_TRUE(log.has("I simulate:get FirmwareImg finish bget:0"));
}

// Snapshot of the chipInfo globals that setFlashSize writes.
struct Window {
  uint32_t type, flashStart, flashEnd, fwStart, nvdsStart, nvdsEnd, tail;
};
Window current() {
  return {chipInfo::m_productType,   chipInfo::FLASH_START_ADDR, chipInfo::FLASH_END_ADDR,
          chipInfo::FW_START_ADDR,   chipInfo::NVDS_START_ADDR,  chipInfo::NVDS_END_ADDR,
          chipInfo::NVDS_TAIL_RESERVED};
}
// Compares field by field so a failure names the field that moved.
void expectWindow(const Window& got, const Window& want) {
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.flashStart, want.flashStart);
  EXPECT_EQ(got.flashEnd, want.flashEnd);
  EXPECT_EQ(got.fwStart, want.fwStart);
  EXPECT_EQ(got.nvdsStart, want.nvdsStart);
  EXPECT_EQ(got.nvdsEnd, want.nvdsEnd);
  EXPECT_EQ(got.tail, want.tail);
}

// Worked example for 1024 KB at 0x01000000: the end is start + 1024*1024 - 1 = 0x010FFFFF,
// firmware starts 0x2000 in, and NVDS takes the last 0x2000 bytes from 0x010FE000. Start must fit
// 32 bits and start + size must not pass 0xFFFFFFFF: 1 KB at 0xFFFFFC00 is accepted, 2 KB is
// refused. Size must be positive and type must be 0 to 5.
TEST_F(SimulateFixture, SetFlashSizeAcceptsAndRefuses) {
  struct Case {
    int64_t start;
    int32_t size;
    int16_t type;
    bool accepted;
    const char* errorLine;  // for a refusal
    Window want;            // for an acceptance; the tail reserve is left as it was (4096 here)
  } cases[] = {
      {0x01000000, 1024, 0, true, nullptr, {0, 0x01000000, 0x010FFFFF, 0x01002000, 0x010FE000, 0x010FFFFF, 4096}},
      {0, 60000, 0, true, nullptr, {0, 0, 60000u * 1024 - 1, 0x2000, 60000u * 1024 - 8192, 60000u * 1024 - 1, 4096}},
      {0x00200000, 512, 3, true, nullptr, {3, 0x00200000, 0x0027FFFF, 0x00202000, 0x0027E000, 0x0027FFFF, 4096}},
      {0xFFFFFC00, 1, 5, true, nullptr, {5, 0xFFFFFC00, 0xFFFFFFFF, 0xFFFFFC00 + 0x2000, 0xFFFFE000, 0xFFFFFFFF, 4096}},
      {-1, 1024, 0, false, "E start addr error!", {}},
      {0x01000000, 0, 0, false, "E size error!", {}},
      {0x01000000, -5, 0, false, "E size error!", {}},
      {0x01000000, 1024, -1, false, "E product type error!", {}},
      {0x01000000, 1024, 6, false, "E product type error!", {}},
      {0x100000000LL, 1, 0, false, "E start addr error!,start addr:4294967296", {}},
      {0xFFFFFC00, 2, 0, false, "E start addr error!,start addr:4294966272", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.size) + " " + std::to_string(c.type));
    chipInfo::reset();
    // A known tail reserve, so accepted cases can show it is left untouched.
    chipInfo::NVDS_TAIL_RESERVED = 4096;
    // Refusals must leave every global exactly as this snapshot has it.
    const Window before = current();
    log.clear();
    handler.setFlashSize(c.start, c.size, c.type);
    if (c.accepted) {
      expectWindow(current(), c.want);
      EXPECT_TRUE(log.has("I called setFlashSize: startaddr:" + std::to_string(c.start) +
                          " size:" + std::to_string(c.size)));
    } else {
      expectWindow(current(), before);
      EXPECT_TRUE(log.has(c.errorLine));
    }
  }
}

TEST_F(SimulateFixture, NvdsSettersMoveTheArea) {
  handler.setFlashSize(0x01000000, 1024, 0);
  // Two sectors give an area of 0x01100FFF - 0x010FF000 + 1 = 0x2000 bytes.
  handler.setNVDSSectors(2);
  EXPECT_EQ(chipInfo::NVDS_START_ADDR, 0x010FF000u);
  EXPECT_EQ(chipInfo::NVDS_END_ADDR, 0x01100FFFu);
  // Moving the start keeps that 0x2000 length, so the end follows to 0x01081FFF.
  handler.setNVDSStartAddr(0x01080000);
  EXPECT_EQ(chipInfo::NVDS_START_ADDR, 0x01080000u);
  EXPECT_EQ(chipInfo::NVDS_END_ADDR, 0x01081FFFu);
}

// eFuse methods against a simulated chip.
struct SimulateOnChip : SimulateFixture {
  std::unique_ptr<sim::Chip> chip;
  std::unique_ptr<SimDoor> door;
  // Sets the product type, builds a chip of it, copies the chip's flash window into chipInfo, and
  // links the handler's command to the chip through a SimDoor.
  void attach(uint32_t productType) {
    chipInfo::m_productType = productType;
    chip = std::make_unique<sim::Chip>(static_cast<chipType>(productType));
    chipInfo::setFlashInfo(chip->profile()->flashBase, chip->profile()->flashSize / 1024);
    door = std::make_unique<SimDoor>(*chip);
    handler.command()->setConnection(door.get());
  }
};

TEST_F(SimulateOnChip, DumpEfuseAlwaysAsksForTheWhole512Bytes) {
  // The first, 32nd and last bytes are marked on both product types, so a dump shorter than 512
  // bytes or one with offset bytes would fail.
  for (uint32_t type : {0u, 1u}) {
    SCOPED_TRACE(type);
    attach(type);
    chip->efuse()[0] = 0xA5;
    chip->efuse()[31] = 0x3C;
    chip->efuse()[511] = 0x5A;
    std::string dump;
    handler.dumpEfuse(dump);
    ASSERT_EQ(dump.size(), 512u);
    EXPECT_EQ(static_cast<uint8_t>(dump[0]), 0xA5);
    EXPECT_EQ(static_cast<uint8_t>(dump[31]), 0x3C);
    EXPECT_EQ(static_cast<uint8_t>(dump[511]), 0x5A);
  }
}

TEST_F(SimulateOnChip, WriteEfuseCutsALongerBufferToTheSize) {
  attach(0);
  // Six bytes are given but the size is 4, so only offsets 16 to 19 may change.
  EXPECT_TRUE(handler.writeEfuse(16, 4, std::string("\x11\x22\x33\x44\x55\x66", 6)));
  const auto& fuse = chip->efuse();
  EXPECT_EQ(fuse[16], 0x11);
  EXPECT_EQ(fuse[19], 0x44);
  EXPECT_EQ(fuse[20], 0x00);  // the bytes past the size never reached the chip
  EXPECT_EQ(fuse[21], 0x00);
}

TEST_F(SimulateOnChip, DumpEfuseWithoutALinkAnswersNothing) {
  std::string dump;
  // No attach, so the command has no connection and the dump stays empty.
  handler.dumpEfuse(dump);
  EXPECT_TRUE(dump.empty());
  EXPECT_TRUE(log.has("E DumpEfuse failed"));
}

// Refused before any chip work: the size decides, and a buffer must cover it.
TEST_F(SimulateOnChip, WriteEfuseRefusesASizeTheBufferCannotCover) {
  attach(0);
  struct Case {
    const char* what;
    int32_t offset, size;
    std::string buffer;
  } cases[] = {
      {"size zero", 16, 0, "\x01\x02"},
      {"negative size", 16, -4, "\x01\x02"},
      {"buffer shorter than size", 16, 4, std::string("\x01\x02\x03", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    EXPECT_FALSE(handler.writeEfuse(c.offset, c.size, c.buffer));
    EXPECT_TRUE(log.has("E writeEfuse failed"));
    // Without this line, the refusal came before the command layer was reached.
    EXPECT_FALSE(log.has("E oper null"));  // the command layer was never asked
  }
  // No case changed any eFuse byte.
  for (uint8_t b : chip->efuse()) ASSERT_EQ(b, 0);
}

// Methods that take a client's file path, against a simulated Tarvex chip.
struct SimulateFiles : SimChipTest {
  SimulateHandler handler;
  LogCapture log;
  // The handler's command is linked to the base fixture's door so file methods reach the simulated
  // chip. TearDown unlinks it before the base removes the door.
  void SetUp() override {
    SimChipTest::SetUp();
    handler.command()->setConnection(door.get());
  }
  void TearDown() override {
    handler.command()->setConnection(nullptr);
    SimChipTest::TearDown();
  }
  // Counts firmware images through the base fixture's own command, independently of the handler.
  size_t imagesOnChip() {
    ChipImage image;
    EXPECT_EQ(cmd.getImgInfo(image), 0);
    return image.images.size();
  }
  // A line matches when it starts with "E " followed by prefix. Anything after the prefix is
  // ignored.
  bool hasErrorStartingWith(const std::string& prefix) {
    for (const std::string& l : log.lines())
      if (l.compare(0, prefix.size() + 2, "E " + prefix) == 0) return true;
    return false;
  }
};

// Refused paths: the failure answer and an ERROR line, nothing reaches the chip.
TEST_F(SimulateFiles, DownloadFirmwareTakesOnlyRegularFilesNamedWithoutZeroBytes) {
  // A real 4096-byte image built for the firmware start address, so the final download can
  // succeed.
  const std::string image = writeFile("app_fw.bin", afterBuildImage(chipInfo::FW_START_ADDR, 4096)).toStdString();
  struct Case {
    const char* what;
    std::string path;
    const char* error;
  } refused[] = {
      // Cut at the zero byte, this would name the image itself.
      {"zero byte", image + std::string("\0.old", 5), "path refused, it holds a zero byte"},
      {"folder", dir.path().toStdString(), "path refused, not a regular file:"},
      {"missing file", image + ".gone", "path refused, not a regular file:"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    log.clear();
    // Each refused path gives false and an ERROR line, and the chip still holds no image.
    EXPECT_FALSE(handler.downloadFirmware(c.path));
    EXPECT_TRUE(hasErrorStartingWith(c.error));
    EXPECT_EQ(imagesOnChip(), 0u);
  }
  // The unaltered path goes through and leaves exactly one image.
  EXPECT_TRUE(handler.downloadFirmware(image));
  EXPECT_EQ(imagesOnChip(), 1u);
  EXPECT_TRUE(log.has("I simulate:download FirmwareImg"));
}

}  // namespace
}  // namespace servicetest
