// Firmware download against the simulated chip: pieces, progress, the table
// entry and the flash contents; the bounds and overlap checks that must stop a
// download before any flash frame.
#include "simchip_fixture.h"

#include <gtest/gtest.h>

namespace {

using Download = SimChipTest;

// Keeps the chip's recorded requests with the given code, in the order they arrived.
std::vector<sim::Frame> framesOf(const sim::Chip& chip, uint16_t code)
{
    std::vector<sim::Frame> out;
    for (const sim::Frame& f : chip.requests())
        if (f.code == code)
            out.push_back(f);
    return out;
}

// 3000 bytes go out as 1024 + 1024 + 952. Progress prints after each piece: 1024/3000 is 34.1%,
// 2048/3000 is 68.3%, then 100%.
TEST_F(Download, ImageOf3000BytesGoesInThreePiecesAndEntersTheTable)
{
    const Bytes image = afterBuildImage(0x01004000, 3000, "fw3000");
    const QString path = writeFile("app_fw.bin", image);

    testing::internal::CaptureStdout();
    ASSERT_EQ(cmd.downloadFirmware(path), 0) << log.all();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "34%\n68%\n100%\n");

    const auto data = framesOf(*chip, sim::kProgramData);
    ASSERT_EQ(data.size(), 3u);
    const unsigned int sizes[] = {1024, 1024, 952};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each data payload is operation 0x01, the 32-bit address, the 16-bit count and then the
        // piece, so it is 7 bytes longer than the piece.
        ASSERT_EQ(data[i].payload.size(), 7 + sizes[i]);
        EXPECT_EQ(data[i].payload[0], 0x01);
        EXPECT_EQ(getLe32(&data[i].payload[1]), 0x01004000u + 1024 * i);
        EXPECT_EQ(data[i].payload[5] | (data[i].payload[6] << 8), static_cast<int>(sizes[i]));
    }
    // Program start carries the trailer's record; program end the byte sum of the whole file.
    const auto start = framesOf(*chip, sim::kProgramStart);
    ASSERT_EQ(start.size(), 1u);
    // Program start sends the first 40 of the trailer's 48 bytes, after its leading byte.
    EXPECT_EQ(Bytes(start[0].payload.begin() + 1, start[0].payload.end()),
              Bytes(image.end() - 48, image.end() - 8));
    const auto end = framesOf(*chip, sim::kProgramEnd);
    ASSERT_EQ(end.size(), 1u);
    unsigned int sum = 0;
    for (unsigned char b : image)
        sum += b;
    // Program end carries the 32-bit byte sum of the whole file, trailer included.
    EXPECT_EQ(getLe32(&end[0].payload[1]), sum);

    // The whole file, trailer included, lands at the load address.
    EXPECT_EQ(chip->readFlash(0x01004000, image.size()), image);

    ChipImage table;
    ASSERT_EQ(cmd.getImgInfo(table), 0);
    EXPECT_FALSE(table.securityMode);
    ASSERT_EQ(table.images.size(), 1u);
    // The trailer is decoded in normal mode (the false argument), which matches the table's
    // securityMode being false.
    const tagImgInfo trailer = imagelayout::decodeImgInfo(&image[image.size() - 48], false);
    const ImageInfo& got = table.images[0];
    EXPECT_EQ(got.index, 0);
    EXPECT_EQ(got.pattern, trailer.pattern);
    EXPECT_EQ(got.version, trailer.version);
    EXPECT_EQ(static_cast<uint32_t>(got.bin_size), trailer.bin_size);
    EXPECT_EQ(static_cast<uint32_t>(got.check_sum), trailer.check_sum);
    EXPECT_EQ(static_cast<uint32_t>(got.load_addr), trailer.load_addr);
    EXPECT_EQ(static_cast<uint32_t>(got.run_addr), trailer.run_addr);
    EXPECT_EQ(static_cast<uint32_t>(got.spi_access_mode), trailer.spi_access_mode);
    EXPECT_EQ(static_cast<uint32_t>(got.boot_config), trailer.boot_config);
    EXPECT_EQ(got.comments, "fw3000");
    EXPECT_TRUE(log.has("Program firmware success!", google::GLOG_INFO));
}

// The image's last 48 bytes become the first 48 of a 904-byte header, with the marker at offset
// 48. With no trailer at the end, the load address comes from that header.
TEST_F(Download, SignedImageTakesItsAddressFromTheSecureHeader)
{
    // Body, then a 904-byte header: record at its start, marker 48 bytes in.
    Bytes image = afterBuildImage(0x01006000, 2048 + 48);
    Bytes header(image.end() - 48, image.end());
    image.resize(2048);
    header.resize(904, 0);
    header[48] = 0xEF;
    header[49] = 0xBE;
    header[50] = 0xAD;
    header[51] = 0xDE;
    image.insert(image.end(), header.begin(), header.end());
    // The file, header included, is written at 0x01006000, and the first data frame targets that
    // address.
    ASSERT_EQ(cmd.downloadFirmware(writeFile("signed.bin", image)), 0) << log.all();
    EXPECT_EQ(chip->readFlash(0x01006000, image.size()), image);
    EXPECT_EQ(getLe32(&framesOf(*chip, sim::kProgramData)[0].payload[1]), 0x01006000u);
}

// A body that looks like a secure header must not be taken for one while a trailer is present.
TEST_F(Download, DataAddressNeverComesFromTheBody)
{
    // A body that holds "ZV" and a foreign load address 904 bytes before the
    // end; the trailer's record is the one that counts.
    Bytes image = afterBuildImage(0x01008000, 2000);
    const size_t decoy = image.size() - 904;
    image[decoy] = 'Z';
    image[decoy + 1] = 'V';
    image[decoy + 12] = 0x00;
    image[decoy + 13] = 0x20;
    image[decoy + 14] = 0x00;
    image[decoy + 15] = 0x01;  // 0x01002000: the firmware start, inside no check
    ASSERT_EQ(cmd.downloadFirmware(writeFile("decoy.bin", image)), 0) << log.all();
    // The decoy address 0x01002000 is below 0x01008000, so any frame aimed at it would fail this
    // check.
    for (const sim::Frame& f : framesOf(*chip, sim::kProgramData))
        EXPECT_GE(getLe32(&f.payload[1]), 0x01008000u);
    EXPECT_EQ(chip->readFlash(0x01008000, image.size()), image);
}

// The missing file and both suffix cases are refused on the name. The last two cases are refused
// on the contents, after the table has been read.
TEST_F(Download, FileRefusals)
{
    struct Case {
        const char* name;
        std::string file;
        Bytes content;
        bool create;
        const char* message;
    };
    // 3000 bytes of 0xAB have neither a trailer nor a marker.
    Bytes noRecord(3000, 0xAB);
    const Case cases[] = {
        {"missing", "none.bin", {}, false, "download firmware not exsit"},
        {"upper-case suffix", "APP.BIN", afterBuildImage(0x01004000, 3000), true,
         "the suffix of download firmware is wrong,it should be .bin"},
        {"no suffix", "app", afterBuildImage(0x01004000, 3000), true,
         "the suffix of download firmware is wrong,it should be .bin"},
        {"no trailer, no marker", "plain.bin", noRecord, true, "Invalid firmware format!"},
        {"too short", "short.bin", Bytes(47, 0x5A), true, "Invalid firmware format!"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QString path = k.create ? writeFile(k.file, k.content) : dir.filePath(QString::fromStdString(k.file));
        EXPECT_EQ(cmd.downloadFirmware(path), -1);
        EXPECT_TRUE(log.hasError(k.message)) << log.all();
    }
    // The chip's table is read before the file's record is looked up; nothing else reaches the chip.
    for (const sim::Frame& f : chip->requests()) {
        EXPECT_EQ(f.code, sim::kSystemConfig);
        EXPECT_EQ(f.payload[0], 0x00);
    }
    // Two of the five cases got as far as the table read.
    EXPECT_EQ(chip->requestCount(sim::kSystemConfig), 2u);
}

// Conflicts return -1 and a range outside the flash window returns -3. Messages print the
// exclusive end, start + size; for example 0x01001000 + 3000 (0xBB8) gives 1001bb8.
TEST_F(Download, BoundsAndOverlap)
{
    struct Case {
        const char* name;
        std::vector<sim::ImageRecord> stored;
        bool security;
        uint32_t load;
        uint32_t size;
        int result;
        const char* message;  // ERROR line expected
    };
    // Stored sizes count with the trailer's 48 bytes, or 904 in security mode. 0xFD0 + 48 and
    // 0xC78 + 904 both reach 0x1000, touching the next start, which is a conflict. 0xC78 + 48
    // stops at 0x01010CA8, which is not.
    const Case cases[] = {
        {"free range", {}, false, 0x01004000, 3000, 0, nullptr},
        {"boot area", {}, false, 0x01001000, 3000, -1, "Address conflict with boot info. start:1001000 end:1001bb8"},
        {"NVDS area", {}, false, 0x010FF000, 3000, -1, "Address conflict with nvds. start:10ff000 end:10ffbb8"},
        {"directly behind a stored image (its trailer room)", {storedImage(0x01010000, 0xFD0)}, false, 0x01011000,
         3000, -1, "Address conflict with firmware. start:1011000 end:1011bb8"},
        {"directly in front of a stored image", {storedImage(0x01010000, 0x1000)}, false, 0x0100F000, 4096, -1,
         "Address conflict with firmware. start:100f000 end:1010000"},
        {"covering a stored image", {storedImage(0x01020800, 0x100)}, false, 0x01020000, 0x2000, -1,
         "Address conflict with firmware. start:1020000 end:1022000"},
        {"trailer room only, normal mode", {storedImage(0x01010000, 0xC78)}, false, 0x01011000, 3000, 0, nullptr},
        {"secure header room in security mode", {storedImage(0x01010000, 0xC78)}, true, 0x01011000, 3000, -1,
         "Address conflict with firmware. start:1011000 end:1011bb8"},
        {"below the flash window", {}, false, 0x00FFF000, 3000, -3,
         "Address is out of the boundary of flash: start:fff000 end:fffbb8"},
        {"last byte on the window's last byte is inside the bounds", {}, false, 0x010FE000, 0x2000, -1,
         "Address conflict with nvds. start:10fe000 end:1100000"},
        {"last byte beyond the window", {}, false, 0x010FF000, 0x1001, -3,
         "Address is out of the boundary of flash: start:10ff000 end:1100001"},
        {"range that wraps 32 bits", {}, false, 0xFFFFF000, 0x2000, -3,
         "Address is out of the boundary of flash: start:fffff000 end:100001000"},
    };
    // 0x010FE000 + 0x2000 ends exactly at 0x01100000 and stays in bounds, failing only on NVDS.
    // One byte more, or a sum past 32 bits such as 0x100001000, is out of bounds.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        log.lines.clear();
        for (size_t i = 0; i < k.stored.size(); ++i)
            chip->setImageEntry(static_cast<int>(i), k.stored[i]);
        chip->setSecurityMode(k.security);
        testing::internal::CaptureStdout();
        EXPECT_EQ(cmd.downloadFirmware(writeFile("fw.bin", afterBuildImage(k.load, k.size))), k.result);
        testing::internal::GetCapturedStdout();
        if (k.message) {
            EXPECT_TRUE(log.hasError(k.message)) << log.all();
        }
        if (k.result != 0) {
            // A refused download sends neither program start nor data.
            EXPECT_EQ(chip->requestCount(sim::kProgramStart) + chip->requestCount(sim::kProgramData), 0u);
        }
    }
}

// The table read carries the chip's security mode and logs it.
TEST_F(Download, SecurityEchoIsSeenOnTheTable)
{
    chip->setSecurityMode(true);
    ChipImage table;
    ASSERT_EQ(cmd.getImgInfo(table), 0);
    EXPECT_TRUE(table.securityMode);
    EXPECT_TRUE(log.has("security Mode", google::GLOG_INFO));
}

// 0x01004800 is not on a 4K boundary. The chip refuses program start, so no data frame follows.
TEST_F(Download, UnalignedLoadAddressIsRefusedByTheBootLoader)
{
    EXPECT_EQ(cmd.downloadFirmware(writeFile("fw.bin", afterBuildImage(0x01004800, 3000))), -1);
    EXPECT_TRUE(log.hasError("ProgramStart failed!"));
    EXPECT_TRUE(log.has("loadaddress is not align 4K:0x1004800", google::GLOG_INFO)) << log.all();
    EXPECT_EQ(chip->requestCount(sim::kProgramData), 0u);
}

// Ten stored entries fill the table, so the download stops before program start.
TEST_F(Download, TenStoredImagesStopBeforeAnyFlashFrame)
{
    for (int i = 0; i < 10; ++i)
        chip->setImageEntry(i, storedImage(0x01010000 + 0x4000 * i, 0x1000));
    EXPECT_EQ(cmd.downloadFirmware(writeFile("fw.bin", afterBuildImage(0x01004000, 3000))), -1);
    EXPECT_TRUE(log.hasError(
        "The number of firmwares in chip is already full,this firmware can not be programed."));
    EXPECT_EQ(chip->requestCount(sim::kProgramStart), 0u);
    EXPECT_EQ(chip->requestCount(sim::kProgramData), 0u);
    EXPECT_EQ(chip->requestCount(sim::kProgramEnd), 0u);
}

// The fault fails a data piece after the first one has succeeded.
TEST_F(Download, FailedPieceStopsTheDownload)
{
    chip->addFault({sim::kProgramData, 2, sim::FaultKind::WrongStatus, 0});
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmd.downloadFirmware(writeFile("fw.bin", afterBuildImage(0x01004000, 3000))), -1);
    // Only the first piece's progress is printed before the stop.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "34%\n");
    EXPECT_TRUE(log.hasError("programFlash failed"));
    EXPECT_TRUE(log.hasError("ProgramFlash failed!"));
    EXPECT_EQ(chip->requestCount(sim::kProgramEnd), 0u);
    ChipImage table;
    ASSERT_EQ(cmd.getImgInfo(table), 0);
    // No program end was sent, so the table gains no entry for the partial image.
    EXPECT_TRUE(table.images.empty());
}

// The lookup checks the last 48 bytes for a trailer first, then a 904-byte header's marker, and
// returns -2 when it finds neither or gets a null pointer.
TEST(FirmwareInfo, TrailerFirstThenMarker)
{
    Command cmd;
    bool isSigned = true;
    unsigned char info[48];
    Bytes short47(47, 0);
    unsigned int n = 47;
    // 47 bytes cannot hold even a 48-byte trailer.
    EXPECT_EQ(cmd.getFirmwareInfo(&isSigned, short47.data(), n, info), -2);

    // 904 bytes, no trailer, marker at offset 48: the 48 bytes from offset 0, signed.
    Bytes secure(904, 0);
    for (int i = 0; i < 48; ++i)
        secure[i] = static_cast<unsigned char>(i + 1);
    secure[48] = 0xEF;
    secure[49] = 0xBE;
    secure[50] = 0xAD;
    secure[51] = 0xDE;
    n = 904;
    // No trailer, and the marker sits 48 bytes into the last 904, so the record is the first 48
    // bytes and the image counts as signed.
    ASSERT_EQ(cmd.getFirmwareInfo(&isSigned, secure.data(), n, info), 0);
    EXPECT_TRUE(isSigned);
    EXPECT_EQ(Bytes(info, info + 48), Bytes(secure.begin(), secure.begin() + 48));

    // A trailer wins even when the marker is there too.
    secure[904 - 48] = 'Z';
    secure[904 - 47] = 'V';
    // 'Z' and 'V' at 48 bytes from the end make a trailer. It is used instead of the header, and
    // the image counts as unsigned.
    ASSERT_EQ(cmd.getFirmwareInfo(&isSigned, secure.data(), n, info), 0);
    EXPECT_FALSE(isSigned);
    EXPECT_EQ(Bytes(info, info + 48), Bytes(secure.end() - 48, secure.end()));

    Bytes neither(903, 0);
    n = 903;
    // 903 zero bytes hold no trailer and are too short for a 904-byte header.
    EXPECT_EQ(cmd.getFirmwareInfo(&isSigned, neither.data(), n, info), -2);
    EXPECT_EQ(cmd.getFirmwareInfo(nullptr, neither.data(), n, info), -2);
    EXPECT_EQ(cmd.getFirmwareInfo(&isSigned, nullptr, n, info), -2);
}

}  // namespace
