/*
 * Counts the heap calls a thread makes while an AllocationCounter lives, by replacing the malloc
 * family with wrappers around glibc's __libc_ functions. Constructing a counter arms its thread
 * and notes the totals so far, and the accessors subtract those. A separate process-wide total of
 * live bytes is kept whether or not a thread is armed. In sanitizer builds the wrappers are left
 * out, available() returns false and liveHeapBytes() returns -1.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <dlfcn.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TROSIL_NO_ALLOCATION_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TROSIL_NO_ALLOCATION_HOOK 1
#endif
#endif

namespace
{
// initial-exec: reading these inside malloc must not itself allocate.
[[gnu::tls_model ("initial-exec")]] thread_local int t_armed = 0;
[[gnu::tls_model ("initial-exec")]] thread_local long long t_allocations = 0;
[[gnu::tls_model ("initial-exec")]] thread_local long long t_frees = 0;
[[gnu::tls_model ("initial-exec")]] thread_local const void* t_callers[testsupport::AllocationCounter::kMaxCallers];
[[gnu::tls_model ("initial-exec")]] thread_local int t_callerCount = 0;

inline void countAllocation (const void* caller)
{
    // Counting goes on after the caller list is full; only the first kMaxCallers addresses are
    // kept.
    ++t_allocations;
    if (t_callerCount < testsupport::AllocationCounter::kMaxCallers)
        t_callers[t_callerCount++] = caller;
}

// Every live block of the process, by usable size: what leak checks compare (malloc's own
// statistics count blocks held in its per-thread caches as in use).
std::atomic<long long> g_liveBytes { 0 };

inline void* added (void* p)
{
    if (p != nullptr)
        g_liveBytes.fetch_add ((long long) malloc_usable_size (p), std::memory_order_relaxed);
    return p;
}

inline void removed (void* p)
{
    if (p != nullptr)
        g_liveBytes.fetch_sub ((long long) malloc_usable_size (p), std::memory_order_relaxed);
}
} // namespace

#ifndef TROSIL_NO_ALLOCATION_HOOK
extern "C"
{
void* __libc_malloc (size_t);
void __libc_free (void*);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t size)
{
    if (t_armed)
        countAllocation (__builtin_return_address (0));
    return added (__libc_malloc (size));
}

void free (void* p)
{
    if (p != nullptr && t_armed)
        ++t_frees;
    // The size has to be read while the block is still allocated, so this comes before the real
    // free.
    removed (p);
    __libc_free (p);
}

void* calloc (size_t count, size_t size)
{
    if (t_armed)
        countAllocation (__builtin_return_address (0));
    return added (__libc_calloc (count, size));
}

void* realloc (void* p, size_t size)
{
    // A resize counts as one allocation and no free; size 0 with a block counts as a free.
    if (t_armed)
    {
        if (size > 0)
            countAllocation (__builtin_return_address (0));
        else if (p != nullptr)
            ++t_frees;
    }
    // Read before the call, since p may be gone afterwards. A block growing from 24 to 40 usable
    // bytes adds 16. If a resize fails, p stays allocated and the total is left alone.
    const long long before = p != nullptr ? (long long) malloc_usable_size (p) : 0;
    void* q = __libc_realloc (p, size);
    if (q != nullptr)
        g_liveBytes.fetch_add ((long long) malloc_usable_size (q) - before, std::memory_order_relaxed);
    else if (size == 0)
        g_liveBytes.fetch_sub (before, std::memory_order_relaxed); // freed
    return q;
}

void* memalign (size_t alignment, size_t size)
{
    if (t_armed)
        countAllocation (__builtin_return_address (0));
    return added (__libc_memalign (alignment, size));
}

void* aligned_alloc (size_t alignment, size_t size)
{
    if (t_armed)
        countAllocation (__builtin_return_address (0));
    return added (__libc_memalign (alignment, size));
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16 and
    // is refused.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    if (t_armed)
        countAllocation (__builtin_return_address (0));
    void* p = added (__libc_memalign (alignment, size));
    if (p == nullptr && size > 0)
        return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace testsupport
{
AllocationCounter::AllocationCounter()
    : m_allocationsAtStart (t_allocations), m_freesAtStart (t_frees)
{
    // Counters may nest, as t_armed is a depth, but the caller list is shared and starts afresh
    // with the newest one.
    t_callerCount = 0;
    ++t_armed;
}

AllocationCounter::~AllocationCounter()
{
    --t_armed;
}

bool AllocationCounter::available()
{
#ifdef TROSIL_NO_ALLOCATION_HOOK
    return false;
#else
    return true;
#endif
}

long long AllocationCounter::liveHeapBytes()
{
#ifdef TROSIL_NO_ALLOCATION_HOOK
    return -1;
#else
    return g_liveBytes.load (std::memory_order_relaxed);
#endif
}

long long AllocationCounter::allocations() const
{
    return t_allocations - m_allocationsAtStart;
}

long long AllocationCounter::frees() const
{
    return t_frees - m_freesAtStart;
}

int AllocationCounter::callerCount() const
{
    return t_callerCount;
}

const void* AllocationCounter::caller (int index) const
{
    return index >= 0 && index < t_callerCount ? t_callers[index] : nullptr;
}

// Gives the file name of the program or library that holds the address, or "?" if none is found.
const char* allocationSite (const void* address)
{
    Dl_info info {};
    if (address == nullptr || dladdr (address, &info) == 0 || info.dli_fname == nullptr)
        return "?";
    const char* slash = std::strrchr (info.dli_fname, '/');
    return slash != nullptr ? slash + 1 : info.dli_fname;
}
} // namespace testsupport
