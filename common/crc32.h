#pragma once
// CRC-32 with the MPEG-2 polynomial, fed as byte-swapped 16-bit units. It guards the
// eFuse key image; the caller owns the running value (start 0xFFFFFFFF, no final XOR).
#include <cstdint>

class CRC32 {
public:
    CRC32();
    // Advances *crc over len bytes taken as little-endian 16-bit units, high byte first.
    // An odd trailing byte is not processed. Always returns 0.
    int Process(unsigned char* data, unsigned int len, unsigned int* crc);

    const uint32_t* table() const { return m_table; }
    uint32_t byteCount() const { return m_count; }

private:
    uint32_t m_table[256];
    uint32_t m_count = 0;
};
