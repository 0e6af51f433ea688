// After-build and RAM image conversion, and the operator factory.
#include <QDir>

#include "fileoperate/binfileoperate.h"
#include "fileoperate/filefactory.h"
#include "fileoperate/hexfileoperate.h"
#include "testsupport.h"

namespace {

// Reads four bytes at `at`, least significant first: the loop runs from the highest byte down,
// shifting each into place. For example, bytes 0D F0 FE CA give 0xCAFEF00D.
uint32_t le32(const QByteArray& d, int at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(d[at + i]);
    return v;
}

// The factory chooses by chipInfo::m_productType, which is static and shared. Some tests change
// it, so SetUp puts CHIP_TARVEX back before each test.
class AfterBuildTest : public FileTest {
protected:
    void SetUp() override
    {
        FileTest::SetUp();
        chipInfo::m_productType = CHIP_TARVEX;
    }

    // The EXPECT reports a null operator from the factory, and convert then returns false. On
    // success `out` receives the written image's path.
    bool convert(const QString& name, fileDataInfo& info)
    {
        std::unique_ptr<fileOperateBase> op(vzfilefactory::getfactory(FILE_OPERATE_BIN));
        EXPECT_TRUE(op);
        return op && op->fileConvert(out, info, spath(name));
    }

    // Left empty when the conversion fails, as the failure tests check.
    std::string out;
    LogCapture log;
};

TEST_F(AfterBuildTest, ThousandBytesBecomeTheAfterBuildImage)
{
    const QByteArray in = makeBuild(1000, 0x01002000, 0x01002345, 1, 1, 3, nullptr, 0xCAFEF00D);
    // The suffix ".hex_temp.bin" is dropped when the output name is built, so the output is
    // app_fw.bin.
    writeFile(path("app.hex_temp.bin"), in);
    fileDataInfo info;
    ASSERT_TRUE(convert("app.hex_temp.bin", info)) << log.dump();
    EXPECT_EQ(out, spath("app_fw.bin"));
    // The data type is 5 for a flash load address, 4 for a RAM one, 3 when the address lies in
    // neither, and 6 when the input cannot be read.
    EXPECT_EQ(info.dataType, 5u);
    EXPECT_EQ(info.loadAddress, 0x01002000u);

    const QByteArray img = readFile(path("app_fw.bin"));
    // 1000 bytes are padded with zeros to 1008, the next multiple of 16. Adding the 48-byte
    // trailer gives 1056.
    ASSERT_EQ(img.size(), 1056);
    EXPECT_EQ(img.left(1000), in);
    EXPECT_EQ(img.mid(1000, 8), QByteArray(8, '\0'));
    uint32_t sum = 0;
    // The checksum is the plain byte sum of the padded body, the 8 zero bytes included.
    for (int i = 0; i < 1008; ++i)
        sum += uint8_t(img[i]);

    const QByteArray t = img.mid(1008);
    EXPECT_EQ(t.left(2), QByteArray("ZV"));           // pattern 0x565A
    EXPECT_EQ(t.mid(2, 2), QByteArray("\x01\x00", 2));  // version 1
    EXPECT_EQ(le32(t, 4), 1008u);                      // bin_size
    EXPECT_EQ(le32(t, 8), sum);                        // check_sum over the padded body
    EXPECT_EQ(le32(t, 12), 0x01002000u);               // load
    EXPECT_EQ(le32(t, 16), 0x01002345u);               // run
    EXPECT_EQ(le32(t, 20), 0x0Bu);                     // access mode
    // The constant 0x44 plus the four flag bits, set here because the build was made with flags 1,
    // 1 and 3.
    EXPECT_EQ(le32(t, 24), 0x44u | 0x100 | 0x200 | 0xC00);
    EXPECT_EQ(t.mid(28, 12), QByteArray("app\0\0\0\0\0\0\0\0\0", 12));  // from the file name
    EXPECT_EQ(le32(t, 40), 0xCAFEF00Du);                               // the app's second build word
    EXPECT_EQ(le32(t, 44), 0u);
}

// Only bit 0 of each flag byte and the low two bits of the option byte are kept. They become
// 0x100, 0x200 and 0x400/0x800 over the constant 0x44. For example 0xFE, 0xFE, 0xFC keep nothing
// and give 0x44.
TEST_F(AfterBuildTest, BootConfigurationTakesOnlyTheFlagBits)
{
    const struct {
        uint8_t f0, f1, opt;
        uint32_t expected;
    } cases[] = {
        {0, 0, 0, 0x44}, {1, 0, 0, 0x144}, {0, 1, 0, 0x244}, {0, 0, 1, 0x444},
        {0, 0, 2, 0x844}, {0xFE, 0xFE, 0xFC, 0x44}, {0xFF, 0xFF, 0xFF, 0xF44},
    };
    for (const auto& c : cases) {
        writeFile(path("b.bin"), makeBuild(640, 0x01002000, 0x01002000, c.f0, c.f1, c.opt));
        fileDataInfo info;
        ASSERT_TRUE(convert("b.bin", info));
        // 640 needs no padding, so the trailer starts at 640 and its boot word lies 24 bytes in.
        EXPECT_EQ(le32(readFile(path("b_fw.bin")), 640 + 24), c.expected) << int(c.f0) << " " << int(c.opt);
    }
}

TEST_F(AfterBuildTest, ApplicationCommentsAreKept)
{
    writeFile(path("x.bin"), makeBuild(640, 0x01002000, 0x01002000, 0, 0, 0, "build-42-rc1"));
    fileDataInfo info;
    ASSERT_TRUE(convert("x.bin", info));
    const QByteArray img = readFile(path("x_fw.bin"));
    ASSERT_EQ(img.size(), 640 + 48);  // a multiple of 16 gets no padding
    // A comment carried by the build is used instead of the file name.
    EXPECT_EQ(img.mid(640 + 28, 12), QByteArray("build-42-rc1"));
}

// The comment field takes the file name up to its first dot, cut to 12 bytes without splitting a
// UTF-8 character. The rest is filled with zeros. For example, "a" plus six 2-byte characters is
// 13 bytes, so the last character is dropped and 11 bytes remain.
TEST_F(AfterBuildTest, CommentsFromTheFileNameTakeWholeCharacters)
{
    const struct {
        QString name;
        QByteArray expected;
    } cases[] = {
        {"device_firmware_v2.bin", QByteArray("device_firmw")},
        {"ab.cd.bin", QByteArray("ab").leftJustified(12, '\0')},
        {QString::fromUtf8("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.bin"),  // 7 x U+00E9
         QByteArray("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")},
        {QString::fromUtf8("a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.bin"),  // the sixth would pass 12 bytes
         QByteArray("a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\0", 12)},
        {QString::fromUtf8("abcdefghi\xF0\x9F\x98\x80z.bin"),  // a 4-byte character does not fit after 9
         QByteArray("abcdefghi\0\0\0", 12)},
        {QString::fromUtf8("abcdefgh\xF0\x9F\x98\x80z.bin"), QByteArray("abcdefgh\xF0\x9F\x98\x80")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        writeFile(path(c.name), makeBuild(640, 0x01002000, 0x01002000));
        fileDataInfo info;
        ASSERT_TRUE(convert(c.name, info));
        const QByteArray img = readFile(QString::fromStdString(out));
        EXPECT_EQ(img.mid(640 + 28, 12).toHex(), c.expected.toHex());
    }
}

// Only the lowercase endings ".bin", "_temp.bin" and ".hex_temp.bin" are stripped, and only the
// last one. So "app.BIN" keeps its whole name and "v1.2.bin" keeps "v1.2".
TEST_F(AfterBuildTest, OutputNamesFollowTheInputName)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"app.bin", "app_fw.bin"},       {"app.hex_temp.bin", "app_fw.bin"}, {"app_temp.bin", "app_fw.bin"},
        {"app.BIN", "app.BIN_fw.bin"},   {"app.HEX_temp.bin", "app.HEX_fw.bin"},
        {"v1.2.bin", "v1.2_fw.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(vzBinFileOperate::outputBase(path(c.in)) + "_fw.bin", path(c.out));
    }
    writeFile(path("app.BIN"), makeBuild(640, 0x01002000, 0x01002000));
    fileDataInfo info;
    ASSERT_TRUE(convert("app.BIN", info));
    EXPECT_EQ(out, spath("app.BIN_fw.bin"));
    EXPECT_TRUE(QFile::exists(path("app.BIN_fw.bin")));
}

// An input that already has a trailer is recognised. The same path is returned with type 5, and
// the file is neither rewritten nor given a second "_fw".
TEST_F(AfterBuildTest, AnAfterBuildImageComesBackAsItIs)
{
    writeFile(path("app.bin"), makeBuild(640, 0x01002000, 0x01002000));
    fileDataInfo info;
    ASSERT_TRUE(convert("app.bin", info));
    const QByteArray first = readFile(path("app_fw.bin"));

    ASSERT_TRUE(convert("app_fw.bin", info));
    EXPECT_EQ(out, spath("app_fw.bin"));
    EXPECT_EQ(info.dataType, 5u);
    EXPECT_TRUE(log.has(google::GLOG_INFO, "afterbuild bin format file"));
    EXPECT_EQ(readFile(path("app_fw.bin")), first);
    EXPECT_FALSE(QFile::exists(path("app_fw_fw.bin")));
}

TEST_F(AfterBuildTest, RamImageIsAByteForByteCopy)
{
    // A plain build for RAM, and an image with a trailer whose load address is in RAM.
    const QByteArray plain = makeBuild(1001, 0x00800000, 0x00800100);
    writeFile(path("ram.hex_temp.bin"), plain);
    fileDataInfo info;
    ASSERT_TRUE(convert("ram.hex_temp.bin", info));
    // A RAM build becomes "<name>_ram.bin", an unchanged copy with no padding or trailer.
    EXPECT_EQ(out, spath("ram_ram.bin"));
    EXPECT_EQ(info.dataType, 4u);
    EXPECT_EQ(info.loadAddress, 0x00800000u);
    EXPECT_EQ(readFile(path("ram_ram.bin")), plain);

    chipInfo::m_productType = CHIP_TARVEX;
    writeFile(path("flash.bin"), makeBuild(640, 0x30000000, 0x30000000));
    ASSERT_TRUE(convert("flash.bin", info));  // second window
    const QByteArray withTrailer = readFile(path("flash_ram.bin"));
    // The second window's image is still 640 bytes: the same size as the input, with no trailer
    // added.
    EXPECT_EQ(withTrailer.size(), 640);

    // Build an image with a trailer for the RAM window by hand.
    QByteArray t = plain.left(1001);
    QByteArray tr(48, '\0');
    tr[0] = 'Z';
    tr[1] = 'V';
    // Bytes 12 to 15 of the trailer hold the load address in little-endian order.
    tr[12] = 0x00; tr[13] = 0x00; tr[14] = 0x83; tr[15] = 0x00;  // 0x00830000, inside the first window
    t += tr;
    writeFile(path("t.bin"), t);
    ASSERT_TRUE(convert("t.bin", info));
    EXPECT_EQ(info.loadAddress, 0x00830000u);
    EXPECT_EQ(readFile(path("t_ram.bin")), t);

    // An image must end inside its window: loaded at the window's end, or one
    // byte too long for it, it is refused and no RAM image is written.
    struct Case {
        uint32_t load;
        int size;  // the whole file, its 48-byte trailer included
        bool fits;
    } cases[] = {{0x00840000, 1049, false}, {0x0083FC00, 1024, true}, {0x0083FC00, 1025, false},
                 {0x3003FC00, 1024, true}, {0x3003FC00, 1025, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.load);
        // An output left by the previous case is removed first, so the existence check belongs to
        // this case.
        QFile::remove(path("w_ram.bin"));
        QByteArray trailer(48, '\0');
        trailer[0] = 'Z';
        trailer[1] = 'V';
        for (int i = 0; i < 4; ++i)
            trailer[12 + i] = char(c.load >> (8 * i));
        writeFile(path("w.bin"), QByteArray(c.size - 48, '\x5A') + trailer);
        EXPECT_EQ(convert("w.bin", info), c.fits);
        EXPECT_EQ(QFileInfo::exists(path("w_ram.bin")), c.fits);
    }
}

TEST_F(AfterBuildTest, LoadAddressOutsideBothMemoriesFails)
{
    writeFile(path("z.bin"), makeBuild(640, 0x00000000, 0));
    fileDataInfo info;
    EXPECT_FALSE(convert("z.bin", info));
    EXPECT_TRUE(out.empty());
    // Type 3 is still reported, but no output path and no file are produced.
    EXPECT_EQ(info.dataType, 3u);
    EXPECT_EQ(info.loadAddress, 0u);
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "file err to bin fail:" + spath("z.bin")));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "load addr 0x:0"));
}

// Both 0x01000000 and 0x010FFFFF count as flash. One byte below or past them gives type 3 and no
// image.
TEST_F(AfterBuildTest, FlashWindowBoundsAreInclusive)
{
    const struct {
        uint32_t load;
        uint32_t kind;
    } cases[] = {
        {0x01000000, 5}, {0x010FFFFF, 5}, {0x00FFFFFF, 3}, {0x01100000, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.load);
        writeFile(path("w.bin"), makeBuild(640, c.load, c.load));
        // The previous case's output is removed, so its existence reflects only this case.
        QFile::remove(path("w_fw.bin"));
        fileDataInfo info;
        EXPECT_EQ(convert("w.bin", info), c.kind == 5);
        EXPECT_EQ(info.dataType, c.kind);
        EXPECT_EQ(QFile::exists(path("w_fw.bin")), c.kind == 5);
    }
}

TEST_F(AfterBuildTest, RefusedInputsWriteNothing)
{
    QByteArray badSum = makeBuild(700, 0x01002000, 0x01002000);
    // One bit of the build is flipped, so the app checksum no longer matches.
    badSum[512 + 20] = char(badSum[512 + 20] ^ 1);
    writeFile(path("sum.bin"), badSum);
    fileDataInfo info;
    EXPECT_FALSE(convert("sum.bin", info));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "app checksum is error"));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "check app info fail " + spath("sum.bin")));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "bin to bin fail:" + spath("sum.bin")));
    // The input is classified as type 5 before its checksum is checked.
    EXPECT_EQ(info.dataType, 5u);

    info = fileDataInfo();
    EXPECT_FALSE(convert("missing.bin", info));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "get bin file load address fail " + spath("missing.bin")));
    EXPECT_EQ(info.dataType, 6u);

    // Neither failure leaves an output in the folder.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{"sum.bin"});
}

TEST_F(AfterBuildTest, FailedWriteLeavesNoPartialImage)
{
    writeFile(path("app.bin"), makeBuild(4000, 0x01002000, 0x01002000));
    fileDataInfo info;
    {
        // Writes are capped at 1024 bytes inside this scope. The 4000-byte image cannot be written
        // whole, and no partial file may remain.
        FileSizeLimit limit(1024);  // the image cannot be written whole
        EXPECT_FALSE(convert("app.bin", info));
    }
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "write bin file fail " + spath("app_fw.bin")));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "bin to bin fail:" + spath("app.bin")));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{"app.bin"});

    // An output that cannot be opened at all.
    ASSERT_TRUE(QDir(tmp.path()).mkdir("app_fw.bin"));
    EXPECT_FALSE(convert("app.bin", info));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "open bin file fail " + spath("app_fw.bin")));
    QByteArray data("abc");
    // The save does not create a folder that does not exist.
    EXPECT_FALSE(vzBinFileOperate::saveDataToFile(path("nodir/x.bin"), data));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "open bin file fail " + spath("nodir/x.bin")));
}

TEST_F(AfterBuildTest, InMemoryConversionModes)
{
    vzBinFileOperate op;
    QByteArray d(20, '\x01');
    // From after-build to after-build, the 20 bytes are only zero-padded to 32, with no trailer
    // added.
    EXPECT_TRUE(op.toAfterBuildBinData("n", d, nullptr, BIN_FORMAT_AFTER_BUILD, BIN_FORMAT_AFTER_BUILD));
    EXPECT_EQ(d.size(), 32);  // padded only
    EXPECT_EQ(d.right(12), QByteArray(12, '\0'));
    QByteArray e(20, '\x01');
    // Converting an original build needs app info, so a null pointer fails.
    EXPECT_FALSE(op.toAfterBuildBinData("n", e, nullptr, BIN_FORMAT_ORIGINAL, BIN_FORMAT_AFTER_BUILD));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "appinfo null"));
    tagAppInfo app{};
    QByteArray f(20, '\x01');
    EXPECT_TRUE(op.toAfterBuildBinData("n", f, &app, BIN_FORMAT_ORIGINAL, BIN_FORMAT_ORIGINAL));
    EXPECT_EQ(f.size(), 32);
    tagImgInfo img{};
    // A null app info pointer or a null image info pointer is refused.
    EXPECT_FALSE(op.appInfo2ImageInfo(nullptr, &img, 0, 0, 1));
    EXPECT_FALSE(op.appInfo2ImageInfo(&app, nullptr, 0, 0, 1));
}

// ---------------------------------------------------------------- factory

TEST_F(AfterBuildTest, FactoryRefusesUnknownChipsAndSelectors)
{
    // For product types 3, 6 and 7, both selectors give nullptr and log the type.
    for (uint32_t type : {3u, 6u, 7u}) {
        chipInfo::m_productType = type;
        LogCapture l;
        EXPECT_EQ(vzfilefactory::getfactory(FILE_OPERATE_HEX), nullptr);
        EXPECT_EQ(vzfilefactory::getfactory(FILE_OPERATE_BIN), nullptr);
        EXPECT_TRUE(l.has(google::GLOG_ERROR, "chip type did not support!"));
        EXPECT_TRUE(l.has(google::GLOG_INFO, "product type:" + std::to_string(type)));
    }
    chipInfo::m_productType = CHIP_TARVEX;
    // Selector 2 is neither hex nor bin, so nullptr is returned.
    EXPECT_EQ(vzfilefactory::getfactory(static_cast<fileOperateType>(2)), nullptr);
    std::unique_ptr<fileOperateBase> hex(vzfilefactory::getfactory(FILE_OPERATE_HEX));
    std::unique_ptr<fileOperateBase> bin(vzfilefactory::getfactory(FILE_OPERATE_BIN));
    EXPECT_TRUE(dynamic_cast<vzHexFileOperate*>(hex.get()));
    EXPECT_TRUE(dynamic_cast<vzBinFileOperate*>(bin.get()));
}

TEST_F(AfterBuildTest, RamWindowsPerProductType)
{
    const struct {
        uint32_t type;
        uint32_t s1, e1, s2, e2;
    } cases[] = {
        {0, 0x00800000, 0x00840000, 0x30000000, 0x30040000}, {1, 0x20000000, 0x20080000, 0x00100000, 0x00180000},
        {2, 0x20000000, 0x20010000, 0x00100000, 0x00110000}, {4, 0x20000000, 0x20040000, 0x00100000, 0x00140000},
        {5, 0x20000000, 0x20040000, 0x00100000, 0x00140000},
    };
    // The flash size is in KB: 0x00400000 + 512 * 1024 - 1 gives the inclusive end 0x0047FFFF.
    chipInfo::setFlashInfo(0x00400000, 512);
    for (const auto& c : cases) {
        chipInfo::m_productType = c.type;
        tagAddress a;
        ASSERT_TRUE(vzfilefactory::initFlashInfo(a));
        EXPECT_EQ(a.flashStart, 0x00400000u);
        EXPECT_EQ(a.flashEnd, 0x0047FFFFu);
        ASSERT_EQ(a.ram.size(), 2);
        EXPECT_EQ(a.ram[0].start, c.s1);
        EXPECT_EQ(a.ram[0].end, c.e1);
        EXPECT_EQ(a.ram[1].start, c.s2);
        EXPECT_EQ(a.ram[1].end, c.e2);
    }
    chipInfo::m_productType = CHIP_TARVEX;
    tagAddress a;
    vzfilefactory::initFlashInfo(a);
    // A RAM window's end is inclusive. The size 0x80000 is the two windows of 0x40000 added
    // together.
    EXPECT_TRUE(a.isInRamAddr(0x00840000));
    EXPECT_FALSE(a.isInRamAddr(0x00840001));
    EXPECT_FALSE(a.isInRamAddr(0x007FFFFF));
    EXPECT_EQ(a.getRamSize(), 0x80000u);
    // A default tagAddress has no windows, so no address counts as RAM.
    EXPECT_FALSE(tagAddress().isInRamAddr(0));
}

TEST_F(AfterBuildTest, FileSuffixTest)
{
    vzBinFileOperate op;
    writeFile(path("UP.BIN"), "x");
    // The wanted suffix must be given in lower case: "UP.BIN" passes for "bin" but not for "BIN".
    EXPECT_TRUE(op.checkFileExist(spath("UP.BIN"), "bin"));
    EXPECT_FALSE(op.checkFileExist(spath("UP.BIN"), "BIN"));
    EXPECT_FALSE(op.checkFileExist(spath("none.bin"), "bin"));
    EXPECT_FALSE(op.checkFileExist(spath("UP.BIN"), "hex"));
    EXPECT_FALSE(op.open("x"));
    // Closing after a failed open still returns 0.
    EXPECT_EQ(op.close(), 0);
}

}  // namespace
