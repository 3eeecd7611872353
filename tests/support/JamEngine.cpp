/*
 * Runs one NJClient on two threads and records what each does. The run thread turns the engine
 * under the client lock. The audio thread renders paced blocks without that lock, predicts the
 * engine's interval clock for every frame and compares the prediction after each block. Results
 * pass to the test thread through vectors sized beforehand, where an atomic count with release and
 * acquire marks the finished entries. Input, block size and timing capacity must therefore be set
 * before the threads start, and plain results read after stopAudio has joined.
 */
#include "JamEngine.h"

#include "AllocationCounter.h"
#include "EngineTurn.h"
#include "LockCounter.h"
#include "RealtimeThread.h"

#include <limits>

#include <time.h>

namespace testsupport
{
namespace
{
using Clock = std::chrono::steady_clock;

// What this thread has run: the time a block costs, whatever else the machine does.
int64_t threadCpuNanos()
{
    // This clock belongs to the calling thread, so both readings of a measurement must be taken on
    // the same thread.
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

int64_t nanosSince (Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();
}

// Copies the finished entries while the writer may still be adding more. The acquire load pairs
// with the release store in keep(), so each entry below the count is complete.
std::vector<int64_t> firstOf (const std::vector<int64_t>& v, const std::atomic<size_t>& count)
{
    return std::vector<int64_t> (v.begin(), v.begin() + (ptrdiff_t) count.load (std::memory_order_acquire));
}

// Expects one writing thread per vector, which is why a relaxed read of the count is enough. Once
// the vector is full, further values are dropped, as growing it would allocate on the audio
// thread.
void keep (std::vector<int64_t>& v, std::atomic<size_t>& count, int64_t ns)
{
    const size_t n = count.load (std::memory_order_relaxed);
    if (n < v.size())
    {
        v[n] = ns;
        // Stored after the value: a reader that sees the new count also sees the entry.
        count.store (n + 1, std::memory_order_release);
    }
}
} // namespace

bool JamEngine::underThreadSanitizer()
{
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    // The feature test sits in its own nested #if because a preprocessor without __has_feature
    // could not parse it on the #elif line.
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

bool JamEngine::underSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return underThreadSanitizer();
#endif
#else
    return underThreadSanitizer();
#endif
}

int JamEngine::defaultBlockFrames()
{
    return underSanitizer() ? 1024 : kBlock;
}

JamTimeline::JamTimeline (int leadMs) : m_origin (Clock::now() + std::chrono::milliseconds (leadMs)) {}

Clock::time_point JamTimeline::at (int64_t frame) const
{
    // Computed from the origin each time, so rounding never adds up over blocks. Multiplying first
    // keeps the fraction: frame 256 falls 5333333 ns after the origin.
    return m_origin + std::chrono::nanoseconds (frame * 1000000000 / kRate);
}

int64_t JamTimeline::now() const
{
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - m_origin).count();
    // Integer division rounds towards zero, which would place the last moments before the origin
    // in frame 0. The negative branch keeps them below it: 1 ns early gives -1.
    return ns >= 0 ? ns * kRate / 1000000000 : -((-ns) * kRate / 1000000000) - 1;
}

JamEngine::JamEngine() : m_client (std::make_unique<NJClient>())
{
    // Where the processor sends the click: away from the main pair the tests listen to.
    m_client->m_metro_output = 32;
    // Channel 32 exists because audioLoop() offers 34 outputs, and only channels 0 and 1 are
    // recorded.
    m_client->m_metro_fallback_output = 32;
}

JamEngine::~JamEngine()
{
    // Both threads use m_client and the members, so they are joined before the disconnect and
    // before anything is destroyed.
    stopAudio();
    stopRunThread();
    std::lock_guard<std::mutex> lock (m_lock);
    m_client->Disconnect();
}

// Does nothing while a run thread exists. After stopRunThread() it can start a new one.
void JamEngine::startRunThread()
{
    if (m_run.joinable())
        return;
    // Cleared before the thread exists; a flag left over from an earlier stop would end the new
    // loop at once.
    m_runStop = false;
    m_run = std::thread ([this] { runLoop(); });
}

// Harmless when no thread was started. Never call it from inside locked(): the run thread may be
// waiting for that lock, and the join would not return.
void JamEngine::stopRunThread()
{
    m_runStop = true;
    if (m_run.joinable())
        m_run.join();
}

JamEngine::TurnStats JamEngine::turnStats() const
{
    // Three separate loads, so a turn may finish between them. As the turn count is read first and
    // raised last, the total covers at least the turns reported.
    return { m_turns.load(), m_longestTurnNs.load(), m_totalTurnNs.load() };
}

void JamEngine::runLoop()
{
    while (! m_runStop)
    {
        {
            std::lock_guard<std::mutex> lock (m_lock);
            // Started once the lock is held, so waiting for the test thread does not count as turn
            // time.
            const auto started = Clock::now();
            runEngineTurn (*m_client, 100000);
            const int64_t ns = nanosSince (started);
            m_totalTurnNs += ns;
            // A separate compare and store suffice because only this thread writes the maximum.
            if (ns > m_longestTurnNs)
                m_longestTurnNs = ns;
            ++m_turns;
            keep (m_turnNs, m_turnCount, ns);
        }
        // Sleeps without the lock, which lets locked() and waitFor() in. The pause comes on top of
        // the turn: a 3 ms turn repeats about every 13 ms.
        std::this_thread::sleep_for (std::chrono::milliseconds (kTurnMs));
    }
}

void JamEngine::keepTimings (size_t renders, size_t turns)
{
    m_renderNs.assign (renders, 0);
    // Same size as m_renderNs, since both vectors are indexed through m_renderCount.
    m_renderWallNs.assign (renders, 0);
    m_turnNs.assign (turns, 0);
    m_renderCount = 0;
    m_turnCount = 0;
}

std::vector<int64_t> JamEngine::renderTimes() const
{
    return firstOf (m_renderNs, m_renderCount);
}

std::vector<int64_t> JamEngine::renderWallTimes() const
{
    return firstOf (m_renderWallNs, m_renderCount);
}

std::string JamEngine::audioScheduling() const
{
    // A lock of its own, so asking never waits for a run turn. The text is empty until a realtime
    // audio thread has stored its note.
    const std::lock_guard<std::mutex> lock (m_schedulingLock);
    return m_scheduling;
}

std::vector<int64_t> JamEngine::turnTimes() const
{
    return firstOf (m_turnNs, m_turnCount);
}

void JamEngine::connect (int port, const std::string& user, const std::string& password)
{
    const std::string server = "127.0.0.1:" + std::to_string (port);
    locked ([&] (NJClient& c) { c.Connect (server.c_str(), user.c_str(), password.c_str()); });
}

// The condition is tested before the deadline, so even a zero timeout tests it once. It runs with
// the client lock held and must not call locked() itself, as the mutex is not recursive.
bool JamEngine::waitFor (const std::function<bool (NJClient&)>& cond, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        if (locked ([&] (NJClient& c) { return cond (c); }))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

void JamEngine::startAudio (const JamTimeline& timeline, int64_t startFrame, size_t recordFrames)
{
    if (m_audio.joinable())
        return;
    m_startFrame = startFrame;
    m_rendered = 0;
    // All buffers get their final size here, before the thread starts, so the audio loop only
    // writes into existing memory.
    m_recordLeft.assign (recordFrames, 0.0f);
    m_recordRight.assign (recordFrames, 0.0f);
    m_boundaries.assign (4096, JamBoundary {});
    m_boundaryCount = 0;
    m_mismatches = 0;
    m_audioStop = false;
    // The timeline is captured by value; the caller's object need not outlive this call.
    m_audio = std::thread ([this, timeline] { audioLoop (timeline); });
}

void JamEngine::stopAudio()
{
    // The loop looks at the flag once per block, so the join waits out the current sleep and
    // block.
    m_audioStop = true;
    if (m_audio.joinable())
    {
        m_audio.join();
        // Trims the unused entries, which is allowed only after the join. A second call finds no
        // thread and leaves the list alone.
        m_boundaries.resize (m_boundaryCount);
    }
}

std::vector<JamBoundary> JamEngine::boundariesSoFar() const
{
    const size_t n = m_boundaryCount.load (std::memory_order_acquire);
    return std::vector<JamBoundary> (m_boundaries.begin(), m_boundaries.begin() + (ptrdiff_t) n);
}

void JamEngine::copyRecorded (int64_t from, size_t count, float* out) const
{
    // Frames beyond the rendered or recorded end come out as 0. With 48000 frames kept, from 47900
    // and count 200, the first 100 are copied and the rest are silent.
    const int64_t available = std::min<int64_t> (rendered(), (int64_t) m_recordLeft.size());
    for (size_t i = 0; i < count; ++i)
        out[i] = from + (int64_t) i < available ? m_recordLeft[(size_t) from + i] : 0.0f;
}

bool JamEngine::waitForTimeline (int64_t frame, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    // Rendered frames count from the engine's own start, hence the offset. With start 4800 and
    // frame 48000 it waits for 43200 frames, reached after 169 blocks of 256.
    while (m_startFrame + rendered() < frame)
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

void JamEngine::audioLoop (JamTimeline timeline)
{
    const int frames = m_blockFrames;
    std::vector<float> in[2] = { std::vector<float> ((size_t) frames), std::vector<float> ((size_t) frames) };
    std::vector<std::vector<float>> out (kOutputs, std::vector<float> ((size_t) frames));
    // These pointers stay valid because the vectors are never resized during the loop.
    const float* inputs[2] = { in[0].data(), in[1].data() };
    float* outputs[kOutputs];
    for (int i = 0; i < kOutputs; ++i)
        outputs[i] = out[(size_t) i].data();
    std::vector<int> interval ((size_t) frames), position ((size_t) frames);
    NJClient& c = *m_client;
    if (m_realtime)
    {
        const RealtimeThread t = RealtimeThread::makeCurrent();
        const std::lock_guard<std::mutex> lock (m_schedulingLock);
        m_scheduling = t.note;
    }

    // From here on this thread is the audio thread: it must not touch the heap, nor take a
    // lock, nor wait on anything but its own clock.
    AllocationCounter counter;
    // Both counters are made after the scheduling note was stored, so its string and mutex are not
    // counted.
    LockCounter locks;
    int64_t rendered = 0;
    while (! m_audioStop.load (std::memory_order_relaxed))
    {
        // An absolute due time: after a late block the sleep returns at once until the thread has
        // caught up, and the pace does not drift.
        std::this_thread::sleep_until (timeline.at (m_startFrame + rendered));

        // The clock as the engine will move it in this block: it stands while the engine has
        // no tempo, starts at the block's first frame, and begins a new interval where the
        // current one ends.
        const int count = c.GetIntervalCount();
        int length = 0, pos = 0;
        c.GetIntervalPosition (&length, &pos);
        const bool running = c.HasConfig();
        int k = count;
        // At count 0 the position starts at the end, so the first running frame opens interval 1.
        // Otherwise, with length 96000, position 95900 and 256 frames, frames 0 to 99 finish the
        // interval and frame 100 starts the next at position 0.
        int p = count == 0 ? length : pos;
        for (int j = 0; j < frames; ++j)
        {
            if (! running)
            {
                interval[j] = 0;
                position[j] = 0;
                continue;
            }
            if (p >= length)
            {
                // The new interval's length is not known yet, but no tempo gives an interval
                // shorter than the longest block: one boundary per block at most.
                ++k;
                p = 0;
                length = std::numeric_limits<int>::max();
                const size_t n = m_boundaryCount.load (std::memory_order_relaxed);
                if (n < m_boundaries.size())
                {
                    m_boundaries[n] = { rendered + j, k };
                    m_boundaryCount.store (n + 1, std::memory_order_release);
                }
            }
            interval[j] = k;
            // After the loop p is the position the engine should report next, 156 in the example
            // above; the check after the render uses it.
            position[j] = p++;
        }

        if (m_input)
            m_input (interval.data(), position.data(), frames, in[0].data(), in[1].data());
        else
        {
            std::fill (in[0].begin(), in[0].end(), 0.0f);
            std::fill (in[1].begin(), in[1].end(), 0.0f);
        }
        const int64_t renderStart = threadCpuNanos();
        const auto wallStart = Clock::now();
        c.RenderBlock (inputs, 2, outputs, kOutputs, frames, kRate);
        const int64_t wall = nanosSince (wallStart);
        const int64_t cpu = threadCpuNanos() - renderStart;
        const size_t slot = m_renderCount.load (std::memory_order_relaxed);
        // Written before keep() raises the shared count, so a reader never meets a slot whose wall
        // time is missing.
        if (slot < m_renderWallNs.size())
            m_renderWallNs[slot] = wall;
        keep (m_renderNs, m_renderCount, cpu);

        const int countAfter = c.GetIntervalCount();
        int lengthAfter = 0, posAfter = 0;
        c.GetIntervalPosition (&lengthAfter, &posAfter);
        // A running clock must land on the predicted interval and position; a standing one must
        // not have moved.
        bool expected = running ? (countAfter == k && posAfter == p) : (countAfter == count && posAfter == pos);
        if (! running && count == 0 && countAfter == 1 && posAfter == frames)
        {
            // The tempo arrived between the look at the engine and the block: the clock
            // started with this block (its input was silence).
            expected = true;
            const size_t n = m_boundaryCount.load (std::memory_order_relaxed);
            if (n < m_boundaries.size())
            {
                m_boundaries[n] = { rendered, 1 };
                m_boundaryCount.store (n + 1, std::memory_order_release);
            }
        }
        if (! expected)
            ++m_mismatches;

        const size_t at = (size_t) rendered;
        if (at < m_recordLeft.size())
        {
            // Cuts the last block to the space left: with 1000 frames kept, the block at 768
            // stores 232.
            const size_t n = std::min ((size_t) frames, m_recordLeft.size() - at);
            std::copy (outputs[0], outputs[0] + n, m_recordLeft.begin() + (ptrdiff_t) at);
            std::copy (outputs[1], outputs[1] + n, m_recordRight.begin() + (ptrdiff_t) at);
        }
        // Runs while both counters are active, so a heap or lock call made here is charged to the
        // audio thread.
        if (m_observer)
            m_observer (c);
        rendered += frames;
        // Published after the samples are copied, so whoever reads rendered() may read the
        // recording below it.
        m_rendered.store (rendered, std::memory_order_release);
    }
    // The counters are per thread and must be read here, before the thread ends. Both totals are
    // taken before describe() builds its string.
    m_allocations = AllocationCounter::available() ? counter.allocations() : -1;
    m_locks = LockCounter::available() ? locks.calls() : -1;
    m_lockSites = locks.describe();
}
} // namespace testsupport
