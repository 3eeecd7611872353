// processBlock in a running session, per 128- and 512-frame block at 48 kHz: sixteen remote
// stereo channels decoding and mixing (four room members of four channels each, sending Vorbis
// intervals at the default bitrate, 256 kbit/s, which a stereo channel sends at 341, through
// the NINJAM test server), the drum machine playing, three looper tracks recording and then
// playing, the player's own channel captured for upload, and the run thread working beside it.
// Blocks are paced in real time on an audio thread of their own, as a host calls them, on
// SCHED_FIFO where the system allows it (as JACK runs its clients), so that the room's
// intervals arrive as fast as they are played.
//
// Reported as fractions of the block's period (1.0 = the whole period), by the thread's CPU
// time ("cpu_*": what the block cost) and by the wall clock ("wall_*": also any time the
// thread lost to the machine): median, p99.9, max. The run fails, instead of reporting, when a
// member's interval was refused, when not every remote channel was heard all through the
// measurement, or when the drums or the three loops did not play.
#include <benchmark/benchmark.h>

#include "BenchFailures.h"
#include "CorvaneJuceProcessor.h"
#include "NinjamTestServer.h"
#include "RealtimeThread.h"
#include "ToneAnalysis.h"
#include "VorbisEncoder.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using testsupport::BotChannel;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;
using testsupport::RealtimeThread;

constexpr double kRate = 48000.0;
constexpr int kBpm = 120;
constexpr int kBpi = 4;
constexpr int kIntervalFrames = 96000; // 2 s
constexpr int kBots = 4;
constexpr int kChannelsPerBot = 4;
constexpr int kRemoteChannels = kBots * kChannelsPerBot;
constexpr double kMeasureSeconds = 15.0;
constexpr int kKbps = 256 + 256 / 3; // the engine's default, raised by a third for stereo

// One interval of stereo Vorbis at the default bitrate: a chord with some noise, so that the
// stream carries a realistic amount of data.
std::vector<unsigned char> encodeInterval()
{
    std::vector<float> interleaved ((size_t) kIntervalFrames * 2);
    uint32_t noise = 12345;
    for (int i = 0; i < kIntervalFrames; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        const float hiss = 0.02f * ((float) (noise >> 8) / 16777216.0f - 0.5f);
        const double t = i / kRate;
        const float chord = (float) (0.1 * std::sin (2 * M_PI * 220.0 * t) + 0.07 * std::sin (2 * M_PI * 277.2 * t)
                                     + 0.05 * std::sin (2 * M_PI * 329.6 * t));
        interleaved[(size_t) i * 2] = chord + hiss;
        interleaved[(size_t) i * 2 + 1] = chord - hiss;
    }
    VorbisEncoder encoder ((int) kRate, 2, kKbps, 77);
    std::vector<unsigned char> bytes;
    auto take = [&] {
        while (encoder.BytesReady() > 0)
        {
            const auto* p = static_cast<const unsigned char*> (encoder.ReadPointer());
            bytes.insert (bytes.end(), p, p + encoder.BytesReady());
            encoder.Consume (encoder.BytesReady());
        }
    };
    for (int i = 0; i < kIntervalFrames; i += 1024)
    {
        encoder.EncodeSamples (interleaved.data() + (size_t) i * 2, std::min (1024, kIntervalFrames - i), 2, 1);
        take();
    }
    encoder.EncodeSamples (nullptr, 0, 2, 1);
    take();
    return bytes;
}

std::string botName (int b) { return "band" + std::to_string (b); }

// The room and one processor in it, with a thread that sends every member's channels one
// interval in every interval of the processor's.
class Session
{
public:
    bool start()
    {
        NinjamTestServerOptions o;
        o.anonymous = true;
        o.bpm = kBpm;
        o.bpi = kBpi;
        server = std::make_unique<NinjamTestServer> (o);
        if (! server->start())
            return fail ("test server: " + server->error());
        for (int b = 0; b < kBots; ++b)
        {
            std::vector<BotChannel> channels;
            for (int c = 0; c < kChannelsPerBot; ++c)
                channels.push_back ({ "ch" + std::to_string (c), 0, c });
            if (! server->botJoin (botName (b), channels))
                return fail ("bot: " + server->error());
        }
        interval = encodeInterval();
        processor = std::make_unique<CorvaneJuceProcessor>();
        return true;
    }

    void prepare (int blockSize)
    {
        processor->prepareToPlay (kRate, blockSize);
        processor->drumMachine.setStyle (9);
        processor->drumMachine.setEnabled (true);
        for (int t = 0; t < Looper::numTracks; ++t)
            processor->looper.requestToggle (t);
        processor->commandQueue.push (
            Command::Connect { "127.0.0.1:" + std::to_string (server->port()), "bench", "" });
    }

    // Run thread side: every member's channels listed in the processor's snapshot.
    int listedChannels()
    {
        const std::lock_guard<std::mutex> lock (processor->userSnapshotMutex);
        int count = 0;
        for (const auto& user : processor->userSnapshot)
            count += (int) user.channels.size();
        return count;
    }

    int heardChannels()
    {
        const std::lock_guard<std::mutex> lock (processor->userSnapshotMutex);
        int count = 0;
        for (const auto& user : processor->userSnapshot)
            for (const auto& channel : user.channels)
                count += channel.peakLeft > 0.01f ? 1 : 0;
        return count;
    }

    // Each member sends every interval a quarter into the processor's interval, as a member
    // who played the previous one would: it is in before the boundary where it plays.
    void startFeeding()
    {
        feeding = true;
        feeder = std::thread ([this] {
            int fed = -1;
            while (feeding)
            {
                const int count = processor->sessionInfo.intervalCount;
                const int length = processor->sessionInfo.intervalLength;
                const int position = processor->sessionInfo.intervalPosition;
                if (count != fed && length > 0 && position > length / 4)
                {
                    for (int b = 0; b < kBots; ++b)
                        for (int c = 0; c < kChannelsPerBot; ++c)
                            if (! server->botInterval (botName (b), c, interval))
                            {
                                const std::lock_guard<std::mutex> lock (errorLock);
                                if (feedError.empty())
                                    feedError = "an interval was refused: " + server->error();
                            }
                    fed = count;
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        });
    }

    std::string feedFailure()
    {
        const std::lock_guard<std::mutex> lock (errorLock);
        return feedError;
    }

    void stop()
    {
        feeding = false;
        if (feeder.joinable())
            feeder.join();
        if (processor != nullptr)
            processor->releaseResources();
        processor.reset();
        if (server != nullptr)
            server->stop();
    }

    ~Session() { stop(); }

    bool fail (const std::string& what)
    {
        error = what;
        return false;
    }

    std::unique_ptr<NinjamTestServer> server;
    std::unique_ptr<CorvaneJuceProcessor> processor;
    std::vector<unsigned char> interval;
    std::atomic<bool> feeding { false };
    std::thread feeder;
    std::mutex errorLock;
    std::string feedError;
    std::string error;
};

struct BlockTimes
{
    std::vector<double> cpu, wall; // seconds per block
};

// The host's audio thread: blocks paced in real time for 'seconds', or until 'stop' is set.
// Returns the scheduling it got.
std::string runAudio (CorvaneJuceProcessor& p, int n, double seconds, BlockTimes* times, std::atomic<bool>& stop)
{
    std::string scheduling;
    std::thread audio ([&] {
        scheduling = RealtimeThread::makeCurrent().note;
        juce::AudioBuffer<float> buffer (2, n);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (n / kRate));
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
        auto next = Clock::now();
        size_t sample = 0;
        while (Clock::now() < end && ! stop.load())
        {
            testsupport::fillSine (buffer.getWritePointer (0), (size_t) n, 330.0, kRate, 0.2, sample);
            buffer.copyFrom (1, 0, buffer, 0, 0, n);
            sample += (size_t) n;
            const int64_t cpuBefore = RealtimeThread::cpuNanoseconds();
            const auto before = Clock::now();
            p.processBlock (buffer, midi);
            const auto after = Clock::now();
            const int64_t cpuAfter = RealtimeThread::cpuNanoseconds();
            if (times != nullptr && times->wall.size() < times->wall.capacity())
            {
                times->wall.push_back (std::chrono::duration<double> (after - before).count());
                times->cpu.push_back ((double) (cpuAfter - cpuBefore) * 1e-9);
            }
            next += period;
            std::this_thread::sleep_until (next);
        }
    });
    audio.join();
    return scheduling;
}

// Runs the audio for 'seconds' while 'until' is checked every 100 ms on this thread; true
// once it held.
bool runAudioUntil (CorvaneJuceProcessor& p, int n, double seconds, const std::function<bool()>& until)
{
    std::atomic<bool> stop { false };
    std::atomic<bool> held { false };
    std::thread watch ([&] {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
        while (Clock::now() < end && ! held)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            if (until())
                held = true;
        }
        stop = true;
    });
    runAudio (p, n, seconds, nullptr, stop);
    watch.join();
    return held;
}

struct Summary
{
    double median = 0, p999 = 0, max = 0;
};

Summary summarise (std::vector<double> v, double period)
{
    Summary s;
    if (v.empty())
        return s;
    std::sort (v.begin(), v.end());
    s.median = v[v.size() / 2] / period;
    s.p999 = v[std::min (v.size() - 1, (size_t) (0.999 * (double) v.size()))] / period;
    s.max = v.back() / period;
    return s;
}

void BM_ProcessBlockInSession (benchmark::State& state)
{
    const int n = (int) state.range (0);
    Session session;
    if (! session.start())
    {
        benchfailures::fail (state, session.error);
        return;
    }
    session.prepare (n);
    CorvaneJuceProcessor& p = *session.processor;

    // Connect and list the room while the audio runs, then send intervals until every channel
    // plays (their first intervals, and the looper's recordings, take a few).
    if (! runAudioUntil (p, n, 20.0, [&] { return session.listedChannels() == kRemoteChannels; }))
    {
        benchfailures::fail (state, "the room's channels were not listed");
        return;
    }
    // The first intervals start at once (the session is new) and the next ones at boundaries:
    // the room is steady once two intervals have begun since the first was sent.
    const int firstFed = p.sessionInfo.intervalCount;
    session.startFeeding();
    if (! runAudioUntil (p, n, 30.0, [&] {
            return session.heardChannels() == kRemoteChannels && p.looper.getTrackState (0) == LooperTrackState::Playing
                   && p.sessionInfo.intervalCount >= firstFed + 3;
        }))
    {
        const std::string why = "not every remote channel was heard (" + std::to_string (session.heardChannels()) + " of "
                                + std::to_string (kRemoteChannels) + ") " + session.feedFailure();
        benchfailures::fail (state, why);
        return;
    }

    BlockTimes times;
    int leastHeard = kRemoteChannels;
    std::string scheduling;
    for (auto _ : state)
    {
        times.cpu.clear();
        times.wall.clear();
        times.cpu.reserve ((size_t) (kMeasureSeconds * kRate / n) + 16);
        times.wall.reserve ((size_t) (kMeasureSeconds * kRate / n) + 16);
        // Every remote channel must be heard all through the measurement.
        std::atomic<bool> done { false };
        std::thread watch ([&] {
            while (! done)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (200));
                leastHeard = std::min (leastHeard, session.heardChannels());
            }
        });
        std::atomic<bool> stop { false };
        scheduling = runAudio (p, n, kMeasureSeconds, &times, stop);
        done = true;
        watch.join();
        double total = 0.0;
        for (double d : times.wall)
            total += d;
        state.SetIterationTime (total);
    }

    int loops = 0;
    for (int t = 0; t < Looper::numTracks; ++t)
        loops += p.looper.getTrackState (t) == LooperTrackState::Playing ? 1 : 0;
    const int voices = p.drumMachine.getNumActiveVoices();
    const std::string feedFailure = session.feedFailure();
    std::string failure;
    if (! feedFailure.empty())
        failure = feedFailure;
    else if (leastHeard < kRemoteChannels)
        failure = "only " + std::to_string (leastHeard) + " of " + std::to_string (kRemoteChannels)
                  + " remote channels heard at one point of the measurement";
    else if (loops != Looper::numTracks || voices == 0)
        failure = std::to_string (loops) + " loops playing, " + std::to_string (voices) + " drum voices";
    if (! failure.empty())
    {
        benchfailures::fail (state, failure);
        return;
    }

    const double period = n / kRate;
    const Summary cpu = summarise (times.cpu, period);
    const Summary wall = summarise (times.wall, period);
    state.counters["cpu_median"] = cpu.median;
    state.counters["cpu_p99_9"] = cpu.p999;
    state.counters["cpu_max"] = cpu.max;
    state.counters["wall_median"] = wall.median;
    state.counters["wall_p99_9"] = wall.p999;
    state.counters["wall_max"] = wall.max;
    state.counters["blocks"] = (double) times.wall.size();
    state.counters["remote_heard"] = leastHeard;
    state.counters["fifo"] = scheduling.rfind ("SCHED_FIFO", 0) == 0 ? 1 : 0;
    state.SetLabel (scheduling);
    std::printf ("processBlock %d frames (%s): cpu median %.4f, p99.9 %.4f, max %.4f; wall median %.4f, p99.9 %.4f, "
                 "max %.4f of the %.2f ms period (%zu blocks; all %d remote channels heard throughout, %d drum voices, "
                 "%d loops playing)\n",
                 n, scheduling.c_str(), cpu.median, cpu.p999, cpu.max, wall.median, wall.p999, wall.max, period * 1000.0,
                 times.wall.size(), kRemoteChannels, voices, loops);
}
BENCHMARK (BM_ProcessBlockInSession)
    ->Arg (128)
    ->Arg (512)
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return benchfailures::exitCode();
}
