// Image records: application information, image-information trailer, signed-image marker.
#include "fileoperate/binfileoperate.h"
#include "testsupport.h"

namespace {

// Stores v in the four bytes from offset at, least significant first: 0x01003000 at offset 524
// becomes 00 30 00 01.
void putLe32(QByteArray& d, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        d[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A 48-byte trailer written byte by byte, independent of the encoder under test.
QByteArray handTrailer(uint32_t load, uint32_t run, uint32_t word40)
{
    // Byte 0 'Z' and byte 1 'V' read back as the 16-bit pattern 0x565A, low byte first. Byte 2 is
    // the version and byte 3 stays zero. The words at 4, 8, 12, 16, 20 and 24 are size, checksum,
    // load, run, SPI mode and boot config. Offsets 28 to 39 hold the comment, and offset 40 holds
    // word40, which the reader returns as index.
    QByteArray t(48, '\0');
    t[0] = 'Z';
    t[1] = 'V';
    t[2] = 1;
    putLe32(t, 4, 0x100);
    putLe32(t, 8, 0xABCD);
    putLe32(t, 12, load);
    putLe32(t, 16, run);
    putLe32(t, 20, 0x0B);
    putLe32(t, 24, 0x44);
    memcpy(t.data() + 28, "comment", 7);
    putLe32(t, 40, word40);
    putLe32(t, 44, 0x99999999);  // never read
    return t;
}

// Each test gets its own operator and log capture, so checks with log.has see only that test's
// messages.
class RecordsTest : public FileTest {
protected:
    vzBinFileOperate op;
    LogCapture log;
};

// The reader refuses anything under 577 bytes, so 576 fails even though every field up to the
// comment text lies below that length.
TEST_F(RecordsTest, AppInfoNeedsFiveHundredSeventySevenBytes)
{
    QByteArray full = makeBuild(577, 0x01002000, 0x01002100);
    tagAppInfo app{};
    QByteArray shorter = full.left(576);
    EXPECT_FALSE(op.getAppInfoFormData(shorter, &app));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "bin len is too short"));
    ASSERT_TRUE(op.getAppInfoFormData(full, &app));
    EXPECT_EQ(app.pattern, 0x56545858u);
    EXPECT_EQ(app.load_addr, 0x01002000u);
    EXPECT_EQ(app.run_addr, 0x01002100u);
    EXPECT_TRUE(op.checkAppInfo(&app));
    // A null output is refused even when the data is long enough.
    EXPECT_FALSE(op.getAppInfoFormData(full, nullptr));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "appinfo null"));
}

TEST_F(RecordsTest, AppInfoFieldsSitAtTheirOffsets)
{
    QByteArray d(600, '\0');
    // The application record starts at offset 512: pattern, two build words, load, run, then at
    // 532 a checksum.
    putLe32(d, 512, 0x56545858);
    putLe32(d, 516, 1);
    putLe32(d, 520, 2);
    putLe32(d, 524, 0x01003000);
    putLe32(d, 528, 0x01003004);
    // The checksum is the 32-bit sum of the five words before it: 0x56545858 + 1 + 2 + 0x01003000
    // + 0x01003004 = 0x5855B85F, which checkAppInfo accepts.
    putLe32(d, 532, 0x56545858u + 1 + 2 + 0x01003000 + 0x01003004);
    // Single bytes at 536, 537 and 538 are the two boot flags and the boot option. The 12 comment
    // bytes begin at 540.
    d[536] = 1;
    d[537] = 3;
    d[538] = 2;
    memcpy(d.data() + 540, "abcdefghijkl", 12);
    tagAppInfo app{};
    ASSERT_TRUE(op.getAppInfoFormData(d, &app));
    EXPECT_EQ(app.build_word1, 1u);
    EXPECT_EQ(app.build_word2, 2u);
    EXPECT_EQ(app.boot_flag0, 1);
    EXPECT_EQ(app.boot_flag1, 3);
    EXPECT_EQ(app.boot_option, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(app.comments), 12), "abcdefghijkl");
    EXPECT_TRUE(op.checkAppInfo(&app));
}

TEST_F(RecordsTest, CheckAppInfoRefusals)
{
    QByteArray d = makeBuild(700, 0x01002000, 0x01002000);
    tagAppInfo app{};
    ASSERT_TRUE(op.getAppInfoFormData(d, &app));
    // A checksum off by one is refused on its own.
    app.check_sum += 1;
    EXPECT_FALSE(op.checkAppInfo(&app));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "app checksum is error"));
    // Pattern and checksum are now both wrong, and the pattern message is still logged.
    app.pattern = 0;
    EXPECT_FALSE(op.checkAppInfo(&app));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "app pattern is error"));
    EXPECT_FALSE(op.checkAppInfo(nullptr));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "appinfo null ptr"));
}

// The reader takes the last 48 bytes as the trailer whatever precedes them; the 100 bytes of 0x33
// here are ignored.
TEST_F(RecordsTest, TrailerIsFoundFortyEightBytesBeforeTheEnd)
{
    QByteArray d = QByteArray(100, '\x33') + handTrailer(0x01002000, 0x01002200, 0x12345678);
    tagImgInfo img{};
    ASSERT_TRUE(op.getImageInfoFormData(d, &img));
    EXPECT_EQ(img.pattern, 0x565A);
    EXPECT_EQ(img.version, 1);
    EXPECT_EQ(img.bin_size, 0x100u);
    EXPECT_EQ(img.check_sum, 0xABCDu);
    EXPECT_EQ(img.load_addr, 0x01002000u);
    EXPECT_EQ(img.run_addr, 0x01002200u);
    EXPECT_EQ(img.spi_access_mode, 0x0Bu);
    EXPECT_EQ(img.boot_config, 0x44u);
    // The comment reads as a C string because the zero bytes from 35 to 39 end it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(img.comments)), "comment");
    EXPECT_EQ(img.index, 0x12345678u);  // trailer word at offset 40
    EXPECT_TRUE(op.checkImageInfo(&img));

    // Exactly 48 bytes is a trailer alone.
    QByteArray only = handTrailer(1, 2, 3);
    // A file that is nothing but a trailer still decodes; the body may be empty.
    EXPECT_TRUE(op.getImageInfoFormData(only, &img));
}

TEST_F(RecordsTest, SignedImageLookupAndItsLimits)
{
    tagImgInfo img{};
    // 47 bytes: nothing to look at.
    QByteArray tiny(47, '\0');
    // Fewer than 48 bytes cannot hold a trailer, so the reader gives up before looking.
    EXPECT_FALSE(op.getImageInfoFormData(tiny, &img));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "data len too short"));

    // 903 bytes, no trailer.
    QByteArray d903(903, '\0');
    // Without a trailer at the end, 903 is one byte too short for the signed layout, which needs
    // 904 bytes.
    EXPECT_FALSE(op.getImageInfoFormData(d903, &img));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "data len too short, maybe original"));

    // 904 bytes: the record at offset 0, the marker at offset 48 (856 before the end).
    QByteArray d904(904, '\0');
    d904.replace(0, 48, handTrailer(0x01004000, 0x01004100, 7));
    d904[0] = 'Z';
    d904[1] = 'V';
    // Filling the last 48 bytes with 0x01 removes the 'ZV' pattern at size - 48. That forces the
    // signed lookup: the marker word at size - 856 and the record at size - 904.
    d904.replace(856, 48, QByteArray(48, '\x01'));  // not a trailer at size - 48
    putLe32(d904, 48, 0xDEADBEEF);
    ASSERT_TRUE(op.getImageInfoFormData(d904, &img));
    EXPECT_EQ(img.load_addr, 0x01004000u);
    EXPECT_EQ(img.index, 7u);

    // A longer body moves both positions with the end of the file.
    QByteArray signedImg = QByteArray(1000, '\x05') + d904;
    ASSERT_TRUE(op.getImageInfoFormData(signedImg, &img));
    EXPECT_EQ(img.run_addr, 0x01004100u);

    // Without the marker it is no signed image.
    putLe32(signedImg, 1000 + 48, 0xDEADBEEE);
    EXPECT_FALSE(op.getImageInfoFormData(signedImg, &img));
    EXPECT_TRUE(log.has(google::GLOG_INFO, "not security mode"));
    EXPECT_FALSE(op.getImageInfoFormData(signedImg, nullptr));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "imginfo null"));
}

TEST_F(RecordsTest, TrailerTestComesBeforeTheMarker)
{
    // Both a marker at size - 856 and a trailer at size - 48: the trailer wins.
    QByteArray d(2000, '\0');
    // A decoy record at size - 904 with load 0xAAAA0000 would win if the marker were tested first.
    putLe32(d, 2000 - 856, 0xDEADBEEF);
    d.replace(2000 - 904, 48, handTrailer(0xAAAA0000, 0, 0));
    d.replace(2000 - 48, 48, handTrailer(0x01002000, 0, 0));
    tagImgInfo img{};
    ASSERT_TRUE(op.getImageInfoFormData(d, &img));
    EXPECT_EQ(img.load_addr, 0x01002000u);
}

TEST_F(RecordsTest, BinFormatAndLoadAddressOfEachKind)
{
    const QString plain = path("plain.bin");
    writeFile(plain, makeBuild(1000, 0x01002000, 0x01002000));
    const QString after = path("after.bin");
    writeFile(after, QByteArray(64, '\0') + handTrailer(0x00800000, 0, 0));
    const QString badSigned = path("bad.bin");
    QByteArray b(904, '\0');
    putLe32(b, 48, 0xDEADBEEF);  // marker but no pattern in the record
    writeFile(badSigned, b);

    // fmt starts as AFTER_BUILD so the ORIGINAL results below prove the call writes it.
    binFormat fmt = BIN_FORMAT_AFTER_BUILD;
    ASSERT_TRUE(op.checkBinFileInfo(plain, fmt));
    EXPECT_EQ(fmt, BIN_FORMAT_ORIGINAL);
    ASSERT_TRUE(op.checkBinFileInfo(after, fmt));
    EXPECT_EQ(fmt, BIN_FORMAT_AFTER_BUILD);
    // The 904-byte file has the marker but a zero record, so it is refused. fmt still comes back
    // as ORIGINAL.
    EXPECT_FALSE(op.checkBinFileInfo(badSigned, fmt));
    EXPECT_EQ(fmt, BIN_FORMAT_ORIGINAL);
    EXPECT_TRUE(log.has(google::GLOG_INFO, "imageinfo err"));

    // addr starts at 1 to show that each call overwrites it. The plain build gives the application
    // record's load address, the after-build file gives the trailer's, and a failure leaves 0.
    unsigned int addr = 1;
    ASSERT_TRUE(op.getLoadAddress(plain, addr));
    EXPECT_EQ(addr, 0x01002000u);
    EXPECT_TRUE(log.has(google::GLOG_INFO, "addr:" + std::to_string(0x01002000)));
    ASSERT_TRUE(op.getLoadAddress(after, addr));
    EXPECT_EQ(addr, 0x00800000u);
    EXPECT_FALSE(op.getLoadAddress(badSigned, addr));
    EXPECT_EQ(addr, 0u);
    EXPECT_FALSE(op.getLoadAddress(path("missing.bin"), addr));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "get bin file fail " + spath("missing.bin")));
}

TEST_F(RecordsTest, LoadAddressTestsOnlyTheAppPattern)
{
    QByteArray d = makeBuild(700, 0x01005000, 0x01005000);
    // Offset 532 is the application checksum; zeroing it breaks checkAppInfo but not the address
    // lookup.
    putLe32(d, 512 + 20, 0);  // wrong checksum
    writeFile(path("sum.bin"), d);
    unsigned int addr = 0;
    ASSERT_TRUE(op.getLoadAddress(path("sum.bin"), addr));
    EXPECT_EQ(addr, 0x01005000u);
    // A 700-byte plain build is under 904 bytes, so the signed lookup logs this on the way to the
    // application record.
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "data len too short, maybe original"));
    tagAppInfo app{};
    ASSERT_TRUE(op.getAppInfoFormBin(path("sum.bin"), &app));
    EXPECT_FALSE(op.checkAppInfo(&app));

    putLe32(d, 512, 0x12345678);  // wrong pattern
    writeFile(path("pat.bin"), d);
    EXPECT_FALSE(op.getLoadAddress(path("pat.bin"), addr));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "get app info pattern fail " + spath("pat.bin")));

    // At 576 bytes the application record cannot be read, a different failure from a wrong
    // pattern.
    writeFile(path("short.bin"), QByteArray(576, '\0'));
    EXPECT_FALSE(op.getLoadAddress(path("short.bin"), addr));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "get app info fail " + spath("short.bin")));

    // Longer plain builds pass "not security mode" on the way.
    writeFile(path("long.bin"), makeBuild(2000, 0x01002000, 0x01002000));
    // At 2000 bytes the signed lookup is tried, finds no marker and logs "not security mode"
    // before falling back.
    ASSERT_TRUE(op.getLoadAddress(path("long.bin"), addr));
    EXPECT_TRUE(log.has(google::GLOG_INFO, "not security mode"));
}

TEST_F(RecordsTest, RunAddressFromTheTrailerOfAStubFile)
{
    unsigned int addr = 5;
    // The run address comes from the trailer in the last 48 bytes of the file.
    writeFile(path("stub.bin"), QByteArray(32, '\0') + handTrailer(0x20000000, 0x20000400, 0));
    ASSERT_TRUE(vzBinFileOperate::getRunAddrFormFile(path("stub.bin"), addr));
    EXPECT_EQ(addr, 0x20000400u);

    writeFile(path("stub.BIN"), QByteArray(32, '\0') + handTrailer(0x20000000, 0x20000400, 0));
    // The suffix test here only accepts lower-case ".bin", and failure sets addr to 0.
    EXPECT_FALSE(vzBinFileOperate::getRunAddrFormFile(path("stub.BIN"), addr));
    EXPECT_EQ(addr, 0u);
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "the suffix of firmware is wrong,it should be .bin"));
    EXPECT_TRUE(op.checkFile(path("stub.BIN")));  // the converter's own test takes any case

    QByteArray signedOnly(904, '\0');
    signedOnly.replace(0, 48, handTrailer(0x20000000, 0x20000400, 0));
    putLe32(signedOnly, 48, 0xDEADBEEF);
    writeFile(path("signed.bin"), signedOnly);
    // A signed image with no trailer at its end is refused by this reader.
    EXPECT_FALSE(vzBinFileOperate::getRunAddrFormFile(path("signed.bin"), addr));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "Invalid firmware format!"));

    writeFile(path("tiny.bin"), QByteArray(47, 'Z'));
    EXPECT_FALSE(vzBinFileOperate::getRunAddrFormFile(path("tiny.bin"), addr));

    EXPECT_FALSE(vzBinFileOperate::getRunAddrFormFile(path("none.bin"), addr));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "firmware not exsit"));
}

TEST_F(RecordsTest, AppPatternOfABinFile)
{
    writeFile(path("app.bin"), makeBuild(600, 0x01002000, 0x01002000));
    EXPECT_TRUE(op.checkAppPatternFormBinFile(path("app.bin")));
    writeFile(path("app.txt"), makeBuild(600, 0x01002000, 0x01002000));
    // checkFile rejects the .txt suffix before the pattern is read.
    EXPECT_FALSE(op.checkAppPatternFormBinFile(path("app.txt")));
    EXPECT_TRUE(log.hasPrefix(google::GLOG_ERROR, "check file fail "));
    // An all-zero .bin passes the suffix test but has no application pattern at offset 512.
    writeFile(path("zero.bin"), QByteArray(600, '\0'));
    EXPECT_FALSE(op.checkAppPatternFormBinFile(path("zero.bin")));
}

TEST_F(RecordsTest, EncoderWritesTheTrailerAtItsNamedOffsets)
{
    tagImgInfo r{};
    r.pattern = 0x565A;
    r.version = 1;
    r.bin_size = 0x100;
    r.check_sum = 0xABCD;
    r.load_addr = 0x01002000;
    r.run_addr = 0x01002200;
    r.spi_access_mode = 0x0B;
    r.boot_config = 0x44;
    memcpy(r.comments, "comment", 7);
    uint8_t out[48];
    imagelayout::encodeTrailer(r, 0x12345678, out);
    QByteArray expected = handTrailer(0x01002000, 0x01002200, 0x12345678);
    // The encoder writes zero into the last word, where the hand-built trailer holds filler, so
    // the expected bytes are zeroed there before comparing.
    putLe32(expected, 44, 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 48).toHex(), expected.toHex());
}

}  // namespace
