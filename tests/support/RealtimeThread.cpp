/*
 * Tries to give the calling thread real-time scheduling, recording a refusal instead of failing,
 * and reads that thread's CPU clock.
 */
#include "RealtimeThread.h"

#include <cstring>

#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace testsupport
{
RealtimeThread RealtimeThread::makeCurrent (int priority)
{
    RealtimeThread t;
    sched_param param {};
    param.sched_priority = priority;
    // The error code is the return value, not errno.
    const int error = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);
    if (error == 0)
    {
        t.fifo = true;
        t.priority = priority;
        t.note = "SCHED_FIFO " + std::to_string (priority);
    }
    else
        t.note = std::string ("SCHED_OTHER (SCHED_FIFO refused: ") + std::strerror (error) + ")";
    return t;
}

int64_t RealtimeThread::cpuNanoseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    // The cast keeps the product 64-bit: 2 s and 5 ns give 2000000005.
    return (int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}
} // namespace testsupport
