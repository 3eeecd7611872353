// The audio block during a session, with the test in the run thread's place: the engine's audio
// step mixes, the block folds its extra pairs, scales and monitors while listening, and drives
// the drums and the looper from the room's clock.
#include "AudioBlockTestSupport.h"

#include <cmath>
#include <cstdint>
#include <vector>

using audiotest::QuietProcessor;

namespace
{
// Local channel 0 as the run thread makes it at a session start, sending the input pair; its
// monitoring goes to the engine output 'output'.
void localChannel (NJClient& engine, int channel, int output)
{
    engine.SetLocalChannelInfo (channel, "Ch", true, NJClient::kSourceStereo | 0, true, 256, true, false, true, output);
}
} // namespace

TEST (AudioBlockConnected, MixParametersReachTheEngineAndTheMetronomeStaysSilentWhileListening)
{
    struct Case
    {
        const char* what;
        bool online, listening;
        float metroVolume;
        bool metroMute;
    };
    const Case cases[] = {
        { "offline", false, false, 1.5f, true },
        { "in a session", true, false, 1.5f, true },
        { "listening", true, true, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QuietProcessor p;
        if (c.online)
            p.goOnline (120.0f, 16);
        p->listenMode = c.listening;
        p.set ("masterVol", 0.25f);
        p.set ("masterMute", 1.0f);
        p.set ("metroVol", 1.5f);
        p.set ("metroMute", 1.0f);
        // What a write of the audio block just before listening began would have left.
        p.engine().m_metro_volume = 0.5f;

        p.process (256, 0.0f, 0.0f);
        EXPECT_FLOAT_EQ (p.engine().m_master_volume, 0.25f);
        EXPECT_TRUE (p.engine().m_master_mute);
        EXPECT_FLOAT_EQ (p.engine().m_metro_volume, c.metroVolume);
        EXPECT_EQ ((bool) p.engine().m_metro_mute, c.metroMute);
    }
}

// A room tempo not known yet (0) or out of range runs the drums at 120; the drums go into the
// input pair the engine sends. The first pattern's kick hits steps 0, 8 and 10 of a bar.
TEST (AudioBlockConnected, DrumsFollowTheRoomTempoOrRunAt120)
{
    struct Case
    {
        float roomBpm;
        int64_t secondKick; // samples: 8 sixteenths
    };
    const Case cases[] = { { 0.0f, 48000 }, { 20.0f, 48000 }, { 400.0f, 48000 }, { 90.0f, 64000 }, { 300.0f, 19200 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.roomBpm);
        QuietProcessor p;
        p.goOnline (c.roomBpm, 16);
        audiotest::impulseKit (p->drumMachine, (int) DrumInstrument::Kick);
        p->drumMachine.setEnabled (true);

        std::vector<int64_t> hits;
        constexpr int n = 512;
        for (int64_t start = 0; start < 70000; start += n)
        {
            p.process (n, 0.0f, 0.0f);
            const float* sent = p->inputPairs.getReadPointer (0);
            for (int i = 0; i < n; ++i)
                if (std::abs (sent[i]) > audiotest::kHitThreshold)
                    hits.push_back (start + i);
        }
        ASSERT_GE (hits.size(), 2u);
        EXPECT_EQ (hits[0], 0);
        EXPECT_EQ (hits[1], c.secondKick);
    }
}

// Pairs 1 to 15 reach the main output at master gain, the metronome pair at unit gain. A local
// channel monitored on pair 3 stands for a remote channel routed there: the fold is the same.
TEST (AudioBlockConnected, ExtraPairsAreHeardAtMasterGainAndTheMetronomeAtUnitGain)
{
    struct Case
    {
        float masterVol;
        bool masterMute;
        float foldGain;
    };
    const Case cases[] = { { 0.5f, false, 0.5f }, { 2.0f, false, 2.0f }, { 1.0f, true, 0.0f } };
    constexpr float inLeft = 0.2f, inRight = -0.1f;
    constexpr int n = 480;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.masterVol);
        QuietProcessor p;
        p.goOnlineWithTempo (120, 16);
        localChannel (p.engine(), 0, 6);
        p.set ("masterVol", c.masterVol);
        p.set ("masterMute", c.masterMute ? 1.0f : 0.0f);
        p.set ("metroVol", 0.5f);

        float clickPeak = 0.0f;
        for (int b = 0; b < 120; ++b)
        {
            const auto& out = p.process (n, inLeft, inRight);
            const auto& engine = p->engineOutput;
            for (int i = 0; i < n; ++i)
            {
                ASSERT_NEAR (engine.getSample (6, i), inLeft, 1e-6) << "the channel is monitored on pair 3";
                ASSERT_NEAR (engine.getSample (7, i), inRight, 1e-6);
                const float click = engine.getSample (32, i);
                ASSERT_EQ (engine.getSample (33, i), click);
                clickPeak = std::max (clickPeak, std::abs (click));
                ASSERT_NEAR (out.getSample (0, i), inLeft * c.foldGain + click, 1e-6) << "block " << b << " at " << i;
                ASSERT_NEAR (out.getSample (1, i), inRight * c.foldGain + click, 1e-6);
            }
        }
        // The first beat's click at the metronome's own volume, whatever the master controls.
        EXPECT_NEAR (clickPeak, 0.5f, 0.01f);
        EXPECT_NEAR (p->sessionInfo.masterPeakLeft, std::abs (inLeft * c.foldGain), 1e-6);
    }
}

// Listening: the room (here a channel the engine monitors on the main pair) is scaled by the
// listen volume, and the player's own input is added through local channel 0's and the master
// controls, which the engine does not apply to it.
TEST (AudioBlockConnected, ListeningScalesTheRoomAndAddsTheOwnInput)
{
    struct Case
    {
        const char* what;
        float listenVolume, localVol, localPan;
        bool localMute;
        float masterVol;
        float left, right; // gains of the input in the output
    };
    const Case cases[] = {
        { "defaults", 0.7f, 1.0f, 0.0f, false, 1.0f, 1.7f, 1.7f },
        { "own input half, panned left", 0.7f, 0.5f, -1.0f, false, 1.0f, 1.2f, 0.7f },
        { "own input muted", 0.7f, 1.0f, 0.0f, true, 1.0f, 0.7f, 0.7f },
        { "master halves both", 0.3f, 1.0f, 0.0f, false, 0.5f, 0.65f, 0.65f },
    };
    constexpr float in = 0.25f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QuietProcessor p;
        p.goOnline (120.0f, 16); // no tempo yet: the engine only monitors
        p->listenMode = true;
        p->listenVolume = c.listenVolume;
        localChannel (p.engine(), 1, 0);
        p.set ("localVol_0", c.localVol);
        p.set ("localPan_0", c.localPan);
        p.set ("localMute_0", c.localMute ? 1.0f : 0.0f);
        p.set ("masterVol", c.masterVol);

        for (int b = 0; b < 3; ++b)
        {
            const auto& out = p.process (256, in, in);
            for (int i = 0; i < 256; i += 31)
            {
                ASSERT_NEAR (out.getSample (0, i), in * c.left, 1e-6);
                ASSERT_NEAR (out.getSample (1, i), in * c.right, 1e-6);
            }
        }
        EXPECT_FLOAT_EQ (p->sessionInfo.localPeakLeft, in);
        EXPECT_FLOAT_EQ (p->sessionInfo.localChannelPeakRight[0], in);
        EXPECT_NEAR (p->sessionInfo.masterPeakLeft, in * c.left, 1e-6);
    }
}

// The room's interval starts reach the looper at their exact sample, and drums started in the
// middle of an interval fall on the room's beat grid.
TEST (AudioBlockConnected, LooperAndDrumsFollowTheRoomsClock)
{
    QuietProcessor p;
    p.goOnlineWithTempo (120, 2); // intervals of 48000 samples
    p.engine().m_metro_mute = true;
    p.set ("metroMute", 1.0f);
    audiotest::impulseKit (p->drumMachine, (int) DrumInstrument::Kick);

    constexpr int n = 448;
    int64_t done = 0;
    auto position = [&p] {
        int length = 0, pos = 0;
        p.engine().GetIntervalPosition (&length, &pos);
        EXPECT_EQ (length, 48000);
        return pos;
    };
    // Into the first interval, off the sixteenth grid (a sixteenth is 6000 samples).
    while (done < 20000)
    {
        p.process (n, 0.0f, 0.0f);
        done += n;
    }
    const int startedAt = position();
    ASSERT_GT (startedAt % 6000, 1000);
    p->drumMachine.setEnabled (true);
    p->looper.requestToggle (0);

    // The next kick is step 8, where the next interval begins; the armed track starts there.
    const int64_t boundary = done + (48000 - startedAt);
    std::vector<int64_t> hits;
    while (done < boundary + 2 * n)
    {
        p.process (n, 0.0f, 0.0f);
        const float* sent = p->inputPairs.getReadPointer (0);
        for (int i = 0; i < n; ++i)
            if (std::abs (sent[i]) > audiotest::kHitThreshold)
                hits.push_back (done + i);
        done += n;
        if (done <= boundary)
            ASSERT_EQ (p->looper.getTrackState (0), LooperTrackState::Armed) << done;
    }
    ASSERT_FALSE (hits.empty());
    EXPECT_NEAR ((double) hits[0], (double) boundary, 1.0); // the drums' own grid rounds to a sample
    ASSERT_EQ (p->looper.getTrackState (0), LooperTrackState::Recording);
    EXPECT_EQ ((int64_t) p->looper.getTrack (0).recordPosition, done - boundary);
}

// Blocks that begin exactly on a boundary (480 frames into 48000-sample intervals, 512 into
// 384000): the armed track starts with that block's first sample, and a playing loop restarts
// there, every interval.
TEST (AudioBlockConnected, IntervalStartsOnABlocksFirstSampleReachTheLooper)
{
    struct Case
    {
        int n, bpi, length;
    };
    for (const Case c : { Case { 480, 2, 48000 }, Case { 512, 16, 384000 } })
    {
        SCOPED_TRACE (c.n);
        QuietProcessor p;
        p.goOnlineWithTempo (120, c.bpi);
        p.set ("metroMute", 1.0f);

        // Into the first interval, then armed.
        for (int b = 0; b < 10; ++b)
            p.process (c.n, 0.0f, 0.0f);
        p->looper.requestToggle (0);

        const int blocksPerInterval = c.length / c.n;
        ASSERT_EQ (blocksPerInterval * c.n, c.length);
        int64_t done = 10LL * c.n;
        while (done % c.length != 0)
        {
            p.process (c.n, 0.25f, 0.25f);
            done += c.n;
            ASSERT_EQ (p->looper.getTrackState (0), LooperTrackState::Armed) << done;
        }
        int length = 0, position = 0;
        p.engine().GetIntervalPosition (&length, &position);
        ASSERT_EQ (position, c.length) << "the next block begins the interval";

        p.process (c.n, 0.25f, 0.25f);
        ASSERT_EQ (p->looper.getTrackState (0), LooperTrackState::Recording);
        EXPECT_EQ ((int) p->looper.getTrack (0).recordPosition, c.n) << "from the block's first sample";

        // One interval recorded: at the next boundary the loop plays from its first sample.
        for (int b = 1; b < blocksPerInterval; ++b)
            p.process (c.n, 0.25f, 0.25f);
        ASSERT_EQ (p->looper.getTrackState (0), LooperTrackState::Recording);
        p.process (c.n, 0.0f, 0.0f);
        ASSERT_EQ (p->looper.getTrackState (0), LooperTrackState::Playing);
        EXPECT_EQ ((int64_t) p->looper.getTrack (0).length, c.length);
        EXPECT_EQ ((int) p->looper.getTrack (0).playPosition, c.n);
    }
}

// The engine's clock waits for a session's tempo and then begins the first interval at the
// first sample of a block; that start reaches the looper too, in the first session and in a
// later one.
TEST (AudioBlockConnected, ASessionsFirstIntervalStartReachesTheLooper)
{
    for (const bool laterSession : { false, true })
    {
        SCOPED_TRACE (laterSession ? "a later session" : "the first session");
        QuietProcessor p;
        p.set ("metroMute", 1.0f);
        constexpr int n = 512;
        if (laterSession)
        {
            p.goOnlineWithTempo (120, 2);
            for (int b = 0; b < 30; ++b)
                p.process (n, 0.0f, 0.0f);
            NJClientTestAccess::resetSession (p.engine()); // what Disconnect and Connect leave
        }
        p.goOnline (120.0f, 2);
        p->looper.requestToggle (0);

        // Logged in, no tempo yet: no interval begins, also in blocks longer than the clock's
        // placeholder interval.
        for (const int frames : { n, 1536, n })
        {
            p.process (frames, 0.25f, 0.25f);
            ASSERT_EQ (p->looper.getTrackState (0), LooperTrackState::Armed) << frames;
        }

        NJClientTestAccess::setServerTempo (p.engine(), 120, 2);
        p.process (n, 0.25f, 0.25f);
        ASSERT_EQ (p->looper.getTrackState (0), LooperTrackState::Recording);
        EXPECT_EQ ((int) p->looper.getTrack (0).recordPosition, n);
        int length = 0, position = 0;
        p.engine().GetIntervalPosition (&length, &position);
        EXPECT_EQ (length, 48000);
        EXPECT_EQ (position, n) << "the interval began with that block";
    }
}
