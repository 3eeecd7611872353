#pragma once

#include <string>

namespace testsupport
{
// Counts the blocking synchronisation calls the calling thread makes while an instance is
// alive: pthread mutex lock, trylock, timedlock and clocklock; rwlock read and write locks in
// all their forms; semaphore waits; condition-variable waits, signals and broadcasts. The test
// executable interposes these functions over glibc's (std::mutex, std::condition_variable and
// the framework's CriticalSection and WaitableEvent all end there). Under the sanitizers,
// which intercept them themselves, there is no such layer and available() is false.
// Unlocks and posts are not counted: every lock has its unlock.
class LockCounter
{
public:
    LockCounter();
    ~LockCounter();

    LockCounter (const LockCounter&) = delete;
    LockCounter& operator= (const LockCounter&) = delete;

    static bool available();

    long long calls() const;

    // The names of the first calls counted since this counter was made (up to kMaxNames),
    // e.g. "pthread_mutex_lock", to tell what was taken, and the code addresses they were
    // called from (allocationSite() names the library).
    static constexpr int kMaxNames = 16;
    int nameCount() const;
    const char* name (int index) const;
    const void* caller (int index) const;
    // "pthread_mutex_lock in libfoo.so, ..." for the first calls; empty when there were none.
    std::string describe() const;

private:
    long long m_callsAtStart;
};
} // namespace testsupport
