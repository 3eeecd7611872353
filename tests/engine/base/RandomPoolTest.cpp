/*
 * Checks a random source whose output is the SHA-1 digest of a byte pool that is stepped once per
 * digest. The pool is static and shared by all tests and threads, so each test first sets a known
 * state, then acts on it and compares the result with values computed here by sha1Of and stepped
 * or written out by hand. The threaded test sets the pool before starting its threads, because a
 * change during the draws would make the final state unpredictable.
 */
#include <gtest/gtest.h>

#include "RandomPool.h"
#include "Sha1.h"

#include <array>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace
{
using Pool = std::array<unsigned char, RandomPool::kPoolSize>;

Pool state()
{
    Pool p;
    RandomPool::getState (p.data());
    return p;
}

void setPool (const Pool& p)
{
    RandomPool::setState (p.data());
}

std::array<unsigned char, 20> sha1Of (const void* data, int n)
{
    Sha1 h;
    h.add (data, n);
    std::array<unsigned char, 20> d;
    h.result (d.data());
    return d;
}

// Reference step: increment up to and including the first byte that was zero.
Pool stepped (Pool p)
{
    // The comparison sees the value from before the increment: 5 7 0 9 becomes 6 8 1 9. Without a
    // zero the loop runs to the end and each byte goes up by one.
    for (auto& b : p)
        if (b++ == 0)
            break;
    return p;
}

Pool somePool()
{
    Pool p;
    // 37 is odd, so no value repeats within 256 positions and bytes hashed in the wrong order
    // would change the digest.
    for (int i = 0; i < RandomPool::kPoolSize; ++i)
        p[i] = (unsigned char) (i * 37 + 11);
    return p;
}
} // namespace

TEST (RandomPool, StepIncrementsUpToFirstZero)
{
    // From all zeros the first three bytes go to 1 0 0, then 2 1 0, then 3 2 1.
    setPool (Pool {});
    RandomPool::step();
    EXPECT_EQ (state()[0], 1);
    EXPECT_EQ (state()[1], 0);
    RandomPool::step();
    RandomPool::step();
    const Pool p = state();
    EXPECT_EQ (p[0], 3);
    EXPECT_EQ (p[1], 2);
    EXPECT_EQ (p[2], 1);
    EXPECT_EQ (p[3], 0);

    Pool q {};
    q[0] = 5;
    q[1] = 7;
    q[2] = 0;
    q[3] = 9;
    setPool (q);
    RandomPool::step();
    EXPECT_EQ (state()[0], 6);
    EXPECT_EQ (state()[1], 8);
    EXPECT_EQ (state()[2], 1);
    EXPECT_EQ (state()[3], 9);

    Pool full;
    full.fill (0xFF); // no zero: every byte wraps
    setPool (full);
    RandomPool::step();
    EXPECT_EQ (state(), Pool {});
}

TEST (RandomPool, FillDrawsOneDigestPerTwentyBytes)
{
    // 16 uses part of one digest, 20 exactly one, and 41 two digests plus one byte of a third.
    for (const int count : { 16, 20, 41 })
    {
        const Pool start = somePool();
        setPool (start);
        std::vector<unsigned char> out (count + 1, 0xAA);
        RandomPool::fill (out.data(), count);

        std::vector<unsigned char> expected;
        Pool p = start;
        while ((int) expected.size() < count)
        {
            // The digest comes before the step, so the first 20 bytes depend on the pool exactly
            // as it was set.
            const auto d = sha1Of (p.data(), (int) p.size());
            expected.insert (expected.end(), d.begin(), d.end());
            p = stepped (p);
        }
        expected.resize (count);
        EXPECT_EQ (std::vector<unsigned char> (out.begin(), out.begin() + count), expected) << count;
        EXPECT_EQ (out[count], 0xAA) << "wrote past the end for " << count;
        EXPECT_EQ (state(), p) << count; // stepped once per digest: 1, 1, 3
    }
}

TEST (RandomPool, NextIntIsLittleEndianPrefixAndSteps)
{
    const Pool start = somePool();
    setPool (start);
    const auto d = sha1Of (start.data(), (int) start.size());
    // d[3] is widened first because, as an int, a byte of 0x80 or more would be shifted into the
    // sign bit.
    const uint32_t expected = d[0] | (d[1] << 8) | (d[2] << 16) | ((uint32_t) d[3] << 24);
    const uint32_t first = RandomPool::nextInt();
    EXPECT_EQ (first, expected);
    EXPECT_EQ (state(), stepped (start));
    EXPECT_NE (RandomPool::nextInt(), first);
}

TEST (RandomPool, AddEntropyMixesPoolAndInput)
{
    const Pool start = somePool();
    setPool (start);
    const unsigned char seed[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    RandomPool::addEntropy (seed, 8);
    // start still holds the pool from before the call. Bytes 0 to 11 must be the front of its
    // digest and bytes 12 to 31 the whole digest of the input.
    const auto h1 = sha1Of (start.data(), (int) start.size());
    const auto h2 = sha1Of (seed, 8);
    const Pool p = state();
    EXPECT_EQ (std::memcmp (p.data(), h1.data(), 12), 0);
    EXPECT_EQ (std::memcmp (p.data() + 12, h2.data(), 20), 0);
}

// Several engines draw at once: no step may be lost and no two draws may see the same pool.
TEST (RandomPoolThreads, ConcurrentDrawsStepOncePerDraw)
{
    setPool (Pool {});
    constexpr int kThreads = 4;
    constexpr int kDraws = 500;
    // Sized before the threads start, and each thread appends only to its own drawn[t], so the
    // test needs no lock. The lambda copies t because the loop goes on changing it.
    std::vector<std::vector<std::array<unsigned char, 16>>> drawn (kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back ([&, t] {
            for (int i = 0; i < kDraws; ++i)
            {
                std::array<unsigned char, 16> guid;
                RandomPool::fill (guid.data(), 16);
                drawn[t].push_back (guid);
            }
        });
    for (auto& th : threads)
        th.join();

    Pool expected {};
    // Which thread draws when does not matter: 4 * 500 draws of 16 bytes take one step each, so
    // replaying 2000 steps gives the one correct final state.
    for (int i = 0; i < kThreads * kDraws; ++i)
        expected = stepped (expected);
    EXPECT_EQ (state(), expected);

    std::set<std::array<unsigned char, 16>> distinct;
    for (const auto& v : drawn)
        distinct.insert (v.begin(), v.end());
    EXPECT_EQ ((int) distinct.size(), kThreads * kDraws);
}
