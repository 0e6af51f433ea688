#include <cstring>

#include <gtest/gtest.h>

#include "fwcrypto/ecies.h"
#include "fwcrypto/present128.h"
#include "testutil.h"

using fwtest::Bytes;
using fwtest::fromHex;
using fwtest::reversed;
using fwtest::toHex;

TEST(Present128, PublishedVectorsReadAsLittleEndianNumbers)
{
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    // Key, plaintext and ciphertext as the published big-endian numbers.
    const Case cases[] = {
        {"00000000000000000000000000000000", "0000000000000000", "96db702a2e6900af"},
        {"ffffffffffffffffffffffffffffffff", "0000000000000000", "13238c710272a5d8"},
        {"00000000000000000000000000000000", "ffffffffffffffff", "3c6019e5e5edd563"},
        {"ffffffffffffffffffffffffffffffff", "ffffffffffffffff", "628d9fbd4218e5b4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cipher);
        const Bytes key = reversed(fromHex(c.key));
        const Bytes in = reversed(fromHex(c.plain));
        Bytes out(8);
        ASSERT_EQ(Present128_Encrypt64(key.data(), in.data(), out.data()), 0);
        EXPECT_EQ(toHex(reversed(out)), c.cipher);
    }
}

namespace {

// The cipher as its published description states it, one bit at a time, with
// the byte order of the device: bit j of the key register and of the block is
// bit j % 8 of byte j / 8. Slow and plain on purpose, to check the fast form
// on keys and blocks that, unlike the published ones, are not uniform.
Bytes presentBitByBit(const Bytes& keyBytes, const Bytes& inBytes)
{
    static const int SBOX[16] = {0xC, 0x5, 0x6, 0xB, 0x9, 0x0, 0xA, 0xD,
                                 0x3, 0xE, 0xF, 0x8, 0x4, 0x7, 0x1, 0x2};
    int k[128], s[64], t[128];
    for (int j = 0; j < 128; ++j)
        k[j] = (keyBytes[j / 8] >> (j % 8)) & 1;
    for (int j = 0; j < 64; ++j)
        s[j] = (inBytes[j / 8] >> (j % 8)) & 1;
    auto sbox4 = [&](int* bits) {
        const int v = SBOX[bits[0] | bits[1] << 1 | bits[2] << 2 | bits[3] << 3];
        for (int b = 0; b < 4; ++b)
            bits[b] = (v >> b) & 1;
    };
    for (int round = 1; round <= 32; ++round) {
        for (int j = 0; j < 64; ++j)
            s[j] ^= k[64 + j];   // round key: the top 64 bits of the register
        if (round == 32)
            break;
        for (int n = 0; n < 16; ++n)
            sbox4(s + 4 * n);
        for (int j = 0; j < 64; ++j)
            t[j == 63 ? 63 : (16 * j) % 63] = s[j];
        for (int j = 0; j < 64; ++j)
            s[j] = t[j];
        for (int j = 0; j < 128; ++j)
            t[j] = k[(j + 67) % 128];   // rotate left by 61
        for (int j = 0; j < 128; ++j)
            k[j] = t[j];
        sbox4(k + 124);
        sbox4(k + 120);
        for (int b = 0; b < 5; ++b)
            k[62 + b] ^= (round >> b) & 1;
    }
    Bytes out(8, 0);
    for (int j = 0; j < 64; ++j)
        out[j / 8] |= static_cast<unsigned char>(s[j] << (j % 8));
    return out;
}

} // namespace

TEST(Present128, BitByBitFormReproducesThePublishedVectors)
{
    const Bytes zero(16, 0), ones(16, 0xFF);
    EXPECT_EQ(toHex(reversed(presentBitByBit(zero, Bytes(8, 0)))), "96db702a2e6900af");
    EXPECT_EQ(toHex(reversed(presentBitByBit(ones, Bytes(8, 0)))), "13238c710272a5d8");
    EXPECT_EQ(toHex(reversed(presentBitByBit(zero, Bytes(8, 0xFF)))), "3c6019e5e5edd563");
    EXPECT_EQ(toHex(reversed(presentBitByBit(ones, Bytes(8, 0xFF)))), "628d9fbd4218e5b4");
}

// The published vectors are symmetric under any byte reordering of key and
// block; these are not, so they pin down which key byte is which.
TEST(Present128, KeyAndBlockByteOrderOnUnevenValues)
{
    const struct {
        const char* key;
        const char* block;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "0001020304050607"},
        {"0000000000000000ffffffffffffffff", "0000000000000000"},
        {"ffffffffffffffff0000000000000000", "0000000000000000"},
        {"80000000000000000000000000000000", "0000000000000080"},
        {"00000000000000000000000000000001", "0100000000000000"},
        {"3b1fa05c77d2e49106c88a5e2f4d1390", "c0ffee0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes key = fromHex(c.key), in = fromHex(c.block);
        Bytes out(8);
        ASSERT_EQ(Present128_Encrypt64(key.data(), in.data(), out.data()), 0);
        EXPECT_EQ(toHex(out), toHex(presentBitByBit(key, in)));
    }
}

TEST(Present128, KeyScheduleUsesEveryKeyByte)
{
    // The vectors only use uniform keys; a key that differs in one byte of the
    // low half (which reaches the rounds only through the schedule) must
    // change the result.
    Bytes key(16, 0);
    const Bytes in(8, 0);
    Bytes base(8), other(8);
    ASSERT_EQ(Present128_Encrypt64(key.data(), in.data(), base.data()), 0);
    for (int i = 0; i < 16; ++i) {
        key.assign(16, 0);
        key[i] = 0x01;
        ASSERT_EQ(Present128_Encrypt64(key.data(), in.data(), other.data()), 0);
        EXPECT_NE(other, base) << "key byte " << i;
    }
}

TEST(Present128, NullPointersWriteNothing)
{
    const Bytes key(16, 0), in(8, 0);
    Bytes out(8, 0x77);
    EXPECT_EQ(Present128_Encrypt64(nullptr, in.data(), out.data()), -1);
    EXPECT_EQ(Present128_Encrypt64(key.data(), nullptr, out.data()), -1);
    EXPECT_EQ(Present128_Encrypt64(key.data(), in.data(), nullptr), -1);
    EXPECT_EQ(out, Bytes(8, 0x77));
}

TEST(Present128, CounterModeMatchesOneBlockAtATime)
{
    Bytes key(16);
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<unsigned char>(0x10 * i + 3);
    fwcrypto::Present128Key rk;
    fwcrypto::present128ExpandKey(key.data(), &rk);

    // Lengths inside one 64-word batch, across batches, and a counter that wraps at 2^32.
    const struct {
        uint32_t start;
        uint32_t high;
        size_t len;
    } cases[] = {{0, 0, 1}, {0x1000, 0, 15}, {0x1000, 0, 16}, {0x1000, 0, 17},
                 {0xFFFFFFF4u, 0, 37}, {7, 0x01020304u, 64}, {0, 0, 256}, {0xFFFFFF00u, 0, 1001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        const size_t padded = (c.len + 3) / 4 * 4;
        Bytes in(padded);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<unsigned char>(i * 13 + 5);
        Bytes out(padded, 0);
        fwcrypto::present128CtrXor(rk, c.start, c.high, in.data(), out.data(), c.len);

        for (size_t j = 0; j < padded; j += 4) {
            const uint32_t ctr = c.start + static_cast<uint32_t>(j);
            unsigned char block[8], e[8];
            for (int b = 0; b < 4; ++b) {
                block[b] = static_cast<unsigned char>(ctr >> (8 * b));
                block[4 + b] = static_cast<unsigned char>(c.high >> (8 * b));
            }
            ASSERT_EQ(Present128_Encrypt64(key.data(), block, e), 0);
            for (int b = 0; b < 4; ++b)
                EXPECT_EQ(out[j + b], in[j + b] ^ e[3 - b]) << "byte " << j + b;
        }
    }
}

TEST(Present128, Bswap32ReversesBytes)
{
    EXPECT_EQ(bswap_32(0x11223344u), 0x44332211u);
    EXPECT_EQ(bswap_32(0x000000FFu), 0xFF000000u);
}
