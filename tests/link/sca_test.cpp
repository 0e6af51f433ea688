// The system configuration area against the simulated chip: the image table,
// boot information, deleting and rewriting entries, the reset commands.
#include "simchip_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using ConfigArea = SimChipTest;

// Entries 3, 6 and 7 are rejected with an info log and skipped. Entries 0, 5, 8 and 9 are appended
// in index order after the record already in the list. Both ends of the firmware area count as
// inside: a load address of 0x01002000 is accepted, and so is 0x010FFFFF with size 1. Size 0 and
// size 0xFE000 are rejected.
TEST_F(ConfigArea, TableListsValidEntriesOnly)
{
    chip->setImageEntry(0, storedImage(0x01004000, 0x800, "first"));
    chip->setImageEntry(3, storedImage(0x01008000, 0, "nosize"));
    // "twelve_chars" has exactly twelve characters and fills the whole comment field (see the cut
    // to "a comment lo" below), so the read must return it in full with no terminator to stop at.
    chip->setImageEntry(5, storedImage(0x0100C000, 0x1000, "twelve_chars"));
    chip->setImageEntry(7, storedImage(0x01001000, 0x100, "boot"));  // below the firmware start
    // The edges of the rule: size as large as the firmware area is out; the first
    // firmware address and the last flash address are in.
    chip->setImageEntry(6, storedImage(0x01002000, 0xFE000, "whole"));
    chip->setImageEntry(8, storedImage(0x01002000, 0x100, "fwstart"));
    chip->setImageEntry(9, storedImage(0x010FFFFF, 1, "flashend"));
    ChipImage table;
    ImageInfo earlier;
    earlier.index = 9;
    table.images.push_back(earlier);  // the list is appended to, not cleared
    ASSERT_EQ(cmd.getImgInfo(table), 0);
    // The record placed beforehand plus the four accepted entries 0, 5, 8 and 9 make 5.
    ASSERT_EQ(table.images.size(), 5u);
    EXPECT_EQ(table.images[1].index, 0);
    EXPECT_EQ(table.images[1].comments, "first");
    EXPECT_EQ(table.images[2].index, 5);
    EXPECT_EQ(table.images[2].comments, "twelve_chars");
    EXPECT_EQ(table.images[2].load_addr, 0x0100C000);
    EXPECT_EQ(table.images[3].comments, "fwstart");
    EXPECT_EQ(table.images[4].comments, "flashend");
    EXPECT_TRUE(log.has("getImgInfo,the app size or load address is out of range. index:6", google::GLOG_INFO));
    EXPECT_TRUE(log.has("getImgInfo,the app size or load address is out of range. index:3", google::GLOG_INFO));
    EXPECT_TRUE(log.has("getImgInfo,the app size or load address is out of range. index:7", google::GLOG_INFO));
    // The size goes into the log in hex without a prefix: 0x1000 shows as "1000".
    EXPECT_TRUE(log.has("image:5, comm:twelve_chars, size: 1000", google::GLOG_INFO));
}

// With no entry in use, the read still succeeds, leaves the list empty and reports security mode
// off.
TEST_F(ConfigArea, EmptyTable)
{
    ChipImage table;
    ASSERT_EQ(cmd.getImgInfo(table), 0);
    EXPECT_TRUE(table.images.empty());
    EXPECT_FALSE(table.securityMode);
}

TEST_F(ConfigArea, EntryByIndex)
{
    chip->setImageEntry(2, storedImage(0x01004000, 0x800, "two"));
    tagImgInfo entry{};
    entry.index = 77;
    // The entry read copies the stored 40-byte record as it stands: encoding the result again must
    // give back exactly the bytes the chip holds. The caller's index, set to 77, is left alone.
    ASSERT_EQ(cmd.getImgInfoByIndex(2, entry), 0);
    unsigned char bytes[40];
    imagelayout::encodeImgInfo(entry, bytes);
    const auto stored = chip->imageEntry(2).toBytes();
    EXPECT_EQ(Bytes(bytes, bytes + 40), Bytes(stored.begin(), stored.end()));
    EXPECT_EQ(entry.index, 77u);

    // A free entry leaves the caller's record as it was.
    tagImgInfo untouched{};
    untouched.bin_size = 0xABCD;
    ASSERT_EQ(cmd.getImgInfoByIndex(4, untouched), 0);
    EXPECT_EQ(untouched.bin_size, 0xABCDu);

    const unsigned before = chip->requestCount(sim::kSystemConfig);
    // Valid indices run from 0 to 9. Both -1 and 10 return -2 before any system-config request
    // goes out, so the request count stays as it was.
    EXPECT_EQ(cmd.getImgInfoByIndex(-1, entry), -2);
    EXPECT_EQ(cmd.getImgInfoByIndex(10, entry), -2);
    EXPECT_EQ(chip->requestCount(sim::kSystemConfig), before);
}

TEST_F(ConfigArea, SetImgInfoWritesTheEntryOfItsIndex)
{
    ImageInfo info = sampleImage(3, 0x2000, 0x01030000, 0x01030100);
    info.comments = "a comment longer than twelve";
    // The comment is cut to the record's twelve bytes, "a comment lo", without any error.
    ASSERT_EQ(cmd.setImgInfo(info), 0);
    const sim::ImageRecord r = chip->imageEntry(3);
    EXPECT_TRUE(r.inUse());
    EXPECT_EQ(r.boot.binSize, 0x2000u);
    EXPECT_EQ(r.boot.loadAddr, 0x01030000u);
    EXPECT_EQ(std::string(r.comment.begin(), r.comment.end()), "a comment lo");

    const unsigned before = chip->requestCount(sim::kSystemConfig);
    info.index = 10;
    // The write keeps the same index rule as the entry read: outside 0..9 it gives -2 and sends
    // nothing.
    EXPECT_EQ(cmd.setImgInfo(info), -2);
    info.index = -1;
    EXPECT_EQ(cmd.setImgInfo(info), -2);
    EXPECT_EQ(chip->requestCount(sim::kSystemConfig), before);
}

TEST_F(ConfigArea, DeleteClearsBootInfoOnlyForTheBootedImage)
{
    const sim::ImageRecord booted = storedImage(0x01004000, 0x800, "booted");
    const sim::ImageRecord other = storedImage(0x01010000, 0x800, "other");
    chip->setImageEntry(0, booted);
    chip->setImageEntry(1, other);
    // The boot information is 24 bytes at 0x01000000. It copies the entry's boot fields so that
    // entry 0 counts as the booted image.
    sim::BootInfo boot = booted.boot;
    boot.bootConfig = 0x99;  // not compared
    chip->setBootInfo(boot);

    // Deleting entry 1 clears only its own record. The boot information names entry 0 and keeps
    // its load address.
    ASSERT_EQ(cmd.deleteFirmware(1), 0);
    EXPECT_FALSE(chip->imageEntry(1).inUse());
    EXPECT_EQ(chip->bootInfo().loadAddr, 0x01004000u);

    ASSERT_EQ(cmd.deleteFirmware(0), 0);
    EXPECT_FALSE(chip->imageEntry(0).inUse());
    // Deleting the booted entry 0 also zeroes the 24 boot bytes, even though boot_config differs.
    // The 80 bytes from 0x01000040 are the two 40-byte records of entries 0 and 1, both now free.
    EXPECT_EQ(chip->readFlash(0x01000000, 24), Bytes(24, 0));
    EXPECT_EQ(chip->readFlash(0x01000040, 80), Bytes(80, 0));

    const unsigned before = chip->requestCount(sim::kSystemConfig);
    EXPECT_EQ(cmd.deleteFirmware(10), -2);
    EXPECT_EQ(cmd.deleteFirmware(-1), -2);
    EXPECT_EQ(chip->requestCount(sim::kSystemConfig), before);
}

// Boot information is cleared only when it matches the deleted entry in size, check sum, load
// address, run address and SPI access mode. Each case breaks one of these fields or has no boot
// information at all. In every case the record at 0x01000040 + index × 40 is still zeroed, while
// the 24 boot bytes stay as read before.
TEST_F(ConfigArea, DeleteLeavesBootInfoThatNamesAnotherImage)
{
    struct Case {
        const char* name;
        bool bootPresent;
        std::function<void(sim::BootInfo&)> change;  // how the boot information differs from the entry
    };
    const Case cases[] = {
        {"no boot information", false, [](sim::BootInfo&) {}},
        {"other size", true, [](sim::BootInfo& b) { b.binSize += 0x10; }},
        {"other check sum", true, [](sim::BootInfo& b) { b.checkSum ^= 1; }},
        {"other load address", true, [](sim::BootInfo& b) { b.loadAddr += 0x1000; }},
        {"other run address", true, [](sim::BootInfo& b) { b.runAddr += 4; }},
        {"other access mode", true, [](sim::BootInfo& b) { b.spiAccessMode = 0x03; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // SetUp runs again so that each case starts from a fresh simulated chip, with an empty
        // table and an empty boot sector.
        SetUp();
        const sim::ImageRecord stored = storedImage(0x01004000, 0x800, "stored");
        chip->setImageEntry(4, stored);
        sim::BootInfo boot = stored.boot;
        k.change(boot);
        if (k.bootPresent)
            chip->setBootInfo(boot);
        const Bytes bootBytes = chip->readFlash(0x01000000, 24);

        EXPECT_EQ(cmd.deleteFirmware(4), 0);
        EXPECT_EQ(chip->readFlash(0x01000040 + 4 * 40, 40), Bytes(40, 0));
        EXPECT_EQ(chip->readFlash(0x01000000, 24), bootBytes);
    }
}

TEST_F(ConfigArea, BootInfoPresentAndAbsent)
{
    tagBootInfo info;
    // With nothing in the boot sector, the read returns -1 and logs why.
    EXPECT_EQ(cmd.getBootInfoBySystemConfig(info), -1);
    EXPECT_TRUE(log.has("no data in boot info sector", google::GLOG_INFO));
    // 1040384 is 0xFE000 in decimal: the firmware area from 0x01002000 to the end of flash. It is
    // the same size the table read rejects for entry 6.
    EXPECT_TRUE(log.has("fsize:1040384", google::GLOG_INFO)) << log.all();

    tagBootInfo set;
    set.bin_size = 0x1000;
    set.check_sum = 0x77;
    set.load_addr = 0x01004000;
    set.run_addr = 0x01004100;
    set.spi_access_mode = 0x0B;
    set.boot_config = 0x44;
    // After setBootInfo, the system-config read returns the same fields, boot_config included.
    ASSERT_EQ(cmd.setBootInfo(set), 0);
    tagBootInfo got;
    ASSERT_EQ(cmd.getBootInfoBySystemConfig(got), 0);
    EXPECT_EQ(got.bin_size, 0x1000u);
    EXPECT_EQ(got.load_addr, 0x01004000u);
    EXPECT_EQ(got.boot_config, 0x44u);
}

TEST_F(ConfigArea, DownloadFlashScaWritesIntoTheArea)
{
    unsigned char data[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Six bytes are written starting at offset 2 of data, so the chip holds 3 to 8 at 0x01001800.
    ASSERT_EQ(cmd.downloadFlashSCA(6, data, 0x01001800, 2), 0);
    EXPECT_EQ(chip->readFlash(0x01001800, 6), Bytes({3, 4, 5, 6, 7, 8}));
    // The area is the closed range 0x01000000..0x01001FFF: both ends are inside it, and the bytes
    // just outside on either side are not.
    EXPECT_TRUE(cmd.isAddressInSCA(0x01000000));
    EXPECT_TRUE(cmd.isAddressInSCA(0x01001FFF));
    EXPECT_FALSE(cmd.isAddressInSCA(0x01002000));
    EXPECT_FALSE(cmd.isAddressInSCA(0x00FFFFFF));
    // More than one frame's worth is refused before anything is sent.
    std::vector<unsigned char> big(1025, 0);
    const unsigned before = chip->requestCount(sim::kSystemConfig);
    EXPECT_EQ(cmd.downloadFlashSCA(1025, big.data(), 0x01001000, 0), -1);
    EXPECT_EQ(chip->requestCount(sim::kSystemConfig), before);
}

TEST_F(ConfigArea, ResetAndResetRunReturnWithoutReply)
{
    // reset gives 0 and the chip counts exactly one reset.
    ASSERT_EQ(cmd.reset(), 0);
    EXPECT_EQ(chip->resetCount(), 1u);

    const ImageInfo info = sampleImage(0, 0x800);
    // The run request carries the six boot fields as little-endian 32-bit words: size, check sum,
    // load address, run address, access mode and boot config. Here they come from sampleImage(0,
    // 0x800).
    ASSERT_EQ(cmd.resetRunFirmware(info), 0);
    Bytes expected;
    for (unsigned int v : {0x800u, 0x12345u, 0x01004000u, 0x01004100u, 0x0Bu, 0x44u})
        putLe32(expected, v);
    EXPECT_EQ(chip->lastRunRequest(), expected);
    EXPECT_EQ(virtualMs, 0u);  // nothing waited for
}

TEST_F(ConfigArea, ChipRegistersAndInfo)
{
    ChipInfo info;
    EXPECT_EQ(cmd.getInfo(info), 0);
    // getInfo still returns 0 after the chip's info status is set to 4.
    chip->setInfoStatus(4);
    EXPECT_EQ(cmd.getInfo(info), 0);

    ASSERT_EQ(cmd.modifyFlashSpeed(), 0);
    uint32_t speed = 0;
    ASSERT_TRUE(chip->readWord(0xA000C504, speed));
    EXPECT_EQ(speed, 0x00090003u);  // from 0x00150003: bits 18 and 20 cleared, 19 set
    unsigned int id = 0;
    // getRegisterValue reads the word at 0x45004 through the door into id.
    ASSERT_EQ(cmd.getRegisterValue(0x45004, &id), 0);
    EXPECT_EQ(id, 0xB88u);
}

// The command has no connection here, so isAddrValid works only on the table it is given. An image
// reserves the closed range from its load address to load + size + 0x30, or + 0x388 (904 bytes) in
// security mode. For the image at 0x01010000 with 0x1000 bytes, that range ends at 0x01011030, or
// at 0x01011388. A range gives -2 if it touches an image, the boot area, or NVDS when the flag is
// set, or if its end is below its start. Otherwise it gives 0.
TEST(AddressCheck, ClosedIntervals)
{
    chipInfo::reset();
    Command cmd;
    ChipImage table;
    ImageInfo stored;
    stored.load_addr = 0x01010000;
    stored.bin_size = 0x1000;
    table.images.push_back(stored);
    ImageInfo high;  // not a valid entry, but the check must not wrap on it
    high.load_addr = static_cast<int32_t>(0xFFFFFF00);
    high.bin_size = 0x200;
    table.images.push_back(high);
    struct Case {
        const char* name;
        bool security;
        unsigned int start, end;
        bool nvds;
        int result;
    };
    const Case cases[] = {
        {"first byte after the trailer room is taken", false, 0x01011030, 0x01011100, true, -2},
        {"one byte further is free", false, 0x01011031, 0x01011100, true, 0},
        {"security mode keeps 904 bytes", true, 0x01011031, 0x01011100, true, -2},
        {"first byte after the secure header room is taken", true, 0x01011388, 0x01011400, true, -2},
        {"one byte further is free in security mode", true, 0x01011389, 0x01011400, true, 0},
        {"ending on the image start", false, 0x0100F000, 0x01010000, true, -2},
        {"ending one byte before it", false, 0x0100F000, 0x0100FFFF, true, 0},
        {"last boot byte", false, 0x01001FFF, 0x01002100, false, -2},
        {"inside NVDS, flag set", false, 0x010FF100, 0x010FF200, true, -2},
        {"inside NVDS, flag clear", false, 0x010FF100, 0x010FF200, false, 0},
        {"end below start", false, 0x01040000, 0x0103FFFF, true, -2},
        {"a stored image whose room runs past 32 bits", false, 0xFFFFFF80, 0xFFFFFFF0, false, -2},
    };
    for (const Case& k : cases) {
        // The same table serves every case; only its security flag changes.
        table.securityMode = k.security;
        EXPECT_EQ(cmd.isAddrValid(k.start, k.end, table, k.nvds), k.result) << k.name;
    }
}

// Each reply is the echo byte, 0x40, two zero bytes, 0x01, a 16-bit little-endian length echo,
// then n data bytes. Echoes 0x00 and 0x01 leave security mode off, while 0x10 and 0x02 turn it on.
// With 0x00 and 0x10, the length echoes 399 and 401 fail the read with -1. With 0x02 and 0x01, the
// echoes 0 and 7 still give 0.
TEST(TableEcho, SecurityEchoAndLengthEcho)
{
    chipInfo::reset();
    RecordingTransport link;
    Command cmd;
    cmd.setConnection(&link);
    LogCapture log;
    auto readReply = [](unsigned char echo, unsigned int lengthEcho, unsigned int n) {
        Bytes r = {echo, 0x40, 0x00, 0x00, 0x01};
        putLe16(r, lengthEcho);
        r.resize(7 + n, 0);
        return r;
    };
    struct Case {
        unsigned char echo;
        unsigned int tableLengthEcho;  // 400 asked
        unsigned int entryLengthEcho;  // 40 asked
        int result;
        bool security;
    };
    const Case cases[] = {
        {0x00, 400, 40, 0, false}, {0x10, 400, 40, 0, true}, {0x00, 399, 39, -1, false},
        {0x10, 401, 41, -1, true}, {0x02, 0, 0, 0, true},     {0x01, 7, 7, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.echo));
        link.answerOk(readReply(k.echo, k.tableLengthEcho, 400));
        ChipImage table;
        // Starting with the opposite flag shows that the read sets it from the echo, on success
        // and on failure alike.
        table.securityMode = !k.security;  // the read decides it either way
        EXPECT_EQ(cmd.getImgInfo(table), k.result);
        EXPECT_EQ(table.securityMode, k.security);
        // Only a failing table read logs "getImgInfo data failed!".
        EXPECT_EQ(log.hasError("getImgInfo data failed!"), k.result != 0);
        log.lines.clear();

        // The entry read judges its length echo alike, and says nothing about it.
        link.answerOk(readReply(k.echo, k.entryLengthEcho, 40));
        tagImgInfo entry{};
        // For each echo, the entry read returns the same result as the table read.
        EXPECT_EQ(cmd.getImgInfoByIndex(1, entry), k.result);
        EXPECT_FALSE(log.hasErrorStarting("getImgInfo"));
        log.lines.clear();
    }
}

}  // namespace
