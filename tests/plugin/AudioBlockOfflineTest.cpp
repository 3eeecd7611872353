// The audio block while no session runs: the player hears the input (with loops and drums)
// through local channel 0 and the master controls, and an offline clock drives the drums and
// the looper at the local tempo.
#include "AudioBlockTestSupport.h"

#include <cmath>
#include <cstdint>

using audiotest::QuietProcessor;

TEST (AudioBlockOffline, InputIsHeardThroughLocalChannelZeroAndTheMasterControls)
{
    enum class Input { Stereo, Mono, Disabled };
    struct Case
    {
        const char* what;
        Input input;
        float localVol, localPan;
        bool localMute;
        float masterVol;
        bool masterMute;
        float gainLeft, gainRight; // of the input's left and right
    };
    const Case cases[] = {
        { "defaults", Input::Stereo, 1.0f, 0.0f, false, 1.0f, false, 1.0f, 1.0f },
        { "volumes multiply", Input::Stereo, 0.5f, 0.0f, false, 1.5f, false, 0.75f, 0.75f },
        { "pan right lowers the left", Input::Stereo, 1.0f, 0.5f, false, 2.0f, false, 1.0f, 2.0f },
        { "pan left lowers the right", Input::Stereo, 0.8f, -0.25f, false, 1.0f, false, 0.8f, 0.6f },
        { "pan hard left", Input::Stereo, 0.8f, -1.0f, false, 1.0f, false, 0.8f, 0.0f },
        { "local mute", Input::Stereo, 1.0f, 0.0f, true, 1.0f, false, 0.0f, 0.0f },
        { "master mute", Input::Stereo, 1.0f, 0.0f, false, 1.0f, true, 0.0f, 0.0f },
        { "mono input feeds both sides", Input::Mono, 1.0f, 0.0f, false, 0.5f, false, 0.5f, 0.5f },
        { "no input is silence", Input::Disabled, 1.0f, 0.0f, false, 1.0f, false, 0.0f, 0.0f },
    };
    constexpr float inLeft = 0.5f, inRight = -0.25f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QuietProcessor p;
        if (c.input != Input::Stereo)
        {
            auto layout = p->getBusesLayout();
            layout.inputBuses.getReference (0) =
                c.input == Input::Mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::disabled();
            ASSERT_TRUE (p->setBusesLayout (layout));
        }
        p.set ("localVol_0", c.localVol);
        p.set ("localPan_0", c.localPan);
        p.set ("localMute_0", c.localMute ? 1.0f : 0.0f);
        p.set ("masterVol", c.masterVol);
        p.set ("masterMute", c.masterMute ? 1.0f : 0.0f);

        for (int block = 0; block < 3; ++block)
        {
            // Input and output share the buffer: a mono or absent input leaves the host's data
            // (here the same values) in channels that are not inputs, which must not be heard.
            auto& out = p.process (512, inLeft, inRight);
            const float heardLeft = c.input == Input::Disabled ? 0.0f : inLeft;
            const float heardRight = c.input == Input::Stereo ? inRight : heardLeft;
            for (int i = 0; i < out.getNumSamples(); i += 97)
            {
                ASSERT_FLOAT_EQ (out.getSample (0, i), heardLeft * c.gainLeft) << i;
                ASSERT_FLOAT_EQ (out.getSample (1, i), heardRight * c.gainRight) << i;
            }
            EXPECT_FLOAT_EQ (p->sessionInfo.localPeakLeft, std::abs (heardLeft));
            EXPECT_FLOAT_EQ (p->sessionInfo.localChannelPeakLeft[0], std::abs (heardLeft));
            EXPECT_FLOAT_EQ (p->sessionInfo.localPeakRight, std::abs (heardRight));
            EXPECT_FLOAT_EQ (p->sessionInfo.localChannelPeakRight[0], std::abs (heardRight));
            EXPECT_FLOAT_EQ (p->sessionInfo.masterPeakLeft, std::abs (heardLeft * c.gainLeft));
            EXPECT_FLOAT_EQ (p->sessionInfo.masterPeakRight, std::abs (heardRight * c.gainRight));
        }
        // Drums off and the looper idle: the offline clock does not run.
        EXPECT_FALSE (p->offlineClockRunning);
        EXPECT_EQ (p->localBeat.load(), 0);
        EXPECT_EQ (p->offlineBeatPosition, 0.0);
    }
}

// With the drums on, the clock starts at beat 0, counts beats at the (clamped) local tempo,
// wraps at the (clamped) interval length and tells the looper exactly where each interval
// starts. Blocks of 448 samples put the interval starts inside blocks.
TEST (AudioBlockOffline, ClockCountsBeatsAtTheClampedLocalTempo)
{
    struct Case
    {
        float bpm;
        int bpi;
        int64_t beatLength; // samples, after clamping
        int beats;          // per interval, after clamping
    };
    const Case cases[] = {
        { 120.0f, 16, 24000, 16 }, // an interval of 384000 samples
        { 500.0f, 1, 9600, 2 },    // 300 BPM, 2 beats
        { 10.0f, 400, 72000, 192 }, // 40 BPM, 192 beats
    };
    constexpr int n = 448;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bpm << " BPM, bpi " << c.bpi);
        QuietProcessor p;
        p->localBpm = c.bpm;
        p->localBpi = c.bpi;
        p->drumMachine.setEnabled (true);
        p->looper.requestToggle (0);

        const int64_t intervalStart = c.beatLength * c.beats;
        int64_t done = 0;
        bool wrapped = false;
        while (done < intervalStart + 3 * n)
        {
            const auto state = p->looper.getTrackState (0);
            p.process (n, 0.0f, 0.0f);
            const int64_t end = done + n;
            if (end % c.beatLength != 0) // exactly on a beat, rounding may fall either side
            {
                const int expected = (int) ((end / c.beatLength) % c.beats);
                ASSERT_EQ (p->localBeat.load(), expected) << "after " << end << " samples";
            }
            if (end > intervalStart && ! wrapped)
            {
                // The first interval begins in this block: the armed track starts recording there.
                wrapped = true;
                EXPECT_NE (state, LooperTrackState::Recording);
                ASSERT_EQ (p->looper.getTrackState (0), LooperTrackState::Recording);
                EXPECT_NEAR ((double) p->looper.getTrack (0).recordPosition, (double) (end - intervalStart), 1.0);
            }
            else if (! wrapped)
            {
                ASSERT_EQ (p->looper.getTrackState (0), LooperTrackState::Armed) << "after " << end << " samples";
            }
            done = end;
        }
        EXPECT_TRUE (p->offlineClockRunning);
    }
}

// A looper started without drums gets four beats before its first interval (fewer when the
// interval is shorter), and the clock stops when the looper is idle again.
TEST (AudioBlockOffline, LooperAloneGetsAFourBeatCountInAndStopsTheClockWhenIdle)
{
    struct Case
    {
        int bpi;
        double firstBeat;    // where the clock starts
        int64_t firstStart;  // sample of the first interval start, at 120 BPM
    };
    const Case cases[] = {
        { 16, 12.0, 96000 },
        { 4, 0.0, 96000 },
        { 3, 0.0, 72000 },
    };
    constexpr int n = 448;
    constexpr double beatsPerBlock = n / 24000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpi);
        QuietProcessor p;
        p->localBpm = 120.0f;
        p->localBpi = c.bpi;
        p->looper.requestToggle (0);

        p.process (n, 0.0f, 0.0f);
        EXPECT_TRUE (p->offlineClockRunning);
        EXPECT_NEAR (p->offlineBeatPosition, c.firstBeat + beatsPerBlock, 1e-9);
        EXPECT_EQ (p->localBeat.load(), (int) c.firstBeat);

        int64_t done = n;
        while (p->looper.getTrackState (0) == LooperTrackState::Armed && done < c.firstStart + 2 * n)
        {
            p.process (n, 0.0f, 0.0f);
            done += n;
        }
        ASSERT_EQ (p->looper.getTrackState (0), LooperTrackState::Recording);
        EXPECT_GT (done, c.firstStart);
        EXPECT_NEAR ((double) p->looper.getTrack (0).recordPosition, (double) (done - c.firstStart), 1.0);

        // Erasing the track: the block that takes the toggle still runs the clock, the next stops it.
        p->looper.requestToggle (0);
        p.process (n, 0.0f, 0.0f);
        EXPECT_EQ (p->looper.getTrackState (0), LooperTrackState::Idle);
        p.process (n, 0.0f, 0.0f);
        EXPECT_FALSE (p->offlineClockRunning);
        EXPECT_EQ (p->offlineBeatPosition, 0.0);
        EXPECT_EQ (p->localBeat.load(), 0);
    }
}

// The drums and loops go into the first input pair, so the offline player hears them through the
// local channel's controls; the looper records the input as it came in, without the drums.
TEST (AudioBlockOffline, LoopsAndDrumsAreHeardThroughTheLocalControlsAndOnlyTheInputIsRecorded)
{
    QuietProcessor p;
    audiotest::impulseKit (p->drumMachine, (int) DrumInstrument::Kick);
    p->localBpi = 2; // the drums start the clock at beat 0: intervals of 48000 samples
    p->drumMachine.setEnabled (true);
    p->looper.requestToggle (0);
    p.set ("localVol_0", 0.5f);

    constexpr int n = 448;
    juce::AudioBuffer<float> buffer (2, n);
    std::vector<float> heard;
    for (int64_t start = 0; start < 200000; start += n)
    {
        // Input 0.1 during the second interval only (the one the armed track records).
        for (int i = 0; i < n; ++i)
        {
            const int64_t s = start + i;
            const float in = s >= 48000 && s < 96000 ? 0.1f : 0.0f;
            buffer.setSample (0, i, in);
            buffer.setSample (1, i, in);
        }
        p.process (buffer);
        heard.insert (heard.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }

    // The kick lane of the first pattern hits steps 0, 8 and 10 of each bar (a step is 6000
    // samples at 120 BPM).
    for (int64_t hit : { 0, 48000, 60000, 96000, 144000 })
        EXPECT_GT (std::abs (heard[(size_t) hit]), audiotest::kHitThreshold * 0.5f) << hit;

    // The loop holds the plain input, fades aside: the kick at 60000 was not recorded into it.
    const auto& loop = p->looper.getTrack (0);
    ASSERT_EQ (p->looper.getTrackState (0), LooperTrackState::Playing);
    ASSERT_NEAR ((double) loop.length, 48000.0, 1.0);
    for (size_t i = 240; i < 47700; ++i)
        ASSERT_FLOAT_EQ (loop.left[i], 0.1f) << i;

    // From the third interval on it plays, heard at local volume 0.5, beside the drums.
    EXPECT_FLOAT_EQ (heard[96000 + 3000], 0.05f);
    EXPECT_FLOAT_EQ (heard[144000 + 30000], 0.05f);
}
