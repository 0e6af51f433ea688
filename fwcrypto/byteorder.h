// Little- and big-endian loads and stores used inside the library.
#ifndef TARVEX_FWCRYPTO_BYTEORDER_H
#define TARVEX_FWCRYPTO_BYTEORDER_H

#include <cstdint>

#include "common/lebytes.h"  // 16/32-bit little-endian fields (le::)

namespace fwcrypto {

// p[0] ends up least significant: the loop starts at p[7] and shifts each earlier byte in below,
// so bytes 01 00 00 00 00 00 00 00 give 1.
inline uint64_t loadLe64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Inverse of loadLe64: byte i takes bits 8i..8i+7, so 0x0102 is written as 02 01 and six zeros.
inline void storeLe64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline uint32_t loadBe32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void storeBe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

} // namespace fwcrypto

#endif
