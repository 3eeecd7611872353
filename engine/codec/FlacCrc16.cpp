#include "FlacCrc16.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#define TROSIL_CRC_CLMUL 1
#endif

namespace
{
constexpr uint32_t kPoly = 0x18005; // with its x^16 term

constexpr std::array<uint16_t, 256> makeTable()
{
    std::array<uint16_t, 256> t {};
    for (int i = 0; i < 256; ++i)
    {
        uint32_t crc = (uint32_t) i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ kPoly) : (crc << 1);
        t[(size_t) i] = (uint16_t) crc;
    }
    return t;
}
constexpr std::array<uint16_t, 256> kTable = makeTable();

#ifdef TROSIL_CRC_CLMUL
// x^n mod P.
constexpr uint64_t xPowerMod (int n)
{
    uint32_t r = 1;
    for (int i = 0; i < n; ++i)
    {
        r <<= 1;
        if ((r & 0x10000) != 0)
            r ^= kPoly;
    }
    return r;
}

// Messages are polynomials with the first byte's top bit as the highest term: each 16-byte
// block, byte-reversed, is a 128-bit value V. Appending a block B gives V x^128 + B, and with
// V = H x^64 + L that is congruent to H (x^192 mod P) + L (x^128 mod P) + B, which fits in 128
// bits again. Four such values run side by side (each then moves 512 bits at a time) so
// that the multiplications do not wait for one another. The CRC so far enters as the first
// two bytes of the first block.
[[gnu::target ("pclmul,ssse3")]] inline __m128i foldInto (__m128i v, __m128i constants, __m128i block)
{
    const __m128i high = _mm_clmulepi64_si128 (v, constants, 0x11);
    const __m128i low = _mm_clmulepi64_si128 (v, constants, 0x00);
    return _mm_xor_si128 (_mm_xor_si128 (high, low), block);
}

[[gnu::target ("pclmul,ssse3")]] inline __m128i loadBlock (const unsigned char* p, size_t i, __m128i reverse)
{
    return _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (p + 16 * i)), reverse);
}

[[gnu::target ("pclmul,ssse3")]] uint16_t crcBlocks (uint16_t crc, const unsigned char* p, size_t blocks)
{
    const __m128i reverse = _mm_set_epi8 (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i by128 = _mm_set_epi64x ((long long) xPowerMod (192), (long long) xPowerMod (128));
    const __m128i by512 = _mm_set_epi64x ((long long) xPowerMod (576), (long long) xPowerMod (512));
    __m128i v = _mm_xor_si128 (loadBlock (p, 0, reverse), _mm_set_epi64x ((long long) ((uint64_t) crc << 48), 0));
    size_t i = 1;
    if (blocks >= 8)
    {
        __m128i lanes[4] = { v, loadBlock (p, 1, reverse), loadBlock (p, 2, reverse), loadBlock (p, 3, reverse) };
        for (i = 4; i + 4 <= blocks; i += 4)
            for (int k = 0; k < 4; ++k)
                lanes[k] = foldInto (lanes[k], by512, loadBlock (p, i + (size_t) k, reverse));
        v = lanes[0];
        for (int k = 1; k < 4; ++k)
            v = foldInto (v, by128, lanes[k]);
    }
    for (; i < blocks; ++i)
        v = foldInto (v, by128, loadBlock (p, i, reverse));
    // Down to 64 bits (twice H x^64 = H (x^64 mod P)), then the last eight bytes by table.
    const __m128i down = _mm_set_epi64x (0, (long long) xPowerMod (64));
    for (int k = 0; k < 2; ++k)
        v = _mm_xor_si128 (_mm_clmulepi64_si128 (v, down, 0x01), _mm_move_epi64 (v));
    const uint64_t w = (uint64_t) _mm_cvtsi128_si64 (v);
    unsigned r = 0;
    for (int shift = 56; shift >= 0; shift -= 8)
        r = ((r << 8) ^ kTable[((r >> 8) ^ (unsigned) (w >> shift)) & 0xff]) & 0xffff;
    return (uint16_t) r;
}

bool haveClmul()
{
    static const bool have = __builtin_cpu_supports ("pclmul") && __builtin_cpu_supports ("ssse3");
    return have;
}
#endif
} // namespace

uint16_t flacCrc16Bytewise (uint16_t crc, const unsigned char* bytes, size_t count)
{
    unsigned r = crc;
    for (size_t i = 0; i < count; ++i)
        r = ((r << 8) ^ kTable[((r >> 8) ^ bytes[i]) & 0xff]) & 0xffff;
    return (uint16_t) r;
}

uint16_t flacCrc16 (uint16_t crc, const unsigned char* bytes, size_t count)
{
#ifdef TROSIL_CRC_CLMUL
    if (count >= 32 && haveClmul())
    {
        const size_t blocks = count / 16;
        crc = crcBlocks (crc, bytes, blocks);
        bytes += blocks * 16;
        count -= blocks * 16;
    }
#endif
    return flacCrc16Bytewise (crc, bytes, count);
}
