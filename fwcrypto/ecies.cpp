/*
 * Encrypts a plaintext to a P-256 public key with a caller-supplied scalar k. The scalar
 * multiplications give R = k*G, which goes into the output, and the shared point S = k*(X, Y);
 * sixteen bytes of S.x key PRESENT-128 in counter mode. The ciphertext, information block, R and
 * eight zero bytes are assembled in the program-wide combine buffer and then copied to the
 * caller's output. firmwareCipher_ecies fills in the curve parameters, space and key hash from a
 * firmware cipher context.
 */
#include "fwcrypto/ecies.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <mbedtls/aes.h>
#include <mbedtls/ecp.h>
#include <mbedtls/platform_util.h>

#include "fwcrypto/byteorder.h"
#include "fwcrypto/firmwarecipher.h"
#include "fwcrypto/present128.h"
#include "fwcrypto/sha2.h"

namespace {

using fwcrypto::loadLe64;
using fwcrypto::storeLe64;

constexpr unsigned int COORD_SIZE = 32;
constexpr unsigned int PRESENT_KEY_SIZE = 16;
constexpr uint32_t SPACE_SLACK = 113;
constexpr unsigned int KDF_INPUT_SIZE = 20;



// Curve objects of one ECIES run, freed (and wiped) on every path.
struct EciesCurve {
    mbedtls_ecp_group grp;
    mbedtls_mpi k;
    // R = k*G goes into the output, Q is the recipient point read from X and Y, and S = k*Q gives
    // the cipher and tag keys.
    mbedtls_ecp_point R, Q, S;
    EciesCurve()
    {
        mbedtls_ecp_group_init(&grp);
        mbedtls_mpi_init(&k);
        mbedtls_ecp_point_init(&R);
        mbedtls_ecp_point_init(&Q);
        mbedtls_ecp_point_init(&S);
    }
    ~EciesCurve()
    {
        mbedtls_ecp_point_free(&S);
        mbedtls_ecp_point_free(&Q);
        mbedtls_ecp_point_free(&R);
        mbedtls_mpi_free(&k);
        mbedtls_ecp_group_free(&grp);
    }
    EciesCurve(const EciesCurve&) = delete;
    EciesCurve& operator=(const EciesCurve&) = delete;

    // R = k*G and S = k*Q; mbedTLS refuses a k outside 1..n-1 and a Q off the curve.
    int multiply(const unsigned char* kBytes, const unsigned char* X, const unsigned char* Y)
    {
        int ret = mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1);
        if (ret == 0)
            ret = mbedtls_mpi_read_binary_le(&k, kBytes, COORD_SIZE);
        if (ret == 0)
            ret = mbedtls_ecp_mul(&grp, &R, &k, &grp.G, nullptr, nullptr);
        if (ret == 0)
            ret = mbedtls_mpi_read_binary_le(&Q.X, X, COORD_SIZE);
        if (ret == 0)
            ret = mbedtls_mpi_read_binary_le(&Q.Y, Y, COORD_SIZE);
        // Q.Z = 1 marks Q as an affine point; if it were left at its initial zero, mbedTLS would
        // treat Q as the point at infinity.
        if (ret == 0)
            ret = mbedtls_mpi_lset(&Q.Z, 1);
        if (ret == 0)
            ret = mbedtls_ecp_mul(&grp, &S, &k, &Q, nullptr, nullptr);
        return ret;
    }
};

// AES-CBC over a whole buffer from a copy of the chaining value. mbedTLS
// carries the chaining value from block to block itself, which is right for
// both directions; nothing calls this.
[[maybe_unused]] int fw_aes_crypt_cbc2(mbedtls_aes_context* ctx, int mode, size_t length,
                                       const unsigned char iv[16], const unsigned char* input,
                                       unsigned char* output)
{
    unsigned char chain[16];
    // Working on a copy keeps the caller's iv unchanged, since mbedtls_aes_crypt_cbc overwrites
    // its iv argument; length must be a multiple of 16.
    memcpy(chain, iv, sizeof(chain));
    return mbedtls_aes_crypt_cbc(ctx, mode, length, chain, input, output);
}

} // namespace

uint32_t (bswap_32)(uint32_t v)
{
    // Reverses the four bytes, so 0x11223344 becomes 0x44332211.
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

int Present128_Encrypt64(const unsigned char* key, const unsigned char* in, unsigned char* out)
{
    if (key == nullptr || in == nullptr || out == nullptr)
        return -1;
    fwcrypto::Present128Key rk;
    fwcrypto::present128ExpandKey(key, &rk);
    storeLe64(out, fwcrypto::present128EncryptBlock(rk, loadLe64(in)));
    mbedtls_platform_zeroize(&rk, sizeof(rk));
    return 0;
}

int ecies_encrypt(const unsigned char* plaintext, int len, const unsigned char* info, int infoLen,
                  unsigned char* output, uint32_t* outLen, const unsigned char* params,
                  int expectedParamsCrc, const unsigned char* point, const unsigned char* kdfInput,
                  const uint16_t* productId, const unsigned char* k, const unsigned char* X,
                  const unsigned char* Y, uint32_t* counterHigh, int counterStart)
{
    if (plaintext == nullptr || output == nullptr || outLen == nullptr || params == nullptr ||
        point == nullptr || kdfInput == nullptr || productId == nullptr || k == nullptr ||
        X == nullptr || Y == nullptr || counterHigh == nullptr || len == 0 || *outLen == 0 ||
        infoLen < 0 || (info == nullptr && infoLen > 0))
        return ECIES_ERR_ARGUMENT;
    const uint32_t plainLen = static_cast<uint32_t>(len);
    // This is unsigned arithmetic. For len 100, 100 mod 16 is 4, so at least 109 bytes must follow
    // the plaintext, i.e. *outLen must be 209 or more.
    if (*outLen - plainLen < SPACE_SLACK - plainLen % 16)
        return ECIES_ERR_SPACE;
    if (calculate_ecc_params_crc(params) != expectedParamsCrc)
        return ECIES_ERR_PARAMS_CRC;
    if (!is_valid_ecc_point(point))
        return ECIES_ERR_POINT;

    *counterHigh = 0;
    // Rounding up to 16 turns 100 into 112 and leaves 16 as 16. The line above zeroes the
    // counter's high word on every call, even when the checks below fail.
    const uint64_t rounded = (uint64_t(plainLen) + 15) & ~uint64_t(15);
    const uint64_t total = rounded + uint64_t(infoLen) + ECIES_TRAILER_SIZE;
    // Checked before any work so that the later appends fit the combine buffer: len 100 with 20
    // information bytes gives 112 + 20 + 72 = 204.
    if (total > COMBINE_BUF_SIZE)
        return ECIES_ERR_TOO_LARGE;

    // The two derivation hashes over S.x and the KDF input key nothing in
    // the output, so they are not made: they would only hold secret-derived
    // values.
    EciesCurve curve;
    if (curve.multiply(k, X, Y) != 0)
        return ECIES_ERR_CURVE;

    // These are written little-endian. sx and sy are secret-derived and are wiped on every path
    // out; rx and ry are public.
    unsigned char sx[COORD_SIZE], sy[COORD_SIZE], rx[COORD_SIZE], ry[COORD_SIZE];
    int ret = mbedtls_mpi_write_binary_le(&curve.S.X, sx, COORD_SIZE);
    if (ret == 0)
        ret = mbedtls_mpi_write_binary_le(&curve.S.Y, sy, COORD_SIZE);
    if (ret == 0)
        ret = mbedtls_mpi_write_binary_le(&curve.R.X, rx, COORD_SIZE);
    if (ret == 0)
        ret = mbedtls_mpi_write_binary_le(&curve.R.Y, ry, COORD_SIZE);
    if (ret != 0) {
        mbedtls_platform_zeroize(sx, sizeof(sx));
        mbedtls_platform_zeroize(sy, sizeof(sy));
        return ECIES_ERR_CURVE;
    }

    // Cipher key: the four low words of S.x in reverse word order.
    unsigned char presentKey[PRESENT_KEY_SIZE];
    // Word w takes sx bytes 4*(3-w)..4*(3-w)+3, so presentKey[0..3] = sx[12..15] and
    // presentKey[12..15] = sx[0..3], with the byte order inside each word kept.
    for (unsigned int w = 0; w < 4; ++w)
        memcpy(presentKey + 4 * w, sx + 4 * (3 - w), 4);
    mbedtls_platform_zeroize(sx, sizeof(sx));
    fwcrypto::Present128Key rk;
    fwcrypto::present128ExpandKey(presentKey, &rk);
    mbedtls_platform_zeroize(presentKey, sizeof(presentKey));

    // Value-initialised, so any rounded bytes that the counter-mode pass does not write go out as
    // zeros; with std::nothrow, an allocation failure shows up as null.
    auto* cipher = new (std::nothrow) unsigned char[rounded]();
    if (cipher == nullptr) {
        mbedtls_platform_zeroize(&rk, sizeof(rk));
        mbedtls_platform_zeroize(sy, sizeof(sy));
        return ECIES_ERR_TOO_LARGE;
    }
    // counterStart is the low counter word and the just-zeroed *counterHigh the high one.
    fwcrypto::present128CtrXor(rk, static_cast<uint32_t>(counterStart), *counterHigh, plaintext,
                               cipher, plainLen);
    mbedtls_platform_zeroize(&rk, sizeof(rk));

    // The format computes a tag over the ciphertext and the first 48
    // information bytes but does not carry it; it is discarded here too.
    const uint32_t macInfo =
        static_cast<uint32_t>(infoLen) < ECIES_MAC_INFO_BYTES ? infoLen : ECIES_MAC_INFO_BYTES;
    unsigned char tag[SHA2_256_DIGEST_SIZE];
    // combine_str appends at g_temp_buf_used_len, so the buffer is cleared before each assembly;
    // the tag key is the 32 bytes of S.y.
    combine_buffer_clean();
    combine_str(cipher, static_cast<uint32_t>(rounded), 0, info, macInfo, 0);
    hmac(sy, COORD_SIZE, g_temp_buf, g_temp_buf_used_len, tag, nullptr);
    mbedtls_platform_zeroize(tag, sizeof(tag));
    mbedtls_platform_zeroize(sy, sizeof(sy));

    static const unsigned char zeros[ECIES_TRAILER_SIZE - 2 * COORD_SIZE] = {0};
    combine_buffer_clean();
    // Because combine_str skips a null piece, an info of null with infoLen 0 adds nothing to the
    // layout.
    combine_str(cipher, static_cast<uint32_t>(rounded), 0, info, static_cast<uint32_t>(infoLen), 0);
    combine_str(rx, COORD_SIZE, 0, ry, COORD_SIZE, 0);
    combine_str(zeros, sizeof(zeros), 0, nullptr, 0, 0);
    delete[] cipher;

    if (*outLen < g_temp_buf_used_len) {
        printf("not enough space for output!!!\n");
        return ECIES_ERR_OUTPUT_SPACE;
    }
    memcpy(output, g_temp_buf, g_temp_buf_used_len);
    *outLen = g_temp_buf_used_len;
    // Clearing after the copy leaves the buffer empty and zeroed for its next user.
    combine_buffer_clean();
    return 0;
}

int firmwareCipher_ecies(firmwareCipher_context* ctx, uint16_t productId,
                         const unsigned char* plaintext, int len, const unsigned char* info,
                         int infoLen, unsigned char* out, uint32_t* outLen,
                         const unsigned char* k, const unsigned char* X, const unsigned char* Y,
                         uint32_t* counterHigh, int counterStart)
{
    if (ctx == nullptr || outLen == nullptr)
        return ECIES_ERR_ARGUMENT;
    // The caller's *outLen is not read; the space is taken as len + 168, so len 100 gives 268,
    // which passes the slack check (268 - 100 = 168, at least 109).
    uint32_t space = static_cast<uint32_t>(len) + ECIES_OUTPUT_EXTRA;
    unsigned char params[ECC_PARAMS_SIZE];
    init_ecc_params(params);
    // The point test accepts any point; the buffer only has to exist.
    unsigned char pointUnused[2 * COORD_SIZE] = {0};
    // The key hash is passed as the KDF input, and the assertion ties its size to the 20 bytes
    // that input needs.
    static_assert(KDF_INPUT_SIZE <= KEY_HASH_SIZE, "KDF input comes from the key hash");
    // On success, space becomes the number of bytes produced; on any error it keeps len + 168, and
    // that value is still copied to *outLen.
    const int ret = ecies_encrypt(plaintext, len, info, infoLen, out, &space, params, 0, pointUnused,
                                  ctx->keyHash, &productId, k, X, Y, counterHigh, counterStart);
    *outLen = space;
    return ret;
}
