#pragma once

// Counts heap allocations (operator new, malloc, calloc, realloc) made by the calling thread while
// an instance lives. The replacement allocation functions live in AllocationCounter.cpp and count
// only on threads that have a live counter, so the rest of the test binary is unaffected.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    long count() const { return allocations; }

private:
    long allocations = 0;
    long* previous = nullptr;
};
