// The device handler over a real pseudo-terminal served by chipsim: the
// serial road a client takes, with the production serial line.
#include "chipsimprocess.h"
#include "linktestutil.h"
#include "testfiles.h"

#include "ServiceHandler.h"
#include "nvdsitems.h"
#include "chipInfo/chipinfo.h"
#include "link/nvdsbatch.h"
#include "link/sleeper.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using testfiles::readFile;
using testfiles::writeFile;

// Each test starts chipsim for one family and drives a TarvexServicesHandler over the terminal
// path that chipsim reports.
class HandlerPty : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(work.isValid()); }
    static ConnPara para(const QString& port)
    {
        ConnPara p;
        p.port = port.toStdString();
        p.baudate = 115200;
        p.dataBits = 8;
        p.stopBits = 1;
        return p;
    }
    // Fixed pauses (stub start, erase wait) teach nothing here; short real sleeps keep the line honest.
    ScopedSleeper shortSleeps{[this](unsigned int ms) {
        sleeps.push_back(ms);
        usleep(std::min(ms, 20u) * 1000);
    }};
    std::vector<unsigned int> sleeps;
    testfiles::WorkFolder work;
    LogCapture log;
};

TEST_F(HandlerPty, SerialRoadOnTarvexII)
{
    ChipSim sim({"--family", "4"});
    ASSERT_FALSE(sim.path.isEmpty());
    // The stub image is written at this relative path before connect, for the family 4 chip that
    // chipsim serves.
    writeFile("tarvex2config/dfu_uart_tarvex2.bin", testfiles::stubImage(600));

    TarvexServicesHandler handler;
    handler.setFlashSize(0x00200000, 1024, 4);
    ASSERT_TRUE(handler.connect(ConnType::UART, para(sim.path))) << log.all();
    // A connType of 1 marks the UART link. disconnect below clears isConnectd.
    EXPECT_EQ(handler.connType(), 1);
    EXPECT_TRUE(handler.isConnectd());

    const Bytes image = testfiles::afterBuildImage(0x00204000, 3000);
    writeFile("app_fw.bin", image);
    ASSERT_TRUE(handler.downloadFirmware(QDir::current().filePath("app_fw.bin").toStdString())) << log.all();
    // Only the first 3000 bytes of the after-build image are read back and compared.
    ASSERT_TRUE(handler.dumpFlash(0x00204000, 3000, FlashType::internal, "dump.bin"));
    EXPECT_EQ(readFile("dump.bin"), Bytes(image.begin(), image.begin() + 3000));

    // The config item places NVDS at 0x002FE000 with 4096 bytes. The write and the read of item
    // 0x0203 then run in the same batch, giving one result per input item.
    const NVDSInfo cfg = config(0x002FE000, 4096, 0);
    const NVDSInfo wr = item(nvds::OP_WRITE, 0x0203, 3, "0A0B0C");
    const NVDSInfo rd = item(nvds::OP_READ, 0x0203);
    std::vector<NVDSInfo> items;
    handler.nvds(items, {cfg, wr, rd});
    ASSERT_EQ(items.size(), 3u) << log.all();
    EXPECT_TRUE(items[1].status);
    EXPECT_EQ(items[2].value, "0A0B0C");

    // An otpItem with 0 writes, one with 1 reads, and the read must return the hex text that was
    // written.
    const OTPInfo ow = otpItem(0, 0x20, 2, "1234");
    const OTPInfo orr = otpItem(1, 0x20, 2);
    std::vector<OTPInfo> otp;
    handler.otpOperate(otp, {ow, orr});
    ASSERT_EQ(otp.size(), 2u);
    EXPECT_EQ(otp[1].readValue, "1234");

    EXPECT_TRUE(handler.disconnect(ConnType::UART));
    EXPECT_FALSE(handler.isConnectd());
    EXPECT_EQ(sim.stop(), 0);
}

TEST_F(HandlerPty, EfuseAndTestModeOnTarvex)
{
    ChipSim sim({"--family", "0"});
    ASSERT_FALSE(sim.path.isEmpty());
    TarvexServicesHandler handler;
    handler.setFlashSize(0x01000000, 1024, 0);
    ASSERT_TRUE(handler.connect(ConnType::UART, para(sim.path))) << log.all();

    ASSERT_TRUE(handler.writeEfuse(0x30, 2, std::string("\x5A\xA5", 2))) << log.all();
    std::string dump;
    handler.dumpEfuse(dump);
    ASSERT_EQ(dump.size(), 512u);
    EXPECT_EQ(dump.substr(0x30, 2), std::string("\x5A\xA5", 2));

    // Test mode erases the flash first; the erase succeeds here, so no wait.
    writeFile("mode.bin", hexBytes("01 00 00 00"));
    EXPECT_TRUE(handler.downloadEfuse("mode.bin", EfuseType::testmode, EfuseArea::main)) << log.all();
    // Because every pause is recorded, the absence of any 1000 ms entry shows that no erase wait
    // was taken.
    EXPECT_TRUE(std::find(sleeps.begin(), sleeps.end(), 1000u) == sleeps.end());
    EXPECT_TRUE(handler.disconnect(ConnType::UART));
    EXPECT_EQ(sim.stop(), 0);
}

TEST_F(HandlerPty, ChipOfAnotherFamily)
{
    ChipSim sim({"--family", "1"});
    ASSERT_FALSE(sim.path.isEmpty());
    writeFile("tarvex2config/dfu_uart_tarvex2.bin", testfiles::stubImage(600));
    TarvexServicesHandler handler;
    handler.setFlashSize(0x00200000, 1024, 4);
    // chipsim serves family 1 while family 4 is selected, so connect is refused with "select chip
    // did not match." and connType stays -1.
    EXPECT_FALSE(handler.connect(ConnType::UART, para(sim.path)));
    EXPECT_TRUE(log.hasError("select chip did not match.")) << log.all();
    EXPECT_EQ(handler.connType(), -1);
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
