#include <gtest/gtest.h>

#include "SpscRing.h"

#include <string>
#include <thread>

TEST (SpscRing, HoldsNMinusOneAndFailsWhenFull)
{
    SpscRing<int, 4> pow2;
    SpscRing<int, 5> odd;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (pow2.push (i));
    EXPECT_FALSE (pow2.push (99));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (odd.push (i));
    EXPECT_FALSE (odd.push (99));

    int v = -1;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (pow2.pop (v));
        EXPECT_EQ (v, i);
    }
    EXPECT_FALSE (pow2.pop (v));
}

TEST (SpscRing, PopMovesOut)
{
    SpscRing<std::string, 8> r;
    r.push (std::string (100, 'x'));
    std::string out;
    ASSERT_TRUE (r.pop (out));
    EXPECT_EQ (out.size(), 100u);
}

// Two threads, many wrap-arounds: every record arrives once and in order.
TEST (SpscRingThreads, WrapAroundUnderTwoThreads)
{
    static SpscRing<unsigned, 64> ring;
    constexpr unsigned count = 200000;
    std::thread producer ([] {
        for (unsigned i = 0; i < count;)
            if (ring.push (i))
                ++i;
            else
                std::this_thread::yield();
    });
    unsigned expected = 0;
    while (expected < count)
    {
        unsigned v;
        if (ring.pop (v))
        {
            ASSERT_EQ (v, expected);
            ++expected;
        }
        else
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE (ring.isEmpty());
}
