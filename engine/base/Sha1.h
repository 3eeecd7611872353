#pragma once

#include <cstdint>

// SHA-1 (FIPS 180-4). Used for the login hash, the random pool and room identifiers; never for
// anything that must stay secret. A plain value owned by one thread at a time.
class Sha1
{
public:
    static constexpr int kDigestSize = 20;

    Sha1() { reset(); }

    // Initial chaining values; empty block, zero bit count.
    void reset();

    // Feeds count bytes; a count of 0 or less does nothing.
    void add (const void* data, int count);

    // Pads, writes the 20-byte digest to out and resets, so the context can be used again at once.
    void result (unsigned char* out);

private:
    void compress();

    uint32_t m_state[5];
    uint32_t m_block[16];     // the block being filled, as big-endian words
    int m_blockBytes;         // bytes in the current block, 0..63
    uint32_t m_bitCountLow;
    uint32_t m_bitCountHigh;
};
