#pragma once

#include <cstddef>
#include <functional>

// What the process holds, for leak checks: threads, file descriptors and heap bytes in use.
struct ProcessResources
{
    int threads = 0;
    int descriptors = 0;
    size_t heapBytes = 0; // 0 under the sanitizers, which keep their own heap

    static ProcessResources now();
    static int threadCount();     // entries of /proc/self/task
    static int descriptorCount(); // entries of /proc/self/fd, the one reading them excepted
    static bool heapCountable();
    // Bytes of every live heap block of the process; pooled decode buffers are given back
    // first, so that only what is really held counts.
    static size_t heapInUse();

    // Threads and descriptors go away shortly after their owner lets go (a resolver thread
    // ending, a socket closing): waits until both are back to 'baseline' at most, or the time is up.
    static bool settleTo (const ProcessResources& baseline, int timeoutMs = 3000);
};
