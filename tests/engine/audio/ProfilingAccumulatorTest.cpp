/*
 * Checks the count, total and maximum that ProfilingAccumulator keeps, on one instance, through
 * the process-wide counters, and with several threads recording at once.
 */
#include <gtest/gtest.h>

#include "ProfilingAccumulator.h"

#include <thread>
#include <vector>

TEST (ProfilingAccumulator, CountTotalAndMaximum)
{
    ProfilingAccumulator a;
    for (uint64_t d : { 5u, 3u, 9u })
        a.record (d);
    EXPECT_EQ (a.count(), 3u);
    EXPECT_EQ (a.total(), 17u);
    EXPECT_EQ (a.maximum(), 9u);
}

TEST (ProfilingAccumulator, ProcessWideCountersInTheirOrder)
{
    uint64_t before[9], after[9];
    // The nine values form three groups of count, total and maximum. Other code may have recorded
    // earlier, so counts and totals are compared as differences, and the last maximum only has to
    // reach 13.
    readProfilingCounters (before);
    recordClientRunTiming (7);
    recordDecodeBufferAllocTiming (11);
    recordTimerCallbackTiming (13);
    readProfilingCounters (after);
    EXPECT_EQ (after[0], before[0] + 1);
    EXPECT_EQ (after[1], before[1] + 7);
    EXPECT_EQ (after[3], before[3] + 1);
    EXPECT_EQ (after[4], before[4] + 11);
    EXPECT_EQ (after[6], before[6] + 1);
    EXPECT_EQ (after[7], before[7] + 13);
    EXPECT_GE (after[8], 13u);
}

TEST (ProfilingAccumulatorThreads, ConcurrentRecordsAreAllCounted)
{
    ProfilingAccumulator a;
    constexpr int threads = 4, each = 20000;
    std::vector<std::thread> pool;
    // t is captured by value because the loop goes on changing it.
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([&a, t] {
            for (int i = 0; i < each; ++i)
                a.record ((uint64_t) (i % 1000) + (uint64_t) t);
        });
    for (auto& th : pool)
        th.join();
    EXPECT_EQ (a.count(), (uint64_t) threads * each);
    uint64_t total = 0;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < each; ++i)
            total += (uint64_t) (i % 1000) + (uint64_t) t;
    EXPECT_EQ (a.total(), total);
    // The largest value is 999 from i % 1000 plus 3 from the last thread, 1002.
    EXPECT_EQ (a.maximum(), 999u + threads - 1);
}
