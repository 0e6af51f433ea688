/*
 * Checks the hex helpers. ToHex renders bytes as upper-case pairs joined by colons, and ToHexInto
 * writes the same text into a caller's buffer. ToChar parses hex text back into bytes, either into
 * a vector or into a buffer of bounded capacity.
 */
#include <gtest/gtest.h>

#include "common/hexutil.h"

#include <cstring>

TEST(HexUtil, ToHex)
{
    const unsigned char bytes[] = {0x01, 0xAB, 0xFF, 0x0A};
    EXPECT_EQ("", ToHex(bytes, 0));
    EXPECT_EQ("0A", ToHex(bytes + 3, 1));
    EXPECT_EQ("01:AB", ToHex(bytes, 2));
    EXPECT_EQ("01:AB:FF", ToHex(bytes, 3));
}

// The buffer is filled with '#' first, so any byte written past the returned count shows up. n
// bytes make n*3-1 characters: four bytes give 11 (eight digits and three colons), and none give
// 0.
TEST(HexUtil, ToHexIntoWritesOnlyItsText)
{
    const unsigned char bytes[] = {0x01, 0xAB, 0xFF, 0x0A};
    for (size_t n = 0; n <= sizeof bytes; ++n) {
        char out[16];
        std::memset(out, '#', sizeof out);
        const size_t written = ToHexInto(out, bytes, n);
        EXPECT_EQ(written, n ? n * 3 - 1 : 0);
        EXPECT_EQ(std::string(out, written), ToHex(bytes, static_cast<unsigned int>(n)));
        EXPECT_EQ(std::string(out + written, sizeof out - written), std::string(sizeof out - written, '#')) << n;
    }
}

TEST(HexUtil, ToCharTable)
{
    struct Case {
        const char* text;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"1a2B", {0x1A, 0x2B}},
        {"abc", {0xAB}},  // trailing odd character ignored
        {"G1", {0x01}},   // a non-hex character counts as 0
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, ToChar(std::string(c.text))) << c.text;
}

// The capacity of 2 limits the output to two bytes although the text holds six, so out[2] keeps
// its 0xEE sentinel; a capacity of 0 writes nothing and returns 0.
TEST(HexUtil, ToCharNeverWritesPastCapacity)
{
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(2u, ToChar("112233445566", out, 2));
    EXPECT_EQ(0x11, out[0]);
    EXPECT_EQ(0x22, out[1]);
    EXPECT_EQ(0xEE, out[2]);
    EXPECT_EQ(0u, ToChar("1122", out, 0));
}
