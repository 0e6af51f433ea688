// The device handler over the serial link, on the simulated chip in virtual
// time: connect roads, the device methods through the command layer, NVDS by
// link type, the eFuse methods and the test-mode erase wait.
#include "serialfixture.h"

#include "ServiceHandler.h"
#include "nvdsitems.h"
#include "link/command.h"
#include "link/nvdsbatch.h"

#include <QFile>

#include <functional>

#include <unistd.h>

namespace {

// SetUp moves the fixture's usart into the handler, so from then on the port is reached only
// through handler.
class HandlerSerial : public SerialTest
{
protected:
    void SetUp() override
    {
        SerialTest::SetUp();
        handler = std::make_unique<TarvexServicesHandler>(std::move(usart));
    }
    void TearDown() override
    {
        // The handler owns the port object now, and it is destroyed before SerialTest::TearDown
        // runs.
        handler.reset();
        SerialTest::TearDown();
    }
    // Selects the family as a client does, then puts that chip on the port.
    sim::Chip& chipOf(int productType, uint32_t start = 0x01000000, int sizeKB = 1024)
    {
        // setFlashSize selects the family on the handler before addChip puts a chip of the same
        // type on the port.
        handler->setFlashSize(start, sizeKB, static_cast<int16_t>(productType));
        return addChip(productType);
    }
    static ConnPara para(const std::string& port = "ttySIM0")
    {
        ConnPara p;
        p.port = port;
        p.baudate = BAUD;
        p.dataBits = 8;
        p.stopBits = 1;
        return p;
    }
    // Counts kEfuse requests whose payload starts with 1. Tests compare this count before and
    // after a call to see whether an eFuse write reached the chip.
    unsigned int efuseWrites(const sim::Chip& chip) const
    {
        unsigned int n = 0;
        for (const sim::Frame& f : chip.requests())
            n += f.code == sim::kEfuse && f.payload.size() > 0 && f.payload[0] == 1;
        return n;
    }
    std::unique_ptr<TarvexServicesHandler> handler;
};

TEST_F(HandlerSerial, MainRoadOnTarvexII)
{
    sim::Chip& chip = chipOf(CHIP_TARVEX2, 0x00200000, 512);
    writeFile(stubPath(CHIP_TARVEX2), stubImage());
    EXPECT_FALSE(handler->isConnectd());
    ASSERT_TRUE(handler->connect(ConnType::UART, para())) << log.all();
    EXPECT_EQ(handler->connType(), 1);
    EXPECT_TRUE(log.has("Successfully connect usart with reset", google::GLOG_INFO));
    ChipInfo info;
    handler->getInfo(info);
    EXPECT_TRUE(info.success);
    EXPECT_EQ(info.majorVersion, 0);
    EXPECT_EQ(info.gitNumber, "");

    // A flat image to the flash, read back through dumpFlash.
    Bytes image(6000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 7 + 1);
    writeFile("flat.bin", image);
    // downloadFlash puts 6000 bytes at 0x00204000. They are checked directly in chip memory, then
    // read back through dumpFlash into out.bin.
    ASSERT_TRUE(handler->downloadFlash("flat.bin", 0x00204000, FlashType::internal)) << log.all();
    EXPECT_EQ(chip.readFlash(0x00204000, image.size()), std::vector<uint8_t>(image.begin(), image.end()));
    ASSERT_TRUE(handler->dumpFlash(0x00204000, static_cast<int32_t>(image.size()), FlashType::internal, "out.bin"));
    EXPECT_EQ(readFile("out.bin"), image);
    // The client's 512 KB window does not bound a read: the chip's 1 MB flash
    // is read past it, and only a range off the chip's flash is refused (by the chip).
    chip.writeFlash(0x0027FC00, std::vector<uint8_t>(image.begin(), image.begin() + 2048));
    ASSERT_TRUE(handler->dumpFlash(0x0027FC00, 2048, FlashType::internal, "past.bin")) << log.all();
    EXPECT_EQ(readFile("past.bin"), Bytes(image.begin(), image.begin() + 2048));
    // 2048 bytes from 0x002FFC00 are read in 1024-byte pieces. The first piece ends at 0x002FFFFF;
    // the second starts at 0x00300000, which the chip refuses, and out.bin must not be created.
    EXPECT_FALSE(handler->dumpFlash(0x002FFC00, 2048, FlashType::internal, "off.bin"));
    EXPECT_FALSE(QFile::exists("off.bin"));
    EXPECT_TRUE(log.hasError("dumpFlash: chip refused to read 0x00300000, 1024 bytes")) << log.all();
    EXPECT_TRUE(log.hasError("dumpFlash failed"));

    // NVDS goes over the serial link because the link type is UART.
    const NVDSInfo cfg = config(0x0027E000, 4096, 0);
    const NVDSInfo wr = item(nvds::OP_WRITE, 0x0102, 2, "BEEF");
    const NVDSInfo rd = item(nvds::OP_READ, 0x0102);
    // results starts with one stale entry. Ending with exactly 3 shows that nvds replaces the
    // vector's contents rather than appending to them.
    std::vector<NVDSInfo> results = {NVDSInfo()};
    handler->nvds(results, {cfg, wr, rd});
    ASSERT_EQ(results.size(), 3u) << log.all();
    EXPECT_EQ(results[2].value, "BEEF");
    EXPECT_EQ(chip.nvds().at(0x0102), hexBytes("BE EF"));

    const OTPInfo ow = otpItem(0, 0x10, 2, "A55A");
    const OTPInfo orr = otpItem(1, 0x10, 2);
    std::vector<OTPInfo> otp;
    handler->otpOperate(otp, {ow, orr});
    ASSERT_EQ(otp.size(), 2u);
    EXPECT_EQ(otp[1].readValue, "A55A");
    EXPECT_EQ(chip.otp()[0x10], 0xA5);

    EXPECT_TRUE(handler->disconnect(ConnType::UART));
    EXPECT_EQ(handler->connType(), -1);
    EXPECT_FALSE(handler->isConnectd());
    // The command layer still holds the closed port: NVDS now touches nothing.
    results.clear();
    handler->nvds(results, {rd});
    EXPECT_TRUE(results.empty());
}

TEST_F(HandlerSerial, ConnectRoads)
{
    struct Case {
        const char* name;
        int selected;
        int onPort;
        bool rts;
        bool answer;
        int connType;
        const char* line;
    };
    const Case cases[] = {
        {"tarvex", CHIP_TARVEX, CHIP_TARVEX, true, true, 1, "Successfully connect usart with reset"},
        {"other family", CHIP_TARVEX2, CHIP_KOVU, true, false, -1, "select chip did not match."},
        {"no port", CHIP_TARVEX, -1, true, false, -1, "getInfo failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calling TearDown and SetUp gives each case a fresh line, fresh chips and a fresh handler
        // within one test.
        TearDown();
        SetUp();
        handler->setFlashSize(0x01000000, 1024, static_cast<int16_t>(c.selected));
        writeFile(stubPath(c.selected), stubImage());
        if (c.onPort >= 0) {
            // The chip is placed on the port by hand, with request recording on, and rtsWorks
            // taken from the case. In "no port" no chip answers at all.
            chips.push_back(std::make_unique<sim::Chip>(c.onPort));
            chips.back()->recordRequests(true);
            line->port("ttySIM0").chip = chips.back().get();
            line->port("ttySIM0").rtsWorks = c.rts;
        }
        EXPECT_EQ(handler->connect(ConnType::UART, para()), c.answer) << log.all();
        EXPECT_EQ(handler->connType(), c.connType);
        EXPECT_TRUE(log.contains(c.line)) << log.all();
    }
}

TEST_F(HandlerSerial, FailedResetStillProbesTheBootLoader)
{
    // The chip sits in its boot loader already but refuses the handshake:
    // the reset-connect fails, the probe with getInfo succeeds, also when the
    // loader answers the probe with its status byte alone.
    for (bool statusOnly : {false, true}) {
        SCOPED_TRACE(statusOnly ? "status-only probe replies" : "full probe replies");
        TearDown();
        SetUp();
        sim::Chip& chip = chipOf(CHIP_TARVEX);
        // WrongEcho on the handshake makes the reset-connect fail. The fallback getInfo probe must
        // then succeed and leave connType at 1.
        chip.addFault({sim::kIspHandshake, 0, sim::FaultKind::WrongEcho, 0});
        if (statusOnly)
            chip.addFault({sim::kGetInfo, 0, sim::FaultKind::StatusOnly, 0});
        EXPECT_TRUE(handler->connect(ConnType::UART, para())) << log.all();
        EXPECT_TRUE(log.has("connectWithReset failed.", google::GLOG_INFO));
        EXPECT_TRUE(log.has("getInfo successed.", google::GLOG_INFO));
        EXPECT_EQ(handler->connType(), 1);
        EXPECT_TRUE(handler->isConnectd());
        ChipInfo info;
        handler->getInfo(info);
        EXPECT_TRUE(info.success);
        // EXPECT_GE rather than EXPECT_EQ leaves the exact number of probe attempts open.
        EXPECT_GE(count(chip, sim::kGetInfo), 3u);
    }
}

TEST_F(HandlerSerial, OtherConnTypeAndDisconnectOfTheOtherKind)
{
    chipOf(CHIP_TARVEX);
    // 7 is not a type that connect accepts, so it returns false and connType stays -1.
    EXPECT_FALSE(handler->connect(static_cast<ConnType::type>(7), para()));
    EXPECT_EQ(handler->connType(), -1);
    ASSERT_TRUE(handler->connect(ConnType::UART, para()));
    // No probe is open: false, but the link type is cleared and the port stays.
    EXPECT_FALSE(handler->disconnect(ConnType::SWD));
    EXPECT_TRUE(log.has("swd disconnect failed", google::GLOG_INFO));
    EXPECT_EQ(handler->connType(), -1);
    EXPECT_TRUE(handler->isConnectd());
    std::vector<NVDSInfo> results;
    // With connType back at -1, nvds returns no results even though the serial port is still open,
    // because NVDS chooses its link by connType.
    handler->nvds(results, {NVDSInfo()});
    EXPECT_TRUE(results.empty());
}

TEST_F(HandlerSerial, EfuseWriteAndDump)
{
    sim::Chip& chip = chipOf(CHIP_TARVEX);
    ASSERT_TRUE(handler->connect(ConnType::UART, para()));
    // writeEfuse gets size 3 with a 4-byte buffer, so only 01 02 04 are written and the dump shows
    // 00 where 7F stood. Byte 0 was never written and stays 0.
    ASSERT_TRUE(handler->writeEfuse(0x40, 3, std::string("\x01\x02\x04\x7F", 4))) << log.all();
    std::string dump;
    handler->dumpEfuse(dump);
    ASSERT_EQ(dump.size(), 512u);
    EXPECT_EQ(dump.substr(0x40, 4), std::string("\x01\x02\x04\x00", 4));
    EXPECT_EQ(dump[0], '\0');

    // Refusals reach no chip.
    const unsigned int before = efuseWrites(chip);
    struct Bad {
        int32_t size;
        std::string buffer;
    };
    // A size of 0, a negative size, and a size larger than the 2-byte buffer are each refused
    // before any eFuse request is sent.
    for (const Bad& b : {Bad{0, "ab"}, Bad{-1, "ab"}, Bad{3, "ab"}}) {
        EXPECT_FALSE(handler->writeEfuse(0x40, b.size, b.buffer));
    }
    EXPECT_EQ(efuseWrites(chip), before);
}

TEST_F(HandlerSerial, DumpEfuseIs32BytesOnZenta)
{
    chipOf(CHIP_ZENTA);
    writeFile(stubPath(CHIP_ZENTA), stubImage());
    ASSERT_TRUE(handler->connect(ConnType::UART, para())) << log.all();
    std::string dump;
    handler->dumpEfuse(dump);
    // Zenta's dump is 32 bytes, where Tarvex gave 512.
    EXPECT_EQ(dump.size(), 32u) << log.all();
}

// downloadEfuse in test mode: the internal erase first, and when it fails on
// the families that allow it, the erase time of flash_id.json is waited out.
TEST_F(HandlerSerial, TestModeEraseWait)
{
    struct Case {
        const char* name;
        int productType;
        int eraseTime;  // -1: no flash_id.json, -2: the id is not listed
        bool eraseFails;
        bool answer;
        int waitLines;
    };
    // In these cases the wait lasts eraseTime minus 3 seconds. 10 gives seven waits of 1000 ms, 4
    // gives one, and 3 gives none, so the call fails. Kovu and Zenta fail without waiting.
    const Case cases[] = {
        {"erase ok", CHIP_TARVEX, 10, false, true, 0},
        {"wait 10", CHIP_TARVEX, 10, true, true, 7},
        {"wait 4", CHIP_TARVEX, 4, true, true, 1},
        {"time 3", CHIP_TARVEX, 3, true, false, 0},
        {"id not listed", CHIP_TARVEX, -2, true, false, 0},
        {"no list", CHIP_TARVEX, -1, true, false, 0},
        {"kovu", CHIP_KOVU, 10, true, false, 0},
        {"zenta", CHIP_ZENTA, 10, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sim::Chip& chip = chipOf(c.productType);
        writeFile(stubPath(c.productType), stubImage());
        ASSERT_TRUE(handler->connect(ConnType::UART, para())) << log.all();
        std::string id;
        handler->getFlashId(id, FlashType::internal);
        ASSERT_FALSE(id.empty());
        if (c.eraseTime != -1) {
            QDir().mkpath("config");
            // For -2 the file lists "000000", so the chip's real id is not found, and the time
            // falls back to 10.
            const std::string listed = c.eraseTime == -2 ? "000000" : id;
            const int t = c.eraseTime < 0 ? 10 : c.eraseTime;
            const std::string json = "[{\"name\":\"f\",\"id\":\"" + listed + "\",\"size\":1,\"unit\":\"M\",\"eraseTime\":\"" +
                                     std::to_string(t) + "s\"}]";
            writeFile("config/flash_id.json", Bytes(json.begin(), json.end()));
        }
        writeFile("mode.bin", hexBytes("01 00 00 00"));
        // WrongStatus on kFlashErase makes the internal erase fail, which is what leads to the
        // wait.
        if (c.eraseFails)
            chip.addFault({sim::kFlashErase, 0, sim::FaultKind::WrongStatus, 0});
        log.lines.clear();
        clock.sleeps.clear();
        const unsigned int writesBefore = efuseWrites(chip);
        EXPECT_EQ(handler->downloadEfuse("mode.bin", EfuseType::testmode, EfuseArea::main), c.answer) << log.all();
        int lines = 0;
        // Counting "erase wait 0(s)." through "erase wait 9(s)." gives the exact number of waits
        // logged. The last one must carry the number waitLines - 1.
        for (int n = 0; n < 10; ++n)
            lines += log.has("erase wait " + std::to_string(n) + "(s).", google::GLOG_INFO);
        EXPECT_EQ(lines, c.waitLines) << log.all();
        if (c.waitLines > 0) {
            EXPECT_TRUE(log.has("erase wait " + std::to_string(c.waitLines - 1) + "(s).", google::GLOG_INFO));
            EXPECT_EQ(clock.countSleeps(1000), static_cast<unsigned int>(c.waitLines));
            EXPECT_TRUE(log.has("erasetime:" + std::to_string(c.eraseTime), google::GLOG_INFO));
        }
        // An eFuse write reaches the chip exactly when downloadEfuse succeeds.
        EXPECT_EQ(efuseWrites(chip) > writesBefore, c.answer);
        if (c.eraseFails) {
            EXPECT_TRUE(log.hasError("eraseAllFlash failed")) << log.all();
        }
    }
}

// Paths from clients that could name another file than meant reach no chip.
TEST_F(HandlerSerial, ClientPathsAreChecked)
{
    sim::Chip& chip = chipOf(CHIP_TARVEX);
    ASSERT_TRUE(handler->connect(ConnType::UART, para()));
    writeFile("data.bin", Bytes(100, 0x42));
    writeFile("keep.bin", Bytes{1, 2, 3});
    // link.bin points at keep.bin. A dump to it must leave keep.bin's three bytes unchanged, as
    // checked at the end.
    ASSERT_EQ(::symlink("keep.bin", "link.bin"), 0);
    QDir().mkpath("folder");
    const unsigned int readsBefore = count(chip, sim::kFlashRead);
    const unsigned int programsBefore = count(chip, sim::kProgramStart);
    struct Case {
        const char* name;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {"download with a zero byte", [&] { return handler->downloadFlash(std::string("data.bin\0x", 10), 0x01010000, FlashType::internal); }},
        {"download of a folder", [&] { return handler->downloadFlash("folder", 0x01010000, FlashType::internal); }},
        {"firmware with a zero byte", [&] { return handler->downloadFirmware(std::string("data.bin\0", 9)); }},
        {"dump to a symlink", [&] { return handler->dumpFlash(0x01000000, 16, FlashType::internal, "link.bin"); }},
        {"dump to a folder", [&] { return handler->dumpFlash(0x01000000, 16, FlashType::internal, "folder"); }},
        {"dump with a zero byte", [&] { return handler->dumpFlash(0x01000000, 16, FlashType::internal, std::string("out\0.bin", 8)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(log.contains("path refused")) << log.all();
    }
    // No flash read or program start reached the chip, and "out", the dump path cut at its zero
    // byte, was never created.
    EXPECT_EQ(count(chip, sim::kFlashRead), readsBefore);
    EXPECT_EQ(count(chip, sim::kProgramStart), programsBefore);
    EXPECT_EQ(readFile("keep.bin"), (Bytes{1, 2, 3}));
    EXPECT_FALSE(QFile::exists("out"));
}

// With an empty table and no boot information, getFirmwareImg reports success with no images.
// After setBootInfo it answers one entry built from the boot fields, with pattern 0x565A, version
// 1 and comments "from_boot".
TEST_F(HandlerSerial, FirmwareImageFromBootInformation)
{
    chipOf(CHIP_TARVEX);
    ASSERT_TRUE(handler->connect(ConnType::UART, para()));
    // An empty table and no boot information: nothing to report, nothing written.
    ChipImage empty;
    handler->getFirmwareImg(empty);
    EXPECT_TRUE(empty.result);
    EXPECT_TRUE(empty.images.empty());

    tagBootInfo boot;
    boot.bin_size = 0x1000;
    boot.check_sum = 0x00C0FFEE;
    boot.load_addr = 0x01004000;
    boot.run_addr = 0x01004100;
    boot.spi_access_mode = 2;
    boot.boot_config = 5;
    // The boot information is set through the command layer directly, not through a handler
    // method.
    ASSERT_EQ(handler->command()->setBootInfo(boot), 0) << log.all();

    ChipImage first;
    handler->getFirmwareImg(first);
    ASSERT_TRUE(first.result);
    ASSERT_EQ(first.images.size(), 1u) << log.all();
    const ImageInfo& e = first.images[0];
    EXPECT_EQ(e.index, 0);
    EXPECT_EQ(e.pattern, 0x565A);
    EXPECT_EQ(e.version, 1);
    EXPECT_EQ(e.bin_size, 0x1000);
    EXPECT_EQ(e.check_sum, 0x00C0FFEE);
    EXPECT_EQ(e.load_addr, 0x01004000);
    EXPECT_EQ(e.run_addr, 0x01004100);
    EXPECT_EQ(e.spi_access_mode, 2);
    EXPECT_EQ(e.boot_config, 5);
    EXPECT_EQ(e.comments, "from_boot");

    // Entry 0 now holds it: the table answers the next call.
    ChipImage again;
    handler->getFirmwareImg(again);
    ASSERT_EQ(again.images.size(), 1u);
    EXPECT_EQ(again.images[0].bin_size, 0x1000);
    EXPECT_EQ(again.images[0].load_addr, 0x01004000);
}

}  // namespace
