/*
 * Reads and writes 16- and 32-bit little-endian integers one byte at a time, so neither host byte
 * order nor alignment matters; callers must keep two or four bytes in bounds at p.
 */
#ifndef TARVEX_COMMON_LEBYTES_H
#define TARVEX_COMMON_LEBYTES_H

#include <cstdint>

// Little-endian fields of frames and firmware records, on raw buffers.
namespace le {
inline std::uint16_t get16(const unsigned char* p)
{
    // Bytes 34 12 read as 0x1234.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Only the low 16 bits of v are stored.
inline void put16(unsigned char* p, std::uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}
inline void put32(unsigned char* p, std::uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
    p[3] = (v >> 24) & 0xFF;
}
}

#endif
