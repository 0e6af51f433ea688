// Intel HEX reader: against objcopy as an independent reference, and the edge cases.
#include <QBuffer>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>

#include "fileoperate/filefactory.h"
#include "fileoperate/hexfileoperate.h"
#include "testsupport.h"

namespace {

// One record line with its checksum.
QByteArray rec(uint8_t type, uint16_t addr, const QByteArray& data)
{
    QByteArray b;
    b.append(char(data.size()));
    b.append(char(addr >> 8));
    b.append(char(addr & 0xFF));
    b.append(char(type));
    b.append(data);
    // The checksum is the two's complement of the byte sum, so all bytes including it sum to 0 mod
    // 256. For example ":00000001FF" sums to 1 and checks with 0xFF.
    uint8_t sum = 0;
    for (char c : b)
        sum = uint8_t(sum + uint8_t(c));
    b.append(char(uint8_t(0x100 - sum)));
    return ":" + b.toHex().toUpper() + "\n";
}
// Bytes seed, seed+1, … for n bytes in all; the char conversion wraps at 256.
QByteArray data16(uint8_t seed, int n = 16)
{
    QByteArray d;
    for (int i = 0; i < n; ++i)
        d.append(char(seed + i));
    return d;
}
// A type 4 record gives address bits 31..16 for the data records after it; 0x0100 places them at
// 0x01000000.
QByteArray linear(uint16_t upper)
{
    return rec(4, 0, QByteArray(1, char(upper >> 8)) + char(upper & 0xFF));
}
// A type 2 record. The reader takes seg × 16 as the base, so 0x1000 becomes 0x10000, as a test
// below shows.
QByteArray segment(uint16_t seg)
{
    return rec(2, 0, QByteArray(1, char(seg >> 8)) + char(seg & 0xFF));
}
// End-of-file record: type 1 with no data.
const QByteArray kEnd = ":00000001FF\n";

class HexTest : public FileTest {
protected:
    void SetUp() override
    {
        FileTest::SetUp();
        // Every test starts from this product type, because some tests switch it.
        chipInfo::m_productType = CHIP_TARVEX;
    }

    // Converts text written as name.hex through the factory's operator.
    bool convert(const QByteArray& text, const QString& name = "in.hex")
    {
        writeFile(path(name), text);
        std::unique_ptr<fileOperateBase> op(vzfilefactory::getfactory(FILE_OPERATE_HEX));
        EXPECT_TRUE(op);
        fileDataInfo info;
        // 77 is a marker value; the check below shows that conversion leaves dataType as it was.
        info.dataType = 77;
        // On success, out receives the image path: the input name plus "_temp.bin".
        const bool ok = op->fileConvert(out, info, spath(name));
        EXPECT_EQ(info.dataType, 77u);  // the HEX operator leaves it alone
        return ok;
    }
    QByteArray output(const QString& name = "in.hex") { return readFile(path(name + "_temp.bin")); }
    bool outputExists(const QString& name = "in.hex") { return QFile::exists(path(name + "_temp.bin")); }
    // Only the input remains: no output, no leftover temporary.
    void expectOnlyInput()
    {
        // Exactly one file left means both the output and any temporary were removed on failure.
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{"in.hex"});
    }

    std::string out;
    LogCapture log;
};

// ---------------------------------------------------------------- reference: objcopy

struct Chunk {
    uint32_t addr;
    int size;
};

class HexReferenceTest : public HexTest {
protected:
    static QByteArray run(const QStringList& args)
    {
        QProcess p;
        // Runs objcopy and waits up to 30 s; a nonzero exit prints its stderr.
        p.start("objcopy", args);
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return p.readAllStandardError();
    }

    // Random chunks, each turned into HEX by objcopy, joined into one file with one end record.
    QByteArray makeHex(const std::vector<Chunk>& chunks)
    {
        QByteArray joined;
        int i = 0;
        for (const Chunk& c : chunks) {
            // Random content, so any byte placed at the wrong address shows up as a mismatch.
            QByteArray raw(c.size, '\0');
            for (char& b : raw)
                b = char(QRandomGenerator::global()->bounded(256));
            const QString bin = path(QString("chunk%1.raw").arg(i));
            const QString hex = path(QString("chunk%1.ihex").arg(i));
            writeFile(bin, raw);
            // --change-addresses moves the raw chunk to c.addr, so objcopy emits the
            // extended-address records itself.
            run({"-I", "binary", "-O", "ihex", "--change-addresses", QString("0x%1").arg(c.addr, 0, 16), bin, hex});
            // Each chunk's own end record is dropped, so the joined file has only the final kEnd.
            for (const QByteArray& line : readFile(hex).split('\n'))
                if (!line.isEmpty() && line.trimmed() != ":00000001FF")
                    joined += line + "\n";
            ++i;
        }
        return joined + kEnd;
    }

    void expectSameAsObjcopy(const std::vector<Chunk>& chunks)
    {
        const QByteArray text = makeHex(chunks);
        ASSERT_TRUE(convert(text)) << log.dump();
        EXPECT_EQ(out, spath("in.hex") + "_temp.bin");
        // The reference image has its gaps filled with 0xFF, the value the reader also puts
        // between records.
        run({"-I", "ihex", "-O", "binary", "--gap-fill", "0xFF", path("in.hex"), path("ref.bin")});
        const QByteArray ref = readFile(path("ref.bin"));
        const QByteArray ours = output();
        ASSERT_FALSE(ref.isEmpty());
        EXPECT_EQ(ours.size(), ref.size());
        EXPECT_TRUE(ours == ref) << "flat image differs from objcopy's";
    }
};

TEST_F(HexReferenceTest, OneChunkInFlash)
{
    expectSameAsObjcopy({{0x01002000, 1000}});
}

TEST_F(HexReferenceTest, GapsAndA64KBoundaryInFlash)
{
    // 0x0100FFF0 + 100 crosses 0x01010000, so objcopy has to emit a new upper-address record
    // inside that chunk.
    expectSameAsObjcopy({{0x01002000, 300}, {0x01003000, 17}, {0x0100FFF0, 100}, {0x01010105, 513}});
}

TEST_F(HexReferenceTest, RamWindowImage)
{
    // Three chunks spread over 0x00800000..0x00840000. The flat image must span from the first
    // byte to the last, with 0xFF in the gaps.
    expectSameAsObjcopy({{0x00800000, 700}, {0x00810000, 64}, {0x0083FF00, 256}});
}

TEST_F(HexReferenceTest, SegmentBaseRecords)
{
    // Below 1 MiB objcopy addresses through extended segment records.
    chipInfo::setFlashInfo(0x00020000, 512);
    const QByteArray text = makeHex({{0x00020000, 200}, {0x0002FFF8, 40}, {0x00031000, 300}});
    // Guards the premise: without type 2 records the test would not exercise segment addressing.
    ASSERT_TRUE(text.contains(":02000002")) << "fixture should use segment records";
    expectSameAsObjcopy({{0x00020000, 200}, {0x0002FFF8, 40}, {0x00031000, 300}});
}

// ---------------------------------------------------------------- edge table

TEST_F(HexTest, GapBetweenRecordsIsFilledWithFF)
{
    // Records at 0x01002000 and 0x01002020, 16 bytes each, leave a 16-byte hole at 0x01002010.
    ASSERT_TRUE(convert(linear(0x0100) + rec(0, 0x2000, data16(1)) + rec(0, 0x2020, data16(0x40)) + kEnd));
    const QByteArray img = output();
    // The image starts at the first record, not at the window start, so its size is 16 + 16 + 16 =
    // 48.
    ASSERT_EQ(img.size(), 48);
    EXPECT_EQ(img.mid(0, 16), data16(1));
    EXPECT_EQ(img.mid(16, 16), QByteArray(16, char(0xFF)));
    EXPECT_EQ(img.mid(32, 16), data16(0x40));
}

// Applies record lines one by one to an operator, keeping the reader's state visible.
struct RecordRun {
    // The stream writes into an in-memory buffer, so records can be applied without any file.
    explicit RecordRun(const tagAddress& a) : op(a), stream(&buf) { buf.open(QIODevice::WriteOnly); }
    int apply(const QByteArray& line)
    {
        HexFormatForLine r;
        // Each line is hex-decoded and parsed first; the parse must succeed before the record is
        // applied.
        EXPECT_EQ(op.analysisLineData(&r, QByteArray::fromHex(line)), 0);
        // seg, lin, cur and skipped are passed in and updated, so the test can read the reader's
        // state between records.
        return op.lineData2Bin(&r, stream, seg, lin, cur, skipped);
    }
    vzHexFileOperate op;
    QBuffer buf;
    QDataStream stream;
    uint32_t seg = 0, lin = 0, cur = 0, skipped = 0;
};

TEST_F(HexTest, SkippedCountsTheGapBytes)
{
    tagAddress a;
    vzfilefactory::initFlashInfo(a);
    RecordRun run(a);
    // Preset as if a type 4 record for 0x0100 had come first.
    run.lin = 0x01000000;
    EXPECT_EQ(run.apply(rec(0, 0x2000, data16(1))), HEX_RECORD_DONE);
    EXPECT_EQ(run.apply(rec(0, 0x2020, data16(1))), HEX_RECORD_DONE);
    // The first record ends at 0x01002010 and the second starts at 0x01002020, so 16 bytes are
    // skipped and cur ends after the second record.
    EXPECT_EQ(run.skipped, 16u);
    EXPECT_EQ(run.cur, 0x01002030u);
}

TEST_F(HexTest, SegmentBaseAddsToTheRecordAddress)
{
    tagAddress low;  // a flash window over the first MiB, so the gaps below stay inside it
    low.flashEnd = 0x000FFFFF;
    RecordRun run{low};
    run.lin = 0x01000000;
    // 0x1000 × 16 = 0x10000, and the segment record also clears the linear base set above.
    EXPECT_EQ(run.apply(segment(0x1000)), HEX_RECORD_DONE);
    EXPECT_EQ(run.seg, 0x10000u);
    EXPECT_EQ(run.lin, 0u);
    EXPECT_EQ(run.apply(rec(0, 0x0010, data16(0, 4))), HEX_RECORD_DONE);
    // 0x10000 + 0x0010 = 0x10010, plus 4 data bytes.
    EXPECT_EQ(run.cur, 0x00010010u + 4);
    // Added, not merged by OR: 0x10010 + 0xFFF0 carries into 0x20000.
    EXPECT_EQ(run.apply(segment(0x1001)), HEX_RECORD_DONE);
    EXPECT_EQ(run.apply(rec(0, 0xFFF0, data16(0, 4))), HEX_RECORD_DONE);
    EXPECT_EQ(run.cur, 0x00020000u + 4);
    // A linear record clears the segment base again.
    EXPECT_EQ(run.apply(linear(0x0101)), HEX_RECORD_DONE);
    EXPECT_EQ(run.seg, 0u);
    EXPECT_EQ(run.lin, 0x01010000u);
}

TEST_F(HexTest, RecordBelowThePreviousOneFails)
{
    // The second record starts at 0x01002008, eight bytes before the first one ended at
    // 0x01002010. Going backwards is reported with the same message as an oversized gap.
    EXPECT_FALSE(convert(linear(0x0100) + rec(0, 0x2010, data16(1)) + rec(0, 0x2008, data16(1)) + kEnd));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "skip bytes over than 10M bytes"));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "hex to bin fail:to bin fail,hex file data err"));
    expectOnlyInput();
}

TEST_F(HexTest, GapOfExactlyTenMiBIsFilledOneMoreFails)
{
    chipInfo::setFlashInfo(0x01000000, 16384);  // a window wide enough to hold the gap
    // The first record ends at 0x01000010, so the second starts exactly 0xA00000 (10 MiB) later at
    // 0x01A00010: upper half 0x01A0, offset 0x0010.
    const uint32_t next = 0x01000010 + 0xA00000;
    ASSERT_TRUE(convert(linear(0x0100) + rec(0, 0x0000, data16(1)) + linear(next >> 16) +
                        rec(0, next & 0xFFFF, data16(2)) + kEnd))
        << log.dump();
    const QByteArray img = output();
    ASSERT_EQ(img.size(), 16 + 0xA00000 + 16);
    EXPECT_EQ(img.mid(16, 0xA00000), QByteArray(0xA00000, char(0xFF)));
    EXPECT_EQ(img.right(16), data16(2));

    // Removing the first output keeps expectOnlyInput meaningful for the failing run.
    QFile::remove(path("in.hex_temp.bin"));
    // One byte further makes the gap 0xA00001, over the limit.
    const uint32_t over = next + 1;
    EXPECT_FALSE(convert(linear(0x0100) + rec(0, 0x0000, data16(1)) + linear(over >> 16) +
                         rec(0, over & 0xFFFF, data16(2)) + kEnd));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "skip bytes over than 10M bytes"));
    expectOnlyInput();
}

TEST_F(HexTest, FlashAndRamRecordsInOneFileFail)
{
    // Product type 1 puts a RAM window right below a flash window set at 2 MiB.
    chipInfo::m_productType = CHIP_KOVU;
    chipInfo::setFlashInfo(0x00200000, 1024);
    // Data at 0x00100000 and at 0x00200000. Per the comment above, the first falls in the RAM
    // window and the second in flash.
    const QByteArray mixed = linear(0x0010) + rec(0, 0x0000, data16(1)) + linear(0x0020) + rec(0, 0x0000, data16(2));
    EXPECT_FALSE(convert(mixed + kEnd));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "hex file data address not equal to flash address"));
    expectOnlyInput();

    // Without its end record the file is checked all the same at the end of the input.
    LogCapture again;
    EXPECT_FALSE(convert(mixed));
    EXPECT_TRUE(again.has(google::GLOG_WARNING, "hex file has no end-of-file record"));
    EXPECT_TRUE(again.has(google::GLOG_ERROR, "hex file data address not equal to flash address"));
    expectOnlyInput();
}

TEST_F(HexTest, RecordsInNeitherMemoryFail)
{
    // Upper half 0x0200 puts the data at 0x02000000, inside neither the flash window nor any RAM
    // window of this product.
    EXPECT_FALSE(convert(linear(0x0200) + rec(0, 0x0000, data16(1)) + kEnd));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "hex file data address not equal to flash address"));
}

TEST_F(HexTest, FlashGapsMayRunToTheWindowEnd)
{
    // Records at both ends of the 1 MiB window: the gap is the whole window and passes.
    ASSERT_TRUE(convert(linear(0x0100) + rec(0, 0x0000, QByteArray()) + linear(0x010F) +
                        rec(0, 0xFFFF, data16(1, 1)) + kEnd))
        << log.dump();
    EXPECT_EQ(output().size(), 0x100000);
}

TEST_F(HexTest, RamGapLimitIsTheSummedWindowSize)
{
    // Two adjacent windows holding 0x80000 in all, both bounds inside.
    tagAddress a;
    // Each window spans 0x40000 addresses; getRamSize sums them to 0x80000.
    a.ram.append({0x00800000, 0x00840000});
    a.ram.append({0x00840001, 0x00880001});
    ASSERT_EQ(a.getRamSize(), 0x80000u);
    // A zero-length record that fixes the start at 0x00800000 without writing data.
    const QByteArray first = linear(0x0080) + rec(0, 0x0000, QByteArray());
    vzHexFileOperate op(a);

    // Data at 0x00880000 is 0x80000 past the start. A gap equal to the summed size passes, giving
    // an image of 0x80000 + 16 bytes.
    writeFile(path("ok.hex"), first + linear(0x0088) + rec(0, 0x0000, data16(1)) + kEnd);
    // hexFile2BinFile returns an empty string on success and the error text otherwise.
    EXPECT_EQ(op.hexFile2BinFile(path("ok.hex"), path("ok.bin")), QString());
    EXPECT_EQ(readFile(path("ok.bin")).size(), 0x80000 + 16);

    // One address further, at 0x00880001, the gap becomes 0x80001 and the conversion fails.
    writeFile(path("over.hex"), first + linear(0x0088) + rec(0, 0x0001, data16(1)) + kEnd);
    EXPECT_EQ(op.hexFile2BinFile(path("over.hex"), path("over.bin")), QString("to bin fail,hex file data err"));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "skip addr out of ram range"));
    EXPECT_FALSE(QFile::exists(path("over.bin")));
}

TEST_F(HexTest, MalformedLinesAreRefusedAndTheOutputRemoved)
{
    const QByteArray good = linear(0x0100) + rec(0, 0x2000, data16(1));
    QByteArray badSum = rec(0, 0x2010, data16(1));
    // Flips the last checksum digit; size − 2 skips the trailing "\n".
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    QByteArray big;  // 32 data bytes announced and present
    {
        // Count 32, address 0x2010, type 0, with a correct checksum, so only the length rule can
        // reject it.
        QByteArray b = QByteArray(1, char(32)) + QByteArray(1, char(0x20)) + QByteArray(1, char(0x10)) +
                       QByteArray(1, char(0)) + data16(0, 32);
        uint8_t sum = 0;
        for (char c : b)
            sum = uint8_t(sum + uint8_t(c));
        big = ":" + (b + char(uint8_t(0x100 - sum))).toHex() + "\n";
    }
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"empty line", good + "\n" + kEnd},
        {"empty line after the end record", good + kEnd + "\n"},
        {"bad checksum", good + badSum + kEnd},
        {"more than 16 data bytes", good + big + kEnd},
        {"line too short for its length", good + ":1020000001\n" + kEnd},
    };
    // Every malformed case must give the same message, and the output must be removed each time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, so one case's log cannot satisfy another case's check.
        LogCapture l;
        EXPECT_FALSE(convert(c.text));
        EXPECT_TRUE(l.has(google::GLOG_ERROR, "hex to bin fail:check sum err,hex file err"));
        expectOnlyInput();
    }
}

// A data record of 16 bytes at 0x2010 decoded into n bytes: filler behind the checksum byte,
// which the sum over all but the last byte still has to match.
QByteArray paddedLine(int n)
{
    // 4 header bytes + 16 data bytes + 1 checksum byte = 21, so the filler is n − 21 bytes.
    QByteArray b = QByteArray(1, char(16)) + char(0x20) + char(0x10) + char(0) + data16(0x30);
    QByteArray filler(n - 21, char(1));
    uint32_t rest = 0;
    // rest sums everything before the checksum position, plus the filler except its last byte.
    for (char c : b + filler.left(filler.size() - 1))
        rest += uint8_t(c);
    // -rest mod 256 must be even to be halved. Raising the first filler byte from 1 to 2 makes
    // rest even.
    if (rest % 2) {
        filler[0] = char(2);
        ++rest;
    }
    // The checksum byte c counts in its own sum: c = -(rest + c) mod 256.
    const char c = char(((256 - rest % 256) % 256) / 2);
    // Worked example: for rest 500, 500 mod 256 = 244, 256 − 244 = 12 and c = 6. Then 500 + 6 + 6
    // = 512, which is 0 mod 256.
    return ":" + (b + c + filler).toHex() + "\n";
}

TEST_F(HexTest, LinesOfMoreThanFiftyBytesAreMalformed)
{
    const QByteArray good = linear(0x0100) + rec(0, 0x2000, data16(1));
    // 50 decoded bytes pass, and only the 16 data bytes reach the image, contiguous with the first
    // record at 0x2000.
    ASSERT_TRUE(convert(good + paddedLine(50) + kEnd)) << log.dump();
    EXPECT_EQ(output(), data16(1) + data16(0x30));
    QFile::remove(path("in.hex_temp.bin"));
    // 51 bytes is refused with the checksum message.
    EXPECT_FALSE(convert(good + paddedLine(51) + kEnd));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "hex to bin fail:check sum err,hex file err"));
    expectOnlyInput();
}

TEST_F(HexTest, RecordTypeAboveFiveIsRefused)
{
    // Type 6 lies above the highest type the reader accepts, which is 5.
    EXPECT_FALSE(convert(linear(0x0100) + rec(0, 0x2000, data16(1)) + rec(6, 0, QByteArray()) + kEnd));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "hex to bin fail:to bin fail,hex file data err"));
    expectOnlyInput();
}

TEST_F(HexTest, StartAddressRecordsAreIgnored)
{
    // Types 3 and 5 carry start addresses; their 4 bytes must not appear in the image.
    ASSERT_TRUE(convert(linear(0x0100) + rec(3, 0, data16(9, 4)) + rec(0, 0x2000, data16(1)) +
                        rec(5, 0, data16(9, 4)) + kEnd));
    EXPECT_EQ(output(), data16(1));
}

TEST_F(HexTest, RecordsAfterTheEndRecordAreWrittenAndChecked)
{
    // Data behind the end record is still written, and no missing-end warning appears.
    ASSERT_TRUE(convert(linear(0x0100) + rec(0, 0x2000, data16(1)) + kEnd + rec(0, 0x2010, data16(2))));
    EXPECT_EQ(output(), data16(1) + data16(2));
    EXPECT_FALSE(log.hasPrefix(google::GLOG_WARNING, "hex file has no"));

    // A second file concatenated behind the first is not converted unchecked.
    QFile::remove(path("in.hex_temp.bin"));
    // Behind the end record the addresses drop to 0x00800000 and then return to flash. The
    // conversion fails and leaves no output.
    EXPECT_FALSE(convert(linear(0x0100) + rec(0, 0x2000, data16(1)) + kEnd + linear(0x0080) +
                         rec(0, 0x0000, data16(2)) + linear(0x0100) + rec(0, 0x3000, data16(3)) + kEnd));
    expectOnlyInput();

    // Ascending records that climb from flash into RAM behind the end record: the end
    // record's own checks passed, the checks at the end of input catch them.
    chipInfo::setFlashInfo(0x00700000, 1024);  // flash right below the first RAM window
    LogCapture behind;
    EXPECT_FALSE(convert(linear(0x0070) + rec(0, 0x0000, data16(1)) + kEnd + linear(0x0080) +
                         rec(0, 0x0000, data16(2))));
    EXPECT_TRUE(behind.has(google::GLOG_ERROR, "hex file data address not equal to flash address")) << behind.dump();
    EXPECT_FALSE(behind.hasPrefix(google::GLOG_WARNING, "hex file has no"));
    expectOnlyInput();
}

TEST_F(HexTest, MissingEndRecordWarnsAndStillConverts)
{
    // Without an end record a warning is logged, but the image is complete.
    ASSERT_TRUE(convert(linear(0x0100) + rec(0, 0x2000, data16(1))));
    EXPECT_TRUE(log.has(google::GLOG_WARNING, "hex file has no end-of-file record"));
    EXPECT_EQ(output(), data16(1));
}

TEST_F(HexTest, InputMustBeAnExistingHexFile)
{
    writeFile(path("in.txt"), linear(0x0100) + kEnd);
    std::unique_ptr<fileOperateBase> op(vzfilefactory::getfactory(FILE_OPERATE_HEX));
    fileDataInfo info;
    // A .txt input and a missing .hex both fail; out stays empty and no temporary is left.
    EXPECT_FALSE(op->fileConvert(out, info, spath("in.txt")));
    EXPECT_FALSE(op->fileConvert(out, info, spath("none.hex")));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "hex to bin fail:file not exist"));
    EXPECT_FALSE(QFile::exists(path("none.hex_temp.bin")));
    EXPECT_FALSE(QFile::exists(path("in.txt_temp.bin")));

    // Upper-case suffix is a hex file too.
    EXPECT_TRUE(convert(linear(0x0100) + rec(0, 0x2000, data16(1)) + kEnd, "UP.HEX"));
    EXPECT_EQ(out, spath("UP.HEX") + "_temp.bin");

    // checkFile belongs to the HEX operator, hence the cast.
    auto* hex = dynamic_cast<vzHexFileOperate*>(op.get());
    ASSERT_TRUE(hex);
    EXPECT_FALSE(hex->checkFile(path("in.txt")));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "not hex file"));
}

TEST_F(HexTest, ConvertingTwiceResetsTheCounters)
{
    // A RAM-only file after a flash-only one through the same operator: the counts start again.
    writeFile(path("a.hex"), linear(0x0100) + rec(0, 0x2000, data16(1)) + kEnd);
    writeFile(path("b.hex"), linear(0x0080) + rec(0, 0x0000, data16(1)) + kEnd);
    std::unique_ptr<fileOperateBase> op(vzfilefactory::getfactory(FILE_OPERATE_HEX));
    ASSERT_TRUE(op);
    fileDataInfo info;
    ASSERT_TRUE(op->fileConvert(out, info, spath("a.hex")));
    // Success here shows that nothing counted during the first conversion is held against the
    // second.
    ASSERT_TRUE(op->fileConvert(out, info, spath("b.hex"))) << log.dump();
    EXPECT_EQ(readFile(path("b.hex_temp.bin")), data16(1));
}

TEST_F(HexTest, BaseAddressOfTheFirstLine)
{
    tagAddress a;
    vzHexFileOperate op(a);
    uint32_t base = 0;
    // A type 4 record at address field 0x0010 with data 01 02 gives base = 0x0102 × 65536 + 0x10 =
    // 0x01020010, so the record's own address field is added.
    writeFile(path("l.hex"), rec(4, 0x0010, QByteArray("\x01\x02", 2)) + kEnd);
    EXPECT_EQ(op.getBaseAddr(path("l.hex"), base), 0);
    EXPECT_EQ(base, 0x0102u * 65536 + 0x10);
    base = 7;
    // When the first line is a data record, base is left unchanged and the call still returns 0.
    writeFile(path("d.hex"), rec(0, 0x0010, data16(1)) + kEnd);
    EXPECT_EQ(op.getBaseAddr(path("d.hex"), base), 0);
    EXPECT_EQ(base, 7u);
    writeFile(path("e.hex"), QByteArray());
    // An empty file also returns 0.
    EXPECT_EQ(op.getBaseAddr(path("e.hex"), base), 0);
    writeFile(path("b.hex"), ":zz\n");
    // An unparsable line gives 2; a missing file gives 1.
    EXPECT_EQ(op.getBaseAddr(path("b.hex"), base), 2);
    EXPECT_EQ(op.getBaseAddr(path("none.hex"), base), 1);
}

}  // namespace

namespace {

TEST_F(HexTest, FailedWriteLeavesNoPartialImage)
{
    QByteArray text = linear(0x0100);
    // 200 contiguous records of 16 bytes from 0x01002000, 3200 bytes in all, more than the 1024
    // limit below.
    for (int i = 0; i < 200; ++i)
        text += rec(0, uint16_t(0x2000 + 16 * i), data16(uint8_t(i)));
    writeFile(path("in.hex"), text + kEnd);
    tagAddress a;
    vzfilefactory::initFlashInfo(a);
    vzHexFileOperate op(a);
    fileDataInfo info;
    {
        // The block ends the FileSizeLimit object's lifetime right after the conversion.
        FileSizeLimit limit(1024);
        EXPECT_FALSE(op.fileConvert(out, info, spath("in.hex")));
    }
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "write bin file fail"));
    // The failed write must leave neither a partial image nor a temporary.
    expectOnlyInput();
}

}  // namespace
