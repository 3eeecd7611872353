/*
 * Defines the pthread and semaphore calls that lock, wait or wake under their own names, so that
 * calls in the program arrive here first. Each wrapper counts the call if its thread is armed,
 * then forwards it to glibc's function through a cached pointer. The counting state is
 * thread-local: a LockCounter arms the thread that creates it and reports the difference from its
 * starting total. It must be created, read and destroyed on that one thread. Under the sanitizers
 * the wrappers are left out and available() returns false.
 */
#include "LockCounter.h"

#include "AllocationCounter.h"

#include <atomic>
#include <ctime>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers intercept these functions themselves, so a second set of definitions must stay
// out of their way.
#define TROSIL_NO_LOCK_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TROSIL_NO_LOCK_HOOK 1
#endif
#endif

namespace
{
// initial-exec: reading these inside a lock call must not itself lock or allocate.
[[gnu::tls_model ("initial-exec")]] thread_local int t_armed = 0;
// Grows while the thread is armed and is never reset; each counter remembers its own starting
// value.
[[gnu::tls_model ("initial-exec")]] thread_local long long t_calls = 0;
// Holds pointers to string literals, so recording a name copies and allocates nothing.
[[gnu::tls_model ("initial-exec")]] thread_local const char* t_names[testsupport::LockCounter::kMaxNames];
// Runs parallel to t_names: the same index describes the same call.
[[gnu::tls_model ("initial-exec")]] thread_local const void* t_callers[testsupport::LockCounter::kMaxNames];
[[gnu::tls_model ("initial-exec")]] thread_local int t_nameCount = 0;

// Runs inside every lock call, so it touches nothing but thread-local values. When the name table
// is full, calls still add to the total but leave no name or caller.
[[gnu::always_inline]] inline void count (const char* what, const void* caller)
{
    if (! t_armed)
        return;
    ++t_calls;
    if (t_nameCount < testsupport::LockCounter::kMaxNames)
    {
        t_callers[t_nameCount] = caller;
        t_names[t_nameCount++] = what;
    }
}
// A macro, so that the return address is taken in the wrapper itself and points to the code that
// asked for the lock.
#define TROSIL_COUNT(name) count (name, __builtin_return_address (0))

// glibc's own function behind an interposed name, looked up once. Condition variables have
// two versions; the current one is the one glibc's headers bind to.
#ifndef TROSIL_NO_LOCK_HOOK
void* lookUp (const char* name, const char* version)
{
    // RTLD_NEXT skips this object's own definition. An ordinary lookup could find the wrapper
    // again, which would then call itself forever.
    return version != nullptr ? dlvsym (RTLD_NEXT, name, version) : dlsym (RTLD_NEXT, name);
}

// One interposed function's target: looked up when the program loads (so a counted section
// never pays for the lookup), or at its first call if something calls it before that.
struct Target
{
    const char* name;
    const char* version;
    // Atomic because several threads may make the first call together. They would look up the same
    // address, so storing it twice does no harm.
    std::atomic<void*> function { nullptr };

    template <typename F>
    F get()
    {
        void* f = function.load (std::memory_order_acquire);
        if (f == nullptr)
        {
            f = lookUp (name, version);
            function.store (f, std::memory_order_release);
        }
        // Nothing checks F against the real function; each wrapper must pass its exact signature.
        return reinterpret_cast<F> (f);
    }
};

constexpr const char* kCondVersion = "GLIBC_2.3.2"; // the current condition variables
// The targets are initialised from constants, so they are usable before any constructor runs, when
// a library may already be taking locks.
Target g_mutexLock { "pthread_mutex_lock", nullptr };
Target g_mutexTrylock { "pthread_mutex_trylock", nullptr };
Target g_rwRd { "pthread_rwlock_rdlock", nullptr };
Target g_rwWr { "pthread_rwlock_wrlock", nullptr };
Target g_rwTryrd { "pthread_rwlock_tryrdlock", nullptr };
Target g_rwTrywr { "pthread_rwlock_trywrlock", nullptr };
Target g_mutexTimedlock { "pthread_mutex_timedlock", nullptr };
Target g_mutexClocklock { "pthread_mutex_clocklock", nullptr };
Target g_rwTimedrd { "pthread_rwlock_timedrdlock", nullptr };
Target g_rwTimedwr { "pthread_rwlock_timedwrlock", nullptr };
Target g_rwClockrd { "pthread_rwlock_clockrdlock", nullptr };
Target g_rwClockwr { "pthread_rwlock_clockwrlock", nullptr };
Target g_semWait { "sem_wait", nullptr };
Target g_semTrywait { "sem_trywait", nullptr };
Target g_semTimedwait { "sem_timedwait", nullptr };
Target g_semClockwait { "sem_clockwait", nullptr };
Target g_condWait { "pthread_cond_wait", kCondVersion };
Target g_condTimedwait { "pthread_cond_timedwait", kCondVersion };
// Has no version given, so dlsym picks the default one.
Target g_condClockwait { "pthread_cond_clockwait", nullptr };
Target g_condSignal { "pthread_cond_signal", kCondVersion };
Target g_condBroadcast { "pthread_cond_broadcast", kCondVersion };

// Priority 101 is the first open to applications, so this runs ahead of the program's ordinary
// constructors.
[[gnu::constructor (101)]] void lookUpTargets()
{
    // Called only to fill the cache; the pointer type does not matter since the result is dropped.
    for (auto* t : { &g_mutexLock, &g_mutexTimedlock, &g_mutexClocklock, &g_rwTimedrd, &g_rwTimedwr, &g_rwClockrd, &g_rwClockwr,
                     &g_semWait, &g_semTrywait, &g_semTimedwait, &g_semClockwait, &g_condWait, &g_condTimedwait,
                     &g_condClockwait, &g_condSignal, &g_condBroadcast })
        t->get<void*>();
}
#endif
} // namespace

#ifndef TROSIL_NO_LOCK_HOOK
// C linkage gives the wrappers the plain symbol names that other code links against. Inside the
// namespace, or with C++ names, they would replace nothing.
extern "C"
{
// The pattern for all wrappers: count first, so that a call which then blocks is already recorded,
// and hand back glibc's result unchanged. Unlocking is not wrapped, so a lock and unlock pair
// counts as one call.
int pthread_mutex_lock (pthread_mutex_t* m)
{
    TROSIL_COUNT ("pthread_mutex_lock");
    const auto f = g_mutexLock.get<int (*) (pthread_mutex_t*)>();
    return f (m);
}

// Counted whether or not it gets the mutex, although it never waits.
int pthread_mutex_trylock (pthread_mutex_t* m)
{
    TROSIL_COUNT ("pthread_mutex_trylock");
    const auto f = g_mutexTrylock.get<int (*) (pthread_mutex_t*)>();
    return f (m);
}

// One call counts once, whether it ends with the lock or with a timeout.
int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t)
{
    TROSIL_COUNT ("pthread_mutex_timedlock");
    const auto f = g_mutexTimedlock.get<int (*) (pthread_mutex_t*, const struct timespec*)>();
    return f (m, t);
}

// Takes the clock for the deadline as an argument; timed locks on a steady clock can come this way
// instead of through the timed variant.
int pthread_mutex_clocklock (pthread_mutex_t* m, clockid_t c, const struct timespec* t)
{
    TROSIL_COUNT ("pthread_mutex_clocklock");
    const auto f = g_mutexClocklock.get<int (*) (pthread_mutex_t*, clockid_t, const struct timespec*)>();
    return f (m, c, t);
}

// Readers count too: a shared lock still has to wait while a writer holds it.
int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    TROSIL_COUNT ("pthread_rwlock_rdlock");
    const auto f = g_rwRd.get<int (*) (pthread_rwlock_t*)>();
    return f (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    TROSIL_COUNT ("pthread_rwlock_wrlock");
    const auto f = g_rwWr.get<int (*) (pthread_rwlock_t*)>();
    return f (l);
}

int pthread_rwlock_tryrdlock (pthread_rwlock_t* l)
{
    TROSIL_COUNT ("pthread_rwlock_tryrdlock");
    const auto f = g_rwTryrd.get<int (*) (pthread_rwlock_t*)>();
    return f (l);
}

int pthread_rwlock_trywrlock (pthread_rwlock_t* l)
{
    TROSIL_COUNT ("pthread_rwlock_trywrlock");
    const auto f = g_rwTrywr.get<int (*) (pthread_rwlock_t*)>();
    return f (l);
}

int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const struct timespec* t)
{
    TROSIL_COUNT ("pthread_rwlock_timedrdlock");
    const auto f = g_rwTimedrd.get<int (*) (pthread_rwlock_t*, const struct timespec*)>();
    return f (l, t);
}

int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const struct timespec* t)
{
    TROSIL_COUNT ("pthread_rwlock_timedwrlock");
    const auto f = g_rwTimedwr.get<int (*) (pthread_rwlock_t*, const struct timespec*)>();
    return f (l, t);
}

int pthread_rwlock_clockrdlock (pthread_rwlock_t* l, clockid_t c, const struct timespec* t)
{
    TROSIL_COUNT ("pthread_rwlock_clockrdlock");
    const auto f = g_rwClockrd.get<int (*) (pthread_rwlock_t*, clockid_t, const struct timespec*)>();
    return f (l, c, t);
}

int pthread_rwlock_clockwrlock (pthread_rwlock_t* l, clockid_t c, const struct timespec* t)
{
    TROSIL_COUNT ("pthread_rwlock_clockwrlock");
    const auto f = g_rwClockwr.get<int (*) (pthread_rwlock_t*, clockid_t, const struct timespec*)>();
    return f (l, c, t);
}

// Counts even when the semaphore is free and the call returns at once, since whether it blocks
// depends on timing.
int sem_wait (sem_t* s)
{
    TROSIL_COUNT ("sem_wait");
    const auto f = g_semWait.get<int (*) (sem_t*)>();
    return f (s);
}

int sem_trywait (sem_t* s)
{
    TROSIL_COUNT ("sem_trywait");
    const auto f = g_semTrywait.get<int (*) (sem_t*)>();
    return f (s);
}

int sem_timedwait (sem_t* s, const struct timespec* t)
{
    TROSIL_COUNT ("sem_timedwait");
    const auto f = g_semTimedwait.get<int (*) (sem_t*, const struct timespec*)>();
    return f (s, t);
}

int sem_clockwait (sem_t* s, clockid_t c, const struct timespec* t)
{
    TROSIL_COUNT ("sem_clockwait");
    const auto f = g_semClockwait.get<int (*) (sem_t*, clockid_t, const struct timespec*)>();
    return f (s, c, t);
}

// The target must be the current version: the old one expects a different layout of pthread_cond_t
// and would misread the caller's object.
int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    TROSIL_COUNT ("pthread_cond_wait");
    const auto f = g_condWait.get<int (*) (pthread_cond_t*, pthread_mutex_t*)>();
    return f (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    TROSIL_COUNT ("pthread_cond_timedwait");
    const auto f = g_condTimedwait.get<int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*)>();
    return f (c, m, t);
}

int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const struct timespec* t)
{
    TROSIL_COUNT ("pthread_cond_clockwait");
    const auto f = g_condClockwait.get<int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*)>();
    return f (c, m, k, t);
}

// Waking counts even with nobody waiting; the audio thread is meant to make no such call at all.
int pthread_cond_signal (pthread_cond_t* c)
{
    TROSIL_COUNT ("pthread_cond_signal");
    const auto f = g_condSignal.get<int (*) (pthread_cond_t*)>();
    return f (c);
}

int pthread_cond_broadcast (pthread_cond_t* c)
{
    TROSIL_COUNT ("pthread_cond_broadcast");
    const auto f = g_condBroadcast.get<int (*) (pthread_cond_t*)>();
    return f (c);
}
}
#endif

namespace testsupport
{
// Takes the starting total and empties the name table before arming. The table is shared by the
// thread's counters, so a nested counter starts it afresh, while the totals of the outer one carry
// on.
LockCounter::LockCounter() : m_callsAtStart (t_calls)
{
    t_nameCount = 0;
    // A depth rather than a flag: when an inner counter ends, the thread stays armed for the outer
    // one.
    ++t_armed;
}

LockCounter::~LockCounter()
{
    --t_armed;
}

bool LockCounter::available()
{
#ifdef TROSIL_NO_LOCK_HOOK
    return false;
#else
    return true;
#endif
}

// Works from the calling thread's total, so on another thread the difference would mean nothing.
long long LockCounter::calls() const
{
    return t_calls - m_callsAtStart;
}

int LockCounter::nameCount() const
{
    // Stops at kMaxNames, while calls() goes on rising.
    return t_nameCount;
}

const char* LockCounter::name (int index) const
{
    // A bad index gives an empty string, never null, so the result can be printed directly.
    return index >= 0 && index < t_nameCount ? t_names[index] : "";
}

const void* LockCounter::caller (int index) const
{
    return index >= 0 && index < t_nameCount ? t_callers[index] : nullptr;
}

std::string LockCounter::describe() const
{
    // Read before anything here can take a lock of its own and be counted.
    const int n = t_nameCount;
    // Plain arrays on the stack: a container could allocate, and the allocator may lock.
    const char* names[kMaxNames];
    const void* callers[kMaxNames];
    for (int i = 0; i < n; ++i)
    {
        names[i] = t_names[i];
        callers[i] = t_callers[i];
    }
    // Naming the libraries takes locks of its own, which are not the counted code's.
    const int armed = t_armed;
    // Set to zero rather than lowered by one, so that nested counters are silenced as well.
    t_armed = 0;
    std::string text;
    // Names at most the first four calls, repeats included. After 40 calls the text lists four and
    // ends with "and 36 more"; with no calls it is empty.
    const int shown = n < 4 ? n : 4;
    for (int i = 0; i < shown; ++i)
    {
        if (! text.empty())
            text += ", ";
        text += names[i];
        text += " in ";
        text += allocationSite (callers[i]);
    }
    // The total stood still while the text was built because the thread is disarmed, so both uses
    // of calls() agree.
    if (calls() > shown)
        text += " and " + std::to_string (calls() - shown) + " more";
    // Restores the earlier depth, so counting resumes for every counter still alive.
    t_armed = armed;
    return text;
}
} // namespace testsupport
