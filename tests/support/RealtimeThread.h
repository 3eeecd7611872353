#pragma once

#include <cstdint>
#include <string>

namespace testsupport
{
// The scheduling a benchmark's audio thread got: SCHED_FIFO where the system allows it (as a
// JACK server runs its clients' audio threads), else the normal scheduler, saying why.
struct RealtimeThread
{
    bool fifo = false;
    int priority = 0;
    std::string note; // "SCHED_FIFO 70", or "SCHED_OTHER (SCHED_FIFO refused: ...)"

    // Moves the calling thread to SCHED_FIFO at 'priority'.
    static RealtimeThread makeCurrent (int priority = 70);
    // What the calling thread has run, in nanoseconds: its cost, without the time it waited.
    static int64_t cpuNanoseconds();
};
} // namespace testsupport
