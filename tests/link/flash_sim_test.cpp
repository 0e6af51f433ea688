// Flash operations against the simulated chip: erase, program and dump round
// trips on internal and external flash, the dump file replaced only when
// complete, and the firmware download reading the table before the file's record.
#include "simchip_fixture.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using FlashChip = SimChipTest;

// Drives Command against the SimChipTest fixture's simulated chip and checks outcomes in the
// chip's own flash and request counts rather than in frames. Internal and external flash are
// programmed, dumped both into memory and into a file, erased by sector and whole, and identified.
// pattern builds content whose misplaced blocks show, readAll reads a file back, and spiConfig
// supplies wiring so the chip accepts external operations. The file form of dumpFlash is checked
// to leave an existing file as it was, with no extra file beside it, on each tested failure.
// Firmware download is checked through boot info and the image table.
Bytes pattern(unsigned int n, unsigned int seed)
{
    Bytes b(n);
    // i * seed repeats every 256 bytes; adding i >> 8 shifts each 256-byte block, so a block
    // written at the wrong offset shows up as a mismatch.
    for (unsigned int i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * seed + (i >> 8) + seed);
    return b;
}

// Returns an empty vector when the file cannot be opened, so a missing file never equals non-empty
// expected content.
Bytes readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray a = f.readAll();
    return Bytes(a.begin(), a.end());
}

// Plain SPI wiring on pins 4 to 7; the other fields keep their defaults.
ExternalFlash spiConfig()
{
    ExternalFlash c;
    c.type = SPI_TYPE::SPI;
    c.cs.pin = GPIO_PIN::PIN4;
    c.clk.pin = GPIO_PIN::PIN5;
    c.mosi_io0.pin = GPIO_PIN::PIN6;
    c.miso_io1.pin = GPIO_PIN::PIN7;
    return c;
}

TEST_F(FlashChip, InternalEraseProgramDump)
{
    const unsigned int address = 0x01010000;
    const Bytes content = pattern(5000, 3);
    testing::internal::CaptureStdout();
    ASSERT_EQ(cmd.downloadFlash(writeFile("data.bin", content), address, FlashType::internal, 255, 255, 255), 0)
        << log.all();
    // 5000 bytes go in five 1024-byte pieces and progress is truncated: 1024/5000 is 20.48,
    // printed 20, and 3072/5000 is 61.44, printed 61.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "20%\n40%\n61%\n81%\n100%\n");
    EXPECT_EQ(chip->readFlash(address, content.size()), content);

    const QString out = dir.filePath("dump.bin");
    testing::internal::CaptureStdout();
    // The file form of dumpFlash; the memory form is used after the sector erase below.
    ASSERT_EQ(cmd.dumpFlash(address, 5000, FlashType::internal, out), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readAll(out), content);

    // Sector 17 (0x01011000) erased: its bytes read back as 0xFF, the rest stays.
    ASSERT_EQ(cmd.erasePageFlash(17, 17, FlashType::internal), 0);
    Bytes expected = content;
    // Offset 4096 from 0x01010000 is 0x01011000, so the content's last 5000 - 4096 = 904 bytes lie
    // in the erased sector.
    std::fill(expected.begin() + 4096, expected.end(), 0xFF);
    Bytes area(5000);
    testing::internal::CaptureStdout();
    ASSERT_EQ(cmd.dumpFlash(address, 5000, FlashType::internal, area.data()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(area, expected);

    ASSERT_EQ(cmd.eraseAllFlash(FlashType::internal), 0);
    EXPECT_EQ(chip->readFlash(address, 5000), Bytes(5000, 0xFF));

    std::string id;
    unsigned int size = 0;
    ASSERT_EQ(cmd.getFlashId(id, size, FlashType::internal), 0);
    EXPECT_EQ(id, "5A4014");
    EXPECT_EQ(size, chip->profile()->flashSize);
}

TEST_F(FlashChip, ExternalEraseProgramDump)
{
    // The chip refuses its external flash until the wiring is known.
    unsigned char area[16];
    // Before any configuration the kept wiring is all zeros, which the simulated chip refuses, so
    // the dump stops before a single flash read.
    EXPECT_EQ(cmd.dumpFlash(0, 16, FlashType::external, area), -1);
    EXPECT_TRUE(log.hasError("cofigExternalFlash Failed!"));
    EXPECT_EQ(chip->requestCount(sim::kFlashRead), 0u);

    ASSERT_EQ(cmd.cofigExternalFlash(spiConfig()), 0);
    const Bytes content = pattern(3000, 5);
    testing::internal::CaptureStdout();
    ASSERT_EQ(cmd.downloadFlash(writeFile("ext.bin", content), 0x20000, FlashType::external, 255, 255, 255), 0)
        << log.all();
    testing::internal::GetCapturedStdout();
    // The external flash is compared from offset 0x20000, where the download was aimed.
    EXPECT_TRUE(std::equal(content.begin(), content.end(), chip->externalFlash().begin() + 0x20000));
    // The refused all-zero wiring, the configuration itself, and the download sending it again.
    EXPECT_EQ(chip->requestCount(sim::kExtFlashConfig), 3u);

    Bytes back(3000);
    testing::internal::CaptureStdout();
    ASSERT_EQ(cmd.dumpFlash(0x20000, 3000, FlashType::external, back.data()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(back, content);

    std::string id;
    unsigned int size = 0;
    ASSERT_EQ(cmd.getFlashId(id, size, FlashType::external), 0);
    EXPECT_EQ(id, "5A6016");
    EXPECT_EQ(size, 4u * 1024 * 1024);

    // The whole erase outlasts the ordinary wait; the long wait lets it finish.
    virtualMs = 0;
    ASSERT_EQ(cmd.eraseAllFlash(FlashType::external), 0) << log.all();
    // Virtual time reaching extEraseMs, which itself exceeds REPLY_WAIT_MS, shows the erase reply
    // was waited for past the ordinary limit.
    EXPECT_GE(virtualMs, chip->profile()->extEraseMs);
    EXPECT_GT(chip->profile()->extEraseMs, SimDoor::REPLY_WAIT_MS);
    EXPECT_TRUE(std::all_of(chip->externalFlash().begin(), chip->externalFlash().end(),
                            [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(FlashChip, DumpFileIsReplacedOnlyWhenComplete)
{
    const QString out = dir.filePath("dump.bin");
    const Bytes old = {'o', 'l', 'd'};
    writeFile("dump.bin", old);
    // 3000 bytes at 0x01020000 are read in pieces at 0x01020000, 0x01020400 and 0x01020800, the
    // last one 3000 - 2048 = 952 bytes, as the refusal messages below name.
    chip->writeFlash(0x01020000, pattern(3000, 9));

    // Only a piece the chip itself turned down is named; a damaged or lost reply is no refusal.
    const std::string refusedLine = "dumpFlash: chip refused to read ";
    struct Case {
        const char* name;
        sim::FaultKind kind;
        unsigned int occurrence;
        const char* refused;  // nullptr: no such line
    };
    const Case cases[] = {
        {"refused piece", sim::FaultKind::WrongStatus, 2, "dumpFlash: chip refused to read 0x01020400, 1024 bytes"},
        {"refused last piece", sim::FaultKind::WrongStatus, 3, "dumpFlash: chip refused to read 0x01020800, 952 bytes"},
        {"length echo", sim::FaultKind::LengthEcho, 3, nullptr},
        {"lost reply", sim::FaultKind::NoReply, 1, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Faults and request records are cleared per case instead of calling SetUp, so the flash
        // contents and the old dump file persist between cases.
        chip->clearFaults();
        chip->clearRequests();
        chip->addFault({sim::kFlashRead, k.occurrence, k.kind, 0});
        log.lines.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(cmd.dumpFlash(0x01020000, 3000, FlashType::internal, out), -1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(readAll(out), old);
        // Listing hidden files as well shows that no partial or temporary file is left beside
        // dump.bin.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"dump.bin"});
        EXPECT_TRUE(log.hasError("dumpFlash failed"));
        if (k.refused)
            EXPECT_TRUE(log.hasError(k.refused)) << log.all();
        else
            EXPECT_FALSE(log.contains(refusedLine)) << log.all();
    }

    // Running off the chip's flash: the chip refuses the piece past its end
    // (the first five lie inside), and the file is untouched.
    chip->clearFaults();
    chip->clearRequests();
    log.lines.clear();
    testing::internal::CaptureStdout();
    // 0x01100000 - 0x010FEC00 is 0x1400, five 1024-byte pieces; the sixth starts at 0x01100000 and
    // is refused, hence six read requests.
    EXPECT_EQ(cmd.dumpFlash(0x010FEC00, 0x2000, FlashType::internal, out), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(chip->requestCount(sim::kFlashRead), 6u);
    EXPECT_TRUE(log.hasError("dumpFlash: chip refused to read 0x01100000, 1024 bytes")) << log.all();
    EXPECT_EQ(readAll(out), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"dump.bin"});

    chip->clearRequests();
    const QString noDir = dir.filePath("missing/dump.bin");
    // The output file is opened before any piece is requested, so a missing directory fails with
    // no flash read at all.
    EXPECT_EQ(cmd.dumpFlash(0x01020000, 16, FlashType::internal, noDir), -1);
    EXPECT_TRUE(log.hasError("failed to open file: " + noDir.toStdString()));
    EXPECT_EQ(chip->requestCount(sim::kFlashRead), 0u);

    testing::internal::CaptureStdout();
    ASSERT_EQ(cmd.dumpFlash(0x01020000, 3000, FlashType::internal, out), 0);
    // Same split as above: 1024/3000 and 2048/3000 truncate to 34% and 68%.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "34%\n68%\n100%\n");
    EXPECT_EQ(readAll(out), pattern(3000, 9));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"dump.bin"});
}

// The flash window bounds what is written, not what is read: flash past a
// window smaller than the chip's is read back as it is.
TEST_F(FlashChip, DumpPastASmallerWindowReadsTheChip)
{
    chip->writeFlash(0x010FF000, pattern(4096, 5));
    // Narrows the flash window to 512 KB from the profile's base; the dumps below still reach the
    // chip's flash.
    chipInfo::setFlashInfo(chip->profile()->flashBase, 512);
    const QString out = dir.filePath("tail.bin");
    Bytes area(4096);
    testing::internal::CaptureStdout();
    // Both the memory form and the file form are checked against the same window.
    ASSERT_EQ(cmd.dumpFlash(0x010FF000, 4096, FlashType::internal, area.data()), 0) << log.all();
    ASSERT_EQ(cmd.dumpFlash(0x010FF000, 4096, FlashType::internal, out), 0) << log.all();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(area, pattern(4096, 5));
    EXPECT_EQ(readAll(out), pattern(4096, 5));
}

TEST_F(FlashChip, BootInfoOfADownloadedFirmware)
{
    tagBootInfo info;
    // Nothing has been downloaded yet: the empty boot sector is reported at info level and the
    // call returns -1.
    EXPECT_EQ(cmd.getBootInfo(info), -1);
    EXPECT_TRUE(log.has("no data in boot info sector", google::GLOG_INFO));
    testing::internal::CaptureStdout();
    ASSERT_EQ(cmd.downloadFirmware(writeFile("fw.bin", afterBuildImage(0x01004000, 3000))), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(cmd.getBootInfo(info), 0);
    EXPECT_EQ(info.load_addr, 0x01004000u);
    // bin_size comes out 48 bytes less than the 3000-byte file.
    EXPECT_EQ(info.bin_size, 3000u - 48);
    EXPECT_EQ(info.run_addr, 0x01004100u);
}

TEST_F(FlashChip, FullTableIsReportedBeforeTheFileIsJudged)
{
    // Ten stored images, 0x4000 apart, fill the table.
    for (int i = 0; i < 10; ++i)
        chip->setImageEntry(i, storedImage(0x01010000 + 0x4000 * i, 0x1000));
    // A file of plain 0xAB bytes; the message check below shows the format complaint never
    // appears, so the full table is reported first.
    EXPECT_EQ(cmd.downloadFirmware(writeFile("plain.bin", Bytes(3000, 0xAB))), -1);
    EXPECT_TRUE(log.hasError("The number of firmwares in chip is already full,this firmware can not be programed."));
    EXPECT_FALSE(log.hasError("Invalid firmware format!"));
    // A single system-config request means the download stopped right after reading the table.
    EXPECT_EQ(chip->requestCount(sim::kSystemConfig), 1u);
}

}
