/*
 * Checks CUtil's byte-order conversions between unsigned long values and QByteArrays, along with
 * fixed-length padding, array comparison, unit-wise string reversal and bounded random numbers.
 * Each test calls the static helpers directly and compares their results with arrays built by the
 * local bytes helper. Many rows pin edge behaviour: an unknown order, zero or huge counts, arrays
 * longer than a value holds, and ranges that span the whole int.
 */
#include <gtest/gtest.h>

#include "common/cutil.h"

#include <limits>

namespace {
// Each int is cast to char, so a literal such as 0xFF lands as the byte 0xFF.
QByteArray bytes(std::initializer_list<int> v)
{
    QByteArray a;
    for (int b : v)
        a.append(static_cast<char>(b));
    return a;
}
}  // namespace

TEST(CUtil, ValueToArray)
{
    // Each row encodes value into count bytes in the given order and compares the result with
    // expected; an unknown order gives an empty array.
    struct Case {
        DATA_ORDER order;
        unsigned long value;
        unsigned int count;
        QByteArray expected;
    } cases[] = {
        {BIG_ENDIAN_ORDER, 0x1234, 4, bytes({0x00, 0x00, 0x12, 0x34})},
        {LITTLE_ENDIAN_ORDER, 0x1234, 3, bytes({0x34, 0x12, 0x00})},
        {LITTLE_ENDIAN_ORDER, 0x1234, 0, QByteArray()},
        {static_cast<DATA_ORDER>(7), 0x1234, 2, QByteArray()},
        // Beyond the eighth byte come zeros, in either order.
        {LITTLE_ENDIAN_ORDER, 0x0102030405060708ul, 10,
         bytes({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00})},
        {BIG_ENDIAN_ORDER, 0x0102030405060708ul, 10,
         bytes({0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})},
    };
    // The count is streamed on failure because several rows share order and value.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, CUtil::valueToArray(c.order, c.value, c.count)) << c.count;
}

// Each count has its top bit set, so none fits a signed int; in both orders the answer must be an
// empty array and never a partial one.
TEST(CUtil, ValueToArrayRefusesCountsNoArrayHolds)
{
    // These counts once became a negative array size: an empty array, then a write at a
    // negative index (big-endian) or eight bytes (little-endian).
    for (unsigned int count : {0x80000000u, 0x80000007u, 0xFFFFFFFFu})
        for (DATA_ORDER o : {LITTLE_ENDIAN_ORDER, BIG_ENDIAN_ORDER})
            EXPECT_EQ(QByteArray(), CUtil::valueToArray(o, 0x0102030405060708ul, count)) << count << " " << o;
}

// arrayToValue returns 0 and writes v for arrays of up to eight bytes; an empty array yields 0.
TEST(CUtil, ArrayToValue)
{
    unsigned long v = 99;
    EXPECT_EQ(0, CUtil::arrayToValue(BIG_ENDIAN_ORDER, bytes({0x12, 0x34}), v));
    EXPECT_EQ(0x1234ul, v);
    EXPECT_EQ(0, CUtil::arrayToValue(LITTLE_ENDIAN_ORDER, bytes({0x12, 0x34}), v));
    EXPECT_EQ(0x3412ul, v);
    // Eight 0xFF bytes must fill every bit of v.
    EXPECT_EQ(0, CUtil::arrayToValue(LITTLE_ENDIAN_ORDER, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), v));
    EXPECT_EQ(~0ul, v);
    v = 7;
    // Nine bytes cannot fit, so the call returns -1 and v keeps the 7 set just before.
    EXPECT_EQ(-1, CUtil::arrayToValue(LITTLE_ENDIAN_ORDER, QByteArray(9, 1), v));
    EXPECT_EQ(7ul, v);
    EXPECT_EQ(0, CUtil::arrayToValue(LITTLE_ENDIAN_ORDER, QByteArray(), v));
    EXPECT_EQ(0ul, v);
}

// For 01 02 03 04, little-endian reads 0x04030201 and big-endian reads 0x01020304. The short reads
// only the first two bytes, giving 0x0201. Input shorter than the type (three bytes for the int,
// one for the short) gives 0.
TEST(CUtil, ByteArrayToIntAndShort)
{
    const QByteArray a = bytes({0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(0x04030201u, CUtil::byteAraryToInt(a, LITTLE_ENDIAN_ORDER));
    EXPECT_EQ(0x01020304u, CUtil::byteAraryToInt(a, BIG_ENDIAN_ORDER));
    EXPECT_EQ(0u, CUtil::byteAraryToInt(a.left(3), LITTLE_ENDIAN_ORDER));
    EXPECT_EQ(0x0201, CUtil::byteAraryToShort(a, LITTLE_ENDIAN_ORDER));
    EXPECT_EQ(0, CUtil::byteAraryToShort(a.left(1), LITTLE_ENDIAN_ORDER));
}

// toStandardArray cuts or zero-pads to the given length. cmpArray gives -1 both for a shorter
// first array and for a smaller byte.
TEST(CUtil, ArraysAndStrings)
{
    EXPECT_EQ(bytes({1, 2}), CUtil::toStandardArray(bytes({1, 2, 3}), 2));
    EXPECT_EQ(bytes({1, 0, 0}), CUtil::toStandardArray(bytes({1}), 3));
    EXPECT_EQ(QByteArray(), CUtil::toStandardArray(bytes({1}), 0));
    EXPECT_EQ(0, CUtil::cmpArray(QByteArray(), QByteArray()));
    EXPECT_EQ(-1, CUtil::cmpArray(bytes({1}), bytes({1, 0})));
    EXPECT_EQ(-1, CUtil::cmpArray(bytes({1}), bytes({2})));
    // A unit of 1 reverses the whole text, and a unit of 2 swaps each pair: 12 34 56 becomes 21 43
    // 65. A length that is not a multiple of the unit gives back the text "reverseString".
    EXPECT_EQ("cba", CUtil::reverseString("abc", 1));
    EXPECT_EQ("214365", CUtil::reverseString("123456", 2));
    EXPECT_EQ("reverseString", CUtil::reverseString("abcde", 2));
    EXPECT_EQ("", CUtil::reverseString("", 3));
}

// The result lies in [lo, hi) with hi excluded, so 3..5 only ever gives 3 or 4; lo above hi
// returns -1.
TEST(CUtil, GenerateRandomRange)
{
    EXPECT_EQ(-1, CUtil::generateRandom(5, 3));
    for (int i = 0; i < 50; ++i) {
        const int r = CUtil::generateRandom(3, 5);
        EXPECT_TRUE(r == 3 || r == 4) << r;
    }
    // Ranges wider than an int: hi - lo is taken in 64 bits.
    const int lo = std::numeric_limits<int>::min();
    const int hi = std::numeric_limits<int>::max();
    struct Range {
        int lo, hi;
    } ranges[] = {{lo, hi}, {lo, 1}, {-2, hi}};
    for (const Range& r : ranges)
        for (int i = 0; i < 50; ++i) {
            const int v = CUtil::generateRandom(r.lo, r.hi);
            // Every draw must be at least lo and strictly below hi.
            EXPECT_TRUE(v >= r.lo && v < r.hi) << r.lo << ".." << r.hi << ": " << v;
        }
}
