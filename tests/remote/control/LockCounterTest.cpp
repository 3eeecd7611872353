// The lock counter sees what the real-time tests rely on it to see.
#include "LockCounter.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <semaphore.h>
#include <shared_mutex>
#include <thread>

TEST (LockCounter, CountsTheCallingThreadsLocksWaitsAndWakes)
{
    if (! testsupport::LockCounter::available())
        GTEST_SKIP() << "no lock hook in this build";

    std::mutex m;
    std::shared_mutex rw;
    std::condition_variable cv;
    juce::CriticalSection section;
    juce::WaitableEvent event;
    sem_t semaphore;
    // Two units, one each for the sem_wait and sem_trywait cases, as nothing posts: 2, then 1,
    // then 0. Starting at 0, sem_wait would block forever.
    sem_init (&semaphore, 0, 2);

    struct Case
    {
        const char* what;
        std::function<void()> act;
        // Expected name of the first call counted; empty where only the count is checked.
        const char* firstName;
    };
    // Nothing is contended and nobody waits on cv or event: the calls themselves are counted,
    // whether or not they block.
    const Case cases[] = {
        { "std::mutex", [&] { const std::lock_guard l (m); }, "pthread_mutex_lock" },
        { "try_lock", [&] { if (m.try_lock()) m.unlock(); }, "pthread_mutex_trylock" },
        { "timed", [&] { std::timed_mutex t; if (t.try_lock_for (std::chrono::milliseconds (1))) t.unlock(); }, "" },
        { "shared read", [&] { const std::shared_lock l (rw); }, "pthread_rwlock_rdlock" },
        { "shared write", [&] { const std::unique_lock l (rw); }, "pthread_rwlock_wrlock" },
        { "CriticalSection", [&] { const juce::ScopedLock l (section); }, "pthread_mutex_lock" },
        { "notify", [&] { cv.notify_one(); }, "pthread_cond_signal" },
        { "notify all", [&] { cv.notify_all(); }, "pthread_cond_broadcast" },
        { "WaitableEvent", [&] { event.signal(); }, "" },
        { "sem_wait", [&] { sem_wait (&semaphore); }, "sem_wait" },
        { "sem_trywait", [&] { sem_trywait (&semaphore); }, "sem_trywait" },
    };
    for (const auto& c : cases)
    {
        // A fresh counter per case, made right before the act, so that name (0) is this act's
        // first call and not an earlier case's.
        testsupport::LockCounter counter;
        c.act();
        EXPECT_GE (counter.calls(), 1) << c.what;
        if (*c.firstName != 0)
        {
            EXPECT_STREQ (counter.name (0), c.firstName) << c.what;
        }
    }

    {
        testsupport::LockCounter counter;
        std::unique_lock l (m);
        // Nothing notifies cv, so the wait normally ends by its 1 ms timeout. The lock above and
        // this wait make the two calls expected.
        cv.wait_for (l, std::chrono::milliseconds (1));
        EXPECT_GE (counter.calls(), 2) << "lock and timed wait";
    }

    // Other threads, and this one before or after, are not counted.
    {
        std::mutex outside;
        { const std::lock_guard l (outside); }
        testsupport::LockCounter counter;
        // Locks the same mutex 100 times while the counter lives; the count must still be 0.
        std::thread other ([&] {
            for (int i = 0; i < 100; ++i)
                const std::lock_guard l (outside);
        });
        // join itself waits without a lock call of this thread's
        other.join();
        // Read into a local first, so the assertion's own work cannot add to the count.
        const auto seen = counter.calls();
        EXPECT_EQ (seen, 0) << counter.name (0);
    }
    sem_destroy (&semaphore);
}
