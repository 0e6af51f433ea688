/*
 * Computes SHA-256 through mbedTLS with an optional caller-supplied start state and an optional
 * unpadded finish, builds HMAC-SHA256 on that, and fills the P-256 parameter block. Each public
 * hash call runs through fw_sha256_run, which starts the context with fw_sha256_starts, feeds the
 * whole input in one update and then either pads and finishes or copies out the raw state. hmac
 * drives the same context twice, restarting it from the same start value for the inner and the
 * outer hash. init_ecc_params byte-reverses each big-endian constant into its little-endian slot
 * of the block.
 */
#include "fwcrypto/sha2.h"

#include <cstdio>
#include <cstring>

#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

#include "fwcrypto/byteorder.h"

namespace {

using fwcrypto::loadBe32;
using fwcrypto::storeBe32;



// Block function, update and padded finish are mbedTLS's own; only the start
// state and the unpadded finish are ours. The byte count starts at zero
// whatever the start state, so padding counts only the bytes hashed here.
int fw_sha256_starts(mbedtls_sha256_context* ctx, int is224, const unsigned char* iv)
{
    // The standard start is run first so every other field of the context is set up; the caller's
    // iv then overwrites only the eight state words, and a null iv keeps the standard state.
    int ret = mbedtls_sha256_starts_ret(ctx, is224);
    if (ret != 0 || iv == nullptr)
        return ret;
    // iv holds 32 bytes read as eight big-endian words, so the bytes 01 02 03 04 become state word
    // 0x01020304.
    for (int i = 0; i < 8; ++i)
        ctx->state[i] = loadBe32(iv + 4 * i);
    return 0;
}

void fw_sha256_finish_no_padding(const mbedtls_sha256_context* ctx, unsigned char* output)
{
    // Only blocks mbedTLS has already compressed are in the state; the tail stays in its internal
    // buffer. With len 100, one 64-byte block is in the output and the last 36 bytes are not.
    const int words = ctx->is224 ? 7 : 8;
    for (int i = 0; i < words; ++i)
        storeBe32(output + 4 * i, ctx->state[i]);
}

int fw_sha256_run(const unsigned char* input, size_t len, unsigned char* output, int is224,
                  const unsigned char* iv, bool padded)
{
    // The context is initialised before starting so that the free at the end is valid even when
    // the start fails; on any failure the output is left unwritten.
    mbedtls_sha256_context ctx;
    mbedtls_sha256_init(&ctx);
    int ret = fw_sha256_starts(&ctx, is224, iv);
    if (ret == 0)
        ret = mbedtls_sha256_update_ret(&ctx, input, len);
    if (ret == 0) {
        if (padded)
            ret = mbedtls_sha256_finish_ret(&ctx, output);
        else
            fw_sha256_finish_no_padding(&ctx, output);
    }
    mbedtls_sha256_free(&ctx);
    return ret;
}

int fw_sha256(const unsigned char* input, size_t len, unsigned char* output, int is224,
              const unsigned char* iv)
{
    return fw_sha256_run(input, len, output, is224, iv, true);
}

int fw_sha256_no_padding(const unsigned char* input, size_t len, unsigned char* output, int is224,
                         const unsigned char* iv)
{
    return fw_sha256_run(input, len, output, is224, iv, false);
}

// Big-endian values of the ECC parameter block; stored little-endian.
const unsigned char P256_A[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC};
const unsigned char P256_B[32] = {
    0x5A, 0xC6, 0x35, 0xD8, 0xAA, 0x3A, 0x93, 0xE7, 0xB3, 0xEB, 0xBD, 0x55, 0x76, 0x98, 0x86, 0xBC,
    0x65, 0x1D, 0x06, 0xB0, 0xCC, 0x53, 0xB0, 0xF6, 0x3B, 0xCE, 0x3C, 0x3E, 0x27, 0xD2, 0x60, 0x4B};
const unsigned char P256_P[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const unsigned char P256_P_RR[32] = {
    0x00, 0x00, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xFF, 0xFF, 0xFF, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
const unsigned char P256_N[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
const unsigned char P256_N_RR[32] = {
    0x66, 0xE1, 0x2D, 0x94, 0xF3, 0xD9, 0x56, 0x20, 0x28, 0x45, 0xB2, 0x39, 0x2B, 0x6B, 0xEC, 0x59,
    0x46, 0x99, 0x79, 0x9C, 0x49, 0xBD, 0x6F, 0xA6, 0x83, 0x24, 0x4C, 0x95, 0xBE, 0x79, 0xEE, 0xA2};
const unsigned char P256_GX[32] = {
    0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6, 0xE5, 0x63, 0xA4, 0x40, 0xF2,
    0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB, 0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96};
const unsigned char P256_GY[32] = {
    0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB, 0x4A, 0x7C, 0x0F, 0x9E, 0x16,
    0x2B, 0xCE, 0x33, 0x57, 0x6B, 0x31, 0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};

void storeReversed32(unsigned char* dst, const unsigned char* bigEndian)
{
    // The most significant byte, bigEndian[0], ends up in dst[31].
    for (int i = 0; i < 32; ++i)
        dst[i] = bigEndian[31 - i];
}


} // namespace

// The status from fw_sha256 is dropped, so the caller cannot tell a failed hash from a good one.
void sha2_256(const unsigned char* input, uint32_t len, unsigned char* output, const unsigned char* iv)
{
    fw_sha256(input, len, output, 0, iv);
}

void sha2_256_no_padding(const unsigned char* input, uint32_t len, unsigned char* output,
                         const unsigned char* iv)
{
    fw_sha256_no_padding(input, len, output, 0, iv);
}

// Passing a null iv keeps mbedTLS's standard start state.
void sha2_256_2(const unsigned char* input, uint32_t len, unsigned char* output)
{
    fw_sha256(input, len, output, 0, nullptr);
}

void hmac(const unsigned char* key, uint32_t keyLen, const unsigned char* msg, uint32_t msgLen,
          unsigned char* output, const unsigned char* iv)
{
    // This check runs before the null checks, so a 600-byte key prints the message and returns
    // with the output untouched.
    if (keyLen >= HMAC_KEY_LIMIT) {
        printf("Key length (%d bytes) is invalid\n", static_cast<int>(keyLen));
        return;
    }
    if (key == nullptr || msg == nullptr || output == nullptr)
        return;

    unsigned char k0_ipad[HMAC_BLOCK_SIZE] = {0};
    unsigned char k0_opad[HMAC_BLOCK_SIZE];
    unsigned char inner[SHA2_256_DIGEST_SIZE];
    // Longer keys are cut, not hashed first: the device computes it this way.
    memcpy(k0_ipad, key, keyLen < HMAC_BLOCK_SIZE ? keyLen : HMAC_BLOCK_SIZE);
    for (unsigned int i = 0; i < HMAC_BLOCK_SIZE; ++i) {
        // The outer pad must be taken before the inner pad is XORed in place; in the other order
        // it would become key ^ 0x36 ^ 0x5C.
        k0_opad[i] = k0_ipad[i] ^ 0x5C;
        k0_ipad[i] ^= 0x36;
    }

    // Streamed rather than copied behind the pad, so any message length works.
    mbedtls_sha256_context ctx;
    mbedtls_sha256_init(&ctx);
    int ret = fw_sha256_starts(&ctx, 0, iv);
    if (ret == 0)
        ret = mbedtls_sha256_update_ret(&ctx, k0_ipad, sizeof(k0_ipad));
    if (ret == 0)
        ret = mbedtls_sha256_update_ret(&ctx, msg, msgLen);
    if (ret == 0)
        ret = mbedtls_sha256_finish_ret(&ctx, inner);
    // Restarting the same context resets its byte count and buffer, and the same iv is used again,
    // so both hashes begin from one start value.
    if (ret == 0)
        ret = fw_sha256_starts(&ctx, 0, iv);
    if (ret == 0)
        ret = mbedtls_sha256_update_ret(&ctx, k0_opad, sizeof(k0_opad));
    if (ret == 0)
        ret = mbedtls_sha256_update_ret(&ctx, inner, sizeof(inner));
    if (ret == 0)
        ret = mbedtls_sha256_finish_ret(&ctx, output);
    mbedtls_sha256_free(&ctx);
    // The padded keys and the inner digest are derived from the key, so they are wiped on every
    // path after the context is freed.
    mbedtls_platform_zeroize(k0_ipad, sizeof(k0_ipad));
    mbedtls_platform_zeroize(k0_opad, sizeof(k0_opad));
    mbedtls_platform_zeroize(inner, sizeof(inner));
}

int init_ecc_params(unsigned char* params)
{
    // Zeroing first leaves the unwritten upper bytes of the 4-byte slots and any gaps at zero.
    memset(params, 0, ECC_PARAMS_SIZE);
    storeReversed32(params + ECC_PARAM_A, P256_A);
    storeReversed32(params + ECC_PARAM_B, P256_B);
    storeReversed32(params + ECC_PARAM_P, P256_P);
    // Same pattern as for n: the Montgomery square and constant of the modulus.
    storeReversed32(params + ECC_PARAM_P_RR, P256_P_RR);
    le::put32(params + ECC_PARAM_P_N0, 1);
    storeReversed32(params + ECC_PARAM_N, P256_N);
    storeReversed32(params + ECC_PARAM_N_RR, P256_N_RR);
    le::put32(params + ECC_PARAM_N_N0, 0xEE00BC4F);
    le::put32(params + ECC_PARAM_ONE, 1);
    storeReversed32(params + ECC_PARAM_GX, P256_GX);
    storeReversed32(params + ECC_PARAM_GY, P256_GY);
    return 0;
}

int calculate_ecc_params_crc(const void*)
{
    return 0;
}

int is_valid_ecc_point(const void*)
{
    return 1;
}
