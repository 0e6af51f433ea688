// eFuse layout files: loading, filling and the printed table.
#include <unistd.h>

#include "chipInfo/efuseinfo.h"
#include "testsupport.h"

namespace {

// Separator between rows and before each continuation line of a long value; the bit-field test
// splits the formatted rows on it.
const QString CRLF = "\r\n";
// Builds the padding the expected rows need. The name column is 20 characters wide, so "key" is
// followed by 17 blanks.
QString blanks(int n)
{
    return QString(n, ' ');
}

class EfuseLayoutTest : public FileTest {
protected:
    // Writes the JSON into the fixture's temporary directory and loads it into the shared layout,
    // returning the loader's code (0 on success). Items from earlier loads stay, because loading
    // appends.
    int load(const QByteArray& json, const QString& name = "layout.json")
    {
        writeFile(path(name), json);
        return layout.loadEfuseConfig(path(name));
    }

    efuseInfo layout;
    LogCapture log;
};

// With nothing loaded, the table is only its heading row, so this pins the header's exact tabs and
// column widths.
TEST_F(EfuseLayoutTest, HeadingRow)
{
    EXPECT_EQ(layout.formatEfuseLayout(),
              "Offset\tName" + blanks(16) + "\tValue\t\t\t\tLength\t\tComments\r\n");
}

TEST_F(EfuseLayoutTest, ExampleFieldRowAndBitField)
{
    // Field offsets are read as hex text: "154" is eFuse byte 0x154 = 340, which is why the value
    // bytes are set at 340..343 below. The bit field "nib" starts at bit 8 of that field.
    ASSERT_EQ(load(R"([{"name": "key", "offset": "154", "length": 4, "comments": "c",
                        "subitem": [{"name": "nib", "offset": "8", "length": 4, "comments": "b"}]}])"),
              0);
    unsigned char fuse[512] = {};
    fuse[340] = 0x01;
    fuse[341] = 0x02;
    fuse[342] = 0x0A;
    fuse[343] = 0xFF;
    // Bit 8 is bit 0 of byte 1 (0x02), so the four bits print most significant first as 0010. The
    // value column is 24 wide: four bytes take 12 characters and 12 blanks follow.
    EXPECT_EQ(layout.initEfuseLayoutValue(0, fuse, 512), 0);
    const QString expected = "0x0154\tkey" + blanks(17) + "\t01 02 0A FF " + blanks(12) + "\t4(Byte) \tc\r\n" +
                             "     8\tnib" + blanks(17) + "\t0010" + blanks(20) + "\t4(bit)  \tb\r\n";
    EXPECT_EQ(layout.items[0].formatString(), expected);
    EXPECT_EQ(layout.formatEfuseLayout(),
              "Offset\tName" + blanks(16) + "\tValue\t\t\t\tLength\t\tComments\r\n" + expected);
}

TEST_F(EfuseLayoutTest, LongValuesWrapEveryEightBytes)
{
    // Offsets "10" and "20" are hex, so these fields read fuse bytes 0x10 and 0x20, which hold
    // their own index. "far" at 0x300 lies past the 64 bytes given.
    ASSERT_EQ(load(R"([{"name": "ten", "offset": "10", "length": 10},
                       {"name": "sixteen", "offset": "20", "length": 16},
                       {"name": "far", "offset": "300", "length": 4}])"),
              0);
    unsigned char fuse[64];
    for (int i = 0; i < 64; ++i)
        fuse[i] = uint8_t(i);
    layout.initEfuseLayoutValue(0, fuse, 64);
    // Ten bytes print eight to a line. The last two go on a new line indented 32 columns, followed
    // by padding for the six empty slots: 6 × 3 = 18 blanks.
    EXPECT_EQ(layout.items[0].formatString(), "0x0010\tten" + blanks(17) + "\t10 11 12 13 14 15 16 17 " + CRLF +
                                                  blanks(32) + "18 19 " + blanks(18) + "\t10(Byte)\t\r\n");
    // Sixteen bytes fill both lines exactly, so no padding comes before the length column.
    EXPECT_EQ(layout.items[1].formatString(), "0x0020\tsixteen" + blanks(13) + "\t20 21 22 23 24 25 26 27 " +
                                                  CRLF + blanks(32) + "28 29 2A 2B 2C 2D 2E 2F \t16(Byte)\t\r\n");
    // Outside the filled window: no bytes, only the padding of its length.
    EXPECT_EQ(layout.items[2].formatString(), "0x0300\tfar" + blanks(17) + "\t" + blanks(12) + "\t4(Byte) \t\r\n");
}

TEST_F(EfuseLayoutTest, BitFieldsPastTheParentAndCommentsWithLineEnds)
{
    // Bit offsets are decimal: "12" takes bits 12..15, the high nibble of byte 1 (0xA0). "wide"
    // asks for 30 bits of a 2-byte field.
    ASSERT_EQ(load(R"([{"name": "w", "offset": "0", "length": 2, "subitem": [
                          {"name": "hi", "offset": "12", "length": 8, "comments": "two\r\nlines"},
                          {"name": "wide", "offset": "0", "length": 30}]}])"),
              0);
    unsigned char fuse[2] = {0x00, 0xA0};
    layout.initEfuseLayoutValue(0, fuse, 2);
    // Gives the field row followed by one row per bit field. The CRLF inside the comment
    // "two\r\nlines" must not survive, or the split would give more than three rows.
    const QStringList rows = layout.items[0].formatString().split(CRLF, Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3);
    // Bits 12..15 exist (1010), bits 16..19 do not; padded for the declared 8.
    EXPECT_EQ(rows[1], "    12\thi" + blanks(18) + "\t1010" + blanks(16) + "\t8(bit)  \ttwolines");
    // 30 bits declared, 16 present, no padding beyond 24.
    EXPECT_EQ(rows[2], "     0\twide" + blanks(16) + "\t1010000000000000\t30(bit) \t");
}

TEST_F(EfuseLayoutTest, DisplayAndKeyTypeRules)
{
    // Each entry probes one key-type rule: display must be a number (a bool gives 0), display 256
    // ends up 0, offset must be text and length a number, a non-object entry still yields an item,
    // and subitem must be an array.
    ASSERT_EQ(load(R"([{"name": "shown"},
                       {"name": "bool", "display": true},
                       {"name": "zero", "display": 0},
                       {"name": "wrap", "display": 256},
                       {"name": "two", "display": 2},
                       {"name": "numoff", "offset": 16, "length": "4"},
                       "not an object",
                       {"name": "bits", "subitem": {"name": "x"}}])"),
              0);
    // Every entry becomes an item, the non-object one included, so the count equals the array
    // length.
    ASSERT_EQ(layout.items.size(), 8);
    EXPECT_EQ(layout.items[0].display, 1);
    EXPECT_EQ(layout.items[1].display, 0);
    EXPECT_EQ(layout.items[3].display, 0);
    EXPECT_EQ(layout.items[4].display, 2);
    // A numeric offset of 16 and a text length of "4" both have the wrong JSON type and leave 0.
    EXPECT_EQ(layout.items[5].offset, 0u);
    EXPECT_EQ(layout.items[5].length, 0u);
    EXPECT_EQ(layout.items[6].name, "");
    // The non-object entry gets the defaults: empty name, display 1 and unit Byte.
    EXPECT_EQ(layout.items[6].display, 1);
    EXPECT_EQ(layout.items[6].unit, "Byte");
    EXPECT_TRUE(layout.items[7].subitems.isEmpty());
    // Only items with a nonzero display reach the table. Display 1 and 2 print; the 0 from the
    // bool, the literal 0 and the 256 do not.
    const QString table = layout.formatEfuseLayout();
    EXPECT_TRUE(table.contains("\tshown"));
    EXPECT_TRUE(table.contains("\ttwo"));
    EXPECT_FALSE(table.contains("\tbool"));
    EXPECT_FALSE(table.contains("\tzero"));
    EXPECT_FALSE(table.contains("\twrap"));
}

TEST_F(EfuseLayoutTest, FillingFollowsTheWindow)
{
    // Offsets are hex, so "e" is 14 and "a" is 10. "top" at 0xFFFFFFFE plus 8 runs past the 32-bit
    // range.
    ASSERT_EQ(load(R"([{"name": "a", "offset": "8", "length": 4},
                       {"name": "b", "offset": "e", "length": 4},
                       {"name": "c", "offset": "4", "length": 4},
                       {"name": "d", "offset": "a", "length": 0},
                       {"name": "top", "offset": "fffffffe", "length": 8}])"),
              0);
    unsigned char data[8] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87};
    // The first argument is the eFuse address of data[0]. Each field is filled from the overlap of
    // [8, 16) with its own byte range.
    layout.initEfuseLayoutValue(8, data, 8);  // eFuse bytes 8..15
    EXPECT_EQ(layout.items[0].value, (QVector<unsigned char>{0x80, 0x81, 0x82, 0x83}));
    // "b" covers bytes 14..17; only 14 and 15 lie inside the window, giving data[6] and data[7].
    EXPECT_EQ(layout.items[1].value, (QVector<unsigned char>{0x86, 0x87}));  // cut at the window's end
    EXPECT_TRUE(layout.items[2].value.isEmpty());                           // starts before the window
    // A zero-length field never gets bytes, even though its offset of 10 lies inside the window.
    EXPECT_TRUE(layout.items[3].value.isEmpty());
    // 0xFFFFFFFE + 8 would wrap to 6 in 32 bits, and a wrapped bound would place "top" inside this
    // window.
    EXPECT_TRUE(layout.items[4].value.isEmpty());

    // A window at the top of the range: bounds must not wrap.
    unsigned char top[4] = {1, 2, 3, 4};
    layout.initEfuseLayoutValue(0xFFFFFFFC, top, 4);
    // This window covers 0xFFFFFFFC..0xFFFFFFFF. "top" starts at 0xFFFFFFFE, so it gets top[2] and
    // top[3].
    EXPECT_EQ(layout.items[4].value, (QVector<unsigned char>{3, 4}));
    // Values append to what is there.
    layout.initEfuseLayoutValue(8, data, 8);
    // Filling the same window again appends a second copy of 0x80..0x83, giving 4 + 4 = 8 bytes.
    EXPECT_EQ(layout.items[0].value.size(), 8);
}

TEST_F(EfuseLayoutTest, LoadResults)
{
    // The name must end in .json; valid contents under a .txt name are still refused with -1.
    EXPECT_EQ(load("[]", "layout.txt"), -1);
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "not json file, or did not exist"));
    EXPECT_EQ(layout.loadEfuseConfig(path("missing.json")), -1);

    // The trailing comma makes the JSON invalid. The call returns -1, the parser's error code is
    // logged and no item is added.
    EXPECT_EQ(load(R"([{"name": "a",}])"), -1);
    EXPECT_TRUE(log.hasPrefix(google::GLOG_ERROR, "get efuse info err code: "));
    EXPECT_TRUE(layout.items.isEmpty());

    // A fresh capture, so that only the logs from the object document are counted.
    LogCapture quiet;
    // A top-level object is not an error: it loads with code 0 and adds nothing.
    EXPECT_EQ(load(R"({"name": "a"})"), 0);
    EXPECT_TRUE(layout.items.isEmpty());
    EXPECT_EQ(quiet.count(google::GLOG_ERROR), 0);

    EXPECT_EQ(load(R"([{"name": "a"}])"), 0);
    EXPECT_EQ(load(R"([{"name": "a"}])"), 0);
    EXPECT_EQ(layout.items.size(), 2);  // loading appends

    // root bypasses file permission checks, so the unreadable file would be read and the -2 case
    // could not occur.
    if (geteuid() != 0) {
        writeFile(path("locked.json"), "[]");
        // Leaving only owner-write removes read permission, so the file exists with a .json name
        // but cannot be opened.
        QFile::setPermissions(path("locked.json"), QFileDevice::WriteOwner);
        EXPECT_EQ(layout.loadEfuseConfig(path("locked.json")), -2);
    }
}

// ---------------------------------------------------------------- shipped layout files

struct Shipped {
    const char* file;
    uint32_t size;  // bytes the file covers
    // Whether the file holds the main and backup key images that are checked below.
    bool keyImage;
};

// Lets gtest name each parameter by its layout file when it reports a failure.
void PrintTo(const Shipped& s, std::ostream* os)
{
    *os << s.file;
}

class ShippedLayoutTest : public EfuseLayoutTest, public ::testing::WithParamInterface<Shipped> {};

// Linear search by name: returns the first match, or nullptr when no field has that name.
const efuseConfigInfo* field(const efuseInfo& l, const QString& name)
{
    for (const efuseConfigInfo& f : l.items)
        if (f.name == name)
            return &f;
    return nullptr;
}

TEST_P(ShippedLayoutTest, FieldsTileTheCoveredBytes)
{
    const Shipped s = GetParam();
    // The shipped files are read from the configuration directory, not from the fixture's
    // temporary one.
    ASSERT_EQ(layout.loadEfuseConfig(QString(TARVEX_CONFIG_DIR "/") + s.file), 0);
    ASSERT_FALSE(layout.items.isEmpty());
    // Fields in file order cover 0..size without gaps or overlaps.
    uint32_t next = 0;
    // Each field must start where the previous one ended. For zenta, the last field at 0x18 with 8
    // bytes ends at 0x20 = 32, its declared size.
    for (const efuseConfigInfo& f : layout.items) {
        EXPECT_EQ(f.offset, next) << f.name.toStdString();
        next = f.offset + f.length;
        // Bit fields are checked against the parent's bit count, 8 × length; for a 4-byte field
        // that is 32 bits.
        for (const efuseConfigInfo& b : f.subitems)
            EXPECT_LE(b.offset + b.length, 8 * f.length) << b.name.toStdString();
    }
    EXPECT_EQ(next, s.size);
    if (!s.keyImage)
        return;

    for (const char* suffix : {"", "_bak"}) {
        // The main image is at 0x154 and the backup at 0x64. 0x154 + 172 = 0x200 = 512, the end of
        // the covered bytes; the backup ends at 0x110.
        const uint32_t base = *suffix ? 0x64 : 0x154;
        const efuseConfigInfo* crc = field(layout, QString("key_crc") + suffix);
        const efuseConfigInfo* data = field(layout, QString("data_key") + suffix);
        const efuseConfigInfo* mode = field(layout, QString("mode_control") + suffix);
        ASSERT_TRUE(crc && data && mode);
        EXPECT_EQ(crc->offset, base);
        EXPECT_EQ(data->offset + data->length - crc->offset, 172u);  // the whole key image
        // The 4-byte mode control word sits right before each key_crc.
        EXPECT_EQ(mode->offset, base - 4);
        EXPECT_EQ(mode->length, 4u);
        ASSERT_EQ(mode->subitems.size(), 2);
        EXPECT_EQ(mode->subitems[0].offset, 0u);
        EXPECT_EQ(mode->subitems[0].length, 16u);
        EXPECT_EQ(mode->subitems[1].offset, 16u);
        EXPECT_EQ(mode->subitems[1].length, 16u);
        // Key material never reaches the printed table.
        for (const char* key : {"ecc_key", "fw_key", "hmac_key", "data_key"})
            EXPECT_EQ(field(layout, QString(key) + suffix)->display, 0) << key << suffix;
    }
    // Every byte is 0xC0..0xC6 except 0xEE at 0x1A0, which lies inside the main key image
    // (0x154..0x200). Finding either string in the table would mean hidden key bytes were printed;
    // row offsets print as lowercase hex, as "0x000c" in the golden table shows.
    unsigned char fuse[512];
    for (int i = 0; i < 512; ++i)
        fuse[i] = uint8_t(0xC0 + (i % 7));
    fuse[0x1A0] = 0xEE;
    layout.initEfuseLayoutValue(0, fuse, 512);
    const QString table = layout.formatEfuseLayout();
    EXPECT_FALSE(table.contains("0x01a0"));
    EXPECT_FALSE(table.contains("EE "));
}

// keyImage false skips the key checks for zenta, whose layout covers only 32 bytes.
INSTANTIATE_TEST_SUITE_P(Files, ShippedLayoutTest,
                         ::testing::Values(Shipped{"efuse_config.json", 512, true},
                                           Shipped{"kovu_efuse_config.json", 512, true},
                                           Shipped{"tarvex2_efuse_config.json", 512, true},
                                           Shipped{"zenta_efuse_config.json", 32, false}));

TEST_F(EfuseLayoutTest, ZentaTableGolden)
{
    ASSERT_EQ(layout.loadEfuseConfig(TARVEX_CONFIG_DIR "/zenta_efuse_config.json"), 0);
    unsigned char fuse[512];
    // i × 0x11 is truncated to a byte: index 0x0F gives 0xFF and index 0x10 gives 0x10 (272 mod
    // 256), as the chip_uid row shows.
    for (int i = 0; i < 512; ++i)
        fuse[i] = uint8_t(i * 0x11);
    fuse[0] = 0x31;  // boot mode 1, clock divider 3
    fuse[1] = 0x02;  // debug lock
    // mode_control bytes 00 00 FF FF make its low 16 bits all 0 and its high 16 bits all 1, which
    // the two bit-field rows show.
    fuse[0x14] = 0x00;
    fuse[0x15] = 0x00;
    fuse[0x16] = 0xFF;
    fuse[0x17] = 0xFF;
    layout.initEfuseLayoutValue(0, fuse, 512);
    const QString expected =
        "Offset\tName                \tValue\t\t\t\tLength\t\tComments\r\n"
        "0x0000\tchip_config         \t31 02 22 33             \t4(Byte) \tchip configuration word\r\n"
        "     0\tboot_mode           \t01                      \t2(bit)  \t0 flash, 1 uart, 2 swd\r\n"
        "     4\tflash_clk_div       \t0011                    \t4(bit)  \tflash clock divider\r\n"
        "     8\tuart_boot_off       \t0                       \t1(bit)  \t1: no boot over uart\r\n"
        "     9\tdebug_lock          \t1                       \t1(bit)  \t1: debug port locked\r\n"
        "0x0004\tanalog_trim         \t44 55 66 77 88 99 AA BB \t8(Byte) \tbandgap and oscillator trim\r\n"
        "0x000c\tchip_uid            \tCC DD EE FF 10 21 32 43 \t8(Byte) \tunique id written at test\r\n"
        "0x0014\tmode_control        \t00 00 FF FF             \t4(Byte) \tmode control\r\n"
        "     0\tswd_control         \t0000000000000000        \t16(bit) \t0x0000 swd on, 0xFFFF swd off\r\n"
        "    16\tsecurity_control    \t1111111111111111        \t16(bit) \t0xFFFF secure boot on, 0x0000 off\r\n"
        "0x0018\tuser_area           \t98 A9 BA CB DC ED FE 0F \t8(Byte) \tfree for the product\r\n";
    EXPECT_EQ(layout.formatEfuseLayout().toStdString(), expected.toStdString());
}

}  // namespace
