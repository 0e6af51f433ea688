/*
 * Tests the firmware cipher context and its helpers. firmwareCipher_init takes a DER RSA-2048
 * private key and builds a key block of modulus, exponent and Montgomery constants plus its
 * SHA-256 hash; firmwareCipher_rsasign signs data together with the key block placed behind it,
 * and openssl checks the results independently. Lower-level tests cover the Montgomery constant,
 * the bounds of calc_montg_and_rr, the shared combine buffer g_temp_buf with its used length, and
 * the header and dump helpers. The suite's key is made once and shared, so its tests must not
 * change the context.
 */
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <mbedtls/bignum.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

#include "fwcrypto/certmanager.h"
#include "fwcrypto/firmwarecipher.h"
#include "testutil.h"

using fwtest::Bytes;
using fwtest::fromHex;
using fwtest::toHex;

namespace {

uint32_t le32(const unsigned char* p)
{
    // Reads four bytes as a little-endian 32-bit value, the byte order of the key block.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Bytes privateDer(mbedtls_pk_context* pk)
{
    Bytes buf(16000);
    // mbedtls writes DER at the end of the buffer and returns its length or a negative code, so
    // the key is the last n bytes; an empty result means failure.
    const int n = mbedtls_pk_write_key_der(pk, buf.data(), buf.size());
    if (n <= 0)
        return {};
    return Bytes(buf.end() - n, buf.end());
}

Bytes opensslKey(const fwtest::TempDir& dir, const std::string& name, const std::string& opts)
{
    const std::string path = dir.file(name);
    // An empty result when the command fails lets callers catch a missing openssl with an
    // emptiness check.
    if (fwtest::run("openssl genpkey " + opts + " -outform DER -out " + path) != 0)
        return {};
    return fwtest::readFile(path);
}

} // namespace

// One RSA-2048 key made by the library's own generator, shared by the cases.
class CipherContext : public testing::Test {
protected:
    // State is static and on the heap so that one RSA key, generated once, serves the whole suite;
    // stdout of key generation and of init is kept for the first test to compare. If an ASSERT
    // fails here, ctx stays null, which each test checks first.
    static void SetUpTestSuite()
    {
        mbedtls_pk_context pk;
        testing::internal::CaptureStdout();
        const int gen = cert_manager_gen_key(CERT_KEY_RSA, &pk);
        genOutput = new std::string(testing::internal::GetCapturedStdout());
        ASSERT_EQ(gen, 0);
        keyDer = new Bytes(privateDer(&pk));
        mbedtls_pk_free(&pk);
        ASSERT_FALSE(keyDer->empty());

        testing::internal::CaptureStdout();
        ctx = firmwareCipher_init(keyDer->data(), static_cast<int>(keyDer->size()));
        initOutput = new std::string(testing::internal::GetCapturedStdout());
    }
    static void TearDownTestSuite()
    {
        // ctx is null if init refused the key; RefusesEveryKeyButRsa2048Silently also calls uninit
        // with null.
        firmwareCipher_uninit(ctx);
        delete keyDer;
        delete genOutput;
        delete initOutput;
    }

    static Bytes* keyDer;
    static std::string* genOutput;
    static std::string* initOutput;
    static firmwareCipher_context* ctx;
};

Bytes* CipherContext::keyDer;
std::string* CipherContext::genOutput;
std::string* CipherContext::initOutput;
firmwareCipher_context* CipherContext::ctx;

TEST_F(CipherContext, KeyBlockHoldsModulusExponentAndMontgomeryConstants)
{
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(*genOutput, "");
    const unsigned char* block = ctx->rsaKeyBlock;

    // N against openssl's reading of the same key file.
    fwtest::TempDir dir;
    ASSERT_TRUE(fwtest::writeFile(dir.file("key.der"), *keyDer));
    std::string text;
    ASSERT_EQ(fwtest::run("openssl rsa -inform DER -in " + dir.file("key.der") + " -noout -modulus",
                          &text), 0);
    ASSERT_EQ(text.rfind("Modulus=", 0), 0u);
    const Bytes modulusBe = fromHex(text.substr(8));
    ASSERT_EQ(modulusBe.size(), RSA_MODULUS_SIZE);
    // The block stores N little-endian, so it equals openssl's big-endian modulus reversed.
    EXPECT_EQ(Bytes(block + RSA_KEY_BLOCK_N, block + RSA_KEY_BLOCK_N + RSA_MODULUS_SIZE),
              fwtest::reversed(modulusBe));

    // The exponent takes four little-endian bytes, here 0x00010001.
    EXPECT_EQ(toHex(block + RSA_KEY_BLOCK_E, 4), "01000100");

    const uint32_t n0 = le32(block + RSA_KEY_BLOCK_N0);
    // n0 times the low 32-bit word of N wraps to -1 modulo 2^32, so n0 is minus the inverse of N
    // modulo 2^32.
    EXPECT_EQ(uint32_t(n0 * le32(block + RSA_KEY_BLOCK_N)), 0xFFFFFFFFu);

    // RR = 2^4096 mod N, by shifting and reducing instead of exponentiation.
    mbedtls_mpi N, rr;
    mbedtls_mpi_init(&N);
    mbedtls_mpi_init(&rr);
    ASSERT_EQ(mbedtls_mpi_read_binary(&N, modulusBe.data(), modulusBe.size()), 0);
    ASSERT_EQ(mbedtls_mpi_lset(&rr, 1), 0);
    // 2^4096 is R squared with R = 2^2048 for a 256-byte modulus.
    ASSERT_EQ(mbedtls_mpi_shift_l(&rr, 4096), 0);
    ASSERT_EQ(mbedtls_mpi_mod_mpi(&rr, &rr, &N), 0);
    Bytes expectRr(RSA_MODULUS_SIZE);
    ASSERT_EQ(mbedtls_mpi_write_binary_le(&rr, expectRr.data(), expectRr.size()), 0);
    EXPECT_EQ(Bytes(block + RSA_KEY_BLOCK_RR, block + RSA_KEY_BLOCK_RR + RSA_MODULUS_SIZE), expectRr);
    mbedtls_mpi_free(&N);
    mbedtls_mpi_free(&rr);

    // What init printed: the constant, then the hash of the block.
    unsigned char hash[32];
    // keyHash must be the SHA-256 of all RSA_KEY_BLOCK_SIZE bytes of the block.
    ASSERT_EQ(mbedtls_sha256_ret(block, RSA_KEY_BLOCK_SIZE, hash, 0), 0);
    EXPECT_EQ(Bytes(ctx->keyHash, ctx->keyHash + 32), Bytes(hash, hash + 32));
    char constLine[32];
    snprintf(constLine, sizeof(constLine), "const n: 0x%08x\n", n0);
    // init prints the constant as eight hex digits, then "hash:", then the hash in hex.
    EXPECT_EQ(*initOutput, std::string(constLine) + "hash:\n" + toHex(hash, 32) + "\n");
}

TEST_F(CipherContext, PssSignatureVerifiesWithOpenssl)
{
    ASSERT_NE(ctx, nullptr);
    const int len = 1000;
    // The signed region is the data and the 520 bytes behind it.
    Bytes data(len + RSA_KEY_BLOCK_SIZE + 16, 0xEE);
    for (int i = 0; i < len; ++i)
        data[i] = static_cast<unsigned char>(i * 31 + 7);
    memcpy(data.data() + len, ctx->rsaKeyBlock, RSA_KEY_BLOCK_SIZE);

    Bytes sig(RSA_SIGNATURE_SIZE, 0);
    uint32_t sigLen = 0;
    // Only len is passed; the signer takes the key block from behind the data.
    ASSERT_EQ(firmwareCipher_rsasign(ctx, data.data(), len, sig.data(), &sigLen), 0);
    EXPECT_EQ(sigLen, RSA_SIGNATURE_SIZE);

    fwtest::TempDir dir;
    Bytes pub(4000, 0);
    ASSERT_EQ(mbedtls_pk_write_pubkey_pem(&ctx->pk, pub.data(), pub.size()), 0);
    ASSERT_TRUE(fwtest::writeFile(dir.file("pub.pem"), pub.data(), strlen(reinterpret_cast<char*>(pub.data()))));
    // The signature comes out little-endian, so it is reversed for openssl, which checks PSS over
    // SHA-256 with a 32-byte salt.
    ASSERT_TRUE(fwtest::writeFile(dir.file("sig.bin"), fwtest::reversed(sig)));
    const std::string verify = "openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -verify " +
                               dir.file("pub.pem") + " -signature " + dir.file("sig.bin") + " ";

    ASSERT_TRUE(fwtest::writeFile(dir.file("signed.bin"), data.data(), len + RSA_KEY_BLOCK_SIZE));
    std::string out;
    EXPECT_EQ(fwtest::run(verify + dir.file("signed.bin"), &out), 0) << out;
    EXPECT_NE(out.find("Verified OK"), std::string::npos);

    // The last byte of the key block is covered; the bytes after it are not.
    Bytes changed(data.begin(), data.begin() + len + RSA_KEY_BLOCK_SIZE);
    changed.back() ^= 1;
    ASSERT_TRUE(fwtest::writeFile(dir.file("changed.bin"), changed));
    // Flipping one bit of the last key-block byte must break verification, and so must appending
    // the 16 bytes after it.
    EXPECT_NE(fwtest::run(verify + dir.file("changed.bin")), 0);
    ASSERT_TRUE(fwtest::writeFile(dir.file("longer.bin"), data));
    EXPECT_NE(fwtest::run(verify + dir.file("longer.bin")), 0);
}

TEST_F(CipherContext, SignRefusesWhatItCannotSign)
{
    Bytes data(600, 1), sig(RSA_SIGNATURE_SIZE, 0x5A);
    uint32_t sigLen = 77;
    // Null context, null data and negative length are each refused with nonzero, and the checks
    // below show sig and sigLen stay untouched.
    EXPECT_NE(firmwareCipher_rsasign(nullptr, data.data(), 10, sig.data(), &sigLen), 0);
    EXPECT_NE(firmwareCipher_rsasign(ctx, nullptr, 10, sig.data(), &sigLen), 0);
    EXPECT_NE(firmwareCipher_rsasign(ctx, data.data(), -1, sig.data(), &sigLen), 0);
    // A context without a key, as the ECDSA paths of the signing tool build it.
    firmwareCipher_context empty{};
    mbedtls_pk_init(&empty.pk);
    EXPECT_NE(firmwareCipher_rsasign(&empty, data.data(), 10, sig.data(), &sigLen), 0);
    EXPECT_EQ(sig, Bytes(RSA_SIGNATURE_SIZE, 0x5A));
    EXPECT_EQ(sigLen, 77u);
    // ECDSA signing with the RSA context returns -1.
    EXPECT_EQ(firmwareCipher_eccsign(ctx, data.data(), 10, sig.data(), &sigLen), -1);
}

TEST(CipherInit, RefusesEveryKeyButRsa2048Silently)
{
    fwtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    struct Case {
        const char* what;
        Bytes key;
    };
    // Each key must give a null context and no output: unparsable bytes, a curve key, RSA of the
    // wrong size, and RSA-2048 whose exponent does not fit.
    const Case cases[] = {
        {"garbage", Bytes(300, 0x30)},
        {"P-256", opensslKey(dir, "ec.der", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256")},
        {"RSA-1024", opensslKey(dir, "r1024.der", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024")},
        {"RSA-4096", opensslKey(dir, "r4096.der", "-algorithm RSA -pkeyopt rsa_keygen_bits:4096")},
        // The block holds three exponent bytes; this exponent needs five.
        {"RSA-2048 e=2^32+1",
         opensslKey(dir, "rbig.der",
                    "-algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_pubexp:4294967297")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // opensslKey returns empty when openssl fails; this stops the case instead of testing an
        // empty key.
        ASSERT_FALSE(c.key.empty());
        testing::internal::CaptureStdout();
        firmwareCipher_context* ctx = firmwareCipher_init(c.key.data(), static_cast<int>(c.key.size()));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ctx, nullptr);
        firmwareCipher_uninit(ctx);
        EXPECT_EQ(printed, "");
    }
    EXPECT_EQ(firmwareCipher_init(nullptr, 10), nullptr);
}

TEST(Montgomery, ConstantIsMinusInverseModulo2To64)
{
    const uint64_t odd[] = {1, 3, 0x10001, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000001ull,
                            0xC3A5C85C97CB3127ull};
    for (uint64_t v : odd) {
        mbedtls_mpi N;
        mbedtls_mpi_init(&N);
        // Only the low limb is set; the expected value below depends only on it.
        ASSERT_EQ(mbedtls_mpi_grow(&N, 2), 0);
        N.p[0] = v;
        uint64_t mm = 0;
        mpi_montg_init(&mm, &N);
        // mm * v wrapping to all ones means mm is minus the inverse of v modulo 2^64, e.g. v = 1
        // gives mm = 2^64 - 1.
        EXPECT_EQ(uint64_t(mm * v), ~uint64_t(0)) << std::hex << v;
        mbedtls_mpi_free(&N);
    }
}

TEST(Montgomery, CalcRefusesBadModuli)
{
    Bytes n(256, 0xFF), rr(600, 0);
    uint32_t n0 = 0;
    int rrLen = 0;
    // n[0] is the least significant byte, so 0xFE makes N even.
    n[0] = 0xFE;   // even
    testing::internal::CaptureStdout();
    EXPECT_NE(calc_montg_and_rr(n.data(), 256, &n0, rr.data(), &rrLen), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    n[0] = 0xFF;
    EXPECT_NE(calc_montg_and_rr(n.data(), 0, &n0, rr.data(), &rrLen), 0);
    Bytes big(513, 0xFF);
    EXPECT_NE(calc_montg_and_rr(big.data(), 513, &n0, rr.data(), &rrLen), 0);
    // None of the three refusals writes rrLen.
    EXPECT_EQ(rrLen, 0);
}

class CombineBuffer : public testing::Test {
protected:
    // g_temp_buf is process-wide, so it is emptied before and after each test.
    void SetUp() override { combine_buffer_clean(); }
    void TearDown() override { combine_buffer_clean(); }
};

TEST_F(CombineBuffer, AppendsPiecesInOrderAndReversesOnRequest)
{
    const Bytes a = {1, 2, 3}, b = {4, 5};
    // combine_str appends the first piece, then the second, each reversed when its flag is 1, and
    // returns g_temp_buf: here 1 2 3, then 5 4.
    EXPECT_EQ(combine_str(a.data(), 3, 0, b.data(), 2, 1), g_temp_buf);
    // A null piece adds nothing even with length 5, and a zero length adds nothing.
    EXPECT_EQ(combine_str(nullptr, 5, 0, a.data(), 0, 0), g_temp_buf);
    EXPECT_EQ(combine_str(a.data(), 3, 1, nullptr, 0, 0), g_temp_buf);
    EXPECT_EQ(g_temp_buf_used_len, 8u);
    // Eight bytes 1 2 3 5 4 3 2 1, then a zero after them.
    EXPECT_EQ(Bytes(g_temp_buf, g_temp_buf + 9), Bytes({1, 2, 3, 5, 4, 3, 2, 1, 0}));
    combine_buffer_clean();
    EXPECT_EQ(g_temp_buf_used_len, 0u);
    EXPECT_EQ(g_temp_buf[0], 0);
}

TEST_F(CombineBuffer, RefusesPiecesThatDoNotFit)
{
    // Filling to COMBINE_BUF_SIZE - 10 leaves room for 10 bytes.
    const Bytes big(COMBINE_BUF_SIZE - 10, 0x11), tail(20, 0x22);
    ASSERT_NE(combine_str(big.data(), static_cast<uint32_t>(big.size()), 0, nullptr, 0, 0), nullptr);
    testing::internal::CaptureStdout();
    // 6 + 6 = 12 exceeds the 10 left, so the call returns null, prints a message and appends
    // neither piece.
    EXPECT_EQ(combine_str(tail.data(), 6, 0, tail.data(), 6, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not enough space for combine\n");
    EXPECT_EQ(g_temp_buf_used_len, big.size());
    EXPECT_EQ(g_temp_buf[big.size()], 0);
    // Exactly full is fine.
    EXPECT_NE(combine_str(tail.data(), 4, 0, tail.data(), 6, 0), nullptr);
    EXPECT_EQ(g_temp_buf_used_len, COMBINE_BUF_SIZE);
}

TEST(CipherHelpers, AddHeaderAndDumps)
{
    const Bytes src = {9, 8, 7, 6, 5};
    Bytes out(200, 0xAA);
    // Returns 8, which also appears as the second little-endian word after 0x11223344.
    EXPECT_EQ(firmwareCipher_addheader(nullptr, 0x11223344, src.data(), 5, 0, 0, out.data()), 8u);
    EXPECT_EQ(toHex(out.data(), 8), "4433221108000000");
    // The source lands at offset 176, and the byte after it keeps its 0xAA.
    EXPECT_EQ(Bytes(out.begin() + 176, out.begin() + 182), Bytes({9, 8, 7, 6, 5, 0xAA}));

    Bytes rev(5);
    mem_revert_cpy(rev.data(), src.data(), 5);
    EXPECT_EQ(rev, Bytes({5, 6, 7, 8, 9}));

    testing::internal::CaptureStdout();
    logout_buffer(src.data(), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "buf: 0x09,0x08, \n");

    mbedtls_mpi x;
    mbedtls_mpi_init(&x);
    ASSERT_EQ(mbedtls_mpi_grow(&x, 2), 0);
    x.p[0] = 0x0123456789abcdefull;
    x.p[1] = 0x2a;
    testing::internal::CaptureStdout();
    logout_mbedtls_mpi("X", &x);
    // Each limb prints with its index and 16 hex digits, lowest limb first.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "X [0]: 0x0123456789abcdef \nX [1]: 0x000000000000002a \n");
    mbedtls_mpi_free(&x);
}
