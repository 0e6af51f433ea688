// ECIES on P-256 with PRESENT-128 in counter mode over 32-bit words.
#ifndef TARVEX_FWCRYPTO_ECIES_H
#define TARVEX_FWCRYPTO_ECIES_H

#include <cstdint>

enum {
    ECIES_ERR_ARGUMENT = -1,      // a required pointer null, length 0 or no space
    ECIES_ERR_SPACE = -2,         // space minus length below 113 - (length mod 16)
    ECIES_ERR_PARAMS_CRC = -3,
    ECIES_ERR_POINT = -4,
    ECIES_ERR_OUTPUT_SPACE = -5,  // the output does not fit the space given
    ECIES_ERR_CURVE = -6,         // k outside 1..n-1, or X, Y not on the curve
    ECIES_ERR_TOO_LARGE = -7,     // output beyond the combine buffer
};

constexpr unsigned int ECIES_MAC_INFO_BYTES = 48;
constexpr unsigned int ECIES_TRAILER_SIZE = 72;   // R.x, R.y, 8 zero bytes

// Output: ciphertext (len rounded up to 16), info block (infoLen bytes),
// R = k*G as x, y (32 bytes little-endian each), 8 zero bytes. The plaintext
// is read in whole 32-bit words: the caller's buffer holds len rounded up to
// 4. *outLen is the space at output on entry and the bytes produced on
// success. kdfInput and productId must be given but change nothing.
int ecies_encrypt(const unsigned char* plaintext, int len, const unsigned char* info, int infoLen,
                  unsigned char* output, uint32_t* outLen, const unsigned char* params,
                  int expectedParamsCrc, const unsigned char* point, const unsigned char* kdfInput,
                  const uint16_t* productId, const unsigned char* k, const unsigned char* X,
                  const unsigned char* Y, uint32_t* counterHigh, int counterStart);

// One PRESENT-128 block; key, in and out read and written as little-endian
// numbers. -1 when a pointer is null.
int Present128_Encrypt64(const unsigned char* key, const unsigned char* in, unsigned char* out);

// Parenthesised so a bswap_32 macro from <byteswap.h> cannot rewrite it.
uint32_t (bswap_32)(uint32_t v);

#endif
