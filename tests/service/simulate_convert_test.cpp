// The simulated handler's file conversion, as a client asks for it.
#include <string>

#include <QFileInfo>

#include <gtest/gtest.h>

#include "simulatehandler.h"
#include "testsupport.h"

namespace servicetest {
namespace {

struct SimulateConvert : FileTest {
  void SetUp() override {
    FileTest::SetUp();
    chipInfo::m_productType = CHIP_TARVEX;
    chipInfo::setFlashInfo(0x01000000, 1024);
  }
  SimulateHandler handler;
  LogCapture log;
};

TEST_F(SimulateConvert, BinFileToBinFileAnswersTheAfterBuildImage) {
  writeFile(path("app.bin"), makeBuild(1000, 0x01002000, 0x01002100));
  std::string out;
  handler.binFileToBinFile(out, spath("app.bin"));
  EXPECT_EQ(out, spath("app_fw.bin"));
  EXPECT_EQ(QFileInfo(path("app_fw.bin")).size(), 1056);
  EXPECT_TRUE(log.has(google::GLOG_INFO, "old bin:" + spath("app.bin")));
}

// Intel HEX text of data at address: an extended linear address record, data
// records of 16 bytes, the end record.
QByteArray intelHex(const QByteArray& data, uint32_t address) {
  auto record = [](uint8_t type, uint16_t offset, const QByteArray& bytes) {
    QByteArray raw;
    raw.append(char(bytes.size()));
    raw.append(char(offset >> 8));
    raw.append(char(offset & 0xFF));
    raw.append(char(type));
    raw.append(bytes);
    uint8_t sum = 0;
    for (char c : raw) sum = uint8_t(sum + uint8_t(c));
    raw.append(char(uint8_t(0x100 - sum)));
    return ":" + raw.toHex().toUpper() + "\r\n";
  };
  QByteArray upper;
  upper.append(char(address >> 24));
  upper.append(char((address >> 16) & 0xFF));
  QByteArray text = record(4, 0, upper);
  for (int at = 0; at < data.size(); at += 16) text += record(0, uint16_t((address & 0xFFFF) + at), data.mid(at, 16));
  return text + record(1, 0, {});
}

TEST_F(SimulateConvert, HexFileToBinFileKeepsItsFlatImage) {
  const QByteArray build = makeBuild(1000, 0x01002000, 0x01002100);
  writeFile(path("app.hex"), intelHex(build, 0x01002000));
  std::string out;
  handler.hexFileToBinFile(out, spath("app.hex"));
  ASSERT_EQ(out, spath("app_fw.bin")) << log.dump();
  EXPECT_EQ(readFile(path("app_fw.bin")).left(1000), build);
  EXPECT_EQ(readFile(path("app.hex_temp.bin")), build);

  out = "stale";
  handler.hexFileToBinFile(out, spath("app.hex") + std::string("\0", 1));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(log.hasPrefix(google::GLOG_ERROR, "path refused, it holds a zero byte"));
}

TEST_F(SimulateConvert, BinFileToBinFileRefusesPathsItCannotTrust) {
  writeFile(path("app.bin"), makeBuild(1000, 0x01002000, 0x01002100));
  struct Case {
    const char* what;
    std::string path;
    const char* error;
  } cases[] = {
      // Cut at the zero byte, this would name a real build.
      {"zero byte", spath("app.bin") + std::string("\0x", 2), "path refused, it holds a zero byte"},
      {"folder", tmp.path().toStdString(), "path refused, not a regular file:"},
      {"missing", spath("none.bin"), "path refused, not a regular file:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = "stale";
    handler.binFileToBinFile(out, c.path);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(log.hasPrefix(google::GLOG_ERROR, c.error)) << log.dump();
  }
  EXPECT_FALSE(QFileInfo::exists(path("app_fw.bin")));
}

}  // namespace
}  // namespace servicetest
