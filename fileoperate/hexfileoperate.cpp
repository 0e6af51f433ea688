#include "hexfileoperate.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "common/namesuffix.h"

namespace {

constexpr int MAX_LINE_BYTES = 50;
constexpr int MAX_LINE_DIGITS = 2 * MAX_LINE_BYTES;
#ifdef TARVEX_HEX_READ_BLOCK
constexpr size_t READ_BLOCK = TARVEX_HEX_READ_BLOCK;  // the fuzz build cuts lines everywhere
#else
constexpr size_t READ_BLOCK = 256 * 1024;
#endif

// Value of each hexadecimal digit; 16 for every other character, which a line skips.
struct HexDigitTable {
    uint8_t value[256];
    constexpr HexDigitTable() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9' ? uint8_t(c - '0')
                     : c >= 'a' && c <= 'f' ? uint8_t(c - 'a' + 10)
                     : c >= 'A' && c <= 'F' ? uint8_t(c - 'A' + 10)
                                            : 16;
    }
};
constexpr HexDigitTable kHexDigits;

// The hex digits of one line as they arrive, possibly split over read blocks.
class LineDigits {
public:
    void add(const char* p, const char* end)
    {
        started_ = started_ || p != end;
        for (; p < end; ++p) {
            const uint8_t v = kHexDigits.value[uint8_t(*p)];
            if (v < 16) {
                if (count_ < MAX_LINE_DIGITS)
                    digits_[count_] = v;
                count_ = std::min(count_ + 1, MAX_LINE_DIGITS + 1);
            }
        }
    }
    bool started() const { return started_; }
    void clear()
    {
        started_ = false;
        count_ = 0;
    }
    // Bytes as QByteArray::fromHex gives them (an odd first digit stands alone);
    // -1 when the line holds more than MAX_LINE_BYTES.
    int decode(uint8_t* bytes) const
    {
        if (count_ > MAX_LINE_DIGITS)
            return -1;
        int i = 0, n = 0;
        if (count_ % 2)
            bytes[n++] = digits_[i++];
        for (; i < count_; i += 2)
            bytes[n++] = uint8_t(digits_[i] << 4 | digits_[i + 1]);
        return n;
    }

private:
    uint8_t digits_[MAX_LINE_DIGITS];
    int count_ = 0;
    bool started_ = false;
};

uint32_t be16(const uint8_t* p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}

// Gap totals saturate instead of wrapping past the window checks.
uint32_t addSaturated(uint32_t a, uint32_t b)
{
    return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max() : a + b;
}

}  // namespace

// ---------------------------------------------------------------- HexFileOperate

int HexFileOperate::analysisLineData(HexFormatForLine* rec, const QByteArray& line)
{
    const int n = line.size();
    if (n < 1 || n > MAX_LINE_BYTES)
        return 1;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(line.constData());
    const int len = b[0];
    if (len > HEX_MAX_DATA_LEN || n < len + 5)
        return 1;
    uint8_t sum = 0;
    for (int i = 0; i < n - 1; ++i)
        sum = uint8_t(sum + b[i]);
    const uint8_t expected = uint8_t(0x100 - sum);
    if (expected != b[4 + len])
        return 1;
    if (rec) {
        *rec = HexFormatForLine();
        rec->len = uint8_t(len);
        rec->addr = uint16_t(be16(b + 1));
        rec->type = b[3];
        std::copy(b + 4, b + 4 + len, rec->data);
        rec->checksum = b[4 + len];
    }
    return 0;
}

bool HexFileOperate::writeGap(QDataStream& out, uint32_t count)
{
    static const QByteArray fill(65536, char(0xFF));
    while (count > 0) {
        const int chunk = int(std::min<uint32_t>(count, uint32_t(fill.size())));
        if (out.writeRawData(fill.constData(), chunk) != chunk)
            return false;
        count -= uint32_t(chunk);
    }
    return true;
}

int HexFileOperate::lineData2Bin(HexFormatForLine* rec, QDataStream& out, uint32_t& segBase, uint32_t& linBase,
                                 uint32_t& curAddr, uint32_t& skipped)
{
    switch (rec->type) {
    case 0: {
        const uint32_t a = segBase != 0 ? rec->addr + segBase : (rec->addr | linBase);
        if (curAddr != 0) {
            // No gap limit here, but a record below the last one would wrap to a 4 GB gap.
            if (a < curAddr) {
                LOG(ERROR) << "hex data address goes backwards";
                return HEX_RECORD_DATA_ERROR;
            }
            skipped = addSaturated(skipped, a - curAddr);
            if (!writeGap(out, a - curAddr))
                return HEX_RECORD_DATA_ERROR;
        }
        curAddr = a;
        if (out.writeRawData(reinterpret_cast<const char*>(rec->data), rec->len) != rec->len)
            return HEX_RECORD_DATA_ERROR;
        curAddr += rec->len;
        return HEX_RECORD_DONE;
    }
    case 1:
        return HEX_RECORD_END;
    case 2:
        segBase = be16(rec->data) * 16;
        linBase = 0;
        return HEX_RECORD_DONE;
    case 4:
        linBase = be16(rec->data) << 16;
        segBase = 0;
        return HEX_RECORD_DONE;
    case 3:
    case 5:
        return HEX_RECORD_DONE;
    default:
        return HEX_RECORD_BAD_TYPE;
    }
}

void HexFileOperate::resetCnt() {}

int HexFileOperate::endOfInputCheck(uint32_t)
{
    return 0;
}

int HexFileOperate::getBaseAddr(const QString& path, uint32_t& base)
{
    if (!checkFileExist(path.toUtf8().toStdString(), "hex"))
        return 1;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 3;
    if (file.atEnd())
        return 0;
    HexFormatForLine rec;
    if (analysisLineData(&rec, QByteArray::fromHex(file.readLine())) != 0)
        return 2;
    if (rec.type == 4) {
        uint32_t value = 0;
        for (int i = 0; i < rec.len; ++i)
            value = (value << 8) | rec.data[i];
        base = (base + value) * 65536 + rec.addr;
    }
    return 0;
}

QString HexFileOperate::hexFile2BinFile(QString hexPath, QString binPath)
{
    if (!checkFileExist(hexPath.toUtf8().toStdString(), "hex"))
        return QStringLiteral("file not exist");
    // The image replaces binPath only when complete; every failure below leaves no file.
    // Unbuffered: a short write shows in write()'s count instead of vanishing in a later flush.
    QSaveFile bin(binPath);
    if (!bin.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return QStringLiteral("open bin file fail ");
    QFile hex(hexPath);
    if (!hex.open(QIODevice::ReadOnly)) {
        bin.cancelWriting();
        return QStringLiteral("open hex file fail");
    }

    // The image is built in memory and written in one piece: a write call per record
    // was where most of the time went. Room for the data of a file without gaps is
    // reserved at once (two digits a byte at least; no flash is larger than 64 MB), so
    // the image is not copied as it grows.
    QByteArray image;
    QBuffer imageBuf(&image);
    imageBuf.open(QIODevice::WriteOnly);
    image.reserve(int(std::min<qint64>(hex.size() / 2 + 1, qint64(64) << 20)));
    QDataStream out(&imageBuf);
    uint32_t segBase = 0, linBase = 0, curAddr = 0, skipped = 0;
    resetCnt();
    bool endSeen = false;
    bool afterEnd = false;  // records applied after the last end-of-file record
    QString failure;

    // One line (its hex digits): decoded as QByteArray::fromHex would, checked and applied.
    LineDigits line;
    auto applyLine = [&]() -> bool {
        uint8_t bytes[MAX_LINE_BYTES];
        const int n = line.decode(bytes);
        line.clear();
        HexFormatForLine rec;
        if (n < 0 || analysisLineData(&rec, QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), n)) != 0) {
            failure = QStringLiteral("check sum err,hex file err");
            return false;
        }
        const int r = lineData2Bin(&rec, out, segBase, linBase, curAddr, skipped);
        if (r == HEX_RECORD_END) {
            endSeen = true;
            afterEnd = false;
        } else if (r == HEX_RECORD_DONE) {
            afterEnd = afterEnd || endSeen;
        } else {
            failure = QStringLiteral("to bin fail,hex file data err");
            return false;
        }
        return true;
    };

    // Lines end at '\n'; a last line without one counts too, an empty input has none.
    // The block is left uninitialised: read() fills what is used.
    const qint64 blockSize = qint64(READ_BLOCK);
    std::unique_ptr<char[]> block(new char[READ_BLOCK]);
    for (;;) {
        const qint64 got = hex.read(block.get(), blockSize);
        if (got < 0) {
            bin.cancelWriting();
            return QStringLiteral("read hex file fail");
        }
        if (got == 0)
            break;
        const char* p = block.get();
        const char* const end = p + got;
        while (p < end) {
            const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
            line.add(p, nl ? nl : end);
            if (!nl)
                break;
            p = nl + 1;
            if (!applyLine()) {
                bin.cancelWriting();
                return failure;
            }
        }
    }
    if (line.started() && !applyLine()) {
        bin.cancelWriting();
        return failure;
    }

    // Never convert unchecked: a missing end-of-file record, or records after it, still get
    // the end-of-file checks over everything applied.
    if (!endSeen)
        LOG(WARNING) << "hex file has no end-of-file record";
    if ((!endSeen || afterEnd) && endOfInputCheck(skipped) != 0) {
        bin.cancelWriting();
        return QStringLiteral("to bin fail,hex file data err");
    }
    if (out.status() != QDataStream::Ok || bin.write(image) != image.size() || !bin.commit()) {
        LOG(ERROR) << "write bin file fail";
        bin.cancelWriting();
        return QStringLiteral("write bin file fail");
    }
    return QString();
}

// ---------------------------------------------------------------- vzHexFileOperate

bool vzHexFileOperate::fileConvert(std::string& out, fileDataInfo&, const std::string& in)
{
    out.clear();
    const QString inPath = QString::fromUtf8(in.c_str(), int(in.size()));
    const QString binPath = inPath + STR_NAME_TEMP_BIN;
    const QString err = hexFile2BinFile(inPath, binPath);
    if (!err.isEmpty()) {
        LOG(ERROR) << "hex to bin fail:" << err.toUtf8().constData();
        return false;
    }
    out = binPath.toUtf8().toStdString();
    return true;
}

void vzHexFileOperate::resetCnt()
{
    m_lineCnt = 0;
    m_flashLineCnt = 0;
    m_ramLineCnt = 0;
}

bool vzHexFileOperate::checkFile(QString path)
{
    if (!checkFileExist(path.toUtf8().toStdString(), "hex")) {
        LOG(ERROR) << "not hex file";
        return false;
    }
    return true;
}

int vzHexFileOperate::lineData2Bin(HexFormatForLine* rec, QDataStream& out, uint32_t& segBase, uint32_t& linBase,
                                   uint32_t& curAddr, uint32_t& skipped)
{
    if (rec->type == 1)
        return windowCheck(skipped) == 0 ? HEX_RECORD_END : HEX_RECORD_DATA_ERROR;
    if (rec->type != 0)
        return HexFileOperate::lineData2Bin(rec, out, segBase, linBase, curAddr, skipped);

    ++m_lineCnt;
    const uint32_t a = segBase != 0 ? rec->addr + segBase : (rec->addr | linBase);
    if (m_addr.flashStart <= a && a <= m_addr.flashEnd)
        ++m_flashLineCnt;
    else if (m_addr.isInRamAddr(a))
        ++m_ramLineCnt;

    if (curAddr != 0) {
        const uint32_t gap = a - curAddr;  // a record below the last one wraps to a huge gap
        skipped = addSaturated(skipped, gap);
        if (gap > MAX_GAP) {
            LOG(ERROR) << "skip bytes over than 10M bytes";
            return HEX_RECORD_DATA_ERROR;
        }
        // Gaps beyond both windows can never pass the end-of-file checks: fail them now, with
        // the checks' own message, rather than fill the disk first.
        if (skipped > std::max(m_addr.flashEnd - m_addr.flashStart, m_addr.getRamSize())) {
            windowCheck(skipped);
            return HEX_RECORD_DATA_ERROR;
        }
        if (!writeGap(out, gap)) {
            LOG(ERROR) << "write bin file fail";
            return HEX_RECORD_DATA_ERROR;
        }
    }
    curAddr = a;
    if (out.writeRawData(reinterpret_cast<const char*>(rec->data), rec->len) != rec->len) {
        LOG(ERROR) << "write bin file fail";
        return HEX_RECORD_DATA_ERROR;
    }
    curAddr += rec->len;
    return HEX_RECORD_DONE;
}

int vzHexFileOperate::endOfInputCheck(uint32_t skipped)
{
    return windowCheck(skipped) == 0 ? 0 : HEX_RECORD_DATA_ERROR;
}

int vzHexFileOperate::windowCheck(uint32_t skipped)
{
    if (m_lineCnt == m_flashLineCnt) {
        if (skipped > m_addr.flashEnd - m_addr.flashStart) {
            LOG(ERROR) << "skip addr out of flash range";
            return HEX_RECORD_DATA_ERROR;
        }
    } else if (m_lineCnt != m_ramLineCnt) {
        LOG(ERROR) << "hex file data address not equal to flash address";
        return HEX_RECORD_DATA_ERROR;
    } else if (skipped > m_addr.getRamSize()) {
        LOG(ERROR) << "skip addr out of ram range";
        return HEX_RECORD_DATA_ERROR;
    }
    return 0;
}
