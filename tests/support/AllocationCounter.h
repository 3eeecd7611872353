#pragma once

#include <cstddef>

// Counts the heap allocations made through operator new (every form) by the calling thread
// while an instance lives, to prove that audio-thread code allocates nothing. Direct malloc
// calls are not seen. Under ASan or TSan the counting operator new is left out, so that the
// sanitizer keeps its own checks; tests skip themselves when isAvailable() is false.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();
    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    // Allocations by this thread since construction.
    size_t count() const noexcept;

    static bool isAvailable() noexcept;

private:
    size_t start;
};
