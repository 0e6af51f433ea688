// The simulated handler's file conversion, as a client asks for it.
#include <string>

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include "simulatehandler.h"
#include "testsupport.h"

namespace servicetest {
namespace {

// chipInfo's members are static, so every SetUp sets the product type and flash geometry again and
// no test relies on what an earlier one left.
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
  // The after-build image is 1056 bytes, 56 more than the 1000-byte input.
  EXPECT_EQ(QFileInfo(path("app_fw.bin")).size(), 1056);
  EXPECT_TRUE(log.has(google::GLOG_INFO, "old bin:" + spath("app.bin")));
}

TEST_F(SimulateConvert, HexFileToBinFileKeepsItsFlatImage) {
  const QByteArray build = makeBuild(1000, 0x01002000, 0x01002100);
  writeFile(path("app.bin"), build);
  // The HEX file comes from objcopy, a writer nobody here wrote.
  QProcess objcopy;
  // objcopy reads app.bin as raw bytes and writes Intel HEX whose records start at 0x01002000
  // instead of 0.
  objcopy.start("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses", "0x01002000", path("app.bin"),
                            path("app.hex")});
  ASSERT_TRUE(objcopy.waitForFinished(30000));
  ASSERT_EQ(objcopy.exitCode(), 0);
  std::string out;
  handler.hexFileToBinFile(out, spath("app.hex"));
  ASSERT_EQ(out, spath("app_fw.bin")) << log.dump();
  // Only the first 1000 bytes, the build itself, are compared; the rest of the output is not
  // checked here.
  EXPECT_EQ(readFile(path("app_fw.bin")).left(1000), build);
  // The intermediate flat image left beside the HEX file must equal the build byte for byte.
  EXPECT_EQ(readFile(path("app.hex_temp.bin")), build);

  // Preset so the check below shows that a refusal clears out instead of leaving it untouched.
  out = "stale";
  // std::string("\0", 1) appends a real zero byte; a bare "\0" literal would be read only up to
  // that byte and add nothing.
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
    // Each case starts from "stale" so an empty answer proves the refusal cleared it.
    std::string out = "stale";
    handler.binFileToBinFile(out, c.path);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(log.hasPrefix(google::GLOG_ERROR, c.error)) << log.dump();
  }
  // No refused case may have written an output beside the real build.
  EXPECT_FALSE(QFileInfo::exists(path("app_fw.bin")));
}

}  // namespace
}  // namespace servicetest
