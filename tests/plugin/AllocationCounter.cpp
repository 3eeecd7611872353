/*
 * Replaces the C allocation functions and operator new so that each request adds one to the
 * calling thread's active counter, then goes on to glibc's __libc_ functions. Creating a
 * ScopedAllocationCounter makes its tally the active one, and destroying it reinstates the one
 * before. Frees are not counted.
 */
#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
// Null while the thread has no live counter, and requests then go uncounted.
thread_local long* activeCounter = nullptr;

inline void noteAllocation()
{
    if (activeCounter != nullptr)
        ++*activeCounter;
}

void* allocateOrThrow (std::size_t n)
{
    // Calls __libc_malloc, not malloc, which would count the same request twice. A zero size
    // becomes 1 because a null result means failure here and throws.
    noteAllocation();
    if (void* p = __libc_malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t n, std::align_val_t a)
{
    noteAllocation();
    if (void* p = __libc_memalign ((size_t) a, n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Counters nest, and only the innermost counts: 2 allocations, 3 inside an inner counter, then 1
// more leave the outer at 3. Destroy them in reverse order on the thread that made them.
ScopedAllocationCounter::ScopedAllocationCounter() : previous (activeCounter) { activeCounter = &allocations; }
ScopedAllocationCounter::~ScopedAllocationCounter() { activeCounter = previous; }

extern "C" void* malloc (size_t n) noexcept
{
    noteAllocation();
    return __libc_malloc (n);
}

extern "C" void* calloc (size_t count, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, size_t n) noexcept
{
    // Counts every call, even one that shrinks the block or leaves it in place.
    noteAllocation();
    return __libc_realloc (p, n);
}

void* operator new (std::size_t n) { return allocateOrThrow (n); }
void* operator new[] (std::size_t n) { return allocateOrThrow (n); }
void* operator new (std::size_t n, std::align_val_t a) { return allocateAlignedOrThrow (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return allocateAlignedOrThrow (n, a); }

void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (n == 0 ? 1 : n);
}

void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (n == 0 ? 1 : n);
}

// Plain and aligned blocks both come from glibc's heap, so every form can ignore size and
// alignment.
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
