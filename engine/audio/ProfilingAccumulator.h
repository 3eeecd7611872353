#pragma once

#include <atomic>
#include <cstdint>

// Count, total and maximum of a series of durations in nanoseconds; lock-free, safe to record
// from several threads at once.
class ProfilingAccumulator
{
public:
    void record (uint64_t nanoseconds);
    uint64_t count() const { return m_count.load (std::memory_order_relaxed); }
    uint64_t total() const { return m_total.load (std::memory_order_relaxed); }
    uint64_t maximum() const { return m_max.load (std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> m_count { 0 };
    std::atomic<uint64_t> m_total { 0 };
    std::atomic<uint64_t> m_max { 0 };
};

// The three process-wide accumulators: "client_run" (a series of run steps), "decbuf_alloc"
// (obtaining a DecodeBuffer), "timer_cb" (the editor's timer callback).
void recordClientRunTiming (uint64_t nanoseconds);
void recordDecodeBufferAllocTiming (uint64_t nanoseconds);
void recordTimerCallbackTiming (uint64_t nanoseconds);
// count, total, maximum of each, in that order.
void readProfilingCounters (uint64_t out[9]);
