// processBlock in a running session, per 128- and 512-frame block at 48 kHz: sixteen remote
// stereo channels decoding and mixing (four room members of four channels each, sending Vorbis
// intervals through the NINJAM test server), the drum machine playing, three looper tracks
// recording and then playing, the player's own channel captured for upload, and the run thread
// working beside it. Blocks are paced in real time, as a host calls them, so that the room's
// intervals arrive as fast as they are played.
//
// Reported as fractions of the block's period: "median", "p99_9", "max" (1.0 = the whole period).
// "remote_heard" counts the remote channels with a level at the end, "drum_voices" the voices
// sounding, "loops_playing" the looper tracks playing.
#include <benchmark/benchmark.h>

#include "CorvaneJuceProcessor.h"
#include "NinjamTestServer.h"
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

constexpr double kRate = 48000.0;
constexpr int kBpm = 120;
constexpr int kBpi = 4;
constexpr int kIntervalFrames = 96000; // 2 s
constexpr int kBots = 4;
constexpr int kChannelsPerBot = 4;
constexpr double kMeasureSeconds = 15.0;

// One interval of stereo Vorbis at 128 kbit/s: a chord with some noise, so that the stream
// carries a realistic amount of data.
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
    VorbisEncoder encoder ((int) kRate, 2, 128, 77);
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
// interval every two seconds.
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

    void startFeeding()
    {
        feeding = true;
        feeder = std::thread ([this] {
            auto next = Clock::now();
            while (feeding)
            {
                for (int b = 0; b < kBots; ++b)
                    for (int c = 0; c < kChannelsPerBot; ++c)
                        server->botInterval (botName (b), c, interval);
                next += std::chrono::milliseconds (kIntervalFrames * 1000 / (int) kRate);
                while (feeding && Clock::now() < next)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        });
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
    std::string error;
};

// Runs blocks in real time on this thread for 'seconds'; returns each processBlock's duration
// when 'durations' is given.
void runPaced (CorvaneJuceProcessor& p, int n, double seconds, std::vector<double>* durations,
               const std::function<bool()>& until = nullptr)
{
    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi;
    std::vector<float> tone ((size_t) n);
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (n / kRate));
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
    auto next = Clock::now();
    size_t sample = 0;
    int blocks = 0;
    while (Clock::now() < end)
    {
        testsupport::fillSine (buffer.getWritePointer (0), (size_t) n, 330.0, kRate, 0.2, sample);
        buffer.copyFrom (1, 0, buffer, 0, 0, n);
        sample += (size_t) n;
        const auto before = Clock::now();
        p.processBlock (buffer, midi);
        const auto after = Clock::now();
        if (durations != nullptr)
            durations->push_back (std::chrono::duration<double> (after - before).count());
        if (until && ++blocks % 64 == 0 && until())
            return;
        next += period;
        std::this_thread::sleep_until (next);
    }
}

void BM_ProcessBlockInSession (benchmark::State& state)
{
    const int n = (int) state.range (0);
    Session session;
    if (! session.start())
    {
        state.SkipWithError (session.error.c_str());
        return;
    }
    session.prepare (n);
    CorvaneJuceProcessor& p = *session.processor;

    // Connect and list the room while the audio runs, then send intervals until every channel
    // plays (their first intervals, and the looper's recordings, take a few).
    runPaced (p, n, 20.0, nullptr, [&] { return session.listedChannels() == kBots * kChannelsPerBot; });
    if (session.listedChannels() != kBots * kChannelsPerBot)
    {
        state.SkipWithError ("the room's channels were not listed");
        return;
    }
    session.startFeeding();
    runPaced (p, n, 30.0, nullptr, [&] {
        return session.heardChannels() == kBots * kChannelsPerBot
               && p.looper.getTrackState (0) == LooperTrackState::Playing;
    });

    std::vector<double> durations;
    durations.reserve ((size_t) (kMeasureSeconds * kRate / n) + 16);
    for (auto _ : state)
    {
        durations.clear();
        runPaced (p, n, kMeasureSeconds, &durations);
        double total = 0.0;
        for (double d : durations)
            total += d;
        state.SetIterationTime (total);
    }

    std::sort (durations.begin(), durations.end());
    const double period = n / kRate;
    const auto at = [&] (double q) { return durations[(size_t) (q * (double) (durations.size() - 1))] / period; };
    int loops = 0;
    for (int t = 0; t < Looper::numTracks; ++t)
        loops += p.looper.getTrackState (t) == LooperTrackState::Playing ? 1 : 0;

    state.counters["median"] = at (0.5);
    state.counters["p99_9"] = at (0.999);
    state.counters["max"] = durations.back() / period;
    state.counters["blocks"] = (double) durations.size();
    state.counters["remote_heard"] = session.heardChannels();
    state.counters["drum_voices"] = p.drumMachine.getNumActiveVoices();
    state.counters["loops_playing"] = loops;
    std::printf ("processBlock %d frames: median %.4f, p99.9 %.4f, max %.4f of the %.2f ms period "
                 "(%zu blocks; %d remote channels heard, %d drum voices, %d loops playing)\n",
                 n, at (0.5), at (0.999), durations.back() / period, period * 1000.0, durations.size(),
                 session.heardChannels(), p.drumMachine.getNumActiveVoices(), loops);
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
    return 0;
}
