#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <dlfcn.h>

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
    ++t_allocations;
    if (t_callerCount < testsupport::AllocationCounter::kMaxCallers)
        t_callers[t_callerCount++] = caller;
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
    return __libc_malloc (size);
}

void free (void* p)
{
    if (p != nullptr && t_armed)
        ++t_frees;
    __libc_free (p);
}

void* calloc (size_t count, size_t size)
{
    if (t_armed)
        countAllocation (__builtin_return_address (0));
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    if (t_armed)
    {
        if (size > 0)
            countAllocation (__builtin_return_address (0));
        else if (p != nullptr)
            ++t_frees;
    }
    return __libc_realloc (p, size);
}

void* memalign (size_t alignment, size_t size)
{
    if (t_armed)
        countAllocation (__builtin_return_address (0));
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    if (t_armed)
        countAllocation (__builtin_return_address (0));
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    if (t_armed)
        countAllocation (__builtin_return_address (0));
    void* p = __libc_memalign (alignment, size);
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

const char* allocationSite (const void* address)
{
    Dl_info info {};
    if (address == nullptr || dladdr (address, &info) == 0 || info.dli_fname == nullptr)
        return "?";
    const char* slash = std::strrchr (info.dli_fname, '/');
    return slash != nullptr ? slash + 1 : info.dli_fname;
}
} // namespace testsupport
