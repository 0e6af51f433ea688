// The HEX reader's line scanner: lines are read in blocks and decoded without
// QByteArray::fromHex, so each line must still decode as fromHex decodes it, and a line
// cut by a block boundary must come out whole.
#include <memory>

#include "fileoperate/filefactory.h"
#include "fileoperate/hexfileoperate.h"
#include "testsupport.h"

namespace {

QByteArray record(uint8_t type, uint16_t addr, const QByteArray& data, const char* eol = "\n")
{
    QByteArray b;
    b.append(char(data.size()));
    b.append(char(addr >> 8));
    b.append(char(addr & 0xFF));
    b.append(char(type));
    b.append(data);
    uint8_t sum = 0;
    for (char c : b)
        sum = uint8_t(sum + uint8_t(c));
    b.append(char(uint8_t(0x100 - sum)));
    return ":" + b.toHex().toUpper() + eol;
}

class HexScanTest : public FileTest {
protected:
    void SetUp() override
    {
        FileTest::SetUp();
        chipInfo::m_productType = CHIP_TARVEX;
        chipInfo::setFlashInfo(0x01000000, 16384);
    }
    QString convert(const QByteArray& text)
    {
        writeFile(path("in.hex"), text);
        tagAddress a;
        vzfilefactory::initFlashInfo(a);
        vzHexFileOperate op(a);
        return op.hexFile2BinFile(path("in.hex"), path("out.bin"));
    }
    LogCapture log;
};

TEST_F(HexScanTest, RecordsCutByTheReadBlocksComeOutWhole)
{
    // About 1.3 MB of text with CR LF endings: lines straddle every read block boundary.
    QByteArray text, image;
    uint32_t addr = 0;
    while (text.size() < 1300 * 1000) {
        QByteArray d(16, '\0');
        for (int i = 0; i < 16; ++i)
            d[i] = char(addr * 7 + i * 13);
        if ((addr & 0xFFFF) == 0)
            text += record(4, 0, QByteArray(1, char(0x01)) + char(addr >> 16), "\r\n");
        text += record(0, uint16_t(addr), d, "\r\n");
        image += d;
        addr += 16;
    }
    ASSERT_EQ(convert(text + ":00000001FF\r\n"), QString()) << log.dump();
    EXPECT_TRUE(readFile(path("out.bin")) == image);
}

TEST_F(HexScanTest, EachLineDecodesAsFromHexDecodesIt)
{
    const QByteArray lin = record(4, 0, QByteArray("\x01\x00", 2));
    const QByteArray good = record(0, 0x2000, QByteArray("\x11\x22\x33\x44", 4), "");
    const QByteArray odd16(":0" + good.mid(1));  // an extra leading digit: an odd count
    const QByteArray lines[] = {
        good,
        good.toLower(),
        "  " + good + " \t\r",
        good.left(5) + "xyz-" + good.mid(5),  // characters that are no digits are skipped
        odd16,
        "0" + good.mid(1),                    // no colon, still the same digits
        good.left(good.size() - 2),           // one byte short
        "1" + QByteArray(100, '0'),           // 101 digits: one more than 50 bytes hold
        QByteArray(100, '0'),                 // 50 zero bytes: a line of the longest length
        "\r",
        "g",
    };
    for (const QByteArray& line : lines) {
        SCOPED_TRACE(line.toStdString());
        HexFormatForLine rec;
        tagAddress a;
        vzHexFileOperate ref(a);
        const bool wellFormed = ref.analysisLineData(&rec, QByteArray::fromHex(line)) == 0;
        // As the last line without a newline, and in the middle.
        for (const QByteArray& text : {lin + line, lin + line + "\n:00000001FF\n"}) {
            QFile::remove(path("out.bin"));
            const QString r = convert(text);
            if (wellFormed)
                EXPECT_NE(r, QString("check sum err,hex file err"));
            else
                EXPECT_EQ(r, QString("check sum err,hex file err"));
        }
    }
}

}  // namespace
