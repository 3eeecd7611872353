// Two engines jam through the NINJAM test server, each driven as the processor drives it (run
// step on a network thread every 10 ms under a client lock, RenderBlock on an audio thread at
// real time), each playing its own tone on "Ch1": every interval one plays reaches the other
// whole, in place and one interval late. One of them runs under ThreadSanitizer, shorter.

#include <gtest/gtest.h>

#include "JamSession.h"

#include <string>
#include <vector>

using namespace jam;
using testsupport::JamEngine;
using testsupport::JamTimeline;
using testsupport::NinjamTestServer;

namespace
{
struct JamCase
{
    const char* name;
    unsigned int codec;
    bool encrypted;
};

std::string caseName (const ::testing::TestParamInfo<JamCase>& info)
{
    return info.param.name;
}

void PrintTo (const JamCase& k, std::ostream* os)
{
    *os << k.name;
}

// The first two intervals of each engine are its start-up: its audio begins with the session
// already running, and while its interval count is at most 1 an arriving interval starts at
// once, in the middle of the interval, and is cut off at the boundary.
constexpr int kFirstChecked = 3;

int checkedIntervals()
{
    return JamEngine::underThreadSanitizer() ? 2 : 4;
}

struct Pair
{
    bool encrypted = false;
    unsigned int codec = NJClient::kCodecVorbis;
    NinjamTestServer server;
    JamEngine a, b;
    JamTone toneA { 440.0 }, toneB { 660.0 };

    Pair (bool enc, unsigned int code) : encrypted (enc), codec (code), server (roomOptions (enc, { "alice", "bob" })) {}

    // Both in the room, each subscribed to the other, before any audio runs.
    void join()
    {
        ASSERT_TRUE (server.start()) << server.error();
        a.startRunThread();
        b.startRunThread();
        std::string error;
        ASSERT_TRUE (joinRoom (a, server, loginName (encrypted, "alice"), password (encrypted, "alice"), codec, error))
            << error;
        ASSERT_TRUE (joinRoom (b, server, loginName (encrypted, "bob"), password (encrypted, "bob"), codec, error))
            << error;
        ASSERT_TRUE (a.waitFor ([] (NJClient& c) { return hearsUsers (c, 1); }));
        ASSERT_TRUE (b.waitFor ([] (NJClient& c) { return hearsUsers (c, 1); }));
        // The server relays an interval to those subscribed when it begins.
        ASSERT_TRUE (server.waitForMessages ("#1", 0x81, 1)) << server.error();
        ASSERT_TRUE (server.waitForMessages ("#2", 0x81, 1)) << server.error();
        a.setInput ([this] (const int* k, const int* p, int n, float* l, float* r) { toneA.fill (k, p, n, l, r); });
        b.setInput ([this] (const int* k, const int* p, int n, float* l, float* r) { toneB.fill (k, p, n, l, r); });
    }

    // Audio from frame 0 (a) and kSecondEngineStart (b) of one timeline, up to 'end'.
    void play (int64_t end)
    {
        JamTimeline timeline;
        a.startAudio (timeline, 0, (size_t) end + JamEngine::kMaxBlock);
        b.startAudio (timeline, kSecondEngineStart, (size_t) (end - kSecondEngineStart) + JamEngine::kMaxBlock);
    }
    void finish (int64_t end, int timeoutMs)
    {
        EXPECT_TRUE (a.waitForTimeline (end, timeoutMs));
        EXPECT_TRUE (b.waitForTimeline (end, timeoutMs));
        a.stopAudio();
        b.stopAudio();
    }

    // What both engines counted while the audio ran.
    void expectNothingDropped()
    {
        for (JamEngine* e : { &a, &b })
        {
            e->locked ([] (NJClient& c) {
                EXPECT_EQ (c.BlockDropCount(), 0u);
                EXPECT_EQ (c.RemoteUpdateDropCount(), 0u);
                EXPECT_EQ (c.DeferredDeleteDropCount(), 0u);
                EXPECT_EQ (c.LocalUpdateDropCount(), 0u);
                EXPECT_EQ (c.ConnectionStatus(), ClientStatus::Ok);
            });
            EXPECT_EQ (e->clockMismatches(), 0);
            if (e->audioAllocations() >= 0)
                EXPECT_EQ (e->audioAllocations(), 0) << "the audio thread used the heap";
            if (e->audioLocks() >= 0)
                EXPECT_EQ (e->audioLocks(), 0) << "the audio thread took locks: " << e->audioLockSites();
        }
        EXPECT_TRUE (server.clientErrors ("#1").empty());
        EXPECT_TRUE (server.clientErrors ("#2").empty());
    }
};

// Consecutive listener intervals carry consecutive talker intervals: none lost, none twice.
void expectConsecutive (const std::vector<HeardInterval>& heard, int wanted)
{
    ASSERT_GE ((int) heard.size(), wanted);
    for (size_t i = 1; i < heard.size(); ++i)
    {
        EXPECT_EQ (heard[i].listenerInterval, heard[i - 1].listenerInterval + 1);
        EXPECT_EQ (heard[i].talkerInterval, heard[i - 1].talkerInterval + 1);
    }
}

// With both clocks steady, every interval takes the same way: the same delay each time,
// that of the listener's first boundary after the prebuffer is in, so less than one
// interval past the talker's interval end (FLAC is ready at once, so it makes the earlier
// boundary).
void expectSteadyDelay (const std::vector<HeardInterval>& heard, bool lossless)
{
    for (const HeardInterval& h : heard)
    {
        EXPECT_EQ (h.delay, heard.front().delay) << "listener interval " << h.listenerInterval;
        EXPECT_LT (h.delay, 2 * kIntervalFrames);
        if (lossless)
            EXPECT_LT (h.delay, kIntervalFrames);
    }
}
} // namespace

class NJClientJamThreads : public ::testing::TestWithParam<JamCase>
{
};

TEST_P (NJClientJamThreads, EachHearsTheOtherOneIntervalLate)
{
    const JamCase& k = GetParam();
    if (JamEngine::underThreadSanitizer() && ! (k.codec == NJClient::kCodecVorbis && k.encrypted))
        GTEST_SKIP() << "one variant, the one with most code in play, under ThreadSanitizer";
    const bool lossless = k.codec == NJClient::kCodecFlac;
    Pair pair (k.encrypted, k.codec);
    pair.join();
    if (HasFatalFailure())
        return;

    const int checked = checkedIntervals();
    const int64_t end = kSecondEngineStart + (int64_t) (kFirstChecked + checked) * kIntervalFrames + JamEngine::kMaxBlock;
    pair.play (end);
    pair.finish (end, 60000);

    pair.expectNothingDropped();
    for (JamEngine* e : { &pair.a, &pair.b })
    {
        for (const auto& [interval, length] : intervalLengths (*e))
            EXPECT_EQ (length, kIntervalFrames) << "interval " << interval;
        e->locked ([&] (NJClient& c) {
            EXPECT_EQ (c.GetAppliedBpm(), kBpm);
            EXPECT_EQ (c.GetAppliedBpi(), kBpi);
            std::vector<NJClient::RemoteUserInfo> users;
            c.GetRemoteUsers (users);
            ASSERT_EQ (users.size(), 1u);
            ASSERT_EQ (users[0].channels.size(), 1u);
            EXPECT_STREQ (users[0].channels[0].name, "Ch1");
            EXPECT_EQ ((unsigned int) users[0].channels[0].codec, k.codec);
        });
    }
    // What went over the wire was (not) encrypted.
    for (const char* client : { "#1", "#2" })
    {
        const auto writes = pair.server.received (client, 0x84);
        ASSERT_FALSE (writes.empty());
        for (const auto& w : writes)
            EXPECT_EQ (w.encrypted, k.encrypted);
    }

    {
        SCOPED_TRACE ("bob hears alice");
        const auto heard = checkHeard (pair.b, pair.toneB, pair.a, pair.toneA, lossless, kFirstChecked);
        expectConsecutive (heard, checked);
        expectSteadyDelay (heard, lossless);
    }
    {
        SCOPED_TRACE ("alice hears bob");
        const auto heard = checkHeard (pair.a, pair.toneA, pair.b, pair.toneB, lossless, kFirstChecked);
        expectConsecutive (heard, checked);
        expectSteadyDelay (heard, lossless);
    }
}

INSTANTIATE_TEST_SUITE_P (Codecs, NJClientJamThreads,
                          ::testing::Values (JamCase { "VorbisPlain", NJClient::kCodecVorbis, false },
                                             JamCase { "VorbisEncrypted", NJClient::kCodecVorbis, true },
                                             JamCase { "FlacPlain", NJClient::kCodecFlac, false },
                                             JamCase { "FlacEncrypted", NJClient::kCodecFlac, true }),
                          caseName);

// The server changes the tempo in the middle of a session: each engine switches at its next
// boundary, and the pairing of intervals goes on without a gap. The new intervals are longer,
// so the one interval that a listener plays at the new length while it carries an interval of
// the old length ends in silence and loses nothing.
TEST (NJClientTempoThreads, ChangeMidSessionSwitchesAtTheNextBoundary)
{
    if (JamEngine::underThreadSanitizer())
        GTEST_SKIP() << "the two-engine test covers these threads under ThreadSanitizer";
    Pair pair (false, NJClient::kCodecFlac);
    pair.join();
    if (HasFatalFailure())
        return;

    static constexpr int kNewBpm = 100;
    constexpr int64_t kNewIntervalFrames = (int64_t) kRate * 60 * kBpi / kNewBpm; // 115200: 2.4 s
    // Half a second into a's third interval, a second before b's next boundary.
    const int64_t change = 2 * kIntervalFrames + kRate / 2;
    // a: 1 [0, 2 s), 2, 3 [4, 6), then 2.4 s: 4 [6, 8.4), 5, 6, 7 [13.2, 15.6).
    // b: 1 [1.5, 3.5 s), 2 [3.5, 5.5), then 2.4 s: 3 [5.5, 7.9), 4, 5, 6 [12.7, 15.1).
    const int64_t end = 3 * kIntervalFrames + 4 * kNewIntervalFrames + JamEngine::kMaxBlock;
    pair.play (end);
    ASSERT_TRUE (pair.a.waitForTimeline (change, 20000));
    ASSERT_TRUE (pair.server.setTempo (kNewBpm, kBpi)) << pair.server.error();
    pair.finish (end, 60000);
    pair.expectNothingDropped();

    // Each switches at its first boundary after the change arrived.
    const std::pair<JamEngine*, int> switched[] = { { &pair.a, 4 }, { &pair.b, 3 } };
    for (const auto& [engine, firstNew] : switched)
    {
        for (const auto& [interval, length] : intervalLengths (*engine))
            EXPECT_EQ (length, interval < firstNew ? kIntervalFrames : kNewIntervalFrames) << "interval " << interval;
        engine->locked ([] (NJClient& c) {
            EXPECT_EQ (c.GetAppliedBpm(), kNewBpm);
            EXPECT_EQ (c.GetAppliedBpi(), kBpi);
        });
    }

    {
        SCOPED_TRACE ("bob hears alice");
        const auto heard = checkHeard (pair.b, pair.toneB, pair.a, pair.toneA, true, kFirstChecked);
        expectConsecutive (heard, 4);
    }
    {
        SCOPED_TRACE ("alice hears bob");
        const auto heard = checkHeard (pair.a, pair.toneA, pair.b, pair.toneB, true, kFirstChecked);
        expectConsecutive (heard, 5);
    }
}
