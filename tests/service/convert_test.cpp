// The file conversions of both handlers, as a client asks for them.
#include <string>

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include "ServiceHandler.h"
#include "simulatehandler.h"
#include "testsupport.h"

namespace servicetest {
namespace {

// The HEX file comes from objcopy, a writer nobody here wrote.
void objcopyToHex(const QString& bin, const QString& hex, uint32_t address) {
  QProcess objcopy;
  objcopy.start("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses", QString::number(address), bin, hex});
  ASSERT_TRUE(objcopy.waitForFinished(30000));
  ASSERT_EQ(objcopy.exitCode(), 0);
}

struct SimulateConvert : FileTest {
  void SetUp() override {
    FileTest::SetUp();
    chipInfo::m_productType = CHIP_TARVEX;
    chipInfo::setFlashInfo(0x01000000, 1024);
  }
  // A plain build in flash as app.bin and, through objcopy, as app.hex.
  QByteArray writeBuildAndHex() {
    const QByteArray build = makeBuild(1000, 0x01002000, 0x01002100);
    writeFile(path("app.bin"), build);
    objcopyToHex(path("app.bin"), path("app.hex"), 0x01002000);
    return build;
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

TEST_F(SimulateConvert, HexFileToBinFileKeepsItsFlatImage) {
  QByteArray build;
  ASSERT_NO_FATAL_FAILURE(build = writeBuildAndHex());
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

// The device handler answers with a file that is there: the after-build image,
// and no flat image left behind, except where the flat image is itself the
// after-build image (a HEX file made from one) and so the answer.
TEST_F(SimulateConvert, DeviceHandlerHexConversionAnswersAFileThatExists) {
  QByteArray build;
  ASSERT_NO_FATAL_FAILURE(build = writeBuildAndHex());
  std::string afterBuild;
  handler.binFileToBinFile(afterBuild, spath("app.bin"));
  ASSERT_EQ(afterBuild, spath("app_fw.bin"));
  const QByteArray image = readFile(path("app_fw.bin"));
  ASSERT_EQ(image.size(), 1056);
  ASSERT_TRUE(QFile::rename(path("app_fw.bin"), path("released.bin")));
  ASSERT_NO_FATAL_FAILURE(objcopyToHex(path("released.bin"), path("released.hex"), 0x01002000));
  writeFile(path("junk.hex"), ":020000FF\n");

  TarvexServicesHandler device;
  struct Case {
    const char* what;
    const char* hex;
    const char* answer;  // "" for a failure
    QByteArray content;
    const char* flat;  // the flat image, which must be gone unless it is the answer
  } cases[] = {
      {"plain build", "app.hex", "app_fw.bin", build, "app.hex_temp.bin"},
      {"after-build image", "released.hex", "released.hex_temp.bin", image, "released.hex_temp.bin"},
      {"not a HEX file", "junk.hex", "", QByteArray(), "junk.hex_temp.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = "stale";
    device.hexFileToBinFile(out, spath(c.hex));
    if (*c.answer == '\0') {
      EXPECT_EQ(out, "");
    } else {
      ASSERT_EQ(out, spath(c.answer)) << log.dump();
      EXPECT_EQ(readFile(path(c.answer)).left(c.content.size()), c.content);
    }
    if (std::string(c.flat) != c.answer) {
      EXPECT_FALSE(QFileInfo::exists(path(c.flat)));
    }
  }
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
