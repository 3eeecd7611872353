// The engine in a room of the NINJAM test server, run as the processor runs it (run thread
// turning every 10 ms under a client lock, RenderBlock on an audio thread at real time on
// SCHED_FIFO where the system allows it, 256 frames at 48 kHz, the local channel "Ch1"
// broadcasting):
// - Room16: sixteen remote users, each sending a stereo Vorbis interval of music (341 kbit/s)
//   every interval: the time of every RenderBlock as a share of the block period (5.33 ms),
//   by the audio thread's CPU time (what the block cost) and beside it by the wall clock, and
//   the time of every run turn (run steps until idle, then the maintenance steps);
// - Churn16: eight users playing all the time and eight coming and going, one every 100 ms,
//   while intervals keep coming: the high-water mark of the local block ring (15 usable slots)
//   and its drops.
// Each runs one session in real time; the figures are counters. A session whose room refused
// a command, or in which a remote channel went unheard, fails the run instead.

#include <benchmark/benchmark.h>

#include "BenchFailures.h"
#include "JamEngine.h"
#include "NJClientTestAccess.h"
#include "NinjamTestServer.h"
#include "VorbisEncoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using testsupport::JamEngine;
using testsupport::JamTimeline;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;
using testsupport::TestJson;

namespace
{
constexpr int kRate = 48000;
constexpr int kBpm = 120;
constexpr int kBpi = 4;
constexpr int kIntervalFrames = kRate * 60 * kBpi / kBpm;
constexpr int kUsers = 16;
constexpr double kBlockPeriodNs = 1e9 * JamEngine::kBlock / kRate;

// Two seconds of something like music, stereo, encoded as the engine uploads it.
std::vector<unsigned char> musicInterval()
{
    std::vector<float> planes ((size_t) kIntervalFrames * 2);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
    {
        float low = 0.0f;
        for (int i = 0; i < kIntervalFrames; ++i)
        {
            const double t = (double) i / kRate;
            double v = 0.0;
            for (double f : { 196.0, 247.0, 294.0, 392.0 })
                v += 0.12 * std::sin (2 * M_PI * f * (1 + c * 0.002) * t + 0.3 * std::sin (2 * M_PI * 5 * t));
            low = 0.95f * low + 0.05f * noise (rng);
            planes[(size_t) c * kIntervalFrames + i] = (float) (v + 0.3 * low + 0.01 * noise (rng));
        }
    }
    VorbisEncoder encoder (kRate, 2, 256 + 256 / 3, 99);
    std::vector<unsigned char> out;
    auto take = [&] {
        while (encoder.BytesReady() > 0)
        {
            const auto* p = static_cast<const unsigned char*> (encoder.ReadPointer());
            out.insert (out.end(), p, p + encoder.BytesReady());
            encoder.Consume (encoder.BytesReady());
        }
    };
    for (int start = 0; start < kIntervalFrames; start += 1024)
    {
        const int n = std::min (1024, kIntervalFrames - start);
        encoder.EncodeSamples (planes.data() + start, n, 1, kIntervalFrames);
        take();
    }
    encoder.EncodeSamples (nullptr, 0, 1, 0);
    take();
    return out;
}

// The room: the server, the interval every user sends (in a file the server reads), and the
// engine under measurement.
struct Room
{
    NinjamTestServer server;
    std::string intervalFile;
    JamEngine engine;
    std::string error;

    Room() : server (options())
    {
        char path[] = "/tmp/trosil-bench-XXXXXX";
        const int fd = ::mkstemp (path);
        const auto bytes = musicInterval();
        if (fd >= 0)
        {
            if (::write (fd, bytes.data(), bytes.size()) != (ssize_t) bytes.size())
                error = "cannot write the interval";
            ::close (fd);
            intervalFile = path;
        }
    }
    ~Room()
    {
        engine.stopAudio();
        engine.stopRunThread();
        if (! intervalFile.empty())
            ::unlink (intervalFile.c_str());
    }
    static NinjamTestServerOptions options()
    {
        NinjamTestServerOptions o;
        o.anonymous = true;
        o.bpm = kBpm;
        o.bpi = kBpi;
        return o;
    }
    static std::string user (int i) { return "user" + std::to_string (i); }

    // The engine in the room, broadcasting a tone, audio running.
    bool open (size_t renders, size_t turns, JamEngine::BlockFn observer = nullptr)
    {
        if (! error.empty())
            return false;
        if (! server.start())
        {
            error = server.error();
            return false;
        }
        engine.keepTimings (renders, turns);
        engine.setRealtimeAudio (true);
        engine.setBlockObserver (std::move (observer));
        engine.setInput ([] (const int*, const int* position, int n, float* l, float* r) {
            for (int j = 0; j < n; ++j)
                l[j] = r[j] = (float) (0.3 * std::sin (2 * M_PI * 440.0 * position[j] / kRate));
        });
        engine.startRunThread();
        engine.startAudio (timeline, 0);
        engine.connect (server.port(), "anonymous:bench", "");
        if (! engine.waitFor ([] (NJClient& c) { return c.ConnectionStatus() == ClientStatus::Ok && c.HasConfig(); }))
        {
            error = "no login";
            return false;
        }
        engine.locked ([] (NJClient& c) {
            c.SetLocalChannelInfo (0, "Ch1", true, NJClient::kSourceStereo, true, 256, true, true, true, 2);
            c.AnnounceLocalChannels();
        });
        return true;
    }

    bool sendInterval (int i)
    {
        return server.commandOk ("bot_interval", TestJson::object ({ { "name", user (i) }, { "channel", 0 },
                                                                      { "codec", "OGGv" }, { "data_file", intervalFile } }));
    }

    int intervalCount() { return engine.locked ([] (NJClient& c) { return c.GetIntervalCount(); }); }
    int heardUsers()
    {
        return engine.locked ([] (NJClient& c) { return c.PeerSlotCount (PeerSlotTable::State::Held); });
    }
    // Remote channels whose meter shows a level now (named "user<i>": bit i).
    uint32_t soundingUsers()
    {
        std::vector<NJClient::RemoteUserInfo> users;
        engine.locked ([&] (NJClient& c) { c.GetRemoteUsers (users); });
        uint32_t bits = 0;
        for (const auto& u : users)
        {
            const std::string name (u.name, (size_t) u.nameLength);
            if (name.rfind ("user", 0) != 0)
                continue;
            const int i = std::atoi (name.c_str() + 4);
            for (const auto& ch : u.channels)
                if (ch.peakLeft > 0.01f && i >= 0 && i < 32)
                    bits |= 1u << i;
        }
        return bits;
    }

    JamTimeline timeline;
};

double percentile (std::vector<int64_t> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return (double) v[std::min (v.size() - 1, (size_t) (p * (double) v.size()))];
}

double mean (const std::vector<int64_t>& v)
{
    double sum = 0.0;
    for (int64_t x : v)
        sum += (double) x;
    return v.empty() ? 0.0 : sum / (double) v.size();
}

void BM_Room16 (benchmark::State& state)
{
    const int measuredIntervals = (int) state.range (0);
    for (auto _ : state)
    {
        Room room;
        if (! room.open (20000, 20000))
        {
            benchfailures::fail (state, room.error);
            return;
        }
        for (int i = 0; i < kUsers; ++i)
            if (! room.server.botJoin (Room::user (i), { { "gtr", 0, 0 } }))
            {
                benchfailures::fail (state, "a user could not join: " + room.server.error());
                return;
            }
        if (! room.engine.waitFor ([] (NJClient& c) { return c.PeerSlotCount (PeerSlotTable::State::Held) == kUsers; }))
        {
            benchfailures::fail (state, "the users were not listed");
            return;
        }
        // Every user sends an interval once per interval, a quarter in: two intervals to get
        // going, then the measured ones, in which every user must be heard all the time.
        int fed = -1;
        size_t renderFrom = 0, turnFrom = 0;
        const int firstMeasured = room.intervalCount() + 3;
        const uint32_t everyone = (1u << kUsers) - 1;
        uint32_t alwaysHeard = everyone;
        std::string refused;
        for (;;)
        {
            const int count = room.intervalCount();
            if (count != fed)
            {
                int length = 0, position = 0;
                room.engine.locked ([&] (NJClient& c) { c.GetIntervalPosition (&length, &position); });
                if (position > kIntervalFrames / 4)
                {
                    for (int i = 0; i < kUsers; ++i)
                        if (! room.sendInterval (i) && refused.empty())
                            refused = "an interval was refused: " + room.server.error();
                    fed = count;
                }
            }
            if (count == firstMeasured && renderFrom == 0)
            {
                renderFrom = room.engine.renderTimes().size();
                turnFrom = room.engine.turnTimes().size();
            }
            if (count >= firstMeasured + measuredIntervals)
                break;
            if (renderFrom > 0)
                alwaysHeard &= room.soundingUsers();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        room.engine.stopAudio();
        room.engine.stopRunThread();
        if (! refused.empty())
        {
            benchfailures::fail (state, refused);
            return;
        }
        if (alwaysHeard != everyone)
        {
            benchfailures::fail (state, "only " + std::to_string (__builtin_popcount (alwaysHeard)) + " of "
                                            + std::to_string (kUsers) + " users were heard all through the measurement");
            return;
        }

        auto from = [] (const std::vector<int64_t>& all, size_t at) {
            return std::vector<int64_t> (all.begin() + (ptrdiff_t) std::min (at, all.size()), all.end());
        };
        const std::vector<int64_t> renders = from (room.engine.renderTimes(), renderFrom);
        const std::vector<int64_t> wall = from (room.engine.renderWallTimes(), renderFrom);
        const std::vector<int64_t> turns = from (room.engine.turnTimes(), turnFrom);
        state.SetLabel (room.engine.audioScheduling());
        state.counters["users"] = room.heardUsers();
        state.counters["blocks"] = (double) renders.size();
        state.counters["render_mean_pct"] = 100.0 * mean (renders) / kBlockPeriodNs;
        state.counters["render_p99_pct"] = 100.0 * percentile (renders, 0.99) / kBlockPeriodNs;
        state.counters["render_p999_pct"] = 100.0 * percentile (renders, 0.999) / kBlockPeriodNs;
        state.counters["render_max_pct"] = 100.0 * percentile (renders, 1.0) / kBlockPeriodNs;
        state.counters["wall_mean_pct"] = 100.0 * mean (wall) / kBlockPeriodNs;
        state.counters["wall_p999_pct"] = 100.0 * percentile (wall, 0.999) / kBlockPeriodNs;
        state.counters["wall_max_pct"] = 100.0 * percentile (wall, 1.0) / kBlockPeriodNs;
        state.counters["turns"] = (double) turns.size();
        state.counters["turn_mean_ms"] = mean (turns) / 1e6;
        state.counters["turn_p99_ms"] = percentile (turns, 0.99) / 1e6;
        state.counters["turn_max_ms"] = percentile (turns, 1.0) / 1e6;
        room.engine.locked ([&] (NJClient& c) {
            state.counters["bq_drops"] = (double) c.BlockDropCount();
            state.counters["rmuser_upd"] = (double) c.RemoteUpdateDropCount();
        });
        state.counters["audio_allocs"] = (double) room.engine.audioAllocations();
        state.counters["audio_locks"] = (double) room.engine.audioLocks();
        state.counters["fifo"] = room.engine.audioScheduling().rfind ("SCHED_FIFO", 0) == 0 ? 1 : 0;
    }
}

void BM_Churn16 (benchmark::State& state)
{
    const int seconds = (int) state.range (0);
    for (auto _ : state)
    {
        Room room;
        // The run thread moves the ring's blocks into the upload queue every turn; how full it
        // gets between two turns is what a stall would show.
        std::atomic<size_t> highWater { 0 };
        auto observe = [&highWater] (NJClient& c) {
            const size_t n = NJClientTestAccess::ringSize (c, 0);
            if (n > highWater.load (std::memory_order_relaxed))
                highWater.store (n, std::memory_order_relaxed);
        };
        if (! room.open (0, 20000, observe))
        {
            benchfailures::fail (state, room.error);
            return;
        }

        // Eight users stay and play all the time; eight come and go, one every 100 ms, and are
        // sent intervals while they are there.
        constexpr int kSteady = kUsers / 2;
        std::vector<bool> present (kUsers, false);
        std::string refused;
        for (int i = 0; i < kSteady; ++i)
        {
            present[(size_t) i] = room.server.botJoin (Room::user (i), { { "gtr", 0, 0 } });
            if (! present[(size_t) i] && refused.empty())
                refused = "a user could not join: " + room.server.error();
        }
        int fed = -1, changes = 0;
        const uint32_t steady = (1u << kSteady) - 1;
        uint32_t alwaysHeard = steady;
        int heardSamples = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds (seconds);
        for (int step = 0; std::chrono::steady_clock::now() < end; ++step)
        {
            const int i = kSteady + step % (kUsers - kSteady);
            const bool ok = present[(size_t) i] ? room.server.botLeave (Room::user (i))
                                                : room.server.botJoin (Room::user (i), { { "gtr", 0, 0 } });
            if (! ok && refused.empty())
                refused = "the room refused a join or leave: " + room.server.error();
            present[(size_t) i] = ! present[(size_t) i];
            ++changes;
            const int count = room.intervalCount();
            if (count != fed)
            {
                for (int u = 0; u < kUsers; ++u)
                    if (present[(size_t) u] && ! room.sendInterval (u) && refused.empty())
                        refused = "an interval was refused: " + room.server.error();
                fed = count;
            }
            // The steady users play from their second interval on.
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds (3 * kIntervalFrames / kRate))
            {
                alwaysHeard &= room.soundingUsers();
                ++heardSamples;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        room.engine.stopAudio();
        room.engine.stopRunThread();
        if (! refused.empty())
        {
            benchfailures::fail (state, refused);
            return;
        }
        if (heardSamples == 0 || (alwaysHeard & steady) != steady)
        {
            benchfailures::fail (state, "only " + std::to_string (__builtin_popcount (alwaysHeard & steady)) + " of the "
                                            + std::to_string (kSteady) + " staying users were heard all the time");
            return;
        }
        const auto turns = room.engine.turnTimes();
        state.counters["changes"] = changes;
        state.counters["ring_high_water"] = (double) highWater.load();
        state.counters["ring_slots"] = 15;
        state.counters["turn_p99_ms"] = percentile (turns, 0.99) / 1e6;
        state.counters["turn_max_ms"] = percentile (turns, 1.0) / 1e6;
        room.engine.locked ([&] (NJClient& c) {
            state.counters["bq_drops"] = (double) c.BlockDropCount();
            state.counters["rmuser_upd"] = (double) c.RemoteUpdateDropCount();
        });
    }
}
} // namespace

// Args: measured intervals (2 s each); seconds of churn.
BENCHMARK (BM_Room16)->Arg (8)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (BM_Churn16)->Arg (12)->Iterations (1)->Unit (benchmark::kSecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return benchfailures::exitCode();
}
