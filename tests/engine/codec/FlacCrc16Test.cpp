// The frame CRC-16, whichever way it is computed, against the polynomial worked bit by bit.
#include <gtest/gtest.h>

#include "FlacCrc16.h"

#include <random>
#include <vector>

namespace
{
uint16_t bitByBit (uint16_t crc, const unsigned char* bytes, size_t count)
{
    unsigned r = crc;
    for (size_t i = 0; i < count; ++i)
    {
        r ^= (unsigned) bytes[i] << 8;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x8000) ? ((r << 1) ^ 0x18005) : (r << 1);
        r &= 0xffff;
    }
    return (uint16_t) r;
}

TEST (FlacCrc16, MatchesThePolynomialForEveryLengthStartAndSeed)
{
    std::mt19937 rng (5);
    std::vector<unsigned char> data (70000);
    for (auto& b : data)
        b = (unsigned char) rng();
    for (size_t length = 0; length <= 300; ++length)
        for (size_t start : { (size_t) 0, (size_t) 1, (size_t) 7, (size_t) 13 })
            for (uint16_t seed : { (uint16_t) 0, (uint16_t) 0x8005, (uint16_t) 0xffff })
            {
                const uint16_t want = bitByBit (seed, data.data() + start, length);
                ASSERT_EQ (flacCrc16 (seed, data.data() + start, length), want) << length << " from " << start;
                ASSERT_EQ (flacCrc16Bytewise (seed, data.data() + start, length), want) << length;
            }
    // A long run, and the same run cut anywhere, carried on from the CRC so far.
    const uint16_t whole = bitByBit (0, data.data(), data.size());
    EXPECT_EQ (flacCrc16 (0, data.data(), data.size()), whole);
    for (int cut = 0; cut < 50; ++cut)
    {
        const size_t at = rng() % data.size();
        EXPECT_EQ (flacCrc16 (flacCrc16 (0, data.data(), at), data.data() + at, data.size() - at), whole) << at;
    }
    // Over a message followed by its CRC (high byte first) the remainder is 0.
    const uint16_t crc = flacCrc16 (0, data.data(), 1000);
    std::vector<unsigned char> closed (data.begin(), data.begin() + 1000);
    closed.push_back ((unsigned char) (crc >> 8));
    closed.push_back ((unsigned char) crc);
    EXPECT_EQ (flacCrc16 (0, closed.data(), closed.size()), 0);
}
} // namespace
