#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"

namespace {
unsigned int crcOf(const std::string& text, unsigned int start = 0xFFFFFFFF)
{
    CRC32 crc;
    std::vector<unsigned char> buf(text.begin(), text.end());
    unsigned int value = start;
    EXPECT_EQ(0, crc.Process(buf.data(), static_cast<unsigned int>(buf.size()), &value));
    return value;
}

// Plain bitwise CRC-32/MPEG-2 (MSB first, no reflection, no final XOR), written apart
// from the table code as a reference.
unsigned int mpeg2(const std::vector<unsigned char>& data)
{
    unsigned int crc = 0xFFFFFFFF;
    for (unsigned char b : data) {
        crc ^= static_cast<unsigned int>(b) << 24;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}
}  // namespace

TEST(Crc32, TableEntries)
{
    CRC32 crc;
    EXPECT_EQ(0x00000000u, crc.table()[0]);
    EXPECT_EQ(0x04C11DB7u, crc.table()[1]);
    EXPECT_EQ(0xB1F740B4u, crc.table()[255]);
}

TEST(Crc32, KnownAnswers)
{
    EXPECT_EQ(0x8925A52Cu, crcOf("abcd"));
    // The odd trailing byte is not processed.
    EXPECT_EQ(0x69C47B38u, crcOf("ab"));
    EXPECT_EQ(0x69C47B38u, crcOf("abc"));
    // Published check value of CRC-32/MPEG-2 over "123456789" is 0x0376E6E7; over
    // swapped units the even-length "21436587" must match the reference over "12345678".
    EXPECT_EQ(mpeg2({'1', '2', '3', '4', '5', '6', '7', '8'}), crcOf("21436587"));
    EXPECT_EQ(0x0376E6E7u, mpeg2({'1', '2', '3', '4', '5', '6', '7', '8', '9'}));
}

TEST(Crc32, KeyImageSizedRunMatchesReferenceAndChunking)
{
    std::vector<unsigned char> data(168);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 37 + 11);
    std::vector<unsigned char> swapped(data);
    for (size_t i = 0; i + 1 < swapped.size(); i += 2)
        std::swap(swapped[i], swapped[i + 1]);

    CRC32 whole;
    unsigned int a = 0xFFFFFFFF;
    whole.Process(data.data(), 168, &a);
    EXPECT_EQ(mpeg2(swapped), a);
    EXPECT_EQ(168u, whole.byteCount());

    CRC32 parts;
    unsigned int b = 0xFFFFFFFF;
    parts.Process(data.data(), 100, &b);
    parts.Process(data.data() + 100, 68, &b);
    EXPECT_EQ(a, b);
}
