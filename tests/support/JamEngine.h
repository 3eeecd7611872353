#pragma once

#include "NJClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport
{
// A clock shared by the engines of one test: frame f of the timeline falls at origin + f / 48 kHz.
// Engines whose audio threads are paced against one timeline keep a fixed distance in time.
class JamTimeline
{
public:
    static constexpr int kRate = 48000;
    // The origin lies 'leadMs' in the future, so that every thread is ready for frame 0.
    explicit JamTimeline (int leadMs = 50);
    std::chrono::steady_clock::time_point at (int64_t frame) const;
    // The frame due now (negative before the origin).
    int64_t now() const;

private:
    std::chrono::steady_clock::time_point m_origin;
};

// Where an interval of the engine's clock began, in frames the engine rendered.
struct JamBoundary
{
    int64_t frame = 0;
    int interval = 0; // the engine's interval count from this frame on
};

// One engine driven as the processor drives it:
// - a run thread that turns every 10 ms: under the client lock, run steps until the engine has
//   nothing more to do, then the maintenance steps (the decode-file pump, the frees, the block
//   rings);
// - an audio thread that renders 256-frame blocks (see defaultBlockFrames) at 48 kHz with 34
//   outputs, paced at real time
//   against a JamTimeline, with a stereo input made by the test. It follows the engine's
//   interval clock (each rendered frame gets its interval and position), keeps the first frames
//   of the main pair and counts every heap call it makes after its start.
// The test thread reaches the engine only under the client lock (locked()), as the processor's
// message thread would.
class JamEngine
{
public:
    static constexpr int kRate = 48000;
    static constexpr int kBlock = 256; // the host block
    static constexpr int kMaxBlock = MAX_BLOCK_SAMPLES;
    // Under the sanitizers, 1024: their interceptors check every byte the codecs' memcpy and
    // memset touch, so that one run step that makes a Vorbis encoder takes some 40 ms and a
    // turn over 100 ms, longer than the 15 blocks of a local block ring last at 256 frames.
    static int defaultBlockFrames();
    static bool underThreadSanitizer();
    static bool underSanitizer(); // any of them: timings mean nothing there
    static constexpr int kOutputs = 34;
    static constexpr int kTurnMs = 10;

    // Audio thread: fills the block's input pair. interval[j] and position[j] are the engine's
    // clock at frame j (interval 0 while the clock stands). Must not allocate.
    using InputFn = std::function<void (const int* interval, const int* position, int frames, float* left,
                                        float* right)>;
    // Audio thread, after every block. Must not allocate.
    using BlockFn = std::function<void (NJClient&)>;

    struct TurnStats
    {
        uint64_t turns = 0;
        int64_t longestNs = 0;
        int64_t totalNs = 0;
    };

    JamEngine();
    ~JamEngine();
    JamEngine (const JamEngine&) = delete;
    JamEngine& operator= (const JamEngine&) = delete;

    template <class F>
    auto locked (F&& f) -> decltype (f (std::declval<NJClient&>()))
    {
        std::lock_guard<std::mutex> lock (m_lock);
        return f (*m_client);
    }
    // Without the lock: only while neither thread runs.
    NJClient& client() { return *m_client; }

    void startRunThread();
    void stopRunThread();
    TurnStats turnStats() const;

    // Keeps the time of the first 'renders' RenderBlock calls (the audio thread's CPU time,
    // and beside it the wall-clock time) and 'turns' run turns (wall-clock, lock held), in
    // nanoseconds. Before the threads start.
    void keepTimings (size_t renders, size_t turns);
    std::vector<int64_t> renderTimes() const;
    std::vector<int64_t> renderWallTimes() const;
    std::vector<int64_t> turnTimes() const;
    // Before startAudio: the audio thread asks for SCHED_FIFO (benchmarks); what it got is
    // in audioScheduling() once it runs.
    void setRealtimeAudio (bool on) { m_realtime = on; }
    std::string audioScheduling() const;

    // Connects to the test server on 127.0.0.1.
    void connect (int port, const std::string& user, const std::string& password);
    // Polls cond under the client lock (every 2 ms) until it holds or the time is up.
    bool waitFor (const std::function<bool (NJClient&)>& cond, int timeoutMs = 10000);

    // Before startAudio.
    void setBlockFrames (int frames) { m_blockFrames = std::clamp (frames, 1, kMaxBlock); }
    int blockFrames() const { return m_blockFrames; }
    void setInput (InputFn input) { m_input = std::move (input); }
    void setBlockObserver (BlockFn observer) { m_observer = std::move (observer); }
    // Renders blocks from timeline frame startFrame on; keeps the first recordFrames of outputs 0 and 1.
    void startAudio (const JamTimeline& timeline, int64_t startFrame, size_t recordFrames = 0);
    void stopAudio();
    int64_t audioStartFrame() const { return m_startFrame; }
    // Frames rendered so far (any thread).
    int64_t rendered() const { return m_rendered.load (std::memory_order_acquire); }
    // Waits until the audio thread has rendered up to timeline frame 'frame'.
    bool waitForTimeline (int64_t frame, int timeoutMs);

    // While the audio runs: the boundaries so far, and recorded frames below rendered().
    std::vector<JamBoundary> boundariesSoFar() const;
    // Copies recorded left frames [from, from + count), which must lie below rendered().
    void copyRecorded (int64_t from, size_t count, float* out) const;

    // After stopAudio.
    const std::vector<float>& recordedLeft() const { return m_recordLeft; }
    const std::vector<float>& recordedRight() const { return m_recordRight; }
    const std::vector<JamBoundary>& boundaries() const { return m_boundaries; }
    // Blocks whose clock did not move as the engine's clock had promised.
    int clockMismatches() const { return m_mismatches; }
    // Heap calls of the audio thread while it rendered; -1 when they cannot be counted.
    long long audioAllocations() const { return m_allocations; }
    // Lock, wait and wake calls of the audio thread while it rendered (-1 when they cannot be
    // counted), and which they were.
    long long audioLocks() const { return m_locks; }
    const std::string& audioLockSites() const { return m_lockSites; }

private:
    void runLoop();
    void audioLoop (JamTimeline timeline);

    std::unique_ptr<NJClient> m_client;
    std::mutex m_lock;

    std::thread m_run;
    std::atomic<bool> m_runStop { false };
    std::atomic<uint64_t> m_turns { 0 };
    std::atomic<int64_t> m_longestTurnNs { 0 };
    std::atomic<int64_t> m_totalTurnNs { 0 };

    std::vector<int64_t> m_renderNs, m_renderWallNs, m_turnNs; // preallocated; entries below the counts are final
    std::atomic<size_t> m_renderCount { 0 }, m_turnCount { 0 };
    bool m_realtime = false;
    mutable std::mutex m_schedulingLock;
    std::string m_scheduling;

    std::thread m_audio;
    std::atomic<bool> m_audioStop { false };
    int m_blockFrames = defaultBlockFrames();
    InputFn m_input;
    BlockFn m_observer;
    int64_t m_startFrame = 0;
    std::atomic<int64_t> m_rendered { 0 };
    std::vector<float> m_recordLeft, m_recordRight;
    std::vector<JamBoundary> m_boundaries; // preallocated; entries below m_boundaryCount are final
    std::atomic<size_t> m_boundaryCount { 0 };
    int m_mismatches = 0;
    long long m_allocations = -1;
    long long m_locks = -1;
    std::string m_lockSites;
};
} // namespace testsupport
