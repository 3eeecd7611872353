// The audio step's cost: NJClient::RenderBlock per host block of 64, 128, 512 and 2048
// frames at 48 kHz with 0, 8, 16 and 32 remote stereo channels of Vorbis (the default 341
// kbit/s) or FLAC, each time as a fraction of the block's real-time period (1.0 = the whole
// budget). Blocks with an interval boundary in them (switching, crossfades) are counted apart.
// Intervals are one second (240 BPM, 4 BPI) so that boundaries come often; between blocks,
// outside the timing, the benchmark acts as the run thread: it hands over the next interval
// of every channel and frees retired ones.
#include <benchmark/benchmark.h>

#include "DecodeBuffer.h"
#include "FlacEncoder.h"
#include "I_NJDecoder.h"
#include "IntervalPlayback.h"
#include "NJClient.h"
#include "RemoteUser.h"
#include "VorbisEncoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// The engine lets this name reach inside it (the tests use the same door).
struct NJClientTestAccess
{
    static void setTempo (NJClient& c, int bpm, int bpi) { c.SetServerTempo (bpm, bpi); }
    static void addChannel (NJClient& c, const std::string& user, int channel)
    {
        UserInfoItem item;
        item.active = 1;
        item.channelIndex = channel;
        item.flags = 0;
        item.userName = user.c_str();
        item.channelName = "ch";
        c.ApplyUserInfoItem (item);
    }
    static int slotOf (NJClient& c, const std::string& user)
    {
        std::lock_guard<std::mutex> lock (c.m_userlist_lock);
        const int i = c.FindRemoteUser (user.c_str());
        return i < 0 ? -1 : c.m_remoteusers[i]->m_slot;
    }
    static bool needsNext (const NJClient& c, int slot, int channel)
    {
        return c.m_peer_mirrors[slot].channels[channel].next.load() == nullptr;
    }
    // Every update posted has been applied by the audio side.
    static bool updatesApplied (const NJClient& c) { return c.m_remoteuser_update_q.size() == 0; }
    static void post (NJClient& c, int slot, int channel, const std::vector<unsigned char>& bytes, unsigned int codec)
    {
        static const unsigned char guid[16] = { 3 };
        DecodeBuffer* buffer = DecodeBuffer::obtain();
        buffer->write (bytes.data(), (int) bytes.size());
        IntervalPlayback* p = c.OpenPlayback (guid, 0, codec, buffer);
        buffer->release();
        std::lock_guard<std::mutex> listLock (c.m_userlist_lock);
        std::lock_guard<std::mutex> stateLock (c.m_userstate_lock);
        c.PostPeerNextDs (slot, channel, p);
    }
    static void maintenance (NJClient& c)
    {
        c.FreeRetiredPlaybacks();
        c.FreeDeferredLocalChannels();
        c.FreeDeferredRemoteUsers();
    }
};
using A = NJClientTestAccess;

namespace
{
constexpr int kRate = 48000;
constexpr int kOutputs = 34;
constexpr int kSecondsPerCase = 20;
using Clock = std::chrono::steady_clock;

enum Codec { Vorbis, Flac };
const char* const kCodecNames[] = { "Vorbis", "FLAC" };

// One second of stereo music-like audio (partials with vibrato and a little noise), encoded.
const std::vector<unsigned char>& intervalBytes (Codec codec)
{
    static std::vector<unsigned char> cache[2];
    std::vector<unsigned char>& out = cache[codec];
    if (! out.empty())
        return out;
    std::vector<float> planar (2 * (size_t) kRate);
    std::mt19937 rng (1);
    std::normal_distribution<float> noise (0.0f, 0.02f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kRate; ++i)
        {
            const double t = (double) i / kRate;
            double v = 0.0;
            for (int h = 1; h <= 5; ++h)
                v += 0.15 / h * std::sin (2 * M_PI * (220.0 * (c + 1) * h + 3.0 * std::sin (2 * M_PI * 5 * t)) * t);
            planar[(size_t) c * kRate + (size_t) i] = (float) v + noise (rng);
        }
    std::unique_ptr<I_NJEncoder> encoder;
    if (codec == Vorbis)
        encoder = std::make_unique<VorbisEncoder> (kRate, 2, 341, 77);
    else
        encoder = std::make_unique<FlacEncoder> (kRate, 2);
    auto drain = [&] {
        while (encoder->BytesReady() > 0)
        {
            const int n = encoder->BytesReady();
            const auto* p = static_cast<const unsigned char*> (encoder->ReadPointer());
            out.insert (out.end(), p, p + n);
            encoder->Consume (n);
        }
        encoder->Compact();
    };
    for (int start = 0; start < kRate; start += 1024)
    {
        encoder->EncodeSamples (planar.data() + start, std::min (1024, kRate - start), 1, kRate);
        drain();
    }
    encoder->EncodeSamples (nullptr, 0, 1, 0);
    drain();
    return out;
}

struct Stats
{
    double median = 0, p999 = 0, max = 0;
    size_t count = 0;
};

Stats summarise (std::vector<double> v)
{
    Stats s;
    s.count = v.size();
    if (v.empty())
        return s;
    std::sort (v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p999 = v[std::min (v.size() - 1, (size_t) std::ceil (0.999 * (double) v.size()) - 1)];
    s.max = v.back();
    return s;
}

struct Row
{
    Stats plain, boundary, plainCpu; // wall clock; the thread's own CPU time
};

// The calling thread's CPU time: what the engine itself costs, without the time the thread
// spends preempted on a busy machine.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}
std::map<std::tuple<int, int, int>, Row> g_rows; // (codec, channels, frames)

void BM_RenderBlock (benchmark::State& state)
{
    const Codec codec = (Codec) state.range (0);
    const int channels = (int) state.range (1);
    const int frames = (int) state.range (2);
    const auto& bytes = intervalBytes (codec);
    const unsigned int fourcc = codec == Vorbis ? NJClient::kCodecVorbis : NJClient::kCodecFlac;

    auto client = std::make_unique<NJClient>();
    NJClient& c = *client;
    c.m_metro_output = 32; // the metronome runs too, on its own pair
    A::setTempo (c, 240, 4);
    std::vector<std::pair<int, int>> places; // (slot, channel)
    for (int i = 0; i < channels; ++i)
    {
        const std::string user = "user" + std::to_string (i / 4);
        A::addChannel (c, user, i % 4);
    }
    std::vector<std::vector<float>> storage (kOutputs, std::vector<float> ((size_t) frames));
    float* outputs[kOutputs];
    for (int o = 0; o < kOutputs; ++o)
        outputs[o] = storage[(size_t) o].data();
    auto settle = [&] {
        for (int i = 0; i < 4; ++i)
        {
            A::maintenance (c);
            c.RenderBlock (nullptr, 0, outputs, kOutputs, 0, kRate);
        }
    };
    settle();
    for (int i = 0; i < channels; ++i)
        places.push_back ({ A::slotOf (c, "user" + std::to_string (i / 4)), i % 4 });
    auto refill = [&] {
        A::maintenance (c);
        if (! A::updatesApplied (c))
            return; // what the mirrors show is not up to date yet
        for (const auto& [slot, channel] : places)
            if (A::needsNext (c, slot, channel))
                A::post (c, slot, channel, bytes, fourcc);
    };
    // The clock starts, every channel gets a current interval and a next one.
    c.RenderBlock (nullptr, 0, outputs, kOutputs, frames, kRate);
    for (const auto& [slot, channel] : places)
        A::post (c, slot, channel, bytes, fourcc);
    for (int i = 0; i < kRate / frames; ++i) // a second to warm up
    {
        refill();
        c.RenderBlock (nullptr, 0, outputs, kOutputs, frames, kRate);
    }

    // Setting 32 channels up at once overfills the update ring (the slots are posted again
    // later); from here on nothing may be refused.
    const uint64_t decodeDropsBefore = decodeBufferDropCount();
    const uint64_t updateDropsBefore = c.RemoteUpdateDropCount();
    const double period = (double) frames / kRate;
    std::vector<double> plain, boundary, plainCpu;
    plain.reserve ((size_t) state.max_iterations);
    plainCpu.reserve ((size_t) state.max_iterations);
    for (auto _ : state)
    {
        refill();
        const int count = c.GetIntervalCount();
        const double cpuStart = threadCpuSeconds();
        const auto start = Clock::now();
        c.RenderBlock (nullptr, 0, outputs, kOutputs, frames, kRate);
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        const double cpu = threadCpuSeconds() - cpuStart;
        state.SetIterationTime (seconds);
        if (c.GetIntervalCount() != count)
            boundary.push_back (seconds / period);
        else
        {
            plain.push_back (seconds / period);
            plainCpu.push_back (cpu / period);
        }
        benchmark::DoNotOptimize (outputs[0][0]);
    }
    Row row { summarise (plain), summarise (boundary), summarise (plainCpu) };
    state.counters["median"] = row.plain.median;
    state.counters["p99.9"] = row.plain.p999;
    state.counters["max"] = row.plain.max;
    state.counters["bnd_median"] = row.boundary.median;
    state.counters["bnd_max"] = row.boundary.max;
    g_rows[{ (int) codec, channels, frames }] = row;
    if (decodeBufferDropCount() != decodeDropsBefore || c.RemoteUpdateDropCount() != updateDropsBefore)
        state.SkipWithError ("intervals were lost");
}

void printTable()
{
    std::printf ("\nRenderBlock time as a fraction of the block's real-time period (48 kHz)\n");
    std::printf ("(wall clock; 'cpu' columns: the thread's CPU time, without preemption)\n");
    std::printf ("%-7s %4s %6s | %9s %9s %9s | %9s %9s | %8s %9s %9s\n", "codec", "ch", "frames", "median", "p99.9",
                 "max", "cpu p99.9", "cpu max", "boundary", "median", "max");
    for (const auto& [key, row] : g_rows)
    {
        const auto [codec, channels, frames] = key;
        std::printf ("%-7s %4d %6d | %9.5f %9.5f %9.5f | %9.5f %9.5f | %8zu %9.5f %9.5f\n",
                     channels == 0 ? "-" : kCodecNames[codec], channels, frames, row.plain.median, row.plain.p999,
                     row.plain.max, row.plainCpu.p999, row.plainCpu.max, row.boundary.count, row.boundary.median,
                     row.boundary.max);
    }
}
} // namespace

int main (int argc, char** argv)
{
    // Every case renders the same length of audio: kSecondsPerCase of blocks.
    for (int codec : { Vorbis, Flac })
        for (int channels : { 0, 8, 16, 32 })
        {
            if (channels == 0 && codec == Flac)
                continue;
            for (int frames : { 64, 128, 512, 2048 })
                benchmark::RegisterBenchmark ("BM_RenderBlock", BM_RenderBlock)
                    ->Args ({ codec, channels, frames })
                    ->ArgNames ({ "codec", "channels", "frames" })
                    ->UseManualTime()
                    ->Unit (benchmark::kMicrosecond)
                    ->Iterations (kSecondsPerCase * kRate / frames);
        }
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
