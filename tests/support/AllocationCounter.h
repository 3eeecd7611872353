#pragma once

namespace testsupport
{
// Counts the heap calls (malloc, calloc, realloc, aligned allocations, new; and frees) that
// the calling thread makes while an instance is alive. The test executable's malloc family is
// replaced by a counting layer over glibc's; under the sanitizers, which bring their own,
// there is none and available() is false (tests then skip).
// Link this into a test binary only once: it defines malloc itself.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    static bool available();
    // Bytes of every heap block alive in the whole process (usable sizes, all threads);
    // -1 when the counting layer is absent.
    static long long liveHeapBytes();

    long long allocations() const;
    long long frees() const;

    // Return addresses of the first allocations counted since this counter was made (up to
    // kMaxCallers), to tell whose they are: see allocationSite().
    static constexpr int kMaxCallers = 32;
    int callerCount() const;
    const void* caller (int index) const;

private:
    long long m_allocationsAtStart;
    long long m_freesAtStart;
};

// The file name of the shared object (or executable) holding a code address.
const char* allocationSite (const void* address);
} // namespace testsupport
