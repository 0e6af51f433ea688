/*
 * Checks the SHA-256 routines against the FIPS 180-4 examples, the HMAC routine against RFC 4231,
 * and the block filled by init_ecc_params against P-256 values computed with mbed TLS. The digest
 * helper reaches both finishing forms: with the padding done by the routine or left out, and from
 * the standard start value (a null pointer) or from one passed in. The unpadded form returns the
 * raw chaining state, so its output can be fed back as the start value of a later call. padded
 * builds the FIPS padding by hand so that both paths can be compared on the same blocks.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>

#include "fwcrypto/sha2.h"
#include "testutil.h"

using fwtest::Bytes;
using fwtest::fromHex;
using fwtest::toHex;

namespace {

// The FIPS 180-4 initial hash value for SHA-256, eight big-endian 32-bit words; the unpadded form
// must hand it back unchanged when no whole block is hashed.
const char* const STANDARD_IV =
    "6a09e667bb67ae853c6ef372a54ff53a510e527f9b05688c1f83d9ab5be0cd19";

// Uses sha2_256 when padded is true and sha2_256_no_padding otherwise; the tests below show the
// latter compresses only whole 64-byte blocks. A null iv gives the standard start value, as the
// FIPS test checks.
Bytes digest(const Bytes& in, const unsigned char* iv, bool padded)
{
    // Filled with 0xEE so that output the call never writes fails the comparison instead of
    // matching by chance.
    Bytes out(32, 0xEE);
    if (padded)
        sha2_256(in.data(), static_cast<uint32_t>(in.size()), out.data(), iv);
    else
        sha2_256_no_padding(in.data(), static_cast<uint32_t>(in.size()), out.data(), iv);
    return out;
}

// FIPS 180-4 padding of a message of msgLen bytes, as one or more blocks.
Bytes padded(const std::string& msg, uint64_t msgLen)
{
    // msgLen is passed apart from msg so the encoded length can leave out bytes hashed before msg.
    // Example: "abc" with msgLen 3 gives 3 bytes, 0x80, 52 zeros and eight length bytes ending in
    // 0x18 (24 bits), 64 in all; MSG448 gives 56 + 1 + 63 zeros + 8 = 128 bytes.
    Bytes b(msg.begin(), msg.end());
    b.push_back(0x80);
    while (b.size() % 64 != 56)
        b.push_back(0);
    // The bit count msgLen * 8 goes out most significant byte first as the last eight bytes of the
    // final block.
    for (int i = 7; i >= 0; --i)
        b.push_back(static_cast<unsigned char>((msgLen * 8) >> (8 * i)));
    return b;
}

// A message and its expected digest as lowercase hex, the form toHex produces.
struct DigestCase {
    std::string message;
    const char* digest;
};

// 56 bytes, so 0x80 and the eight length bytes no longer fit in the first block and padding spills
// into a second one.
const char* const MSG448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

} // namespace

TEST(Sha2, FipsExamplesThroughEveryPaddedForm)
{
    // Covers an empty message, one block, padding that needs a second block, and a million bytes
    // over many blocks.
    const DigestCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {MSG448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    const Bytes iv = fromHex(STANDARD_IV);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 16));
        const Bytes in(c.message.begin(), c.message.end());
        Bytes out(32);
        // sha2_256_2 takes no start value; it and both calls to digest below must give the same
        // result.
        sha2_256_2(in.data(), static_cast<uint32_t>(in.size()), out.data());
        EXPECT_EQ(toHex(out), c.digest);
        EXPECT_EQ(toHex(digest(in, nullptr, true)), c.digest);
        // The standard start value given explicitly changes nothing.
        EXPECT_EQ(toHex(digest(in, iv.data(), true)), c.digest);
    }
}

TEST(Sha2, UnpaddedFinishIsTheStateAfterWholeBlocks)
{
    // One padded block of "abc" compressed without further padding is SHA-256("abc").
    const Bytes abcBlock = padded("abc", 3);
    // Guards the hand-built padding before it is used as input to the unpadded form.
    ASSERT_EQ(abcBlock.size(), 64u);
    EXPECT_EQ(toHex(digest(abcBlock, nullptr, false)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // 63 bytes are no whole block: the start value comes back unchanged.
    EXPECT_EQ(toHex(digest(Bytes(63, 0x5A), nullptr, false)), STANDARD_IV);
    // With an arbitrary start value the 63 bytes must likewise give that value back byte for byte,
    // so the output is the state in the same byte order as the start value.
    const Bytes iv = fromHex("00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210");
    EXPECT_EQ(digest(Bytes(63, 0x5A), iv.data(), false), iv);

    // Two blocks in one go, and the second block started from the state after the first.
    const Bytes twoBlocks = padded(MSG448, 56);
    ASSERT_EQ(twoBlocks.size(), 128u);
    const char* msg448Digest = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    EXPECT_EQ(toHex(digest(twoBlocks, nullptr, false)), msg448Digest);
    const Bytes first(twoBlocks.begin(), twoBlocks.begin() + 64);
    const Bytes second(twoBlocks.begin() + 64, twoBlocks.end());
    // mid is the chaining state after the first block; used as the start value for the second, it
    // must reach the same digest as hashing both blocks at once.
    const Bytes mid = digest(first, nullptr, false);
    EXPECT_EQ(toHex(digest(second, mid.data(), false)), msg448Digest);
    // A tail shorter than a block behind the second block is ignored.
    Bytes withTail = twoBlocks;
    // 128 + 17 = 145 bytes; the 17 trailing bytes make no whole block.
    withTail.insert(withTail.end(), 17, 0x33);
    EXPECT_EQ(toHex(digest(withTail, nullptr, false)), msg448Digest);
}

TEST(Sha2, PaddingWithStartValueCountsOnlyTheBytesHashed)
{
    // The state after one padded block of "abc", used here only as a start value that is not the
    // standard one.
    const Bytes iv = digest(padded("abc", 3), nullptr, false);
    const std::string tail = "tail of seventy bytes, long enough to need a second block of its own..";
    const Bytes in(tail.begin(), tail.end());
    // tail is 70 bytes, so it pads to two blocks. The padded form from a start value must encode
    // 560 bits, the length of tail alone, not counting the 64 bytes behind the start value.
    EXPECT_EQ(digest(in, iv.data(), true), digest(padded(tail, tail.size()), iv.data(), false));
}

TEST(Hmac, Rfc4231Cases1To5)
{
    struct Case {
        Bytes key;
        Bytes data;
        const char* mac;
    };
    const std::string d1 = "Hi There", d2 = "what do ya want for nothing?", d5 = "Test With Truncation";
    const Case cases[] = {
        {Bytes(20, 0x0b), Bytes(d1.begin(), d1.end()),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {fromHex("4a656665"), Bytes(d2.begin(), d2.end()),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        // Case 5 publishes the first 16 bytes only.
        {Bytes(20, 0x0c), Bytes(d5.begin(), d5.end()), "a3b6167473100ee06e0c796c2955552b"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(i + 1);
        const Case& c = cases[i];
        Bytes out(32);
        hmac(c.key.data(), static_cast<uint32_t>(c.key.size()), c.data.data(),
             static_cast<uint32_t>(c.data.size()), out.data(), nullptr);
        const std::string expect = c.mac;
        // Only the first expect.size() hex digits are compared, which handles the 16-byte case 5
        // as well as the full 32-byte MACs.
        EXPECT_EQ(toHex(out).substr(0, expect.size()), expect);
    }
}

TEST(Hmac, LongKeysAreCutToOneBlockAndOversizedKeysRefused)
{
    // Bytes vary with their position, so cutting the key at a different place would change the
    // MAC.
    Bytes key(600);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    const Bytes msg(3000, 0x42);   // longer than one block and than a pad

    Bytes cut(32), full(32);
    // The test expects keys of 100 and 511 bytes to give the same MAC as their first 64 bytes, one
    // SHA-256 block.
    hmac(key.data(), 64, msg.data(), static_cast<uint32_t>(msg.size()), cut.data(), nullptr);
    hmac(key.data(), 100, msg.data(), static_cast<uint32_t>(msg.size()), full.data(), nullptr);
    EXPECT_EQ(cut, full);
    hmac(key.data(), 511, msg.data(), static_cast<uint32_t>(msg.size()), full.data(), nullptr);
    EXPECT_EQ(cut, full);

    Bytes out(32, 0xA5);
    testing::internal::CaptureStdout();
    // At 512 bytes the key is refused: the message goes to standard output and out keeps its 0xA5
    // fill.
    hmac(key.data(), 512, msg.data(), static_cast<uint32_t>(msg.size()), out.data(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Key length (512 bytes) is invalid\n");
    EXPECT_EQ(out, Bytes(32, 0xA5));

    // A null key or null data must also leave out untouched, as the check below shows.
    hmac(nullptr, 16, msg.data(), 10, out.data(), nullptr);
    hmac(key.data(), 16, nullptr, 10, out.data(), nullptr);
    EXPECT_EQ(out, Bytes(32, 0xA5));
}

TEST(EccParams, P256ValuesFromTheCurveItself)
{
    // Prefilled with 0xCC so that any field init_ecc_params leaves unwritten fails its comparison.
    Bytes block(ECC_PARAMS_SIZE, 0xCC);
    EXPECT_EQ(init_ecc_params(block.data()), 0);

    mbedtls_ecp_group grp;
    mbedtls_ecp_group_init(&grp);
    ASSERT_EQ(mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1), 0);
    // Every parameter in the block is 32 bytes, least significant first, the layout
    // mbedtls_mpi_write_binary_le produces.
    auto le = [](const mbedtls_mpi& v) {
        Bytes b(32);
        EXPECT_EQ(mbedtls_mpi_write_binary_le(&v, b.data(), b.size()), 0);
        return b;
    };
    auto at = [&](unsigned int off) { return Bytes(block.begin() + off, block.begin() + off + 32); };
    mbedtls_mpi a, rr, two512;
    mbedtls_mpi_init(&a);
    mbedtls_mpi_init(&rr);
    mbedtls_mpi_init(&two512);
    // a is computed as p - 3, the curve's a coefficient.
    ASSERT_EQ(mbedtls_mpi_sub_int(&a, &grp.P, 3), 0);
    ASSERT_EQ(mbedtls_mpi_lset(&two512, 1), 0);
    // two512 = 2^512; reduced modulo p and modulo n it gives R^2 for R = 2^256, the values
    // expected at the _RR offsets.
    ASSERT_EQ(mbedtls_mpi_shift_l(&two512, 512), 0);

    EXPECT_EQ(at(ECC_PARAM_A), le(a));
    EXPECT_EQ(at(ECC_PARAM_B), le(grp.B));
    EXPECT_EQ(at(ECC_PARAM_P), le(grp.P));
    ASSERT_EQ(mbedtls_mpi_mod_mpi(&rr, &two512, &grp.P), 0);
    EXPECT_EQ(at(ECC_PARAM_P_RR), le(rr));
    EXPECT_EQ(at(ECC_PARAM_N), le(grp.N));
    ASSERT_EQ(mbedtls_mpi_mod_mpi(&rr, &two512, &grp.N), 0);
    EXPECT_EQ(at(ECC_PARAM_N_RR), le(rr));
    EXPECT_EQ(at(ECC_PARAM_GX), le(grp.G.X));
    EXPECT_EQ(at(ECC_PARAM_GY), le(grp.G.Y));

    auto word = [&](unsigned int off) {
        return uint32_t(block[off]) | uint32_t(block[off + 1]) << 8 | uint32_t(block[off + 2]) << 16 |
               uint32_t(block[off + 3]) << 24;
    };
    // Montgomery constants: c * m = -1 mod 2^32 for the low word m of each modulus.
    auto low = [&](unsigned int off) { return word(off); };
    // word reads four bytes little-endian, so at a modulus offset it gives the low 32-bit word.
    // Multiplying that by the N0 constant must give 0xFFFFFFFF, which is -1 modulo 2^32 after the
    // uint32_t cast.
    EXPECT_EQ(uint32_t(word(ECC_PARAM_P_N0) * low(ECC_PARAM_P)), 0xFFFFFFFFu);
    EXPECT_EQ(uint32_t(word(ECC_PARAM_N_N0) * low(ECC_PARAM_N)), 0xFFFFFFFFu);
    EXPECT_EQ(word(ECC_PARAM_N_N0), 0xEE00BC4Fu);
    EXPECT_EQ(word(ECC_PARAM_ONE), 1u);

    // calculate_ecc_params_crc is expected to return 0 on the block just filled.
    EXPECT_EQ(calculate_ecc_params_crc(block.data()), 0);
    EXPECT_EQ(is_valid_ecc_point(nullptr), 1);

    mbedtls_mpi_free(&a);
    mbedtls_mpi_free(&rr);
    mbedtls_mpi_free(&two512);
    mbedtls_ecp_group_free(&grp);
}
