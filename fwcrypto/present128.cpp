#include "fwcrypto/present128.h"

#include <array>

#include "fwcrypto/byteorder.h"

namespace fwcrypto {

namespace {

constexpr uint8_t SBOX[16] = {0xC, 0x5, 0x6, 0xB, 0x9, 0x0, 0xA, 0xD,
                              0x3, 0xE, 0xF, 0x8, 0x4, 0x7, 0x1, 0x2};

// S-box layer and bit permutation folded into one table per state byte:
// entry [j][v] is where byte j holding v ends up after both layers.
using SpTable = std::array<std::array<uint64_t, 256>, 8>;

constexpr SpTable makeSpTable()
{
    SpTable t{};
    for (int j = 0; j < 8; ++j) {
        for (int v = 0; v < 256; ++v) {
            const int s = SBOX[v & 0xF] | (SBOX[v >> 4] << 4);
            uint64_t out = 0;
            for (int b = 0; b < 8; ++b) {
                if ((s >> b) & 1) {
                    const int from = 8 * j + b;
                    const int to = from == 63 ? 63 : (16 * from) % 63;
                    out |= uint64_t(1) << to;
                }
            }
            t[j][v] = out;
        }
    }
    return t;
}

constexpr SpTable SP = makeSpTable();

inline uint64_t spLayer(uint64_t s)
{
    return SP[0][s & 0xFF] ^ SP[1][(s >> 8) & 0xFF] ^ SP[2][(s >> 16) & 0xFF] ^
           SP[3][(s >> 24) & 0xFF] ^ SP[4][(s >> 32) & 0xFF] ^ SP[5][(s >> 40) & 0xFF] ^
           SP[6][(s >> 48) & 0xFF] ^ SP[7][s >> 56];
}


// Blocks encrypted side by side so their table look-ups overlap.
constexpr int LANES = 4;

} // namespace

void present128ExpandKey(const unsigned char* key, Present128Key* rk)
{
    uint64_t lo = loadLe64(key);
    uint64_t hi = loadLe64(key + 8);
    for (int round = 1; round <= PRESENT_ROUNDS + 1; ++round) {
        rk->roundKey[round - 1] = hi;
        if (round > PRESENT_ROUNDS)
            break;
        // Rotate the 128-bit register left by 61.
        const uint64_t newHi = (lo >> 3) | (hi << 61);
        const uint64_t newLo = (hi >> 3) | (lo << 61);
        hi = newHi;
        lo = newLo;
        // Top two nibbles through the S-box.
        hi = (hi & 0x00FFFFFFFFFFFFFFull) | (uint64_t(SBOX[hi >> 60]) << 60) |
             (uint64_t(SBOX[(hi >> 56) & 0xF]) << 56);
        // Round counter into bits 66..62.
        lo ^= uint64_t(round & 0x3) << 62;
        hi ^= uint64_t(round) >> 2;
    }
}

uint64_t present128EncryptBlock(const Present128Key& rk, uint64_t block)
{
    for (int r = 0; r < PRESENT_ROUNDS; ++r)
        block = spLayer(block ^ rk.roundKey[r]);
    return block ^ rk.roundKey[PRESENT_ROUNDS];
}

void present128CtrXor(const Present128Key& rk, uint32_t counterStart, uint32_t counterHigh,
                      const unsigned char* in, unsigned char* out, size_t len)
{
    const size_t words = (len + 3) / 4;
    const uint64_t high = uint64_t(counterHigh) << 32;
    size_t w = 0;
    while (w < words) {
        uint64_t s[LANES];
        const int n = words - w >= LANES ? LANES : static_cast<int>(words - w);
        for (int l = 0; l < n; ++l)
            s[l] = high | uint32_t(counterStart + uint32_t(4 * (w + l)));
        for (int r = 0; r < PRESENT_ROUNDS; ++r)
            for (int l = 0; l < n; ++l)
                s[l] = spLayer(s[l] ^ rk.roundKey[r]);
        for (int l = 0; l < n; ++l) {
            const uint32_t e = static_cast<uint32_t>(s[l] ^ rk.roundKey[PRESENT_ROUNDS]);
            const size_t off = 4 * (w + l);
            // Keystream bytes E[3], E[2], E[1], E[0].
            out[off + 0] = in[off + 0] ^ static_cast<unsigned char>(e >> 24);
            out[off + 1] = in[off + 1] ^ static_cast<unsigned char>(e >> 16);
            out[off + 2] = in[off + 2] ^ static_cast<unsigned char>(e >> 8);
            out[off + 3] = in[off + 3] ^ static_cast<unsigned char>(e);
        }
        w += n;
    }
}

} // namespace fwcrypto
