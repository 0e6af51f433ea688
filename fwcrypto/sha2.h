// SHA-256 with a caller-given start value and an unpadded finish, HMAC-SHA256,
// and the P-256 parameter block handed through the ECIES step.
#ifndef TARVEX_FWCRYPTO_SHA2_H
#define TARVEX_FWCRYPTO_SHA2_H

#include <cstdint>

constexpr unsigned int SHA2_256_DIGEST_SIZE = 32;
constexpr unsigned int HMAC_BLOCK_SIZE = 64;
// Keys of this length and longer are refused by hmac().
constexpr unsigned int HMAC_KEY_LIMIT = 512;

// ECC parameter block: every number 32 bytes little-endian.
constexpr unsigned int ECC_PARAMS_SIZE = 268;
constexpr unsigned int ECC_PARAM_A = 0;
constexpr unsigned int ECC_PARAM_B = 32;
constexpr unsigned int ECC_PARAM_P = 64;
constexpr unsigned int ECC_PARAM_P_RR = 96;      // 2^512 mod p
constexpr unsigned int ECC_PARAM_P_N0 = 128;     // -p^-1 mod 2^32
constexpr unsigned int ECC_PARAM_N = 132;
constexpr unsigned int ECC_PARAM_N_RR = 164;     // 2^512 mod n
constexpr unsigned int ECC_PARAM_N_N0 = 196;     // -n^-1 mod 2^32
constexpr unsigned int ECC_PARAM_ONE = 200;
constexpr unsigned int ECC_PARAM_GX = 204;
constexpr unsigned int ECC_PARAM_GY = 236;

// Padded SHA-256 of input; iv (32 bytes, big-endian words) replaces the
// standard start state when not null.
void sha2_256(const unsigned char* input, uint32_t len, unsigned char* output,
              const unsigned char* iv);
// The state after the last whole 64-byte block, without padding; the tail
// (len mod 64 bytes) is ignored.
void sha2_256_no_padding(const unsigned char* input, uint32_t len, unsigned char* output,
                         const unsigned char* iv);
// Plain SHA-256.
void sha2_256_2(const unsigned char* input, uint32_t len, unsigned char* output);

// HMAC-SHA256 (RFC 2104) with an optional start value for both hashes. Keys
// of 65 to 511 bytes are used as their first 64 bytes; longer keys are
// refused with a message and the output is left alone.
void hmac(const unsigned char* key, uint32_t keyLen, const unsigned char* msg, uint32_t msgLen,
          unsigned char* output, const unsigned char* iv);

int init_ecc_params(unsigned char* params);
// Placeholders the ECIES step calls: they accept every block and point.
int calculate_ecc_params_crc(const void* params);
int is_valid_ecc_point(const void* point);

#endif
