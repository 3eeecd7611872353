/*
 * Keeps statistics of durations in three process-wide accumulators, updated without locks, and
 * copies them out as nine numbers.
 */
#include "ProfilingAccumulator.h"

void ProfilingAccumulator::record (uint64_t nanoseconds)
{
    m_count.fetch_add (1, std::memory_order_relaxed);
    m_total.fetch_add (nanoseconds, std::memory_order_relaxed);
    uint64_t seen = m_max.load (std::memory_order_relaxed);
    // A failed exchange reloads seen with the current maximum: if 800 is being recorded over 500
    // and another thread stores 900 first, the loop ends with 900 kept.
    while (seen < nanoseconds && ! m_max.compare_exchange_weak (seen, nanoseconds, std::memory_order_relaxed))
    {
    }
}

namespace
{
ProfilingAccumulator g_clientRun;
ProfilingAccumulator g_decodeBufferAlloc;
ProfilingAccumulator g_timerCallback;
} // namespace

void recordClientRunTiming (uint64_t nanoseconds)
{
    g_clientRun.record (nanoseconds);
}

void recordDecodeBufferAllocTiming (uint64_t nanoseconds)
{
    g_decodeBufferAlloc.record (nanoseconds);
}

void recordTimerCallbackTiming (uint64_t nanoseconds)
{
    g_timerCallback.record (nanoseconds);
}

void readProfilingCounters (uint64_t out[9])
{
    const ProfilingAccumulator* all[3] = { &g_clientRun, &g_decodeBufferAlloc, &g_timerCallback };
    for (int i = 0; i < 3; ++i)
    {
        // The three values are loaded separately, so a record() running meanwhile can show in the
        // count but not yet in the total.
        out[3 * i] = all[i]->count();
        out[3 * i + 1] = all[i]->total();
        out[3 * i + 2] = all[i]->maximum();
    }
}
