// Firmware cipher context: the RSA key block of a signing key, its hash, and
// the signing and encryption entry points both tools call. Free functions on
// caller buffers; the combine buffer is program-wide, so nothing here is
// reentrant.
#ifndef TARVEX_FWCRYPTO_FIRMWARECIPHER_H
#define TARVEX_FWCRYPTO_FIRMWARECIPHER_H

#include <cstdint>

#include <mbedtls/bignum.h>
#include <mbedtls/pk.h>

// RSA key block, copied unchanged into the secure header; numbers little-endian.
constexpr unsigned int RSA_MODULUS_SIZE = 256;
constexpr unsigned int RSA_KEY_BLOCK_N = 0;
constexpr unsigned int RSA_KEY_BLOCK_E = 256;
constexpr unsigned int RSA_KEY_BLOCK_RR = 260;   // 2^4096 mod N
constexpr unsigned int RSA_KEY_BLOCK_N0 = 516;   // -N^-1 mod 2^32
constexpr unsigned int RSA_KEY_BLOCK_SIZE = 520;
constexpr unsigned int RSA_SIGNATURE_SIZE = 256;
constexpr unsigned int KEY_HASH_SIZE = 32;

// Room the ECIES output may take beyond the plaintext length.
constexpr unsigned int ECIES_OUTPUT_EXTRA = 168;

constexpr uint32_t COMBINE_BUF_SIZE = 16777216;

struct firmwareCipher_context {
    unsigned char rsaKeyBlock[RSA_KEY_BLOCK_SIZE];
    unsigned char keyHash[KEY_HASH_SIZE];   // SHA-256 of rsaKeyBlock
    mbedtls_pk_context pk;                  // the parsed private key
};

// Parses an RSA-2048 private key (DER or anything mbedtls_pk_parse_key takes
// without a password) and builds its key block. Null for any other key.
firmwareCipher_context* firmwareCipher_init(const unsigned char* key, int keyLen);
void firmwareCipher_uninit(firmwareCipher_context* ctx);

// RSASSA-PSS (SHA-256, MGF1-SHA-256, salt 32) over the first len + 520 bytes
// at data; the 256 signature bytes are written least significant first.
int firmwareCipher_rsasign(firmwareCipher_context* ctx, const unsigned char* data, int len,
                           unsigned char* sig, uint32_t* sigLen);
// Not supported: always -1.
int firmwareCipher_eccsign(firmwareCipher_context* ctx, const unsigned char* data, int len,
                           unsigned char* sig, uint32_t* sigLen);
// Writes value at 0, len rounded up to 4 at 4 and the source at 176; returns
// the rounded length.
uint32_t firmwareCipher_addheader(firmwareCipher_context* ctx, uint32_t value,
                                  const unsigned char* src, uint32_t len, uint32_t, uint32_t,
                                  unsigned char* out);
// ECIES on P-256 with PRESENT-128 in counter mode for the key X, Y; out must
// hold len + ECIES_OUTPUT_EXTRA bytes. Result as ecies_encrypt's.
int firmwareCipher_ecies(firmwareCipher_context* ctx, uint16_t productId,
                         const unsigned char* plaintext, int len, const unsigned char* info,
                         int infoLen, unsigned char* out, uint32_t* outLen,
                         const unsigned char* k, const unsigned char* X, const unsigned char* Y,
                         uint32_t* counterHigh, int counterStart);

// N0 = -N^-1 mod 2^32 and RR = 2^4096 mod N (nLen bytes, little-endian) for
// a little-endian, odd modulus of at most 512 bytes. 0 or a negative code.
int calc_montg_and_rr(const unsigned char* n, int nLen, uint32_t* n0, unsigned char* rr,
                      int* rrLen);
// -N^-1 mod 2^64 for an odd N.
void mpi_montg_init(uint64_t* mm, const mbedtls_mpi* N);
void mem_revert_cpy(unsigned char* dst, const unsigned char* src, uint32_t len);

extern unsigned char g_temp_buf[COMBINE_BUF_SIZE];
extern uint32_t g_temp_buf_used_len;
// Appends the non-empty pieces (byte-reversed when asked). When they do not
// both fit, appends nothing and returns null.
unsigned char* combine_str(const unsigned char* a, uint32_t aLen, int aReverse,
                           const unsigned char* b, uint32_t bLen, int bReverse);
void combine_buffer_clean();

void logout_buffer(const unsigned char* buf, uint32_t len);
void logout_mbedtls_mpi(const char* label, const mbedtls_mpi* X);

#endif
