/*
 * Checks ecies_encrypt and its firmwareCipher_ecies front end against an independent key
 * agreement. The fixture makes a receiver P-256 key with openssl, the code under test encrypts
 * with a fixed scalar, openssl derives the shared X coordinate from the receiver key and the
 * emitted point R, and decrypt replays the counter-mode keystream to recover the plaintext. The
 * output holds the ciphertext zero-padded to a multiple of 16 bytes, the 56-byte header, R as
 * little-endian X then Y, and eight zero bytes. Each test starts from a cleared combine buffer and
 * freshly initialised curve parameters.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fwcrypto/ecies.h"
#include "fwcrypto/firmwarecipher.h"
#include "fwcrypto/sha2.h"
#include "testutil.h"

using fwtest::Bytes;
using fwtest::fromHex;
using fwtest::reversed;
using fwtest::toHex;

namespace {

// DER SubjectPublicKeyInfo of a P-256 point, before the 04 X Y bytes.
const char* const P256_SPKI_PREFIX = "3059301306072a8648ce3d020106082a8648ce3d030107034200";
// Used only as a scalar that must be refused.
const char* const P256_ORDER = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// Byte i is first + step * i cut to 8 bits, so values wrap, e.g. range(3, 0xFE, 1) gives FE FF 00.
Bytes range(size_t n, unsigned char first, unsigned char step)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(first + step * i);
    return b;
}

// The receiver's P-256 key made by openssl; X and Y little-endian.
class Ecies : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        ASSERT_EQ(fwtest::run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                              dir.file("recv.pem")), 0);
        ASSERT_EQ(fwtest::run("openssl pkey -in " + dir.file("recv.pem") + " -pubout -outform DER -out " +
                              dir.file("recv_pub.der")), 0);
        const Bytes spki = fwtest::readFile(dir.file("recv_pub.der"));
        ASSERT_EQ(spki.size(), 91u);
        // X sits at bytes 27 to 58 and Y at 59 to 90, after the 26-byte prefix and the 04 marker.
        X = reversed(Bytes(spki.begin() + 27, spki.begin() + 59));
        Y = reversed(Bytes(spki.begin() + 59, spki.end()));
        init_ecc_params(params);
        // Clears the shared combine buffer so that no test starts with bytes left by another.
        combine_buffer_clean();
    }

    struct Call {
        Bytes plain;      // plaintext and whatever lies behind it
        // The length is passed apart from plain, so plain can hold more bytes than are encrypted.
        int len;
        Bytes info = range(56, 0xA0, 1);
        // In and out: the space offered, replaced by the bytes written on success and left alone
        // on refusal.
        uint32_t space;
        Bytes out;
        // Starts at a marker so a test can see whether the call cleared it.
        uint32_t counterHigh = 0xDEADBEEF;
        int counterStart = 0x1000;
        // kdf and productId are handed over, but OutputDependsOnlyOnKeysCounterAndPlaintext shows
        // they do not change the output.
        Bytes kdf = Bytes(20, 0x11);
        uint16_t productId = 0x1234;
    };

    int encrypt(Call& c, const Bytes& kk, const Bytes& x, const Bytes& y, int crc = 0)
    {
        // 32 guard bytes of 0xCD after the offered space reveal any write past it.
        c.out.assign(c.space + 32, 0xCD);
        return ecies_encrypt(c.plain.data(), c.len, c.info.data(), static_cast<int>(c.info.size()),
                             c.out.data(), &c.space, params, crc, point, c.kdf.data(), &c.productId,
                             kk.data(), x.data(), y.data(), &c.counterHigh, c.counterStart);
    }

    // S.x (big-endian) as openssl derives it from the receiver's key and R.
    Bytes deriveWithOpenssl(const Bytes& rxLe, const Bytes& ryLe)
    {
        // The 26-byte prefix, the 04 marker and the big-endian X and Y form the 91-byte DER key
        // that openssl reads as the peer.
        Bytes spki = fromHex(P256_SPKI_PREFIX);
        spki.push_back(0x04);
        const Bytes xBe = reversed(rxLe), yBe = reversed(ryLe);
        spki.insert(spki.end(), xBe.begin(), xBe.end());
        spki.insert(spki.end(), yBe.begin(), yBe.end());
        EXPECT_TRUE(fwtest::writeFile(dir.file("r.der"), spki));
        std::string out;
        EXPECT_EQ(fwtest::run("openssl pkeyutl -derive -inkey " + dir.file("recv.pem") + " -peerkey " +
                              dir.file("r.der") + " -peerform DER -out " + dir.file("s.bin"), &out), 0)
            << out;
        // openssl writes the 32-byte shared X coordinate big-endian.
        return fwtest::readFile(dir.file("s.bin"));
    }

    // Counter mode as the device runs it, one block per 4-byte word.
    static Bytes decrypt(const Bytes& sxBe, const Bytes& cipher, size_t len, uint32_t counterStart)
    {
        const Bytes s = reversed(sxBe);   // s0 .. s31, little-endian
        Bytes key;
        // The cipher key is the first 16 little-endian bytes of S.x, taken word by word from word
        // 3 down to word 0, each word keeping its byte order.
        for (int w = 3; w >= 0; --w)
            key.insert(key.end(), s.begin() + 4 * w, s.begin() + 4 * w + 4);
        Bytes plain(len);
        for (size_t j = 0; j < len; j += 4) {
            // The counter is counterStart plus the byte offset, so it advances by 4 per word; with
            // start 0x1000 the word at byte 8 uses 0x1008, written little-endian into the first
            // four bytes of the block.
            const uint32_t ctr = counterStart + static_cast<uint32_t>(j);
            const unsigned char block[8] = {static_cast<unsigned char>(ctr), static_cast<unsigned char>(ctr >> 8),
                                            static_cast<unsigned char>(ctr >> 16),
                                            static_cast<unsigned char>(ctr >> 24), 0, 0, 0, 0};
            unsigned char e[8];
            EXPECT_EQ(Present128_Encrypt64(key.data(), block, e), 0);
            for (size_t b = 0; b < 4 && j + b < len; ++b)
                plain[j + b] = cipher[j + b] ^ e[3 - b];
        }
        return plain;
    }

    fwtest::TempDir dir;
    Bytes X, Y;
    const Bytes k = range(32, 1, 1);   // a scalar well below the group order
    unsigned char params[ECC_PARAMS_SIZE];
    unsigned char point[64] = {0};
};

} // namespace

TEST_F(Ecies, RoundTripThroughAnIndependentKeyAgreement)
{
    Call c;
    c.len = 101;
    c.plain = range(104, 0x30, 3);   // three bytes behind the plaintext are read
    c.space = 101 + ECIES_OUTPUT_EXTRA;
    testing::internal::CaptureStdout();
    ASSERT_EQ(encrypt(c, k, X, Y), 0);
    // No secret, and nothing else, reaches the console.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // 101 bytes round up to 112, with zeros from 104, then 56 header bytes, 64 bytes of R and 8
    // zeros give 240.
    ASSERT_EQ(c.space, 240u);
    // A successful call clears counterHigh.
    EXPECT_EQ(c.counterHigh, 0u);
    const Bytes& out = c.out;
    EXPECT_EQ(Bytes(out.begin() + 104, out.begin() + 112), Bytes(8, 0));
    EXPECT_EQ(Bytes(out.begin() + 112, out.begin() + 168), c.info);
    EXPECT_EQ(Bytes(out.begin() + 232, out.begin() + 240), Bytes(8, 0));
    EXPECT_EQ(out[240], 0xCD);   // nothing beyond the reported size

    const Bytes sx = deriveWithOpenssl(Bytes(out.begin() + 168, out.begin() + 200),
                                       Bytes(out.begin() + 200, out.begin() + 232));
    ASSERT_EQ(sx.size(), 32u);
    // Bytes 101 to 103 are the three bytes behind the plaintext, enciphered.
    EXPECT_EQ(decrypt(sx, out, 104, 0x1000), c.plain);

    // The word at bytes 8 to 11 is enciphered under the block 08 10 00 00 00 00 00 00.
    const Bytes s = reversed(sx);
    Bytes key;
    for (int w = 3; w >= 0; --w)
        key.insert(key.end(), s.begin() + 4 * w, s.begin() + 4 * w + 4);
    const Bytes block = fromHex("0810000000000000");
    unsigned char e[8];
    ASSERT_EQ(Present128_Encrypt64(key.data(), block.data(), e), 0);
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(out[8 + b] ^ c.plain[8 + b], e[3 - b]);
}

TEST_F(Ecies, WholeWordLengthReadsNothingBehindThePlaintext)
{
    Call c;
    c.len = 100;
    c.plain = range(100, 0x01, 5);   // exactly the plaintext: a read beyond it is caught
    c.space = 100 + ECIES_OUTPUT_EXTRA;
    ASSERT_EQ(encrypt(c, k, X, Y), 0);
    // 100 bytes round up to 112, so bytes 100 to 111 are zero, and the total is 112 + 56 + 72.
    EXPECT_EQ(c.space, 112u + 56 + 72);
    EXPECT_EQ(Bytes(c.out.begin() + 100, c.out.begin() + 112), Bytes(12, 0));
    const Bytes sx = deriveWithOpenssl(Bytes(c.out.begin() + 168, c.out.begin() + 200),
                                       Bytes(c.out.begin() + 200, c.out.begin() + 232));
    EXPECT_EQ(decrypt(sx, c.out, 100, 0x1000), c.plain);
}

TEST_F(Ecies, OutputDependsOnlyOnKeysCounterAndPlaintext)
{
    Call a;
    a.len = 64;
    a.plain = range(64, 7, 11);
    a.space = 64 + ECIES_OUTPUT_EXTRA;
    ASSERT_EQ(encrypt(a, k, X, Y), 0);

    // The copy keeps plaintext, counters and scalar; only kdf and productId change, and the output
    // must not.
    Call b = a;
    b.space = 64 + ECIES_OUTPUT_EXTRA;
    b.kdf = Bytes(20, 0x99);
    b.productId = 0xFFFF;
    ASSERT_EQ(encrypt(b, k, X, Y), 0);
    EXPECT_EQ(b.out, a.out);

    Call d = a;
    d.space = 64 + ECIES_OUTPUT_EXTRA;
    // Another counter start changes the 64 ciphertext bytes but leaves the header, R and trailing
    // zeros, which depend only on the scalar and header.
    d.counterStart = 0x2000;
    ASSERT_EQ(encrypt(d, k, X, Y), 0);
    EXPECT_NE(Bytes(d.out.begin(), d.out.begin() + 64), Bytes(a.out.begin(), a.out.begin() + 64));
    EXPECT_EQ(Bytes(d.out.begin() + 64, d.out.end()), Bytes(a.out.begin() + 64, a.out.end()));
}

TEST_F(Ecies, RefusalsLeaveOutputAndLengthAlone)
{
    const Bytes order = reversed(fromHex(P256_ORDER));
    Bytes offCurveY = Y;
    offCurveY[0] ^= 1;
    struct Case {
        const char* what;
        int len;
        uint32_t space;
        size_t infoLen;
        Bytes kk;
        Bytes y;
        int crc;
        int expect;
        bool countersCleared;
    };
    // The cases follow the order in which the checks are expected to fire: arguments, space below
    // len + 113, the parameter CRC, the output size, then scalar and point. counterHigh keeps its
    // marker for the first four and is cleared for the rest, and only the output-space refusal
    // prints.
    const Case cases[] = {
        {"length 0", 0, 200, 56, k, Y, 0, ECIES_ERR_ARGUMENT, false},
        {"no space", 16, 0, 56, k, Y, 0, ECIES_ERR_ARGUMENT, false},
        {"space below length + 113", 16, 16 + 112, 56, k, Y, 0, ECIES_ERR_SPACE, false},
        {"params crc", 16, 16 + 113, 56, k, Y, 1, ECIES_ERR_PARAMS_CRC, false},
        {"output beyond space", 16, 16 + 113, 100, k, Y, 0, ECIES_ERR_OUTPUT_SPACE, true},
        {"k zero", 16, 200, 56, Bytes(32, 0), Y, 0, ECIES_ERR_CURVE, true},
        {"k equal to the order", 16, 200, 56, order, Y, 0, ECIES_ERR_CURVE, true},
        {"point off the curve", 16, 200, 56, k, offCurveY, 0, ECIES_ERR_CURVE, true},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        Call c;
        c.len = t.len;
        c.plain = range(16, 1, 1);
        c.info = range(t.infoLen, 0, 1);
        c.space = t.space;
        testing::internal::CaptureStdout();
        EXPECT_EQ(encrypt(c, t.kk, X, t.y, t.crc), t.expect);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, t.expect == ECIES_ERR_OUTPUT_SPACE ? "not enough space for output!!!\n" : "");
        EXPECT_EQ(c.space, t.space);
        // Each refusal leaves the whole output buffer, guard bytes included, as 0xCD.
        EXPECT_EQ(c.out, Bytes(t.space + 32, 0xCD));
        EXPECT_EQ(c.counterHigh, t.countersCleared ? 0u : 0xDEADBEEFu);
    }

    // Each required pointer.
    Call c;
    c.len = 16;
    c.plain = range(16, 1, 1);
    c.space = 200;
    c.out.assign(200, 0);
    const unsigned char* in = c.plain.data();
    // Each null pointer below is refused with ECIES_ERR_ARGUMENT, and c.space stays 200.
    EXPECT_EQ(ecies_encrypt(nullptr, 16, c.info.data(), 56, c.out.data(), &c.space, params, 0, point,
                            c.kdf.data(), &c.productId, k.data(), X.data(), Y.data(), &c.counterHigh, 0),
              ECIES_ERR_ARGUMENT);
    EXPECT_EQ(ecies_encrypt(in, 16, c.info.data(), 56, nullptr, &c.space, params, 0, point, c.kdf.data(),
                            &c.productId, k.data(), X.data(), Y.data(), &c.counterHigh, 0),
              ECIES_ERR_ARGUMENT);
    EXPECT_EQ(ecies_encrypt(in, 16, c.info.data(), 56, c.out.data(), &c.space, nullptr, 0, point,
                            c.kdf.data(), &c.productId, k.data(), X.data(), Y.data(), &c.counterHigh, 0),
              ECIES_ERR_ARGUMENT);
    EXPECT_EQ(ecies_encrypt(in, 16, c.info.data(), 56, c.out.data(), &c.space, params, 0, nullptr,
                            c.kdf.data(), &c.productId, k.data(), X.data(), Y.data(), &c.counterHigh, 0),
              ECIES_ERR_ARGUMENT);
    EXPECT_EQ(ecies_encrypt(in, 16, c.info.data(), 56, c.out.data(), &c.space, params, 0, point, nullptr,
                            &c.productId, k.data(), X.data(), Y.data(), &c.counterHigh, 0),
              ECIES_ERR_ARGUMENT);
    EXPECT_EQ(ecies_encrypt(in, 16, c.info.data(), 56, c.out.data(), &c.space, params, 0, point,
                            c.kdf.data(), nullptr, k.data(), X.data(), Y.data(), &c.counterHigh, 0),
              ECIES_ERR_ARGUMENT);
    EXPECT_EQ(c.space, 200u);
}

TEST_F(Ecies, OutputBeyondTheWorkBufferIsRefusedBeforeAnyRead)
{
    Call c;
    c.len = static_cast<int>(COMBINE_BUF_SIZE);   // only the first 16 bytes exist
    c.plain = range(16, 1, 1);
    // The space offered covers the length, so the refusal must come from the length itself.
    c.space = COMBINE_BUF_SIZE + ECIES_OUTPUT_EXTRA;
    // Only 16 output bytes exist, so a write past them would leave the vector.
    c.out.assign(16, 0);
    EXPECT_EQ(ecies_encrypt(c.plain.data(), c.len, c.info.data(), 56, c.out.data(), &c.space, params, 0,
                            point, c.kdf.data(), &c.productId, k.data(), X.data(), Y.data(),
                            &c.counterHigh, 0),
              ECIES_ERR_TOO_LARGE);
}

TEST_F(Ecies, CipherContextFrontEnd)
{
    firmwareCipher_context ctx{};
    mbedtls_pk_init(&ctx.pk);
    // keyHash holds the hash of X; ctx.pk is initialised but holds no key.
    sha2_256_2(X.data(), 32, ctx.keyHash);

    const Bytes body = range(160, 3, 7);
    const Bytes header = range(56, 0x40, 1);
    Bytes out(body.size() + ECIES_OUTPUT_EXTRA, 0xCD);
    uint32_t outLen = 0, high = 5;
    ASSERT_EQ(firmwareCipher_ecies(&ctx, 0x0102, body.data(), 160, header.data(), 56, out.data(), &outLen,
                                   k.data(), X.data(), Y.data(), &high, 0x20),
              0);
    // 160 is already a multiple of 16, so no padding comes first: the header sits at 160, R at 216
    // to 279, and 8 zeros follow, 160 + 128 in all.
    EXPECT_EQ(outLen, 160u + 128);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(Bytes(out.begin() + 160, out.begin() + 216), header);
    const Bytes sx = deriveWithOpenssl(Bytes(out.begin() + 216, out.begin() + 248),
                                       Bytes(out.begin() + 248, out.begin() + 280));
    EXPECT_EQ(decrypt(sx, out, 160, 0x20), body);

    // A failure passes its code on; the length output then holds the space announced.
    const Bytes zeroK(32, 0);
    EXPECT_EQ(firmwareCipher_ecies(&ctx, 0x0102, body.data(), 160, header.data(), 56, out.data(), &outLen,
                                   zeroK.data(), X.data(), Y.data(), &high, 0),
              ECIES_ERR_CURVE);
    EXPECT_EQ(outLen, 160u + ECIES_OUTPUT_EXTRA);
    // A null context is refused as an argument error.
    EXPECT_EQ(firmwareCipher_ecies(nullptr, 0, body.data(), 160, header.data(), 56, out.data(), &outLen,
                                   k.data(), X.data(), Y.data(), &high, 0),
              ECIES_ERR_ARGUMENT);
}
