// PRESENT-128 block cipher: single blocks table-driven, the counter mode the
// ECIES step runs bit-sliced over 64 blocks at a time. Present128_Encrypt64
// (ecies.h) is the one-block form over these.
#ifndef TARVEX_FWCRYPTO_PRESENT128_H
#define TARVEX_FWCRYPTO_PRESENT128_H

#include <cstddef>
#include <cstdint>

namespace fwcrypto {

constexpr int PRESENT_ROUNDS = 31;

struct Present128Key {
    uint64_t roundKey[PRESENT_ROUNDS + 1];
};

// key: 16 bytes, the 128-bit key register as a little-endian number.
void present128ExpandKey(const unsigned char* key, Present128Key* rk);
uint64_t present128EncryptBlock(const Present128Key& rk, uint64_t block);

// Counter mode over 32-bit words as the device decrypts: for each 4-byte word
// at offset j the block is (counterStart + j) mod 2^32 | counterHigh << 32,
// and the low 32 bits of the cipher output, most significant byte first, are
// XORed into the word. len is rounded up to whole words: in and out must hold
// that many bytes.
void present128CtrXor(const Present128Key& rk, uint32_t counterStart, uint32_t counterHigh,
                      const unsigned char* in, unsigned char* out, size_t len);

} // namespace fwcrypto

#endif
