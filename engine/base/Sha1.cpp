/*
 * Computes SHA-1 incrementally: bytes are packed into a 16-word block, a full block is folded into
 * the five state words, and finishing pads the message and resets the context. Block, state and
 * message length persist between calls, so a message may arrive in pieces of any size.
 */
#include "Sha1.h"

namespace
{
inline uint32_t rotl (uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}
} // namespace

void Sha1::reset()
{
    m_state[0] = 0x67452301u;
    m_state[1] = 0xEFCDAB89u;
    m_state[2] = 0x98BADCFEu;
    m_state[3] = 0x10325476u;
    m_state[4] = 0xC3D2E1F0u;
    for (auto& w : m_block)
        w = 0;
    m_blockBytes = 0;
    m_bitCountLow = 0;
    m_bitCountHigh = 0;
}

void Sha1::compress()
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = m_block[i];
    for (int i = 16; i < 80; ++i)
        w[i] = rotl (w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
    for (int i = 0; i < 80; ++i)
    {
        uint32_t f, k;
        if (i < 20)
        {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        }
        else if (i < 40)
        {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        }
        else if (i < 60)
        {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        }
        else
        {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t t = rotl (a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl (b, 30);
        b = a;
        a = t;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;

    // Bytes are ORed into the block, so the next one has to start from zeros.
    for (auto& word : m_block)
        word = 0;
    m_blockBytes = 0;
}

void Sha1::add (const void* data, int count)
{
    if (data == nullptr || count <= 0)
        return;
    const auto* p = static_cast<const unsigned char*> (data);
    for (int i = 0; i < count; ++i)
    {
        // Big-endian packing: byte 5 of a block lands in word 1, shifted left by 16.
        m_block[m_blockBytes >> 2] |= (uint32_t) p[i] << (24 - 8 * (m_blockBytes & 3));
        if (++m_blockBytes == 64)
            compress();
        m_bitCountLow += 8;
        // The count moves in steps of 8, so a value below 8 means it wrapped to 0.
        if (m_bitCountLow < 8)
            ++m_bitCountHigh;
    }
}

void Sha1::result (unsigned char* out)
{
    // Saved first, because the padding also goes through add() and would be counted.
    const uint32_t high = m_bitCountHigh;
    const uint32_t low = m_bitCountLow;

    const unsigned char pad = 0x80;
    add (&pad, 1);
    const unsigned char zero = 0;
    // After 60 message bytes the marker makes 61, three zeros complete and compress that block,
    // and 56 more reach the length field.
    while (m_blockBytes != 56)
        add (&zero, 1);
    m_block[14] = high;
    m_block[15] = low;
    compress();

    for (int i = 0; i < 20; ++i)
        out[i] = (unsigned char) (m_state[i >> 2] >> (24 - 8 * (i & 3)));
    reset();
}
