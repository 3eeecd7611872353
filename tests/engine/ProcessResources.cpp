/*
 * Measures threads and descriptors by counting entries under /proc/self, and heap bytes through
 * the allocation counter. A test takes now() as its baseline, does its work and then calls
 * settleTo(), which polls the first two counts; heap bytes are not part of that wait.
 */
#include "ProcessResources.h"

#include "AllocationCounter.h"
#include "DecodeBuffer.h"

#include <chrono>
#include <thread>

#include <dirent.h>

namespace
{
// Skips names starting with a dot, which covers "." and "..", and returns -1 if the directory
// cannot be opened.
int entries (const char* path)
{
    DIR* dir = ::opendir (path);
    if (dir == nullptr)
        return -1;
    int n = 0;
    while (const dirent* e = ::readdir (dir))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir (dir);
    return n;
}
} // namespace

int ProcessResources::threadCount()
{
    return entries ("/proc/self/task");
}

int ProcessResources::descriptorCount()
{
    const int n = entries ("/proc/self/fd");
    // With 8 entries listed the result is 7; a -1 passes through unchanged.
    return n > 0 ? n - 1 : n; // the directory being read
}

bool ProcessResources::heapCountable()
{
    return testsupport::AllocationCounter::liveHeapBytes() >= 0;
}

size_t ProcessResources::heapInUse()
{
    // Keeps a negative count from being cast to a huge size_t.
    if (! heapCountable())
        return 0;
    DecodeBuffer::drainPool();
    return (size_t) testsupport::AllocationCounter::liveHeapBytes();
}

ProcessResources ProcessResources::now()
{
    ProcessResources r;
    r.threads = threadCount();
    r.descriptors = descriptorCount();
    r.heapBytes = heapInUse();
    return r;
}

bool ProcessResources::settleTo (const ProcessResources& baseline, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        if (threadCount() <= baseline.threads && descriptorCount() <= baseline.descriptors)
            return true;
        // Tested after the counts, so even a timeout of 0 checks them once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}
