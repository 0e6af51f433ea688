// The device handler over the probe link (stand-in probe library) and its
// chip set-up methods.
#include "jlinkfixture.h"

#include "ServiceHandler.h"
#include "link/command.h"
#include "link/nvdsbatch.h"
#include "nvdsitems.h"
#include "testfiles.h"

#include <algorithm>
#include <array>

namespace {

using testfiles::readFile;
using testfiles::writeFile;

class HandlerProbe : public JLinkTest
{
protected:
    void TearDown() override
    {
        handler.reset();
        JLinkTest::TearDown();
    }
    void make() { handler = std::make_unique<TarvexServicesHandler>(); }
    // A Tarvex at 0x01000000 (1024 KB) over the probe at 4000 kHz, as a client connects it.
    void connectTarvex()
    {
        useChip(CHIP_TARVEX);
        make();
        handler->setFlashSize(0x01000000, 1024, 0);
        ConnPara p;
        p.speed = 4000;
        ASSERT_TRUE(handler->connect(ConnType::SWD, p)) << log.all();
    }
    // A chip of that family connected over the probe, its flash window selected.
    void connectFamily(const FamilyRow& row)
    {
        useChip(row.type);
        make();
        handler->setFlashSize(row.type == CHIP_TARVEX ? 0x01000000 : 0x00200000, 1024,
                              static_cast<int16_t>(row.type));
        ConnPara p;
        p.speed = 4000;
        ASSERT_TRUE(handler->connect(ConnType::SWD, p)) << log.all();
    }
    std::unique_ptr<TarvexServicesHandler> handler;
};

// A Bluetooth core image of 256 KB (flash-size code 0): 0x5A throughout, its NVDS
// area 16 KB before the end holding the header and the end marker alone.
constexpr size_t kBtImageSize = 262144;
constexpr size_t kBtNvdsList = kBtImageSize - 16384 + 8;
Bytes btImage()
{
    Bytes d(kBtImageSize, 0x5A);
    d[0x119] = 0xF8;
    const char header[] = "QM771402";
    std::copy(header, header + 8, d.begin() + kBtNvdsList - 8);
    const uint8_t end[] = {0xFF, 0xFF, 0x00, 0x00};
    std::copy(end, end + 4, d.begin() + kBtNvdsList);
    return d;
}

TEST_F(HandlerProbe, SwdRoadOnTarvex)
{
    ASSERT_NO_FATAL_FAILURE(connectTarvex());
    EXPECT_EQ(handler->connType(), 0);
    ChipInfo info;
    handler->getInfo(info);
    EXPECT_TRUE(info.success);
    ASSERT_TRUE(handler->writeEfuse(0x20, 2, "\x11\x22")) << log.all();
    std::string dump;
    handler->dumpEfuse(dump);
    ASSERT_EQ(dump.size(), 512u);
    EXPECT_EQ(dump.substr(0x20, 2), "\x11\x22");
    // NVDS takes the probe link because the link type is SWD.
    std::vector<NVDSInfo> results;
    handler->nvds(results, {config(0x010FF000)});
    ASSERT_EQ(results.size(), 1u) << log.all();
    EXPECT_TRUE(results[0].status);
    EXPECT_TRUE(handler->disconnect(ConnType::SWD));
    EXPECT_EQ(handler->connType(), -1);
    EXPECT_FALSE(handler->disconnect(ConnType::SWD));
}

TEST_F(HandlerProbe, SwdLinkTypeIsSetBeforeTheStubStart)
{
    // Product type 3 names no family: the probe connects, the stub cannot start.
    useChip(CHIP_TARVEX);
    make();
    handler->setFlashSize(0x01000000, 1024, 3);
    ConnPara p;
    p.speed = 4000;
    p.deviceSN = (int64_t{1} << 32) + 600100001;
    EXPECT_FALSE(handler->connect(ConnType::SWD, p));
    EXPECT_TRUE(log.hasError("failed to go to dfu")) << log.all();
    EXPECT_EQ(handler->connType(), 0);
}

TEST_F(HandlerProbe, SwdConnectWithoutTarget)
{
    simprobe::Scenario s;
    s.targetAbsent = true;
    simprobe::configure(s);
    make();
    handler->setFlashSize(0x01000000, 1024, 0);
    ConnPara p;
    p.speed = 4000;
    EXPECT_FALSE(handler->connect(ConnType::SWD, p));
    EXPECT_TRUE(log.hasError("failed to connect to jlink"));
    EXPECT_EQ(handler->connType(), -1);
}

TEST_F(HandlerProbe, DeviceSerialNumbers)
{
    simprobe::Scenario s;
    s.probes.clear();
    for (uint32_t i = 0; i < 12; ++i)
        s.probes.push_back({0xF0000000u + i, std::string(40, 'P')});
    simprobe::configure(s);
    make();
    std::vector<int64_t> sns = {99};
    handler->getDeviceSN(sns);
    ASSERT_EQ(sns.size(), 10u);
    EXPECT_EQ(sns[0], int64_t{0xF0000000});
    // The product name is read within its 32 bytes (the library ends it inside them).
    EXPECT_TRUE(log.has("No.0 product:" + std::string(31, 'P') + " S/N:4026531840", google::GLOG_INFO))
        << log.all();

    s.probes.clear();
    simprobe::configure(s);
    handler->getDeviceSN(sns);
    EXPECT_TRUE(sns.empty());
    EXPECT_TRUE(log.has("did not find device", google::GLOG_WARNING));
}

// Known answers of the chip set-up methods.
TEST_F(HandlerProbe, SetFlashSize)
{
    make();
    struct Case {
        int64_t start;
        int32_t size;
        int16_t type;
        bool accepted;
        uint32_t flashEnd, nvdsStart, nvdsEnd, tail;
        const char* error;
    };
    const Case cases[] = {
        {0x01000000, 1024, 0, true, 0x010FFFFF, 0x010FF000, 0x010FFFFF, 0, nullptr},
        {0x00200000, 512, 4, true, 0x0027FFFF, 0x0027E000, 0x0027FFFF, 4096, nullptr},
        {0x00000000, 51200, 3, true, 51200u * 1024 - 1, 51200u * 1024 - 8192, 51200u * 1024 - 1, 4096, nullptr},
        {0x01000000, 0, 0, false, 0, 0, 0, 0, "size error!,size:0"},
        {0x01000000, 51201, 0, false, 0, 0, 0, 0, "size error!,size:51201"},
        {0x01000000, 1024, -1, false, 0, 0, 0, 0, "product type error!"},
        {-1, 1024, 0, false, 0, 0, 0, 0, "start addr error!,start addr:-1"},
        {0x100001000, 1024, 0, false, 0, 0, 0, 0, "start addr error!,start addr:4294971392"},
        {0xFFFFF000, 8, 0, false, 0, 0, 0, 0, "start addr error!,start addr:4294963200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        chipInfo::reset();
        const uint32_t endBefore = chipInfo::FLASH_END_ADDR;
        log.lines.clear();
        handler->setFlashSize(c.start, c.size, c.type);
        if (c.accepted) {
            EXPECT_EQ(chipInfo::m_productType, static_cast<uint32_t>(c.type));
            EXPECT_EQ(chipInfo::FLASH_START_ADDR, static_cast<uint32_t>(c.start));
            EXPECT_EQ(chipInfo::FLASH_END_ADDR, c.flashEnd);
            EXPECT_EQ(chipInfo::BOOT_END_ADDR, static_cast<uint32_t>(c.start) + 0x1FFF);
            EXPECT_EQ(chipInfo::FW_START_ADDR, static_cast<uint32_t>(c.start) + 0x2000);
            EXPECT_EQ(chipInfo::NVDS_START_ADDR, c.nvdsStart);
            EXPECT_EQ(chipInfo::NVDS_END_ADDR, c.nvdsEnd);
            EXPECT_EQ(chipInfo::NVDS_TAIL_RESERVED, c.tail);
        } else {
            EXPECT_EQ(chipInfo::m_productType, static_cast<uint32_t>(CHIP_NONE));
            EXPECT_EQ(chipInfo::FLASH_END_ADDR, endBefore);
            EXPECT_TRUE(log.hasError(c.error)) << log.all();
        }
    }

    // Sectors and start, after the first window.
    chipInfo::reset();
    handler->setFlashSize(0x01000000, 1024, 0);
    handler->setNVDSSectors(2);
    EXPECT_EQ(chipInfo::NVDS_START_ADDR, 0x010FF000u);
    EXPECT_EQ(chipInfo::NVDS_END_ADDR, 0x01100FFFu);
    handler->setNVDSStartAddr(0x01080000);
    EXPECT_EQ(chipInfo::NVDS_END_ADDR, 0x01081FFFu);
}

TEST_F(HandlerProbe, AgencySwitchesOnlyWhenTheTypeChanges)
{
    // Replacing the chip object closes the probe: an open probe shows whether it happened.
    ASSERT_NO_FATAL_FAILURE(connectTarvex());
    handler->setFlashSize(0x01000000, 512, 0);
    EXPECT_TRUE(handler->agency()->isConnected());
    handler->setFlashSize(0x00200000, 512, 4);
    EXPECT_FALSE(handler->agency()->isConnected());
    EXPECT_NE(dynamic_cast<cjLinkTarvexII*>(handler->agency()->chipObject()), nullptr);
}

// The Bluetooth core's download: the name and address go into a patched copy,
// the client's file stays as it is, and the chip's Bluetooth flash receives the
// copy behind the power-control pin the client named.
TEST_F(HandlerProbe, DownloadBTFlashWritesTheBluetoothCore)
{
    ASSERT_NO_FATAL_FAILURE(connectFamily(FAMILIES[4]));
    const Bytes image = btImage();
    const QString file = work.filePath("bt.bin");
    writeFile(file, image);
    // Name, then address six bytes least significant first, then 0xFF to the end.
    Bytes patched = image;
    const Bytes list = {0x10, 0xCF, 5, 0, 't', 'v', '-', 'b', 't', 0x11, 0xCF, 6, 0, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    std::fill(patched.begin() + kBtNvdsList, patched.end(), 0xFF);
    std::copy(list.begin(), list.end(), patched.begin() + kBtNvdsList);

    struct Case {
        const char* what;
        std::string name;
        int64_t address;
        const Bytes& written;
    } cases[] = {
        {"name and address", "tv-bt", 0x112233445566, patched},
        {"neither", "", 0, image},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(simprobe::chip()->btFlash().begin(), simprobe::chip()->btFlash().end(), 0xFF);
        btConfigInfo config;
        config.downloadPath = file.toStdString();
        config.downLoadAddress = 0x10000;
        config.powerCtl.type = 0;
        config.powerCtl.pin = GPIO_PIN::PIN18;
        config.powerCtl.level = 1;
        config.btName = c.name;
        config.btAddress = c.address;
        testing::internal::CaptureStdout();
        const bool ok = handler->downloadBTFlash(config);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << log.all();
        const std::vector<uint8_t>& bt = simprobe::chip()->btFlash();
        EXPECT_TRUE(Bytes(bt.begin() + 0x10000, bt.begin() + 0x10000 + kBtImageSize) == c.written);
        EXPECT_EQ(simprobe::chip()->btPowerPin(), (std::array<uint8_t, 3>{1, 2, 1}));
        EXPECT_EQ(readFile(file), image);
    }
    EXPECT_TRUE(log.has("bt name:tv-bt bt addr:112233445566", google::GLOG_INFO)) << log.all();
}

TEST_F(HandlerProbe, DownloadBTFlashRefusals)
{
    // A file whose NVDS area cannot be found: nothing reaches the chip.
    ASSERT_NO_FATAL_FAILURE(connectFamily(FAMILIES[4]));
    const QString file = work.filePath("bt.bin");
    writeFile(file, Bytes(kBtImageSize, 0x5A));
    btConfigInfo config;
    config.downloadPath = file.toStdString();
    config.btName = "tv-bt";
    EXPECT_FALSE(handler->downloadBTFlash(config));
    EXPECT_TRUE(log.hasError("file config name/address fail")) << log.all();
    EXPECT_EQ(simprobe::chip()->requestCount(0x501), 0u);
    config.downloadPath = work.filePath("none.bin").toStdString();
    config.btName.clear();
    EXPECT_FALSE(handler->downloadBTFlash(config));
    EXPECT_EQ(simprobe::chip()->requestCount(0x501), 0u);
    handler.reset();

    // Only the family with a Bluetooth core takes the download.
    writeFile(file, btImage());
    for (const FamilyRow& row : FAMILIES) {
        if (row.type == CHIP_TARVEX2BT)
            continue;
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(connectFamily(row));
        config.downloadPath = file.toStdString();
        EXPECT_FALSE(handler->downloadBTFlash(config));
        EXPECT_EQ(simprobe::chip()->requestCount(0x501), 0u);
        handler.reset();
    }
}

}  // namespace
