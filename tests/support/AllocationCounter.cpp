#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define TROSIL_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define TROSIL_COUNT_ALLOCATIONS 0
 #endif
#endif
#ifndef TROSIL_COUNT_ALLOCATIONS
 #define TROSIL_COUNT_ALLOCATIONS 1
#endif

namespace
{
thread_local int activeScopes = 0;
thread_local size_t allocations = 0;
} // namespace

ScopedAllocationCounter::ScopedAllocationCounter() noexcept : start (allocations) { ++activeScopes; }
ScopedAllocationCounter::~ScopedAllocationCounter() { --activeScopes; }
size_t ScopedAllocationCounter::count() const noexcept { return allocations - start; }
bool ScopedAllocationCounter::isAvailable() noexcept { return TROSIL_COUNT_ALLOCATIONS != 0; }

#if TROSIL_COUNT_ALLOCATIONS

namespace
{
void* allocate (size_t size, size_t alignment, bool mayThrow)
{
    if (activeScopes > 0)
        ++allocations;
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment <= alignof (std::max_align_t))
        p = std::malloc (size);
    else if (posix_memalign (&p, alignment, size) != 0)
        p = nullptr;
    if (p == nullptr && mayThrow)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new (size_t n) { return allocate (n, 0, true); }
void* operator new[] (size_t n) { return allocate (n, 0, true); }
void* operator new (size_t n, const std::nothrow_t&) noexcept { return allocate (n, 0, false); }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { return allocate (n, 0, false); }
void* operator new (size_t n, std::align_val_t a) { return allocate (n, size_t (a), true); }
void* operator new[] (size_t n, std::align_val_t a) { return allocate (n, size_t (a), true); }
void* operator new (size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, size_t (a), false); }
void* operator new[] (size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, size_t (a), false); }

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

#endif
