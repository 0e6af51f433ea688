/*
 * Builds an eFuse field table from a JSON array of field objects, fills the fields with bytes read
 * off the chip, and renders them as text. loadEfuseConfig appends one efuseConfigInfo per array
 * element, and the element's optional subitem array becomes its bit fields. initEfuseLayoutValue
 * then appends each field's bytes to its value. formatEfuseLayout prints a heading, then a field
 * row and its bit rows for each field whose display is nonzero. Values are appended, never
 * cleared, so a field should be filled once per load.
 */
#include "efuseinfo.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <glog/logging.h>

#include <algorithm>

#include "common/rowformat.h"
#include "fileoperate/configfileoperate.h"

namespace {

constexpr int NAME_WIDTH = 20;
constexpr int LENGTH_WIDTH = 8;
constexpr int BYTES_PER_LINE = 8;
constexpr int VALUE_INDENT = 32;  // continuation lines line up under the value column
constexpr int BIT_TEXT_WIDTH = 24;

// An absent key or a non-string value gives an empty string, not a converted number.
QString stringOf(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// Anything that is not a whole JSON number gives 0.
uint32_t numberOf(const QJsonObject& o, const char* key)
{
    return uint32_t(o.value(QLatin1String(key)).toInt(0));
}

// Fields pass base 16 and bit fields base 10, so "1F" is 31 as a field offset but 0 as a bit
// offset, because it fails to parse.
uint32_t offsetOf(const QJsonObject& o, int base)
{
    bool ok = false;
    const uint32_t v = stringOf(o, "offset").toUInt(&ok, base);
    return ok ? v : 0;
}

// Absent: shown; present but no number: hidden; a number: its low 8 bits.
uint8_t displayOf(const QJsonObject& o)
{
    const QJsonValue v = o.value(QLatin1String("display"));
    if (v.isUndefined())
        return 1;
    // Example: display 3 stays 3, while 256 becomes 0 and hides the field.
    return uint8_t(v.toInt(0) & 0xFF);
}

efuseConfigInfo readEntry(const QJsonObject& o, int offsetBase)
{
    efuseConfigInfo e;
    e.name = stringOf(o, "name");
    e.offset = offsetOf(o, offsetBase);
    e.length = numberOf(o, "length");
    e.comments = stringOf(o, "comments");
    e.display = displayOf(o);
    return e;
}

}  // namespace

efuseConfigInfo::efuseConfigInfo() : unit(QStringLiteral("Byte")) {}

QString efuseConfigInfo::formatString() const
{
    QString valueText;
    // Stops at the shorter of length and the bytes actually filled, so an unfilled field prints no
    // value bytes. Each byte takes three characters, and every eighth byte starts a new line
    // indented 32 spaces.
    for (uint32_t i = 0; i < length && i < uint32_t(value.size()); ++i) {
        if (i != 0 && i % BYTES_PER_LINE == 0)
            valueText += QStringLiteral("\r\n") + QString(VALUE_INDENT, QLatin1Char(' '));
        valueText += QStringLiteral("%1 ").arg(value[int(i)], 2, 16, QLatin1Char('0')).toUpper();
    }
    // Pads by length rather than by the bytes printed: a 3-byte field gets (8 - 3) × 3 = 15 spaces
    // so the Length column lines up.
    if (length % BYTES_PER_LINE != 0)
        valueText += QString(3 * int(BYTES_PER_LINE - length % BYTES_PER_LINE), QLatin1Char(' '));

    QString rows = COL_FORMAT_PARAMETER_VALUE_5.arg(
        QStringLiteral("0x") + QStringLiteral("%1").arg(offset, 4, 16, QLatin1Char('0')),
        name.leftJustified(NAME_WIDTH), valueText,
        QStringLiteral("%1(%2)").arg(length).arg(unit).leftJustified(LENGTH_WIDTH), comments);

    // Bit offsets count from bit 0 of value[0], lowest bit first; a bit beyond the filled bytes
    // ends that string early.
    const uint64_t bitsAvailable = 8ull * uint64_t(value.size());
    for (const efuseConfigInfo& bit : subitems) {
        QString bits;
        for (uint32_t k = 0; k < bit.length; ++k) {
            const uint64_t p = uint64_t(bit.offset) + k;
            if (p >= bitsAvailable)
                break;
            // Example: offset 10 reads bit 2 of value[1].
            bits += (value[int(p / 8)] >> (p % 8)) & 1 ? QLatin1Char('1') : QLatin1Char('0');
        }
        std::reverse(bits.begin(), bits.end());  // highest bit first
        // Shorter strings are padded to 24 characters; longer ones push the later columns right.
        if (bit.length < uint32_t(BIT_TEXT_WIDTH))
            bits += QString(BIT_TEXT_WIDTH - int(bit.length), QLatin1Char(' '));
        QString comment = bit.comments;
        // A line break inside the comment would split the bit row.
        comment.remove(QStringLiteral("\r\n"));
        rows += COL_FORMAT_PARAMETER_VALUE_5.arg(
            QStringLiteral("%1").arg(bit.offset, 6), bit.name.leftJustified(NAME_WIDTH), bits,
            QStringLiteral("%1(%2)").arg(bit.length).arg(bit.unit).leftJustified(LENGTH_WIDTH), comment);
    }
    return rows;
}

int efuseInfo::loadEfuseConfig(QString path)
{
    path = QDir::toNativeSeparators(path);
    // A failed check returns -1 before any open, so -2 means the file passed the check but could
    // not be opened.
    vzConfigFileOperate config;
    if (!config.checkFile(path))
        return -1;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -2;
    const QByteArray text = file.readAll();
    file.close();

    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError) {
        LOG(ERROR) << "get efuse info err code: " << int(err.error) << " "
                   << err.errorString().toUtf8().constData();
        return -1;
    }
    // Valid JSON that is not an array loads nothing and still returns 0.
    if (!doc.isArray())
        return 0;

    for (const QJsonValue& v : doc.array()) {
        // A non-object element becomes an empty object: a field with an empty name, offset 0,
        // length 0, unit Byte and display 1.
        const QJsonObject o = v.toObject();
        efuseConfigInfo field = readEntry(o, 16);
        const QJsonValue sub = o.value(QLatin1String("subitem"));
        if (sub.isArray()) {
            for (const QJsonValue& s : sub.toArray()) {
                efuseConfigInfo bit = readEntry(s.toObject(), 10);
                // Bit fields replace the constructor's default Byte unit.
                bit.unit = QStringLiteral("bit");
                field.subitems.append(bit);
            }
        }
        items.append(field);
    }
    return 0;
}

int efuseInfo::initEfuseLayoutValue(unsigned int start, unsigned char* data, unsigned int size)
{
    // 64-bit bounds: a window or field near the top of the address range must not wrap.
    const uint64_t end = uint64_t(start) + size;
    for (efuseConfigInfo& field : items) {
        // A field is taken only if its first byte lies inside the window.
        if (field.length == 0 || field.offset < start || field.offset >= end)
            continue;
        // A field that runs past the window keeps only the bytes inside it, so value may be
        // shorter than length. The index into data stays below size.
        for (uint64_t j = 0; j < field.length && field.offset + j < end; ++j)
            field.value.append(data[field.offset + j - start]);
    }
    return 0;
}

QString efuseInfo::formatEfuseLayout() const
{
    QString text = COL_FORMAT_PARAMETER_TITLE_5.arg(QStringLiteral("Offset"),
                                                    QStringLiteral("Name").leftJustified(NAME_WIDTH),
                                                    QStringLiteral("Value"), QStringLiteral("Length"),
                                                    QStringLiteral("Comments"));
    for (const efuseConfigInfo& field : items) {
        // A display of 0 hides the field together with all its bit fields.
        if (field.display != 0)
            text += field.formatString();
    }
    return text;
}
