// programmer thriftserver as a client uses it: the probe road on the stand-in
// probe library with the simulated chip's stub files in the working folder.
#include <cstdlib>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <thrift/TApplicationException.h>

#include "fileoperate/imagerecords.h"
#include "process.h"
#include "tcpclient.h"
#include "stubcopy.h"
#include "testsupport.h"

namespace programmertest {
namespace {

using servicetest::TcpClient;

void copyStubs(const QString& to) { ASSERT_TRUE(copyStubFolders(to)) << to.toStdString(); }

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return f.readAll();
}

TEST(RpcRoad, ProbeRoadFromDiscoveryToQuit) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  copyStubs(dir.path());
  {
    QFile scenario(dir.filePath("scenario.json"));
    ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
    // The simulated probe library finds this scenario through the variable set below; it lists one
    // probe, whose serial getDeviceSN must return.
    scenario.write(R"({"family": 0, "probes": [{"serial": 600100007, "product": "Sim SWD probe"}]})");
  }
  const QByteArray build = makeBuild(3000, 0x01002000, 0x01002100);
  {
    QFile f(dir.filePath("app.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(build);
  }
  // The variable is set only around the spawn, so the forked child inherits it and the test
  // process does not keep it.
  setenv("TARVEX_SIMPROBE_SCENARIO", dir.filePath("scenario.json").toLocal8Bit().constData(), 1);
  Process server({"thriftserver", "0"}, dir.path().toStdString());
  unsetenv("TARVEX_SIMPROBE_SCENARIO");
  const std::string line = server.waitForLine("RPC Port = ", 20000);
  ASSERT_FALSE(line.empty()) << server.err();
  const int port = std::stoi(line.substr(11));

  TcpClient c("127.0.0.1", port);
  std::vector<int64_t> sns;
  c->getDeviceSN(sns);
  EXPECT_EQ(sns, std::vector<int64_t>{600100007});
  ChipInfo before;
  c->getInfo(before);
  // Before connect there is no chip link, so getInfo fails.
  EXPECT_FALSE(before.success);

  // The flash window is given before connecting; connect then picks the probe by the scenario's
  // serial.
  c->setFlashSize(0x01000000, 1024, 0);
  ConnPara para;
  para.speed = 4000;
  para.deviceSN = 600100007;
  ASSERT_TRUE(c->connect(ConnType::SWD, para));
  ChipInfo info;
  c->getInfo(info);
  EXPECT_TRUE(info.success);

  std::string converted;
  // The conversion writes app_fw.bin beside the input and returns that path, which
  // downloadFirmware then programs.
  c->binFileToBinFile(converted, dir.filePath("app.bin").toStdString());
  ASSERT_EQ(converted, dir.filePath("app_fw.bin").toStdString());
  const QByteArray image = readAll(dir.filePath("app_fw.bin"));
  ASSERT_GT(image.size(), 48);
  ASSERT_TRUE(c->downloadFirmware(converted));

  // The table entry is the file's trailer record.
  const tagImgInfo trailer = imagelayout::decodeImgInfo(
      reinterpret_cast<const uint8_t*>(image.constData()) + image.size() - 48 + imagelayout::trailer::OFF_RECORD,
      false);
  ChipImage table;
  c->getFirmwareImg(table);
  EXPECT_TRUE(table.result);
  ASSERT_EQ(table.images.size(), 1u);
  const ImageInfo& e = table.images[0];
  EXPECT_EQ(e.pattern, 0x565A);
  EXPECT_EQ(static_cast<uint32_t>(e.bin_size), trailer.bin_size);
  EXPECT_EQ(static_cast<uint32_t>(e.check_sum), trailer.check_sum);
  EXPECT_EQ(static_cast<uint32_t>(e.load_addr), trailer.load_addr);
  EXPECT_EQ(static_cast<uint32_t>(e.run_addr), trailer.run_addr);
  EXPECT_EQ(static_cast<uint32_t>(e.spi_access_mode), trailer.spi_access_mode);
  EXPECT_EQ(static_cast<uint32_t>(e.boot_config), trailer.boot_config);
  EXPECT_EQ(trailer.load_addr, 0x01002000u);
  // bin_size counts the body only, which is the file less its 48-byte trailer.
  EXPECT_EQ(trailer.bin_size, static_cast<uint32_t>(image.size() - 48));

  // The body reached the flash at its load address.
  ASSERT_TRUE(c->dumpFlash(static_cast<int32_t>(trailer.load_addr), static_cast<int32_t>(trailer.bin_size),
                           FlashType::internal, dir.filePath("dump.bin").toStdString()));
  // Reading bin_size bytes back from the load address must give exactly that body.
  EXPECT_EQ(readAll(dir.filePath("dump.bin")), image.left(image.size() - 48));

  EXPECT_EQ(servicetest::callUnknownMethod(c, "formatChip"), apache::thrift::TApplicationException::UNKNOWN_METHOD);
  // The unknown call leaves the existing chip link connected.
  EXPECT_TRUE(c->isConnectd());

  c->send_quit();
  // quit ends the server with status 0 even while a probe link is up.
  EXPECT_EQ(server.wait(20000), 0);
}

}  // namespace
}  // namespace programmertest
