#include "fwcrypto/present128.h"

#include <array>

#include <mbedtls/platform_util.h>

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

// Counter mode runs 64 blocks at once, bit-sliced: word i of the state
// holds bit i of every block, so the S-box becomes a few logic operations
// per nibble position and the bit permutation a renaming of words.
constexpr int SLICES = 64;

// In-place transpose of a 64x64 bit matrix: bit c of word r <-> bit r of word c.
inline void transpose64(uint64_t a[SLICES])
{
    uint64_t m = 0x00000000FFFFFFFFull;
    for (int j = 32; j != 0; j >>= 1, m ^= m << j) {
        for (int k = 0; k < SLICES; k = ((k | j) + 1) & ~j) {
            const uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
            a[k | j] ^= t;
            a[k] ^= t << j;
        }
    }
}

// Round keys spread over the slices: all ones where the key bit is set.
struct SlicedKey {
    uint64_t mask[PRESENT_ROUNDS + 1][SLICES];
};

void sliceKey(const Present128Key& rk, SlicedKey* sk)
{
    for (int r = 0; r <= PRESENT_ROUNDS; ++r)
        for (int i = 0; i < SLICES; ++i)
            sk->mask[r][i] = uint64_t(0) - ((rk.roundKey[r] >> i) & 1);
}

// One round on sliced state: key, S-box, permutation. Output bit t of
// nibble n moves to bit 16t + n.
inline void slicedRound(const uint64_t* key, const uint64_t* in, uint64_t* out)
{
    for (int n = 0; n < 16; ++n) {
        const uint64_t x0 = in[4 * n] ^ key[4 * n];
        const uint64_t x1 = in[4 * n + 1] ^ key[4 * n + 1];
        const uint64_t x2 = in[4 * n + 2] ^ key[4 * n + 2];
        const uint64_t x3 = in[4 * n + 3] ^ key[4 * n + 3];
        // Algebraic normal form of the S-box, shared terms computed once.
        const uint64_t x12 = x1 & x2;
        const uint64_t x01 = x0 & x1;
        const uint64_t x03 = x0 & x3;
        const uint64_t x13 = x1 & x3;
        const uint64_t x23 = x2 & x3;
        const uint64_t x012 = x0 & x12;
        const uint64_t u = (x01 & x3) ^ (x0 & x23);   // x0x1x3 ^ x0x2x3
        const uint64_t w = x012 ^ u;
        const uint64_t v = x1 ^ x3;
        out[n] = x0 ^ x2 ^ x3 ^ x12;
        out[16 + n] = v ^ x13 ^ x23 ^ w;
        out[32 + n] = ~(x01 ^ x2 ^ x3 ^ x03 ^ x13 ^ u);
        out[48 + n] = ~(x0 ^ v ^ x12 ^ w);
    }
}

// Up to 64 counter words from word index w on.
void ctrSliced(const SlicedKey& sk, uint64_t high, uint32_t counterStart, size_t w, size_t count,
               const unsigned char* in, unsigned char* out)
{
    uint64_t a[SLICES], b[SLICES];
    for (int l = 0; l < SLICES; ++l)
        a[l] = high | uint32_t(counterStart + uint32_t(4 * (w + l)));
    transpose64(a);
    for (int r = 0; r < PRESENT_ROUNDS; r += 2) {
        slicedRound(sk.mask[r], a, b);
        if (r + 1 < PRESENT_ROUNDS)
            slicedRound(sk.mask[r + 1], b, a);
        else
            for (int i = 0; i < SLICES; ++i)
                a[i] = b[i];
    }
    for (int i = 0; i < SLICES; ++i)
        a[i] ^= sk.mask[PRESENT_ROUNDS][i];
    transpose64(a);
    for (size_t l = 0; l < count; ++l) {
        const uint32_t e = static_cast<uint32_t>(a[l]);
        const size_t off = 4 * (w + l);
        // Keystream bytes E[3], E[2], E[1], E[0].
        out[off + 0] = in[off + 0] ^ static_cast<unsigned char>(e >> 24);
        out[off + 1] = in[off + 1] ^ static_cast<unsigned char>(e >> 16);
        out[off + 2] = in[off + 2] ^ static_cast<unsigned char>(e >> 8);
        out[off + 3] = in[off + 3] ^ static_cast<unsigned char>(e);
    }
    mbedtls_platform_zeroize(a, sizeof(a));
    mbedtls_platform_zeroize(b, sizeof(b));
}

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
    if (words == 0)
        return;
    SlicedKey sk;
    sliceKey(rk, &sk);
    const uint64_t high = uint64_t(counterHigh) << 32;
    for (size_t w = 0; w < words; w += SLICES)
        ctrSliced(sk, high, counterStart, w, words - w < SLICES ? words - w : SLICES, in, out);
    mbedtls_platform_zeroize(&sk, sizeof(sk));
}

} // namespace fwcrypto
