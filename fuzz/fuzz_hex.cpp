// Intel HEX reader: any text, any chip window. The file loop under test is checked
// against a plain reference loop (one readLine and fromHex per line) that feeds the
// same record checks, so the fast line scanner and the buffered output must give
// the same verdict and the same image byte for byte.
#include <QBuffer>
#include <QFile>

#include <memory>

#include "chipInfo/chipinfo.h"
#include "fileoperate/filefactory.h"
#include "fileoperate/hexfileoperate.h"
#include "fuzzsupport.h"

namespace {

// Deriving from vzHexFileOperate lets the reference reach the protected endOfInputCheck and feed
// each line through the same analysisLineData and lineData2Bin record checks as the loop under
// test.
class ReferenceHex : public vzHexFileOperate {
public:
    using vzHexFileOperate::vzHexFileOperate;

    // The empty text and the image in out, or the reason.
    QString convert(const QString& hexPath, QByteArray& image)
    {
        QFile hex(hexPath);
        if (!hex.open(QIODevice::ReadOnly))
            return QStringLiteral("open hex file fail");
        QBuffer buf(&image);
        buf.open(QIODevice::WriteOnly);
        QDataStream out(&buf);
        uint32_t seg = 0, lin = 0, cur = 0, skipped = 0;
        resetCnt();
        // afterEnd is set by a data record after an end record and cleared by a later end record,
        // so for "data, end, data, end" the loop finishes with endSeen true and afterEnd false.
        bool endSeen = false, afterEnd = false;
        while (!hex.atEnd()) {
            HexFormatForLine rec;
            // A line that fails to decode as a checked record stops the loop at once, with the
            // same text the file loop under test must give.
            if (analysisLineData(&rec, QByteArray::fromHex(hex.readLine())) != 0)
                return QStringLiteral("check sum err,hex file err");
            const int r = lineData2Bin(&rec, out, seg, lin, cur, skipped);
            if (r == HEX_RECORD_END) {
                endSeen = true;
                afterEnd = false;
            } else if (r == HEX_RECORD_DONE) {
                afterEnd = afterEnd || endSeen;
            } else {
                return QStringLiteral("to bin fail,hex file data err");
            }
        }
        // endOfInputCheck is consulted only when no end record came or records followed the last
        // one; a non-zero answer fails the file.
        if ((!endSeen || afterEnd) && endOfInputCheck(skipped) != 0)
            return QStringLiteral("to bin fail,hex file data err");
        return QString();
    }
};

const uint32_t kFlashStarts[] = {0x01000000, 0x00000000, 0x00200000, 0x10000000};

}  // namespace

TARVEX_FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::Reader in{data, size};
    const uint8_t sel = in.byte();
    fuzzsupport::selectProduct(sel);
    // Bits 3 and 4 pick one of the four flash starts, and bit 5 picks 64 or 1024 for the second
    // argument.
    chipInfo::setFlashInfo(kFlashStarts[(sel >> 3) & 3], (sel & 0x20) ? 64 : 1024);

    const std::string& dir = fuzzsupport::scratchDir();
    const std::string hexPath = dir + "/in.hex";
    const std::string binPath = hexPath + "_temp.bin";
    if (!fuzzsupport::writeFile(hexPath, in.p, in.n))
        abort();
    // Removing any earlier output lets the check below tell whether a failed conversion left a
    // file behind.
    QFile::remove(QString::fromStdString(binPath));

    std::unique_ptr<fileOperateBase> op(vzfilefactory::getfactory(FILE_OPERATE_HEX));
    if (!op)
        abort();
    auto* hex = static_cast<vzHexFileOperate*>(op.get());
    const QString result = hex->hexFile2BinFile(QString::fromStdString(hexPath), QString::fromStdString(binPath));

    tagAddress window;
    // The window is read after setFlashInfo above, so the reference works in the same chip window
    // as the factory's reader.
    vzfilefactory::initFlashInfo(window);
    ReferenceHex ref(window);
    QByteArray expected;
    const QString refResult = ref.convert(QString::fromStdString(hexPath), expected);
    if (result != refResult) {
        fprintf(stderr, "verdicts differ: \"%s\" vs reference \"%s\"\n", qPrintable(result), qPrintable(refResult));
        abort();
    }
    QFile bin(QString::fromStdString(binPath));
    // On success the written image must equal the reference byte for byte; on failure no output
    // file may remain.
    if (result.isEmpty()) {
        if (!bin.open(QIODevice::ReadOnly) || bin.readAll() != expected) {
            fprintf(stderr, "flat image differs from the reference\n");
            abort();
        }
    } else if (bin.exists()) {
        fprintf(stderr, "failed conversion left an output file\n");
        abort();
    }

    uint32_t base = 0;
    // getBaseAddr runs on the same input for coverage only; its result and base are ignored.
    hex->getBaseAddr(QString::fromStdString(hexPath), base);
    return 0;
}
