/*
 * Checks that the ring keeps its order and its capacity limit, first from one thread and then with
 * one thread pushing while another pops. The single-threaded tests fill, pop and drain small
 * rings; the last one streams 200000 numbers through a 64-slot ring, each side yielding when push
 * or pop returns false.
 */
#include <gtest/gtest.h>

#include "SpscRing.h"

#include <string>
#include <thread>
#include <vector>

TEST (SpscRing, HoldsNMinusOneAndFailsWhenFull)
{
    // The two sizes take 3 and 4 values before push returns false; 5 covers a size that is not a
    // power of two.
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

TEST (SpscRing, DrainHandlesEveryRecordInOrderIncludingLatePushes)
{
    SpscRing<int, 8> r;
    int visits = 0;
    EXPECT_EQ (r.drain ([&] (int&) { ++visits; }), 0u);
    EXPECT_EQ (visits, 0);

    for (int i = 0; i < 5; ++i)
        r.push (i);
    std::vector<int> seen;
    // A record pushed while the drain runs belongs to the same drain.
    const size_t handled = r.drain ([&] (int& v) {
        seen.push_back (v);
        // 4 is the last value queued beforehand, so the drain has to look for new records again
        // after this call: 5 + 1 gives 6 handled.
        if (v == 4)
            r.push (5);
    });
    EXPECT_EQ (handled, 6u);
    EXPECT_EQ (seen, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_TRUE (r.isEmpty());
}

// Two threads, many wrap-arounds: every record arrives once and in order.
TEST (SpscRingThreads, WrapAroundUnderTwoThreads)
{
    // Static storage lets the producer lambda use the ring without capturing it.
    static SpscRing<unsigned, 64> ring;
    constexpr unsigned count = 200000;
    std::thread producer ([] {
        // i moves on only after a successful push, so a full ring delays a number but does not
        // drop it.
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
