// The audio step's cost: NJClient::RenderBlock per host block of 32 to 2048 frames at 48 kHz
// with 1 to 64 remote stereo channels of Vorbis (the default 341 kbit/s) or FLAC, as a fraction
// of the block's real-time period (1.0 = the whole budget), beside a floor measured in the
// same run: bare libvorbis decoding the same streams and summing them block by block, each
// channel decoding a packet when it runs dry. Engine and floor blocks alternate, so both meet
// the same machine.
//
// Figures per case (all from the thread's CPU time unless named "wall"):
// - the engine's median, p99.9 and max per block, blocks with an interval boundary apart;
// - the floor's mean work per block (what spreading the same decoding evenly would cost) and
//   one packet decode (the floor's decoding time over its packets);
// - decoding steps (Vorbis packets, FLAC frames) per block and per channel in a block: what a
//   slow block did.
// Intervals are one second (240 BPM, 4 BPI) so that boundaries come often; between blocks,
// outside the timing, the benchmark acts as the run thread: it hands over the next interval
// of every channel (pre-decoded as the run thread does) and frees retired ones.
//
// TROSIL_BENCH_SECONDS (default 20) sets the audio rendered per case, e.g. 2 under callgrind.
#include <benchmark/benchmark.h>

#include "BenchFailures.h"
#include "DecodeBuffer.h"
#include "FlacEncoder.h"
#include "I_NJDecoder.h"
#include "IntervalPlayback.h"
#include "NJClient.h"
#include "RemoteUser.h"
#include "VorbisEncoder.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // The channel's three playbacks: current, next, second next.
    static void playbacks (const NJClient& c, int slot, int channel, IntervalPlayback* out[3])
    {
        const PeerChannelMirror& ch = c.m_peer_mirrors[slot].channels[channel];
        out[0] = ch.current;
        out[1] = ch.next;
        out[2] = ch.secondNext;
    }
    // Every update posted has been applied by the audio side.
    static bool updatesApplied (const NJClient& c) { return c.m_remoteuser_update_q.size() == 0; }
    static IntervalPlayback* post (NJClient& c, int slot, int channel, const std::vector<unsigned char>& bytes,
                                   unsigned int codec)
    {
        static const unsigned char guid[16] = { 3 };
        DecodeBuffer* buffer = DecodeBuffer::obtain();
        buffer->write (bytes.data(), (int) bytes.size());
        IntervalPlayback* p = c.OpenPlayback (guid, 0, codec, buffer);
        buffer->release();
        std::lock_guard<std::mutex> listLock (c.m_userlist_lock);
        std::lock_guard<std::mutex> stateLock (c.m_userstate_lock);
        c.PostPeerNextDs (slot, channel, p);
        return p;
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
constexpr int kIntervalFrames = kRate; // 240 BPM, 4 BPI
using Clock = std::chrono::steady_clock;

int secondsPerCase()
{
    const char* s = std::getenv ("TROSIL_BENCH_SECONDS");
    const int n = s != nullptr ? std::atoi (s) : 0;
    return n > 0 ? n : 20;
}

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

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

struct Stats
{
    double mean = 0, median = 0, p999 = 0, max = 0;
    size_t count = 0;
};

Stats summarise (std::vector<double> v)
{
    Stats s;
    s.count = v.size();
    if (v.empty())
        return s;
    double sum = 0.0;
    for (double x : v)
        sum += x;
    s.mean = sum / (double) v.size();
    std::sort (v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p999 = v[std::min (v.size() - 1, (size_t) std::ceil (0.999 * (double) v.size()) - 1)];
    s.max = v.back();
    return s;
}

// ---------------------------------------------------------------- the floor

// One stream of bare libvorbis: the whole interval in the sync layer and the headers read
// before it plays (as the engine's run thread prepares a playback), then a packet whenever
// the block needs more than is decoded, summed straight from libvorbis's buffers.
class FloorStream
{
public:
    FloorStream() = default;
    FloorStream (const FloorStream&) = delete;
    FloorStream& operator= (const FloorStream&) = delete;
    ~FloorStream() { clear(); }

    void prepare (const std::vector<unsigned char>& bytes)
    {
        clear();
        ogg_sync_init (&m_sync);
        vorbis_info_init (&m_info);
        vorbis_comment_init (&m_comment);
        m_live = true;
        std::memcpy (ogg_sync_buffer (&m_sync, (long) bytes.size()), bytes.data(), bytes.size());
        ogg_sync_wrote (&m_sync, (long) bytes.size());
        int headers = 0;
        while (headers < 3 && nextPacket())
            if (vorbis_synthesis_headerin (&m_info, &m_comment, &m_packet) == 0)
                ++headers;
        if (headers == 3)
        {
            vorbis_synthesis_init (&m_dsp, &m_info);
            vorbis_block_init (&m_dsp, &m_block);
            m_synthesis = true;
        }
    }

    // Adds 'frames' decoded frames x gain into left and right; the packets decoded and the
    // time they took are added to the counters.
    void mix (float* left, float* right, int frames, float gain, long long& packets, double& decodeSeconds,
              std::vector<double>* packetTimes)
    {
        if (! m_synthesis)
            return;
        int done = 0;
        while (done < frames)
        {
            float** pcm = nullptr;
            int ready = vorbis_synthesis_pcmout (&m_dsp, &pcm);
            if (ready <= 0)
            {
                const double t0 = threadCpuSeconds();
                bool got = false;
                while (! got && nextPacket())
                    got = vorbis_synthesis (&m_block, &m_packet) == 0 && vorbis_synthesis_blockin (&m_dsp, &m_block) == 0;
                const double spent = threadCpuSeconds() - t0;
                decodeSeconds += spent;
                if (packetTimes != nullptr && got)
                    packetTimes->push_back (spent);
                if (! got)
                    return; // the interval has ended
                ++packets;
                continue;
            }
            const int n = std::min (ready, frames - done);
            const float* l = pcm[0];
            const float* r = m_info.channels > 1 ? pcm[1] : pcm[0];
            for (int i = 0; i < n; ++i)
            {
                left[done + i] += l[i] * gain;
                right[done + i] += r[i] * gain;
            }
            vorbis_synthesis_read (&m_dsp, n);
            done += n;
        }
    }

private:
    bool nextPacket()
    {
        for (;;)
        {
            if (m_stream && ogg_stream_packetout (&m_os, &m_packet) == 1)
                return true;
            if (ogg_sync_pageout (&m_sync, &m_page) != 1)
                return false;
            if (! m_stream)
            {
                ogg_stream_init (&m_os, ogg_page_serialno (&m_page));
                m_stream = true;
            }
            ogg_stream_pagein (&m_os, &m_page);
        }
    }

    void clear()
    {
        if (! m_live)
            return;
        if (m_synthesis)
        {
            vorbis_block_clear (&m_block);
            vorbis_dsp_clear (&m_dsp);
        }
        if (m_stream)
            ogg_stream_clear (&m_os);
        vorbis_comment_clear (&m_comment);
        vorbis_info_clear (&m_info);
        ogg_sync_clear (&m_sync);
        m_live = m_stream = m_synthesis = false;
    }

    bool m_live = false, m_stream = false, m_synthesis = false;
    ogg_sync_state m_sync {};
    ogg_stream_state m_os {};
    ogg_page m_page {};
    ogg_packet m_packet {};
    vorbis_info m_info {};
    vorbis_comment m_comment {};
    vorbis_dsp_state m_dsp {};
    vorbis_block m_block {};
};

// The floor's room: every channel plays the same interval over and over, switching to a
// freshly prepared stream at every interval boundary (the preparation is not timed).
class FloorRoom
{
public:
    FloorRoom (int channels, const std::vector<unsigned char>& bytes) : m_bytes (bytes), m_now ((size_t) channels), m_next ((size_t) channels)
    {
        for (size_t i = 0; i < m_now.size(); ++i)
        {
            m_now[i] = std::make_unique<FloorStream>();
            m_next[i] = std::make_unique<FloorStream>();
            m_now[i]->prepare (m_bytes);
            m_next[i]->prepare (m_bytes);
        }
    }

    // Not timed: the next intervals are ready before they are needed.
    void maintain()
    {
        if (m_nextStale)
            for (auto& s : m_next)
                s->prepare (m_bytes);
        m_nextStale = false;
    }

    // One host block into the main pair.
    [[gnu::noinline]] void renderBlock (float* left, float* right, int frames)
    {
        std::memset (left, 0, (size_t) frames * sizeof (float));
        std::memset (right, 0, (size_t) frames * sizeof (float));
        int done = 0;
        while (done < frames)
        {
            if (m_position == kIntervalFrames)
            {
                std::swap (m_now, m_next);
                m_nextStale = true;
                m_position = 0;
            }
            const int n = std::min (frames - done, kIntervalFrames - m_position);
            for (auto& s : m_now)
                s->mix (left + done, right + done, n, 0.25f, packets, decodeSeconds, packetTimes);
            done += n;
            m_position += n;
        }
    }

    long long packets = 0;
    double decodeSeconds = 0.0;
    std::vector<double>* packetTimes = nullptr; // each packet decode, when given

private:
    const std::vector<unsigned char>& m_bytes;
    std::vector<std::unique_ptr<FloorStream>> m_now, m_next;
    int m_position = 0;
    bool m_nextStale = false;
};

// ---------------------------------------------------------------- the engine

// One round: a fresh engine and floor render the same blocks; every round is the same
// sequence, so a block's cost is the least it took in any round (what the machine's other
// work added to it in one round is gone in another).
struct Round
{
    std::vector<double> engine, engineWall, floor; // per measured block, fractions of the period
    std::vector<int> steps, busiest;              // engine decoding steps per block, most by one channel
    std::vector<bool> boundary;                   // an interval boundary fell in the block
    std::vector<double> packets;                  // the floor's packet decodes, seconds each
    bool lost = false;
};

Round runRound (Codec codec, int channels, int frames, int blocks, int roundIndex)
{
    Round round;
    const auto& bytes = intervalBytes (codec);
    const unsigned int fourcc = codec == Vorbis ? NJClient::kCodecVorbis : NJClient::kCodecFlac;

    auto client = std::make_unique<NJClient>();
    NJClient& c = *client;
    c.m_metro_output = 32; // the metronome runs too, on its own pair
    A::setTempo (c, 240, 4);
    for (int i = 0; i < channels; ++i)
        A::addChannel (c, "user" + std::to_string (i / 4), i % 4);
    std::vector<std::vector<float>> storage (kOutputs, std::vector<float> ((size_t) frames));
    float* outputs[kOutputs];
    for (int o = 0; o < kOutputs; ++o)
        outputs[o] = storage[(size_t) o].data();
    std::vector<float> floorLeft ((size_t) frames), floorRight ((size_t) frames);
    std::unique_ptr<FloorRoom> floor;
    if (codec == Vorbis && channels > 0)
        floor = std::make_unique<FloorRoom> (channels, bytes);

    for (int i = 0; i < 4; ++i)
    {
        A::maintenance (c);
        c.RenderBlock (nullptr, 0, outputs, kOutputs, 0, kRate);
    }
    struct Place
    {
        int slot, channel;
        std::map<IntervalPlayback*, int> steps; // decoding steps each playback had taken
    };
    std::vector<Place> places;
    for (int i = 0; i < channels; ++i)
        places.push_back ({ A::slotOf (c, "user" + std::to_string (i / 4)), i % 4, {} });
    auto post = [&] (Place& p) {
        IntervalPlayback* playback = A::post (c, p.slot, p.channel, bytes, fourcc);
        p.steps[playback] = playback->m_decoder != nullptr ? playback->m_decoder->DecodeSteps() : 0;
    };
    auto refill = [&] {
        A::maintenance (c);
        if (! A::updatesApplied (c))
            return; // what the mirrors show is not up to date yet
        // The update ring holds 63 records: at most 48 between two blocks, the rest after.
        int posted = 0;
        for (Place& p : places)
            if (posted < 48 && A::needsNext (c, p.slot, p.channel))
            {
                post (p);
                ++posted;
            }
    };
    // Steps taken since the last call, in all and by the busiest channel.
    auto countSteps = [&] (int& busiest) {
        int total = 0;
        busiest = 0;
        for (Place& p : places)
        {
            IntervalPlayback* now[3];
            A::playbacks (c, p.slot, p.channel, now);
            int channel = 0;
            std::map<IntervalPlayback*, int> seen;
            for (IntervalPlayback* pb : now)
            {
                if (pb == nullptr || pb->m_decoder == nullptr)
                    continue;
                const int steps = pb->m_decoder->DecodeSteps();
                const auto known = p.steps.find (pb);
                channel += steps - (known != p.steps.end() ? known->second : 0);
                seen[pb] = steps;
            }
            p.steps = std::move (seen);
            total += channel;
            busiest = std::max (busiest, channel);
        }
        return total;
    };
    auto floorBlock = [&] {
        if (floor)
        {
            floor->maintain();
            floor->renderBlock (floorLeft.data(), floorRight.data(), frames);
        }
    };

    // The clock starts, every channel gets a current interval and a next one; a second to
    // warm up.
    c.RenderBlock (nullptr, 0, outputs, kOutputs, frames, kRate);
    for (int i = 0; i < kRate / frames; ++i)
    {
        refill();
        c.RenderBlock (nullptr, 0, outputs, kOutputs, frames, kRate);
        floorBlock();
    }
    std::vector<double> packetTimes;
    packetTimes.reserve ((size_t) blocks * (size_t) channels);
    if (floor)
        floor->packetTimes = &packetTimes;
    int unused = 0;
    countSteps (unused);

    // Setting many channels up at once overfills the update ring (the slots are posted again
    // later); from here on nothing may be refused.
    const uint64_t decodeDropsBefore = decodeBufferDropCount();
    const uint64_t updateDropsBefore = c.RemoteUpdateDropCount();
    const double period = (double) frames / kRate;
    for (auto* v : { &round.engine, &round.engineWall, &round.floor })
        v->reserve ((size_t) blocks);
    for (int block = 0; block < blocks; ++block)
    {
        refill();
        if (floor)
            floor->maintain();
        const int count = c.GetIntervalCount();
        auto timeFloor = [&] {
            if (! floor)
                return;
            const double t0 = threadCpuSeconds();
            floor->renderBlock (floorLeft.data(), floorRight.data(), frames);
            round.floor.push_back ((threadCpuSeconds() - t0) / period);
            benchmark::DoNotOptimize (floorLeft[0]);
        };
        // Alternate which goes first, differently in every round, so that each block of
        // either meets the other's caches in one round and its own in another.
        const bool floorFirst = ((block + roundIndex) & 1) != 0;
        if (floorFirst)
            timeFloor();
        const double cpuStart = threadCpuSeconds();
        const auto start = Clock::now();
        c.RenderBlock (nullptr, 0, outputs, kOutputs, frames, kRate);
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        const double cpu = threadCpuSeconds() - cpuStart;
        if (! floorFirst)
            timeFloor();
        benchmark::DoNotOptimize (outputs[0][0]);
        int busiest = 0;
        round.steps.push_back (countSteps (busiest));
        round.busiest.push_back (busiest);
        round.boundary.push_back (c.GetIntervalCount() != count);
        round.engine.push_back (cpu / period);
        round.engineWall.push_back (seconds / period);
    }
    round.packets = std::move (packetTimes);
    round.lost = decodeBufferDropCount() != decodeDropsBefore || c.RemoteUpdateDropCount() != updateDropsBefore;
    return round;
}

struct Row
{
    Stats plain, boundary, plainWall, plainRaw; // engine per block (least of the rounds); wall and CPU as measured
    Stats floor;                                // floor per block (least of the rounds)
    Stats packet;                               // one packet decode of the floor, seconds (least of the rounds)
    Stats steps;                                // engine decoding steps per plain block
    int channelStepsMax = 0;                    // most steps one channel took in one plain block
    double stepsAtP999 = 0;                     // mean steps of the plain blocks at or above the p99.9
    double period = 0;
    double p999VsFloorMean() const { return floor.mean > 0 ? plain.p999 / floor.mean : 0.0; }
    double maxVsPacket() const { return packet.mean > 0 ? plain.max * period / packet.mean : 0.0; }
};
std::map<std::tuple<int, int, int>, Row> g_rows; // (codec, channels, frames)
constexpr int kRounds = 3;

void BM_RenderBlock (benchmark::State& state)
{
    const Codec codec = (Codec) state.range (0);
    const int channels = (int) state.range (1);
    const int frames = (int) state.range (2);
    const int blocks = secondsPerCase() * kRate / frames;
    for (auto _ : state)
    {
        std::vector<Round> rounds;
        double total = 0;
        for (int r = 0; r < kRounds; ++r)
        {
            rounds.push_back (runRound (codec, channels, frames, blocks, r));
            for (double t : rounds.back().engineWall)
                total += t * frames / kRate;
            if (rounds.back().lost)
            {
                benchfailures::fail (state, "intervals were lost");
                return;
            }
        }
        state.SetIterationTime (total / kRounds);
        const Round& first = rounds.front();
        for (const Round& r : rounds)
            if (r.steps != first.steps || r.boundary != first.boundary || r.packets.size() != first.packets.size())
            {
                benchfailures::fail (state, "the rounds did not repeat the same work");
                return;
            }
        std::vector<double> plain, boundary, floorTimes, plainSteps, plainWall, plainRaw, packets;
        Row row;
        row.period = (double) frames / kRate;
        for (size_t b = 0; b < first.engine.size(); ++b)
        {
            double least = first.engine[b], floorLeast = first.floor.empty() ? 0 : first.floor[b];
            for (const Round& r : rounds)
            {
                least = std::min (least, r.engine[b]);
                if (! r.floor.empty())
                    floorLeast = std::min (floorLeast, r.floor[b]);
                if (! first.boundary[b])
                {
                    plainWall.push_back (r.engineWall[b]);
                    plainRaw.push_back (r.engine[b]);
                }
            }
            if (! first.floor.empty())
                floorTimes.push_back (floorLeast);
            if (first.boundary[b])
                boundary.push_back (least);
            else
            {
                plain.push_back (least);
                plainSteps.push_back (first.steps[b]);
                row.channelStepsMax = std::max (row.channelStepsMax, first.busiest[b]);
            }
        }
        for (size_t k = 0; k < first.packets.size(); ++k)
        {
            double least = first.packets[k];
            for (const Round& r : rounds)
                least = std::min (least, r.packets[k]);
            packets.push_back (least);
        }
        row.plain = summarise (plain);
        row.boundary = summarise (boundary);
        row.plainWall = summarise (plainWall);
        row.plainRaw = summarise (plainRaw);
        row.floor = summarise (floorTimes);
        row.packet = summarise (packets);
        row.steps = summarise (plainSteps);
        double sum = 0;
        int n = 0;
        for (size_t i = 0; i < plain.size(); ++i)
            if (plain[i] >= row.plain.p999)
            {
                sum += plainSteps[i];
                ++n;
            }
        row.stepsAtP999 = n > 0 ? sum / n : 0;

        state.counters["median"] = row.plain.median;
        state.counters["p99.9"] = row.plain.p999;
        state.counters["max"] = row.plain.max;
        state.counters["raw_p99.9"] = row.plainRaw.p999;
        state.counters["raw_max"] = row.plainRaw.max;
        state.counters["wall_p99.9"] = row.plainWall.p999;
        state.counters["wall_max"] = row.plainWall.max;
        state.counters["bnd_max"] = row.boundary.max;
        state.counters["steps_mean"] = row.steps.mean;
        state.counters["steps_max"] = row.steps.max;
        state.counters["channel_steps_max"] = row.channelStepsMax;
        state.counters["mean"] = row.plain.mean;
        state.counters["steps_at_p99.9"] = row.stepsAtP999;
        if (! floorTimes.empty())
        {
            state.counters["floor_mean"] = row.floor.mean;
            state.counters["packet"] = row.packet.mean / row.period;
            state.counters["packet_p99.9"] = row.packet.p999 / row.period;
            state.counters["packet_max"] = row.packet.max / row.period;
            state.counters["p99.9_vs_floor_mean"] = row.p999VsFloorMean();
            state.counters["max_vs_packet"] = row.maxVsPacket();
            state.counters["max_vs_worst_packet"] = row.packet.max > 0 ? row.plain.max * row.period / row.packet.max : 0.0;
        }
        g_rows[{ (int) codec, channels, frames }] = row;
    }
}

void printTable()
{
    std::printf ("\nRenderBlock per block as a fraction of the block's real-time period (48 kHz): thread CPU time, the\n");
    std::printf ("least of %d rounds of the same blocks ('raw': every round as measured; 'wall': wall clock)\n", kRounds);
    std::printf ("floor: bare libvorbis decoding the same streams and summing them, mean per block; packet: one packet\n");
    std::printf ("decode of the floor (mean, max); steps: Vorbis packets or FLAC frames the engine decoded in a block\n");
    std::printf ("(mean, max, most by one channel, mean of the blocks at or above the p99.9)\n");
    std::printf ("%-6s %3s %5s | %7s %7s %7s %7s | %7s %7s %7s | %7s | %7s %7s %7s %7s | %5s %3s %3s %5s | %6s %6s\n",
                 "codec", "ch", "frames", "mean", "median", "p99.9", "max", "raw999", "rawmax", "wallmax", "bnd max", "floor",
                 "packet", "pk999", "pk max", "steps", "max", "ch", "@p999", "999/fl", "max/pk");
    for (const auto& [key, row] : g_rows)
    {
        const auto [codec, channels, frames] = key;
        std::printf ("%-6s %3d %5d | %7.4f %7.4f %7.4f %7.4f | %7.4f %7.4f %7.4f | %7.4f | %7.4f %7.4f %7.4f %7.4f | %5.2f %3.0f "
                     "%3d %5.2f | %6.2f %6.2f\n",
                     channels == 0 ? "-" : kCodecNames[codec], channels, frames, row.plain.mean, row.plain.median,
                     row.plain.p999, row.plain.max, row.plainRaw.p999, row.plainRaw.max, row.plainWall.max,
                     row.boundary.max, row.floor.mean, row.packet.mean / row.period, row.packet.p999 / row.period,
                     row.packet.max / row.period, row.steps.mean,
                     row.steps.max, row.channelStepsMax, row.stepsAtP999, row.p999VsFloorMean(), row.maxVsPacket());
    }
}
} // namespace

int main (int argc, char** argv)
{
    // Every case renders the same length of audio, three times.
    auto add = [&] (int codec, int channels, int frames) {
        benchmark::RegisterBenchmark ("BM_RenderBlock", BM_RenderBlock)
            ->Args ({ codec, channels, frames })
            ->ArgNames ({ "codec", "channels", "frames" })
            ->UseManualTime()
            ->Unit (benchmark::kSecond)
            ->Iterations (1);
    };
    // Cost growth: channels by block size; the small rooms are where a block should not
    // decode more than one packet.
    for (int channels : { 0, 1, 2, 4, 16, 32, 64 })
        for (int frames : { 32, 64, 128, 512 })
            add (Vorbis, channels, frames);
    add (Vorbis, 16, 2048);
    for (int frames : { 64, 128, 512 })
        add (Flac, 16, frames);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return benchfailures::exitCode();
}
