// Soak: engines come and go while audio runs, and one engine connects and disconnects a hundred
// times. Every user heard is a user listed, every slot comes back, and the process holds no
// more threads, descriptors or heap than before.

#include <gtest/gtest.h>

#include "CodecTestHelpers.h"
#include "JamSession.h"
#include "ProcessResources.h"
#include "ToneAnalysis.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace jam;
using State = PeerSlotTable::State;
using testsupport::JamEngine;
using testsupport::JamTimeline;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;

namespace
{
int heardUsers (NJClient& c)
{
    int n = 0;
    for (int s = 0; s < NJClient::kPeerSlots; ++s)
    {
        NJClient::PeerMirrorInfo info;
        if (c.GetPeerMirror (s, &info) && info.active)
            ++n;
    }
    return n;
}

std::set<std::string> listedUsers (NJClient& c)
{
    std::vector<NJClient::RemoteUserInfo> users;
    c.GetRemoteUsers (users);
    std::set<std::string> names;
    for (const auto& u : users)
        names.insert (u.name);
    return names;
}

// The room as c sees it is exactly 'names', each of them heard (holding a slot whose removal or
// arrival the audio side has applied).
bool seesExactly (NJClient& c, const std::set<std::string>& names)
{
    return listedUsers (c) == names && heardUsers (c) == (int) names.size()
        && c.PeerSlotCount (State::Held) == (int) names.size() && c.PeerSlotCount (State::Releasing) == 0;
}

// Each of 'names' plays into c's mix (its channel's peak shows its tone).
bool hearsEach (NJClient& c, const std::set<std::string>& names)
{
    std::vector<NJClient::RemoteUserInfo> users;
    c.GetRemoteUsers (users);
    size_t heard = 0;
    for (const auto& u : users)
        if (names.count (u.name) != 0 && ! u.channels.empty() && u.channels[0].peakLeft > 0.1f)
            ++heard;
    return heard == names.size();
}

// What the host and a player know of each other, for a failure message.
std::string describe (JamEngine& host, JamEngine& player)
{
    std::string out;
    player.locked ([&] (NJClient& c) {
        out += "player: status " + std::to_string ((int) c.ConnectionStatus()) + ", interval "
             + std::to_string (c.GetIntervalCount()) + ", bq_drops " + std::to_string (c.BlockDropCount())
             + ", name " + c.GetUserName();
    });
    const auto turns = player.turnStats();
    out += ", longest turn " + std::to_string (turns.longestNs / 1000000) + " ms, mismatches "
         + std::to_string (player.clockMismatches());
    host.locked ([&] (NJClient& c) {
        std::vector<NJClient::RemoteUserInfo> users;
        c.GetRemoteUsers (users);
        for (size_t u = 0; u < users.size(); ++u)
            for (const auto& ch : users[u].channels)
                out += std::string ("; host sees ") + users[u].name + " ch " + std::to_string (ch.channelIndex)
                     + (ch.subscribed ? " subscribed" : " unsubscribed") + " codec " + std::to_string (ch.codec)
                     + " peak " + std::to_string (ch.peakLeft);
    });
    return out;
}

// The run thread kept turning. How long a turn takes is the machine's business (the benchmark
// measures it); that no turn waits for the audio side is shown with the audio stopped, in the
// remote-user tests.
void expectTurns (const JamEngine& e, const char* who)
{
    EXPECT_GT (e.turnStats().turns, 0u) << who;
}
} // namespace

// Ten engines in one room, nine of them coming and going in rounds while every engine's audio
// runs; the one that stays hears exactly those present.
TEST (NJClientChurnThreads, TenEnginesComeAndGoWhileAudioRuns)
{
    NinjamTestServerOptions o;
    o.anonymous = true;
    o.bpm = 120;
    o.bpi = 2; // 1 s intervals: a newcomer is heard within three
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();
    // Ten engines under a sanitizer would not keep up with real time: four there.
    const int kEngines = JamEngine::underSanitizer() ? 4 : 10;
    constexpr int kIntervalFrames = kRate;
    // A sanitizer starts a thread of its own with the first thread of the process.
    std::thread ([] {}).join();
    const ProcessResources before = ProcessResources::now();

    {
        std::vector<std::unique_ptr<JamEngine>> engines;
        std::vector<JamTone> tones;
        for (int i = 0; i < kEngines; ++i)
        {
            engines.push_back (std::make_unique<JamEngine>());
            tones.push_back (JamTone { 300.0 + 100.0 * i, 0.3 });
        }
        JamTimeline timeline;
        const int64_t recordFrames = 60 * kRate;
        for (int i = 0; i < kEngines; ++i)
        {
            JamEngine& e = *engines[(size_t) i];
            const JamTone tone = tones[(size_t) i];
            e.setInput ([tone] (const int* k, const int* p, int n, float* l, float* r) { tone.fill (k, p, n, l, r); });
            e.startRunThread();
            e.startAudio (timeline, i * 4000, i == 0 ? (size_t) recordFrames : 0);
        }
        JamEngine& host = *engines[0];
        std::string error;
        ASSERT_TRUE (joinRoom (host, server, "anonymous:host", "", NJClient::kCodecVorbis, error)) << error;

        // Who is in the room in each round, besides the host.
        std::vector<std::vector<int>> rounds = {
            { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 1, 3, 5, 7, 9 }, { 2, 4, 6, 8 }, {}, { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 5 },
        };
        for (auto& round : rounds)
            round.erase (std::remove_if (round.begin(), round.end(), [&] (int i) { return i >= kEngines; }), round.end());
        std::set<int> present;
        for (size_t r = 0; r < rounds.size(); ++r)
        {
            SCOPED_TRACE ("round " + std::to_string (r));
            const std::set<int> wanted (rounds[r].begin(), rounds[r].end());
            for (int i : present)
                if (wanted.count (i) == 0)
                    engines[(size_t) i]->locked ([] (NJClient& c) { c.Disconnect(); });
            for (int i : wanted)
                if (present.count (i) == 0)
                    ASSERT_TRUE (joinRoom (*engines[(size_t) i], server, "anonymous:p" + std::to_string (i), "",
                                           i % 2 ? NJClient::kCodecVorbis : NJClient::kCodecFlac, error))
                        << error;
            present = wanted;

            std::set<std::string> names;
            for (int i : present)
                names.insert ("p" + std::to_string (i) + "@127.0.0.x");
            ASSERT_TRUE (host.waitFor ([&] (NJClient& c) { return seesExactly (c, names); }, 10000))
                << listedUsers (host.client()).size() << " listed";
            for (int i : present)
                ASSERT_TRUE (engines[(size_t) i]->waitFor ([] (NJClient& c) { return c.HasConfig(); }));

            // A newcomer is heard from its first or second interval: the second when its first
            // upload began before the host's subscription reached the server, which a loaded
            // machine makes common.
            ASSERT_TRUE (host.waitFor ([&] (NJClient& c) { return hearsEach (c, names); }, 20000))
                << "not every newcomer is heard";
            // Then the host's last two whole intervals: every tone present in one of them at
            // least, none of those who left in either. One, not both: a player whose intervals
            // become playable just before the host's boundaries misses one boundary when the
            // machine stalls, and is heard an interval later from then on (a silent interval,
            // nothing lost).
            const int64_t settled = timeline.now();
            ASSERT_TRUE (host.waitForTimeline (settled + 4 * kIntervalFrames, 20000));
            const auto b = host.boundariesSoFar();
            ASSERT_GE (b.size(), 3u);
            // Each player's tone in the louder of the two, as a share of its full power.
            std::vector<double> loudest ((size_t) kEngines, 0.0);
            for (size_t k = b.size() - 3; k + 1 < b.size(); ++k)
            {
                const int64_t start = b[k].frame;
                const size_t length = (size_t) (b[k + 1].frame - start);
                std::vector<float> y (length);
                host.copyRecorded (start, length, y.data());
                for (int i = 1; i < kEngines; ++i)
                {
                    const JamTone& tone = tones[(size_t) i];
                    const double power = testsupport::goertzelPower (y.data(), y.size(), tone.frequency, kRate)
                                       / (tone.amplitude * tone.amplitude / 4);
                    loudest[(size_t) i] = std::max (loudest[(size_t) i], power);
                }
            }
            for (int i = 1; i < kEngines; ++i)
            {
                if (present.count (i) != 0)
                    EXPECT_GT (loudest[(size_t) i], 0.5) << "p" << i << " is not heard; " << describe (host, *engines[(size_t) i]);
                else
                    EXPECT_LT (loudest[(size_t) i], 0.001) << "p" << i << " is still heard";
            }
        }
        for (int i : present)
            engines[(size_t) i]->locked ([] (NJClient& c) { c.Disconnect(); });
        ASSERT_TRUE (host.waitFor ([] (NJClient& c) {
            return seesExactly (c, {}) && c.PeerSlotCount (State::Free) == NJClient::kPeerSlots;
        }));

        for (auto& e : engines)
            e->stopAudio();
        host.locked ([] (NJClient& c) {
            EXPECT_EQ (c.ConnectionStatus(), ClientStatus::Ok);
            EXPECT_EQ (c.BlockDropCount(), 0u);
            EXPECT_EQ (c.RemoteUpdateDropCount(), 0u);
            EXPECT_EQ (c.DeferredDeleteDropCount(), 0u);
            EXPECT_EQ (c.LocalUpdateDropCount(), 0u);
        });
        EXPECT_EQ (host.clockMismatches(), 0);
        for (int i = 0; i < kEngines; ++i)
        {
            const JamEngine& e = *engines[(size_t) i];
            const std::string who = "p" + std::to_string (i);
            expectTurns (e, who.c_str());
            if (e.audioAllocations() >= 0)
                EXPECT_EQ (e.audioAllocations(), 0) << who << ": the audio thread used the heap";
            if (e.audioLocks() >= 0)
                EXPECT_EQ (e.audioLocks(), 0) << who << ": the audio thread took locks: " << e.audioLockSites();
        }
    }
    EXPECT_TRUE (ProcessResources::settleTo (before))
        << ProcessResources::threadCount() << " threads (" << before.threads << " before), "
        << ProcessResources::descriptorCount() << " descriptors (" << before.descriptors << " before)";
}

// One engine, audio running, connects and disconnects a hundred times: cut off while
// connecting, right after the login, and with a download under way. Nothing it held stays.
TEST (NJClientCycleThreads, HundredConnectsAndDisconnectsLeaveNothingBehind)
{
    NinjamTestServerOptions o;
    o.anonymous = true;
    o.bpm = 120;
    o.bpi = 4;
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();
    ASSERT_TRUE (server.botJoin ("drummer", { { "loop", 0, 0 } })) << server.error();

    // One interval of the bot: a second of a tone, Vorbis as the engine sends it.
    codectest::Planar audio;
    audio.frames = kRate;
    audio.channels = 2;
    audio.samples.resize ((size_t) audio.frames * 2);
    testsupport::fillSine (audio.samples.data(), (size_t) audio.frames, 550.0, kRate, 0.4);
    std::copy (audio.samples.begin(), audio.samples.begin() + audio.frames, audio.samples.begin() + audio.frames);
    const codectest::Bytes interval = codectest::encodeVorbis (audio, kRate, 341);

    JamEngine e;
    const JamTone tone { 440.0 };
    e.setInput ([tone] (const int* k, const int* p, int n, float* l, float* r) { tone.fill (k, p, n, l, r); });
    e.startRunThread();
    JamTimeline timeline;
    e.startAudio (timeline, 0);

    auto cycle = [&] (int n) {
        e.connect (server.port(), "anonymous:cycler", "");
        switch (n % 3)
        {
            case 0: // cut off while connecting
                break;
            case 1: // right after the login
                ASSERT_TRUE (e.waitFor ([] (NJClient& c) { return c.ConnectionStatus() == ClientStatus::Ok && c.HasConfig(); }));
                e.locked ([] (NJClient& c) { announceCh1 (c); });
                break;
            default: // with the bot's interval being received
            {
                ASSERT_TRUE (e.waitFor ([] (NJClient& c) { return c.ConnectionStatus() == ClientStatus::Ok && hearsUsers (c, 1); }));
                // The server relays to those subscribed (its newest connection of that login).
                ASSERT_TRUE (server.waitForMessages ("anonymous:cycler", 0x81, 1)) << server.error();
                std::vector<int> recipients;
                ASSERT_TRUE (server.botInterval ("drummer", 0, interval, "OGGv", 2048, nullptr, &recipients));
                ASSERT_EQ (recipients.size(), 1u);
                ASSERT_TRUE (e.waitFor ([] (NJClient& c) {
                    std::vector<NJClient::RemoteUserInfo> users;
                    c.GetRemoteUsers (users);
                    return users.size() == 1 && users[0].channels.size() == 1
                        && (unsigned int) users[0].channels[0].codec == NJClient::kCodecVorbis;
                }));
                break;
            }
        }
        e.locked ([] (NJClient& c) { c.Disconnect(); });
    };
    auto settle = [&] {
        return e.waitFor ([] (NJClient& c) {
            return c.PeerSlotCount (State::Free) == NJClient::kPeerSlots && heardUsers (c) == 0 && listedUsers (c).empty();
        });
    };

    // The first cycles make what stays for good (the codecs' and the sockets' first use).
    for (int n = 0; n < 6; ++n)
    {
        cycle (n);
        if (HasFatalFailure())
            return;
    }
    ASSERT_TRUE (settle());
    const ProcessResources before = ProcessResources::now();
    for (int n = 0; n < 100; ++n)
    {
        SCOPED_TRACE ("cycle " + std::to_string (n));
        cycle (n);
        if (HasFatalFailure())
            return;
    }
    ASSERT_TRUE (settle());
    EXPECT_TRUE (ProcessResources::settleTo (before))
        << ProcessResources::threadCount() << " threads (" << before.threads << " before), "
        << ProcessResources::descriptorCount() << " descriptors (" << before.descriptors << " before)";
    if (ProcessResources::heapCountable())
    {
        const size_t after = ProcessResources::heapInUse();
        // Blocks that stay are counted byte by byte: a few hundred bytes from the first cycles
        // at most; a leak of a hundred bytes a cycle would show.
        EXPECT_LT ((double) after - (double) before.heapBytes, 16.0 * 1024)
            << "heap grew from " << before.heapBytes << " to " << after;
    }
    e.stopAudio();
    expectTurns (e, "cycler");
    if (e.audioAllocations() >= 0)
        EXPECT_EQ (e.audioAllocations(), 0) << "the audio thread used the heap";
    if (e.audioLocks() >= 0)
        EXPECT_EQ (e.audioLocks(), 0) << "the audio thread took locks: " << e.audioLockSites();
}
