// How late a listener hears a player, measured end to end: one player and seven listeners in
// one room of the NINJAM test server, every engine driven as the processor drives it, each
// listener's interval clock offset from the player's by its own amount. The player's tone
// steps its frequency every interval, so each listener interval tells which of the player's
// intervals it carries; the audio side's mirror tells when each interval reached the
// listener. Whatever the player did before (silence that is sent, or nothing sent at all),
// every interval of the player's is heard whole, at the listener's first boundary after it
// arrived: the delay stays the least the offset allows and never grows.

#include <gtest/gtest.h>

#include "IntervalPlayback.h"
#include "JamEngine.h"
#include "NJClientTestAccess.h"
#include "NinjamTestServer.h"
#include "ToneAnalysis.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using A = NJClientTestAccess;
using testsupport::JamEngine;
using testsupport::JamTimeline;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;

namespace
{
constexpr int kRate = JamEngine::kRate;
constexpr int kBpm = 120;
constexpr int kBpi = 4;
constexpr int64_t kInterval = (int64_t) kRate * 60 * kBpi / kBpm; // 96000: 2 s

// The player's tone: frequency 300 + 50 x (k mod 8) Hz in its interval k, phase 0 at the
// interval's start. Every window of kWindow frames holds a whole number of periods.
constexpr int kSteps = 8;
constexpr double kAmplitude = 0.5;
constexpr int kWindow = 4800;
double frequencyOf (int interval)
{
    return 300.0 + 50.0 * (interval % kSteps);
}
// FLAC packs a pure tone so tightly that its prebuffer would fill about 0.4 s into an
// interval, close to the quarter-interval offset; a faint noise (a few steps of 16 bits)
// makes it fill in under 0.2 s, clear of every offset. Arrivals only ever come later under
// load, so the other side (more than 50 ms) holds anyway.
float noiseAt (int interval, int position)
{
    uint32_t h = (uint32_t) interval * 2654435761u ^ (uint32_t) position * 2246822519u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return (float) ((int) (h & 15) - 8) / 32768.0f;
}
float toneAt (int interval, int position, bool noise)
{
    const double tone = kAmplitude * std::sin (2.0 * M_PI * frequencyOf (interval) * position / kRate);
    return (float) tone + (noise ? noiseAt (interval, position) : 0.0f);
}

enum class LeadIn
{
    ToneFromStart,  // tone from the first interval
    SilentThenTone, // two intervals of silence that are sent, then tone
    ToneSilentTone, // tone, two intervals of silence that are sent, tone
    QuietThenTone,  // nothing sent for two intervals, then tone
};

struct Cell
{
    const char* name;
    unsigned int codec;
    LeadIn leadIn;
};

void PrintTo (const Cell& c, std::ostream* os)
{
    *os << c.name;
}

bool toneIn (LeadIn leadIn, int k)
{
    switch (leadIn)
    {
        case LeadIn::ToneFromStart: return k >= 1;
        case LeadIn::SilentThenTone:
        case LeadIn::QuietThenTone: return k >= 3;
        case LeadIn::ToneSilentTone: return k == 1 || k == 2 || k >= 5;
    }
    return false;
}

// The player's intervals checked: those after the start of the listeners' sessions (while a
// listener's interval count is at most 1 an arriving interval plays at once and is cut at
// the boundary), from where the tone (re)starts.
std::pair<int, int> checkedIntervals (LeadIn leadIn)
{
    switch (leadIn)
    {
        case LeadIn::ToneFromStart: return { 3, 6 };
        case LeadIn::SilentThenTone:
        case LeadIn::QuietThenTone: return { 3, 6 };
        case LeadIn::ToneSilentTone: return { 5, 7 };
    }
    return { 0, 0 };
}

struct Offset
{
    const char* name;
    int64_t frames; // the listener's boundaries fall this much after the player's
};

constexpr Offset kOffsets[] = {
    { "0", 0 },
    { "+5ms", kRate / 200 },
    { "-5ms", -kRate / 200 },
    { "+50ms", kRate / 20 },
    { "-50ms", -kRate / 20 },
    { "+1/4", kInterval / 4 },
    { "+1/2", kInterval / 2 },
};
constexpr int kListeners = (int) (sizeof (kOffsets) / sizeof (kOffsets[0]));
// Where the player's audio starts on the timeline: room for the earliest listener before it.
constexpr int64_t kPlayerStart = kRate / 20;

// When each interval reached the listener's audio side: the first block whose mirror held
// it (audio thread; nothing here allocates).
struct Arrivals
{
    static constexpr int kMax = 64;
    struct Entry
    {
        std::array<unsigned char, 16> guid {};
        int64_t frame = 0; // listener frame at the start of that block
    };
    int slot = -1;
    int blockFrames = 0;
    int64_t rendered = 0;
    IntervalPlayback* seen[3] = {};
    std::array<Entry, kMax> entries {};
    std::atomic<int> count { 0 };

    void observe (NJClient& c)
    {
        const PeerChannelMirror& ch = A::peerChannel (c, slot, 0);
        IntervalPlayback* now[3] = { ch.current.load(), ch.next.load(), ch.secondNext.load() };
        for (IntervalPlayback* p : now)
        {
            if (p == nullptr || p == seen[0] || p == seen[1] || p == seen[2])
                continue;
            const int n = count.load (std::memory_order_relaxed);
            if (n < kMax)
            {
                std::memcpy (entries[(size_t) n].guid.data(), p->m_guid, 16);
                entries[(size_t) n].frame = rendered;
                count.store (n + 1, std::memory_order_release);
            }
        }
        for (int i = 0; i < 3; ++i)
            seen[i] = now[i];
        rendered += blockFrames;
    }
};

std::string hexOf (const unsigned char* guid)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i)
    {
        s += digits[guid[i] >> 4];
        s += digits[guid[i] & 15];
    }
    return s;
}

// What one whole listener interval carries.
struct Heard
{
    int listenerInterval = 0;
    int64_t start = 0;  // timeline frame of its boundary
    int player = -1;    // the player's interval it carries; -1 for silence
    bool whole = false; // that interval from its first sample to its end, in place
    std::string fault;
};

Heard analyse (const float* left, const float* right, int64_t length, int64_t start,
               const std::vector<int64_t>& playerStarts, bool lossless)
{
    Heard h;
    h.start = start;
    if (testsupport::rms (left + 256, (size_t) (length - 256)) < 1e-3)
        return h;
    // The loudest of the tone's steps over the interval's body.
    const size_t body = (size_t) (length - 2 * kWindow);
    const double r = testsupport::rms (left + kWindow, body);
    int step = -1;
    double best = 0.0;
    for (int m = 0; m < kSteps; ++m)
    {
        const double share = testsupport::goertzelPower (left + kWindow, body, frequencyOf (m), kRate) / (r * r / 2);
        if (share > best)
        {
            best = share;
            step = m;
        }
    }
    if (best < 0.9)
    {
        h.fault = "no single tone (share " + std::to_string (best) + ")";
        h.player = -2;
        return h;
    }
    // The player's interval of that step that began before, less than kSteps intervals back.
    for (size_t k = 1; k < playerStarts.size(); ++k)
        if ((int) k % kSteps == step && playerStarts[k] <= start && start - playerStarts[k] < kSteps * kInterval)
            h.player = (int) k;
    if (h.player < 0)
    {
        h.fault = "a tone of no interval of the player's";
        h.player = -2;
        return h;
    }
    const int k = h.player;
    if (lossless)
    {
        // Every sample, after the crossfade.
        for (int64_t p = 128; p < length; ++p)
        {
            const float want = toneAt (k, (int) p, true);
            if (std::fabs (left[p] - want) > 1e-4f || std::fabs (right[p] - want) > 1e-4f)
            {
                h.fault = "sample " + std::to_string (p) + " is " + std::to_string (left[p]) + " instead of "
                          + std::to_string (want);
                return h;
            }
        }
    }
    else
    {
        // Every window loud and in phase with the interval's start: a gap or a shift (an
        // underrun drops what was ready, and the rest comes later) shows in one of them.
        const double f = frequencyOf (k);
        for (int64_t w = 0; w + kWindow <= length; w += kWindow)
        {
            const int64_t from = std::max<int64_t> (w, 256);
            const size_t n = (size_t) (w + kWindow - from);
            for (const float* x : { left, right })
            {
                const double level = testsupport::rms (x + from, n);
                const double phase = testsupport::wrapPhase (testsupport::phaseOf (x + from, n, f, kRate, (double) from) + M_PI / 2);
                if (level < 0.6 * kAmplitude || std::fabs (phase) > 0.05)
                {
                    h.fault = "window at " + std::to_string (from) + ": level " + std::to_string (level) + ", phase "
                              + std::to_string (phase);
                    return h;
                }
            }
        }
    }
    h.whole = true;
    return h;
}

std::string cellName (const ::testing::TestParamInfo<Cell>& info)
{
    return info.param.name;
}

// The player as the listener lists it, once its channel 0 is there and subscribed.
std::string heardPlayer (NJClient& c)
{
    std::vector<NJClient::RemoteUserInfo> users;
    c.GetRemoteUsers (users);
    for (const auto& u : users)
        if (std::string (u.name).rfind ("player@", 0) == 0 && ! u.channels.empty() && u.channels[0].channelIndex == 0
            && u.channels[0].subscribed)
            return u.name;
    return {};
}
} // namespace

class NJClientLatencyThreads : public ::testing::TestWithParam<Cell>
{
};

TEST_P (NJClientLatencyThreads, EveryIntervalAtTheFirstBoundaryAfterItArrives)
{
    if (JamEngine::underSanitizer())
        GTEST_SKIP() << "timings mean nothing under the sanitizers; the jam tests cover these threads there";
    const Cell& cell = GetParam();
    const bool lossless = cell.codec == NJClient::kCodecFlac;
    const auto [firstChecked, lastChecked] = checkedIntervals (cell.leadIn);
    // The player's interval lastChecked + 3 begins after every checked one is heard (each
    // less than two intervals late).
    const int playerIntervals = lastChecked + 3;
    const int64_t end = kPlayerStart + (int64_t) playerIntervals * kInterval;

    NinjamTestServerOptions options;
    options.anonymous = true;
    options.bpm = kBpm;
    options.bpi = kBpi;
    NinjamTestServer server (options);
    ASSERT_TRUE (server.start()) << server.error();

    // Before the engines: their audio threads observe these until the engines stop them.
    std::vector<std::unique_ptr<Arrivals>> arrivals;
    JamEngine player;
    std::vector<std::unique_ptr<JamEngine>> listeners;
    for (int i = 0; i < kListeners; ++i)
        listeners.push_back (std::make_unique<JamEngine>());

    auto join = [&] (JamEngine& e, const std::string& name) {
        e.startRunThread();
        e.locked ([&] (NJClient& c) { c.SetEncoderFormat (cell.codec); });
        e.connect (server.port(), "anonymous:" + name, "");
        return e.waitFor ([] (NJClient& c) { return c.ConnectionStatus() == ClientStatus::Ok && c.HasConfig(); });
    };
    // Client #1: the player, its channel "Ch1" stereo from inputs 0 and 1.
    ASSERT_TRUE (join (player, "player"));
    const bool sendsFirst = cell.leadIn != LeadIn::QuietThenTone;
    player.locked ([&] (NJClient& c) {
        c.SetLocalChannelInfo (0, "Ch1", true, NJClient::kSourceStereo | 0, true, 256, true, sendsFirst, true, 2);
        c.AnnounceLocalChannels();
    });
    // Clients #2 to #8: the listeners, who send nothing.
    for (int i = 0; i < kListeners; ++i)
        ASSERT_TRUE (join (*listeners[(size_t) i], "listener" + std::to_string (i)));
    std::string playerName;
    for (int i = 0; i < kListeners; ++i)
    {
        JamEngine& e = *listeners[(size_t) i];
        ASSERT_TRUE (e.waitFor ([&] (NJClient& c) { return ! (playerName = heardPlayer (c)).empty(); }))
            << "listener " << i << " does not hear the player";
        // The server relays an interval to those subscribed when it begins.
        ASSERT_TRUE (server.waitForMessages ("#" + std::to_string (i + 2), 0x81, 1)) << server.error();
    }

    const LeadIn leadIn = cell.leadIn;
    player.setInput ([leadIn, lossless] (const int* k, const int* p, int n, float* l, float* r) {
        for (int j = 0; j < n; ++j)
        {
            l[j] = toneIn (leadIn, k[j]) ? toneAt (k[j], p[j], lossless) : 0.0f;
            r[j] = l[j];
        }
    });
    for (int i = 0; i < kListeners; ++i)
    {
        JamEngine& e = *listeners[(size_t) i];
        auto a = std::make_unique<Arrivals>();
        a->slot = e.locked ([&] (NJClient& c) { return A::slotOf (c, playerName.c_str()); });
        ASSERT_GE (a->slot, 0);
        a->blockFrames = e.blockFrames();
        Arrivals* observer = a.get();
        e.setBlockObserver ([observer] (NJClient& c) { observer->observe (c); });
        arrivals.push_back (std::move (a));
    }

    JamTimeline timeline (200);
    player.startAudio (timeline, kPlayerStart);
    for (int i = 0; i < kListeners; ++i)
    {
        const int64_t start = kPlayerStart + kOffsets[i].frames;
        listeners[(size_t) i]->startAudio (timeline, start, (size_t) (end - start) + JamEngine::kMaxBlock);
    }
    if (leadIn == LeadIn::QuietThenTone)
    {
        // In the player's second interval: it sends from its third on.
        ASSERT_TRUE (player.waitForTimeline (kPlayerStart + kInterval * 5 / 4, 20000));
        player.locked ([] (NJClient& c) { c.SetLocalChannelInfo (0, nullptr, false, 0, false, 0, true, true); });
        ASSERT_EQ (player.boundariesSoFar().size(), 2u) << "too late for the third interval";
    }
    for (auto& e : listeners)
        EXPECT_TRUE (e->waitForTimeline (end, 60000));
    EXPECT_TRUE (player.waitForTimeline (end, 60000));
    player.stopAudio();
    for (auto& e : listeners)
        e->stopAudio();

    // Nothing lost on the way, no heap on the audio threads.
    player.locked ([] (NJClient& c) {
        EXPECT_EQ (c.BlockDropCount(), 0u);
        EXPECT_EQ (c.ConnectionStatus(), ClientStatus::Ok);
    });
    for (int i = 0; i < kListeners; ++i)
    {
        JamEngine& e = *listeners[(size_t) i];
        e.locked ([] (NJClient& c) {
            EXPECT_EQ (c.RemoteUpdateDropCount(), 0u);
            EXPECT_EQ (c.DeferredDeleteDropCount(), 0u);
            EXPECT_EQ (c.ConnectionStatus(), ClientStatus::Ok);
        });
        EXPECT_EQ (e.clockMismatches(), 0);
        if (e.audioAllocations() >= 0)
            EXPECT_EQ (e.audioAllocations(), 0) << "listener " << i << " used the heap on its audio thread";
    }

    // The player's intervals: where each began on the timeline, and its GUID (in the order
    // sent; a silent interval that is not sent has none).
    std::vector<int64_t> playerStarts (1, 0);
    for (const auto& b : player.boundaries())
        if (b.interval == (int) playerStarts.size())
            playerStarts.push_back (player.audioStartFrame() + b.frame);
    ASSERT_GE ((int) playerStarts.size(), playerIntervals);
    std::map<std::string, int> intervalOfGuid;
    {
        int k = sendsFirst ? 1 : 3;
        for (const auto& m : server.received ("#1", 0x83))
        {
            const std::string guid = m.fields["guid"].asString();
            if (guid != std::string (32, '0'))
                intervalOfGuid[guid] = k++;
        }
    }

    std::string table;
    for (int i = 0; i < kListeners; ++i)
    {
        const Offset& offset = kOffsets[i];
        SCOPED_TRACE (std::string ("listener offset ") + offset.name);
        const JamEngine& e = *listeners[(size_t) i];
        const auto& lb = e.boundaries();
        const std::vector<float>& left = e.recordedLeft();
        const std::vector<float>& right = e.recordedRight();

        // When each of the player's intervals reached this listener.
        std::map<int, int64_t> arrived;
        const Arrivals& a = *arrivals[(size_t) i];
        for (int n = 0; n < a.count.load(); ++n)
        {
            const auto it = intervalOfGuid.find (hexOf (a.entries[(size_t) n].guid.data()));
            if (it != intervalOfGuid.end() && ! arrived.count (it->second))
                arrived[it->second] = e.audioStartFrame() + a.entries[(size_t) n].frame;
        }

        std::vector<Heard> heard;
        for (size_t b = 0; b + 1 < lb.size(); ++b)
        {
            if (lb[b + 1].frame > (int64_t) left.size())
                break;
            const int64_t length = lb[b + 1].frame - lb[b].frame;
            Heard h = analyse (left.data() + lb[b].frame, right.data() + lb[b].frame, length,
                               e.audioStartFrame() + lb[b].frame, playerStarts, lossless);
            h.listenerInterval = lb[b].interval;
            heard.push_back (h);
        }

        std::string delays;
        int64_t steady = -1;
        for (int k = firstChecked; k <= lastChecked; ++k)
        {
            SCOPED_TRACE ("player interval " + std::to_string (k));
            int times = 0;
            const Heard* where = nullptr;
            for (const Heard& h : heard)
                if (h.player == k)
                {
                    ++times;
                    where = &h;
                }
            ASSERT_EQ (times, 1) << "heard " << times << " times";
            EXPECT_TRUE (where->whole) << "listener interval " << where->listenerInterval << ": " << where->fault;
            const int64_t delay = where->start - playerStarts[(size_t) k];
            char figure[32];
            std::snprintf (figure, sizeof (figure), " %.4f", (double) delay / kInterval);
            delays += figure;
            // At the listener's first boundary after the interval reached it.
            ASSERT_TRUE (arrived.count (k)) << "never reached the listener's audio side";
            int64_t due = -1;
            for (const auto& b : lb)
                if (e.audioStartFrame() + b.frame >= arrived[k])
                {
                    due = e.audioStartFrame() + b.frame;
                    break;
                }
            EXPECT_EQ (where->start, due) << "arrived at " << (double) (arrived[k] - playerStarts[(size_t) k]) / kInterval
                                          << " intervals, heard at " << (double) delay / kInterval;
            // The same delay every time: a listener boundary falls 'offset' after the
            // player's, and the interval is heard at one of the first two after it began.
            if (steady < 0)
                steady = delay;
            EXPECT_EQ (delay, steady) << "the delay changed";
            EXPECT_EQ ((delay - offset.frames) % kInterval, 0);
            EXPECT_LT (delay, 2 * kInterval);
        }
        // Once the checked intervals have begun (before, the listener's session starts), no
        // listener interval carries anything but the player's intervals, in order.
        int last = -1;
        for (const Heard& h : heard)
        {
            if (h.start < playerStarts[(size_t) firstChecked])
                continue;
            if (h.player == -2)
                ADD_FAILURE() << "listener interval " << h.listenerInterval << ": " << h.fault;
            if (h.player < 0)
                continue;
            if (last >= 0)
                EXPECT_GT (h.player, last) << "listener interval " << h.listenerInterval << " goes back";
            last = h.player;
        }
        std::string arrivalsText;
        for (int k = firstChecked; k <= lastChecked; ++k)
            if (arrived.count (k))
            {
                char t[32];
                std::snprintf (t, sizeof (t), " %.3f", (double) (arrived[k] - playerStarts[(size_t) k]) / kInterval);
                arrivalsText += t;
            }
        table += std::string ("  ") + offset.name + ":" + delays + "  (arrived" + arrivalsText + ")\n";
    }
    std::printf ("latency %s, delay in intervals of the player's intervals %d to %d:\n%s", cell.name, firstChecked,
                 lastChecked, table.c_str());
}

INSTANTIATE_TEST_SUITE_P (
    Cells, NJClientLatencyThreads,
    ::testing::Values (Cell { "VorbisToneFromStart", NJClient::kCodecVorbis, LeadIn::ToneFromStart },
                       Cell { "VorbisSilentThenTone", NJClient::kCodecVorbis, LeadIn::SilentThenTone },
                       Cell { "VorbisToneSilentTone", NJClient::kCodecVorbis, LeadIn::ToneSilentTone },
                       Cell { "VorbisQuietThenTone", NJClient::kCodecVorbis, LeadIn::QuietThenTone },
                       Cell { "FlacToneFromStart", NJClient::kCodecFlac, LeadIn::ToneFromStart },
                       Cell { "FlacSilentThenTone", NJClient::kCodecFlac, LeadIn::SilentThenTone },
                       Cell { "FlacToneSilentTone", NJClient::kCodecFlac, LeadIn::ToneSilentTone },
                       Cell { "FlacQuietThenTone", NJClient::kCodecFlac, LeadIn::QuietThenTone }),
    cellName);
