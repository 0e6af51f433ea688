/*
 * Builds the lookup table for a most-significant-bit-first CRC-32 in the constructor, then
 * advances a caller-held value one byte per step, swapping each byte pair and adding two to
 * m_count per pair.
 */
#include "crc32.h"

CRC32::CRC32()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = 0;
        uint32_t idx = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            if ((reg ^ idx) & 0x80000000u)
                reg = (reg << 1) ^ 0x04C11DB7u;
            else
                reg <<= 1;
            idx <<= 1;
        }
        m_table[i] = reg;
    }
}

int CRC32::Process(unsigned char* data, unsigned int len, unsigned int* crc)
{
    uint32_t value = *crc;
    auto feed = [&](unsigned char b) { value = (value << 8) ^ m_table[((value >> 24) ^ b) & 0xFF]; };
    for (unsigned int i = 0; i + 1 < len; i += 2) {
        feed(data[i + 1]);
        feed(data[i]);
        m_count += 2;
    }
    *crc = value;
    return 0;
}
