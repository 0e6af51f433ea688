// The simulated handler over the virtual-time serial line: its own
// reset-connect (the flash speed change on every family), the device methods
// it forwards to the chip, and its own test-mode eFuse download.
#include "serialfixture.h"

#include "nvdsitems.h"
#include "link/nvdsbatch.h"
#include "simulatehandler.h"

#include <QDir>

namespace {

// Register that the reset-connect test reads back from each chip to check the speed change the
// handler wrote during the connect.
constexpr uint32_t kSpeedReg = 0xA000C504;

// Fixture whose SetUp moves the base fixture's serial line into a new SimulateHandler, so the
// handler talks to the simulated chips that addChip puts on that line.
class SimulateSerial : public SerialTest
{
protected:
    void SetUp() override
    {
        SerialTest::SetUp();
        // The line is moved into the handler. The loops below call TearDown then SetUp to get a
        // fresh line and handler for each case.
        handler = std::make_unique<servicetest::SimulateHandler>(std::move(usart));
    }
    void TearDown() override
    {
        // The handler goes first because it now owns the line that the base fixture set up.
        handler.reset();
        SerialTest::TearDown();
    }
    // Gives the handler the flash window and product type, writes the family's stub image where
    // stubPath points, and only then puts a chip of that family on the line. The defaults give
    // 1024 KB at 0x01000000.
    sim::Chip& chipOf(int productType, uint32_t start = 0x01000000, int sizeKB = 1024)
    {
        handler->setFlashSize(start, sizeKB, static_cast<int16_t>(productType));
        writeFile(stubPath(productType), stubImage());
        return addChip(productType);
    }
    static ConnPara para()
    {
        ConnPara p;
        p.port = "ttySIM0";
        p.baudate = BAUD;
        p.dataBits = 8;
        p.stopBits = 1;
        return p;
    }
    std::unique_ptr<servicetest::SimulateHandler> handler;
};

// The same reset-connect is checked on every listed family, each on its own fresh line, handler
// and chip.
TEST_F(SimulateSerial, ResetConnectChangesTheFlashSpeedOnEveryFamily)
{
    const int families[] = {CHIP_TARVEX, CHIP_TARVEX2, CHIP_TARVEX2BT, CHIP_KOVU, CHIP_ZENTA};
    for (int family : families) {
        SCOPED_TRACE(family);
        TearDown();
        SetUp();
        sim::Chip& chip = chipOf(family);
        // Zero is success. On failure the captured log is printed to show which step stopped.
        ASSERT_EQ(handler->uartTryConnectWithReset(para()), 0) << log.all();
        uint32_t value = 0;
        ASSERT_TRUE(chip.readWord(kSpeedReg, value));
        // After the connect, on every family, both bits of 0x00140000 are clear and bit 0x00080000
        // is set.
        EXPECT_EQ(value & 0x00140000u, 0u);
        EXPECT_EQ(value & 0x00080000u, 0x00080000u);
        EXPECT_FALSE(handler->isConnectd()) << "only connect sets the state";
    }
}

TEST_F(SimulateSerial, ResetConnectFailures)
{
    // The handler's own register read and write are the last two register
    // requests of a clean connect.
    unsigned registerRequests = 0;
    {
        // A clean connect is made first to count its register requests. The faults below are
        // placed by counting back from that total.
        sim::Chip& chip = chipOf(CHIP_TARVEX);
        ASSERT_EQ(handler->uartTryConnectWithReset(para()), 0) << log.all();
        registerRequests = chip.requestCount(sim::kRegister);
        ASSERT_GE(registerRequests, 2u);
    }
    struct Case {
        const char* name;
        bool chipOnPort;
        int faultOccurrenceFromEnd;  // 1 = the last register request
        const char* line;
    };
    const Case cases[] = {
        {"no chip", false, 0, "getInfo failed."},
        {"register read refused", true, 2, "getRegisterValue failed."},
        {"register write refused", true, 1, "setRegisterValue failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The flash window is set even in the no-chip case, so the only thing the cases differ in
        // is the chip and its fault.
        handler->setFlashSize(0x01000000, 1024, CHIP_TARVEX);
        if (c.chipOnPort) {
            sim::Chip& chip = addChip(CHIP_TARVEX);
            // Occurrences are counted from 1. For example, if the clean connect made 5 register
            // requests, a value of 2 faults request 4 (the read) and a value of 1 faults request 5
            // (the write).
            chip.addFault({sim::kRegister, registerRequests + 1 - c.faultOccurrenceFromEnd, sim::FaultKind::WrongStatus, 0});
        }
        // Each failure, whether no answer or a refused read or write, gives -1 and its own INFO
        // line.
        EXPECT_EQ(handler->uartTryConnectWithReset(para()), -1);
        EXPECT_TRUE(log.has(c.line, google::GLOG_INFO)) << log.all();
        std::vector<NVDSInfo> results;
        // A read that returns no result shows that the failed connect left the NVDS path without a
        // link type.
        handler->nvds(results, {item(nvds::OP_READ, 0x0102)});
        EXPECT_TRUE(results.empty()) << "the link type stays unset";
    }
}

TEST_F(SimulateSerial, ForwardedMethodsReachTheChip)
{
    // A 512 KB flash at 0x00200000 on Tarvex II, so the window is 0x00200000 to 0x0027FFFF and
    // 0x00204000 lies inside it.
    sim::Chip& chip = chipOf(CHIP_TARVEX2, 0x00200000, 512);
    ASSERT_EQ(handler->uartTryConnectWithReset(para()), 0) << log.all();

    Bytes image(3000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 5 + 3);
    writeFile("flat.bin", image);
    ASSERT_TRUE(handler->downloadFlash("flat.bin", 0x00204000, FlashType::internal)) << log.all();
    EXPECT_EQ(chip.readFlash(0x00204000, image.size()), std::vector<uint8_t>(image.begin(), image.end()));
    ASSERT_TRUE(handler->dumpFlash(0x00204000, static_cast<int32_t>(image.size()), FlashType::internal, "out.bin"));
    EXPECT_EQ(readFile("out.bin"), image);

    // NVDS follows the link type the reset-connect set.
    std::vector<NVDSInfo> results;
    // The config item places the NVDS area at 0x0027E000, which is the NVDS start this window
    // yields. There is one result per item, and results[2] is the read that follows the write.
    handler->nvds(results, {config(0x0027E000, 4096, 0), item(nvds::OP_WRITE, 0x0102, 2, "BEEF"),
                            item(nvds::OP_READ, 0x0102)});
    ASSERT_EQ(results.size(), 3u) << log.all();
    EXPECT_EQ(results[2].value, "BEEF");
    EXPECT_EQ(chip.nvds().at(0x0102), hexBytes("BE EF"));

    std::vector<OTPInfo> otp;
    // The first item writes A5 5A at 0x10 and the second reads it back. Both the reply and the
    // chip's own OTP array are checked.
    handler->otpOperate(otp, {otpItem(0, 0x10, 2, "A55A"), otpItem(1, 0x10, 2)});
    ASSERT_EQ(otp.size(), 2u);
    EXPECT_EQ(otp[1].readValue, "A55A");
    EXPECT_EQ(chip.otp()[0x10], 0xA5);

    ASSERT_TRUE(handler->eraseAllFlash(FlashType::internal));
    // Erased flash reads back as 0xFF.
    EXPECT_EQ(chip.readFlash(0x00204000, 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_FALSE(log.contains("not available in this build")) << log.all();
}

TEST_F(SimulateSerial, TestModeEfuseDownloadReadsNoFlashIdAndWaitsForNothing)
{
    struct Case {
        const char* name;
        int family;
        bool eraseFails;
        bool answer;
    };
    const Case cases[] = {
        {"erase ok", CHIP_TARVEX, false, true},
        {"erase fails on tarvex", CHIP_TARVEX, true, false},
        {"erase fails on tarvex II", CHIP_TARVEX2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sim::Chip& chip = chipOf(c.family);
        ASSERT_EQ(handler->uartTryConnectWithReset(para()), 0) << log.all();
        // A listed flash with a long erase time: the device handler would wait here.
        std::string id;
        handler->getFlashId(id, FlashType::internal);
        ASSERT_FALSE(id.empty());
        QDir().mkpath("config");
        const std::string json =
            "[{\"name\":\"f\",\"id\":\"" + id + "\",\"size\":1,\"unit\":\"M\",\"eraseTime\":\"10s\"}]";
        writeFile("config/flash_id.json", Bytes(json.begin(), json.end()));
        writeFile("mode.bin", hexBytes("01 00 00 00"));
        // A WrongStatus fault on the chip's flash-erase request makes the handler's eraseAllFlash
        // fail.
        if (c.eraseFails)
            chip.addFault({sim::kFlashErase, 0, sim::FaultKind::WrongStatus, 0});
        // The id-read count and the recorded sleeps are taken just before the download, so any id
        // read or wait made by it would show.
        const unsigned idReads = chip.requestCount(sim::kFlashId);
        clock.sleeps.clear();
        EXPECT_EQ(handler->downloadEfuse("mode.bin", EfuseType::testmode, EfuseArea::main), c.answer) << log.all();
        EXPECT_EQ(chip.requestCount(sim::kFlashId), idReads);
        // The ERROR line appears only when the erase was made to fail. On that path no sleep is
        // recorded.
        EXPECT_EQ(log.has("eraseAllFlash failed", google::GLOG_ERROR), c.eraseFails);
        EXPECT_FALSE(log.contains("erase wait"));
        EXPECT_FALSE(log.contains("flash " + id));
        if (c.eraseFails) {
            EXPECT_TRUE(clock.sleeps.empty());
        }
    }
}

}  // namespace
