/*
 * Turns an RSA-2048 private key into a little-endian key block of N, E, RR and N0 plus its
 * SHA-256, and signs with RSA-PSS. firmwareCipher_init parses the key, fixes the PSS padding, then
 * builds and hashes the block; firmwareCipher_rsasign signs through that context and
 * firmwareCipher_uninit frees it. The combine buffer is program-wide: combine_buffer_clean starts
 * an assembly, each combine_str appends at g_temp_buf_used_len, and callers copy the result out
 * before the next clean.
 */
#include "fwcrypto/firmwarecipher.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <mbedtls/bignum.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>

#include "fwcrypto/byteorder.h"
#include "fwcrypto/drbg.h"
#include "fwcrypto/sha2.h"

unsigned char g_temp_buf[COMBINE_BUF_SIZE];
// The append position in g_temp_buf: only appendPiece advances it and combine_buffer_clean resets
// it to 0.
uint32_t g_temp_buf_used_len = 0;

namespace {


constexpr int MPI_MAX_LIMBS = 64;   // 4096-bit numbers
// For a 2048-bit N with R = 2^2048, 2^4096 mod N is R^2 mod N, the Montgomery conversion constant.
constexpr int RR_EXPONENT = 4096;
constexpr uint32_t ADDHEADER_DATA_OFFSET = 176;


// It has no bounds check of its own, because combine_str checks the space for both pieces before
// calling it.
void appendPiece(const unsigned char* p, uint32_t len, int reverse)
{
    if (p == nullptr || len == 0)
        return;
    if (reverse)
        mem_revert_cpy(g_temp_buf + g_temp_buf_used_len, p, len);
    else
        memcpy(g_temp_buf + g_temp_buf_used_len, p, len);
    g_temp_buf_used_len += len;
}

// Fills N, E and the Montgomery constants of the key block from the key.
int buildKeyBlock(const mbedtls_rsa_context* rsa, unsigned char* block)
{
    mbedtls_mpi N, E;
    mbedtls_mpi_init(&N);
    mbedtls_mpi_init(&E);
    int rrLen = 0;
    uint32_t n0 = 0;
    int ret = mbedtls_rsa_export(rsa, &N, nullptr, nullptr, nullptr, &E);
    // The block holds three exponent bytes; a key whose exponent needs more
    // would be described wrongly, so it is refused.
    if (ret == 0)
        ret = mbedtls_mpi_write_binary_le(&E, block + RSA_KEY_BLOCK_E, 3);
    if (ret == 0)
        ret = mbedtls_mpi_write_binary_le(&N, block + RSA_KEY_BLOCK_N, RSA_MODULUS_SIZE);
    if (ret == 0)
        ret = calc_montg_and_rr(block + RSA_KEY_BLOCK_N, RSA_MODULUS_SIZE, &n0,
                                block + RSA_KEY_BLOCK_RR, &rrLen);
    if (ret == 0)
        le::put32(block + RSA_KEY_BLOCK_N0, n0);
    mbedtls_mpi_free(&N);
    mbedtls_mpi_free(&E);
    return ret;
}

} // namespace

void mem_revert_cpy(unsigned char* dst, const unsigned char* src, uint32_t len)
{
    // dst and src must not overlap, because with dst == src the upper half would read bytes
    // already overwritten; 01 02 03 becomes 03 02 01.
    for (uint32_t i = 0; i < len; ++i)
        dst[len - 1 - i] = src[i];
}

void mpi_montg_init(uint64_t* mm, const mbedtls_mpi* N)
{
    const uint64_t m0 = N->p[0];
    // Newton iteration for N^-1 mod 2^64 on the lowest limb. This start is correct to 4 bits (m0 =
    // 3 gives x = 11, and 3*11 = 33 is 1 mod 16), and each of the four steps doubles that, to 8,
    // 16, 32 and 64 bits; ~x + 1 then negates it.
    uint64_t x = m0 + (((m0 + 2) & 4) << 1);
    for (int i = 0; i < 4; ++i)
        x *= 2 - m0 * x;
    *mm = ~x + 1;
}

int calc_montg_and_rr(const unsigned char* n, int nLen, uint32_t* n0, unsigned char* rr, int* rrLen)
{
    // The low byte of the little-endian modulus must be odd, since an inverse mod 2^64 exists only
    // then; 512 bytes is the 64-limb maximum.
    if (n == nullptr || n0 == nullptr || rr == nullptr || rrLen == nullptr || nLen <= 0 ||
        nLen > MPI_MAX_LIMBS * 8 || (n[0] & 1) == 0)
        return MBEDTLS_ERR_MPI_BAD_INPUT_DATA;

    mbedtls_mpi N, base, RR;
    mbedtls_mpi_init(&N);
    mbedtls_mpi_init(&base);
    mbedtls_mpi_init(&RR);
    int ret = mbedtls_mpi_grow(&N, MPI_MAX_LIMBS);
    if (ret == 0)
        ret = mbedtls_mpi_read_binary_le(&N, n, static_cast<size_t>(nLen));
    uint64_t m = 0;
    if (ret == 0) {
        // The low 32 bits of -N^-1 mod 2^64 equal -N^-1 mod 2^32, which is the value n0 keeps.
        mpi_montg_init(&m, &N);
        printf("const n: 0x%08x\n", static_cast<uint32_t>(m));
        ret = mbedtls_mpi_lset(&base, 2);
    }
    if (ret == 0) {
        mbedtls_mpi exponent;
        mbedtls_mpi_init(&exponent);
        ret = mbedtls_mpi_lset(&exponent, RR_EXPONENT);
        if (ret == 0)
            ret = mbedtls_mpi_exp_mod(&RR, &base, &exponent, &N, nullptr);
        mbedtls_mpi_free(&exponent);
    }
    if (ret == 0)
        ret = mbedtls_mpi_write_binary_le(&RR, rr, static_cast<size_t>(nLen));
    if (ret == 0) {
        *rrLen = nLen;
        *n0 = static_cast<uint32_t>(m);
    }
    mbedtls_mpi_free(&N);
    mbedtls_mpi_free(&base);
    mbedtls_mpi_free(&RR);
    return ret;
}

firmwareCipher_context* firmwareCipher_init(const unsigned char* key, int keyLen)
{
    // Value-initialised so the key block starts all zero; mbedtls_pk_init runs before any check so
    // that firmwareCipher_uninit can free on every failure.
    auto* ctx = new (std::nothrow) firmwareCipher_context();
    if (ctx == nullptr) {
        printf("malloc faild.\n");
        return nullptr;
    }
    mbedtls_pk_init(&ctx->pk);
    // mbedtls_pk_get_len counts bytes, so only keys with a 256-byte modulus pass.
    if (key == nullptr || keyLen <= 0 ||
        mbedtls_pk_parse_key(&ctx->pk, key, static_cast<size_t>(keyLen), nullptr, 0) != 0 ||
        mbedtls_pk_get_type(&ctx->pk) != MBEDTLS_PK_RSA ||
        mbedtls_pk_get_len(&ctx->pk) != RSA_MODULUS_SIZE) {
        firmwareCipher_uninit(ctx);
        return nullptr;
    }

    mbedtls_rsa_context* rsa = mbedtls_pk_rsa(ctx->pk);
    // Every signature made with this context is RSASSA-PSS.
    mbedtls_rsa_set_padding(rsa, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
    if (buildKeyBlock(rsa, ctx->rsaKeyBlock) != 0) {
        firmwareCipher_uninit(ctx);
        return nullptr;
    }

    sha2_256_2(ctx->rsaKeyBlock, RSA_KEY_BLOCK_SIZE, ctx->keyHash);
    printf("hash:\n");
    for (unsigned int i = 0; i < KEY_HASH_SIZE; ++i)
        printf("%02x", ctx->keyHash[i]);
    printf("\n");
    return ctx;
}

void firmwareCipher_uninit(firmwareCipher_context* ctx)
{
    if (ctx == nullptr)
        return;
    mbedtls_pk_free(&ctx->pk);
    delete ctx;
}

int firmwareCipher_rsasign(firmwareCipher_context* ctx, const unsigned char* data, int len,
                           unsigned char* sig, uint32_t* sigLen)
{
    if (ctx == nullptr || data == nullptr || len < 0 || sig == nullptr || sigLen == nullptr ||
        mbedtls_pk_get_type(&ctx->pk) != MBEDTLS_PK_RSA ||
        mbedtls_pk_get_len(&ctx->pk) != RSA_SIGNATURE_SIZE)
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;

    fwcrypto::SeededDrbg drbg;
    static const char PERSONALISATION[] = "rsa_sign_pss";
    int ret = drbg.seed(PERSONALISATION, sizeof(PERSONALISATION) - 1);
    if (ret != 0)
        return ret;

    // The key block the caller placed behind the data is signed with it.
    unsigned char hash[SHA2_256_DIGEST_SIZE];
    // data must have len + 520 readable bytes, so len 1000 hashes 1520.
    ret = mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), data,
                     static_cast<size_t>(len) + RSA_KEY_BLOCK_SIZE, hash);
    if (ret != 0)
        return ret;

    unsigned char raw[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
    size_t rawLen = 0;
    ret = mbedtls_pk_sign(&ctx->pk, MBEDTLS_MD_SHA256, hash, sizeof(hash), raw, &rawLen,
                          mbedtls_ctr_drbg_random, drbg.context());
    if (ret != 0)
        return ret;
    if (rawLen != RSA_SIGNATURE_SIZE)
        return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;

    *sigLen = static_cast<uint32_t>(rawLen);
    // mbedTLS produces the signature big-endian, and reversing it writes the least significant
    // byte first.
    mem_revert_cpy(sig, raw, RSA_SIGNATURE_SIZE);
    return 0;
}

int firmwareCipher_eccsign(firmwareCipher_context*, const unsigned char*, int, unsigned char*,
                           uint32_t*)
{
    return -1;
}

uint32_t firmwareCipher_addheader(firmwareCipher_context*, uint32_t value,
                                  const unsigned char* src, uint32_t len, uint32_t, uint32_t,
                                  unsigned char* out)
{
    // Rounded up to 4: 5 gives 8 and 8 stays 8. A null out is a size query and writes nothing.
    const uint32_t rounded = (len + 3u) & ~3u;
    if (out == nullptr)
        return rounded;
    // Written little-endian. Bytes 8..175 and anything after the data are left as the caller had
    // them, so out must hold 176 + len bytes.
    le::put32(out, value);
    le::put32(out + 4, rounded);
    if (src != nullptr && len != 0)
        memcpy(out + ADDHEADER_DATA_OFFSET, src, len);
    return rounded;
}

unsigned char* combine_str(const unsigned char* a, uint32_t aLen, int aReverse,
                           const unsigned char* b, uint32_t bLen, int bReverse)
{
    // Null pieces do not count, and the sum is taken in 64 bits so that two large 32-bit lengths
    // cannot wrap past the check.
    const uint64_t need = (a != nullptr ? uint64_t(aLen) : 0) + (b != nullptr ? uint64_t(bLen) : 0);
    if (need > uint64_t(COMBINE_BUF_SIZE) - g_temp_buf_used_len) {
        printf("not enough space for combine\n");
        return nullptr;
    }
    appendPiece(a, aLen, aReverse);
    appendPiece(b, bLen, bReverse);
    return g_temp_buf;
}

void combine_buffer_clean()
{
    // Each call zeroes the whole 16 MiB, which also wipes the secret-derived pieces left by the
    // last assembly.
    memset(g_temp_buf, 0, sizeof(g_temp_buf));
    g_temp_buf_used_len = 0;
}

void logout_buffer(const unsigned char* buf, uint32_t len)
{
    printf("buf: ");
    for (uint32_t i = 0; i < len; ++i)
        printf("0x%02x,", buf[i]);
    printf(" \n");
}

void logout_mbedtls_mpi(const char* label, const mbedtls_mpi* X)
{
    // Prints one limb per line, with index 0 the least significant.
    for (size_t i = 0; i < X->n; ++i)
        printf("%s [%d]: 0x%016lx \n", label, static_cast<int>(i),
               static_cast<unsigned long>(X->p[i]));
}
