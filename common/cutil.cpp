/*
 * Static helpers that convert between Qt byte arrays and integers in either byte order, fix an
 * array's length, compare arrays, reverse text in groups and draw seeded pseudo-random numbers.
 * Most refuse bad input with a return value instead of throwing: a zero, -1 or an empty array. The
 * only shared state is the one-time seed flag of generateRandom.
 */
#include "cutil.h"

#include <QTime>
#include <QtGlobal>

#include <limits>
#include <new>

// qrand/qsrand are what this helper is defined by; it is never used for keys.
QT_WARNING_DISABLE_DEPRECATED

unsigned int CUtil::byteAraryToInt(QByteArray a, DATA_ORDER o)
{
    if (a.size() < 4)
        return 0;
    // Casting through unsigned char first keeps bytes from 0x80 up from sign-extending into the
    // high bits: bytes 01 FF 00 00 read little-endian give 0xFF01.
    auto b = [&](int i) { return static_cast<unsigned int>(static_cast<unsigned char>(a[i])); };
    if (o == LITTLE_ENDIAN_ORDER)
        return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
    if (o == BIG_ENDIAN_ORDER)
        return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    return 0;
}

unsigned short CUtil::byteAraryToShort(QByteArray a, DATA_ORDER o)
{
    if (a.size() < 2 || o != LITTLE_ENDIAN_ORDER)
        return 0;
    return static_cast<unsigned short>(static_cast<unsigned char>(a[0]) |
                                       static_cast<unsigned char>(a[1]) << 8);
}

int CUtil::arrayToValue(DATA_ORDER o, QByteArray a, unsigned long& v)
{
    if (a.size() > 8)
        return -1;
    v = 0;
    const int n = a.size();
    if (o != LITTLE_ENDIAN_ORDER && o != BIG_ENDIAN_ORDER)
        return -1;
    for (int i = 0; i < n; ++i) {
        // Little-endian puts byte i at bit 8*i, and big-endian counts from the end, so {0x12,
        // 0x34} gives 0x3412 or 0x1234.
        const int shift = 8 * (o == LITTLE_ENDIAN_ORDER ? i : n - 1 - i);
        v |= static_cast<unsigned long>(static_cast<unsigned char>(a[i])) << shift;
    }
    return 0;
}

QByteArray CUtil::valueToArray(DATA_ORDER o, unsigned long value, unsigned int count)
{
    if (count == 0 || (o != LITTLE_ENDIAN_ORDER && o != BIG_ENDIAN_ORDER))
        return QByteArray();
    // A Qt array holds fewer than 2^31 bytes: a count it cannot hold is refused, never
    // narrowed to a negative size.
    if (count > static_cast<unsigned int>(std::numeric_limits<int>::max()))
        return QByteArray();
    QByteArray out;
    try {
        out = QByteArray(static_cast<int>(count), '\0');
    } catch (const std::bad_alloc&) {
        return QByteArray();
    }
    // A size other than count means the allocation did not take; the result is then empty rather
    // than short.
    if (out.size() != static_cast<int>(count))
        return QByteArray();
    // Only the low eight bytes carry the value; never shift by 64 or more.
    const unsigned int used = count < 8 ? count : 8;
    for (unsigned int i = 0; i < used; ++i) {
        const char byte = static_cast<char>((value >> (8 * i)) & 0xFF);
        // Big-endian mirrors each position, so value 0x1234 with count 4 gives 00 00 12 34.
        const unsigned int pos = (o == LITTLE_ENDIAN_ORDER) ? i : count - 1 - i;
        out[static_cast<int>(pos)] = byte;
    }
    return out;
}

QByteArray CUtil::toStandardArray(QByteArray a, int n)
{
    if (n < 1)
        return QByteArray();
    // left() returns at most n bytes, so longer input is cut and shorter input is padded: "AB"
    // with n 4 gives A, B, 0, 0.
    QByteArray out = a.left(n);
    if (out.size() < n)
        out.append(QByteArray(n - out.size(), '\0'));
    return out;
}

int CUtil::cmpArray(const QByteArray& a, const QByteArray& b)
{
    return (a.size() == b.size() && a == b) ? 0 : -1;
}

QString CUtil::reverseString(const QString& s, int n)
{
    if (s.isEmpty())
        return s;
    if (n <= 0 || s.size() % n != 0)
        return QStringLiteral("reverseString");
    QString out;
    out.reserve(s.size());
    if (n == 1) {
        for (int i = s.size() - 1; i >= 0; --i)
            out.append(s[i]);
        return out;
    }
    // Each group of n characters is written back to front in its own place: "abcdef" with n 2
    // gives "badcfe".
    for (int g = 0; g < s.size(); g += n)
        for (int i = n - 1; i >= 0; --i)
            out.append(s[g + i]);
    return out;
}

int CUtil::generateRandom(int lo, int hi)
{
    // An empty range returns lo itself and an inverted one returns -1, both before the generator
    // is touched.
    if (lo >= hi)
        return lo > hi ? -1 : lo;
    static bool seeded = false;
    if (!seeded) {
        // Seeded once, on the first call with a real range, from the seconds since midnight.
        qsrand(static_cast<uint>(QTime(0, 0).secsTo(QTime::currentTime())));
        seeded = true;
    }
    // hi - lo exceeds int for wide ranges such as INT_MIN..INT_MAX.
    const long long span = static_cast<long long>(hi) - lo;
    // The remainder of qrand() by span falls in 0..span-1, so lo 5 and hi 8 give 5, 6 or 7.
    return static_cast<int>(lo + static_cast<long long>(qrand()) % span);
}
