/*
 * Feeds a Looper blocks of synthetic audio and checks its track states, the samples it stores and
 * the output it gives. Most tests go through Rig, which keeps a running sample clock, tells
 * process where in a block an interval starts and appends the output, so that outL[t] belongs to
 * sample t. requestToggle leaves a request that the next process call of a prepared looper acts
 * on, so a state read straight after a toggle is still the old one. Tests change the rig's input,
 * origin or interval length between runs, and the clock goes on from where it stood.
 */
#include <gtest/gtest.h>

#include "Looper.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using State = LooperTrackState;

// Drives a looper through a timeline: intervals start at `origin` and then every `intervalLength`
// samples; the input of sample t is in(t) on the left and -in(t) on the right; the output of every
// block (added to silence) is kept.
struct Rig
{
    Looper looper;
    // The next sample to feed, and also the size of outL and outR, since run appends exactly as
    // many samples as it processes.
    long long now = 0;
    long long origin = 0;
    int intervalLength = 48000;
    int block = 128;
    // A ramp from 0.0001 to 0.1 that repeats every 1000 samples. It is never 0, so recorded input
    // cannot be mistaken for silence.
    std::function<float (long long)> in = [] (long long t) { return (float) (t % 1000 + 1) * 1e-4f; };
    std::vector<float> outL, outR;

    explicit Rig (double rate) { looper.prepare (rate); }

    // The first test matters: without it a sample one whole interval before origin would count as
    // a start too, because the remainder is 0 there as well.
    bool isIntervalStart (long long t) const
    {
        return t >= origin && (t - origin) % intervalLength == 0;
    }

    // Cuts the samples into blocks, the last one shorter when they don't divide evenly, and
    // advances now. The next run goes on at the following sample with a fresh block, and a count
    // of zero or less does nothing.
    void run (long long samples)
    {
        std::vector<float> inL ((size_t) block), inR ((size_t) block), l ((size_t) block), r ((size_t) block);
        for (long long done = 0; done < samples;)
        {
            const int n = (int) std::min<long long> (block, samples - done);
            // -1 tells process that no interval starts in this block.
            int start = -1;
            for (int s = 0; s < n; ++s)
            {
                inL[(size_t) s] = in (now + s);
                inR[(size_t) s] = -in (now + s);
                // Just the first start in a block is passed on, so intervalLength must not be
                // shorter than block or later starts would be lost.
                if (start < 0 && isIntervalStart (now + s))
                    start = s;
            }
            // The output buffers are reused, so what the previous block left must go before the
            // looper adds to them.
            std::fill (l.begin(), l.end(), 0.0f);
            std::fill (r.begin(), r.end(), 0.0f);
            looper.process (inL.data(), inR.data(), l.data(), r.data(), n, start, intervalLength);
            outL.insert (outL.end(), l.begin(), l.begin() + n);
            outR.insert (outR.end(), r.begin(), r.begin() + n);
            now += n;
            done += n;
        }
    }

    // Runs up to and including sample t.
    void runThrough (long long t) { run (t + 1 - now); }
};
} // namespace

// Runs scripted steps on track 1 and checks its state after each one, while tracks 0 and 2 must
// stay Idle. In a Toggle step the expected state is the one from before the request, because no
// block has been processed yet.
TEST (LooperTrackStates, EveryTransitionOfOneTrack)
{
    enum Action
    {
        Toggle,
        Block,         // a block without an interval start
        IntervalStart, // a block with one, after at least 0.2 s since the last
    };
    struct Case
    {
        const char* name;
        std::vector<std::pair<Action, State>> steps;
    };
    // In the first case the toggle leaves the track Idle, a block without a start arms it, a start
    // begins the take and the next start closes it into a loop. Later starts restart the loop
    // without changing the state.
    const Case cases[] = {
        { "record and loop",
          { { Toggle, State::Idle }, { Block, State::Armed }, { IntervalStart, State::Recording }, { Block, State::Recording },
            { IntervalStart, State::Playing }, { IntervalStart, State::Playing }, { Block, State::Playing } } },
        { "clear while playing", { { Toggle, State::Idle }, { IntervalStart, State::Recording }, { IntervalStart, State::Playing },
                                   { Toggle, State::Playing }, { Block, State::Idle }, { IntervalStart, State::Idle } } },
        { "disarm", { { Toggle, State::Idle }, { Block, State::Armed }, { Toggle, State::Armed }, { Block, State::Idle },
                      { IntervalStart, State::Idle } } },
        { "abort a recording", { { Toggle, State::Idle }, { IntervalStart, State::Recording }, { Toggle, State::Recording },
                                 { IntervalStart, State::Idle } } },
        { "re-arm after clearing", { { Toggle, State::Idle }, { IntervalStart, State::Recording }, { IntervalStart, State::Playing },
                                     { Toggle, State::Playing }, { Block, State::Idle }, { Toggle, State::Idle },
                                     { IntervalStart, State::Recording } } },
        { "idle ignores interval starts", { { IntervalStart, State::Idle }, { Block, State::Idle } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Looper looper;
        looper.prepare (48000.0);
        // 12000 samples are 0.25 s at 48 kHz. Two IntervalStart steps in a row therefore put 7000
        // + 5000 = 12000 samples between the starts, above the 9600 that a take needs to close.
        std::vector<float> in (12000, 0.1f), out (12000, 0.0f);
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto [action, expected] = c.steps[i];
            if (action == Toggle)
            {
                looper.requestToggle (1);
                EXPECT_TRUE (looper.isActive()); // pending from the moment it is asked
            }
            else
            {
                // The interval length stays 24000 even where starts come 12000 samples apart: it
                // is the given start offset that opens and closes a take, not a count up to this
                // length.
                looper.process (in.data(), in.data(), out.data(), out.data(), 12000, action == IntervalStart ? 5000 : -1, 24000);
            }
            EXPECT_EQ (looper.getTrackState (1), expected) << "step " << i;
            EXPECT_EQ (looper.getTrackState (0), State::Idle);
            EXPECT_EQ (looper.getTrackState (2), State::Idle);
            // A pending request alone makes the looper active, even while the track still reads
            // Idle.
            EXPECT_EQ (looper.isActive(), expected != State::Idle || action == Toggle) << "step " << i;
        }
    }
}

// A take starts on the interval's very sample, stops on the next one's, and then plays back sample
// for sample, restarting at every interval start; a loop shorter than the interval wraps meanwhile.
TEST (LooperPlayback, RecordsFromTheIntervalSampleAndLoopsSampleExactly)
{
    Rig rig (48000.0);
    // 1037 is 8 * 128 + 13, so the take has to begin at offset 13 of the ninth block.
    rig.origin = 1000 + 37; // mid-block
    rig.intervalLength = 10007;
    rig.looper.setTrackVolume (2, 0.75f);
    rig.looper.requestToggle (2);
    // Feeds samples 0 to 11043. The second start is sample 11044, so the take is complete but
    // still open, with 10007 samples recorded.
    rig.run (rig.origin + rig.intervalLength); // up to just before the second interval start

    const long long recordStart = rig.origin, loopLength = rig.intervalLength;
    ASSERT_EQ (rig.looper.getTrackState (2), State::Recording);
    EXPECT_EQ (rig.looper.getTrack (2).recordPosition, (uint64_t) loopLength);

    // From the next start on: silence in, loop out; the intervals now last 25000 samples.
    rig.in = [] (long long) { return 0.0f; };
    rig.runThrough (recordStart + loopLength); // the closing sample itself plays loop sample 0
    ASSERT_EQ (rig.looper.getTrackState (2), State::Playing);
    const auto& track = rig.looper.getTrack (2);
    ASSERT_EQ (track.length, (uint64_t) loopLength);
    // 5 ms at 48 kHz. The stored samples at both ends are scaled by the fades, so the comparison
    // with the raw input leaves them out.
    const int fade = 240;
    for (long long k = fade; k < loopLength - fade; ++k)
    {
        ASSERT_EQ (track.left[(size_t) k], (float) ((recordStart + k) % 1000 + 1) * 1e-4f) << k;
        ASSERT_EQ (track.right[(size_t) k], -track.left[(size_t) k]) << k;
    }
    // Also shows that the input itself is not passed on to the output.
    for (long long t = 0; t < recordStart + loopLength; ++t)
        ASSERT_EQ (rig.outL[(size_t) t], 0.0f) << "nothing plays while armed or recording, t " << t;

    const long long playStart = recordStart + loopLength;
    // Moving origin to the start that has just been processed keeps the timeline consistent: the
    // next start is then 25000 samples later.
    rig.origin = playStart;
    rig.intervalLength = 25000;
    rig.run (25000 * 3);
    for (long long t = playStart; t < rig.now; ++t)
    {
        const long long sinceStart = (t - playStart) % 25000;
        // 25000 is 2 * 10007 + 4986, so the loop plays twice, then 4986 samples of a third pass,
        // and the next interval start cuts it off and goes back to sample 0.
        const size_t k = (size_t) (sinceStart % loopLength);
        ASSERT_EQ (rig.outL[(size_t) t], track.left[k] * 0.75f) << t;
        ASSERT_EQ (rig.outR[(size_t) t], track.right[k] * 0.75f) << t;
    }
}

// Under 0.2 s recorded at an interval start, the take goes on into the next interval.
TEST (LooperPlayback, ShortTakeKeepsRecording)
{
    struct Case
    {
        int intervalLength;
        uint64_t expectedLength;
    };
    // 0.2 s is 9600 samples here. 9599 is one short, so the take closes a whole interval later;
    // 9600 closes at the first chance; with 4000 the starts at 4000 and 8000 samples come too
    // early and the one at 12000 closes it.
    for (auto c : { Case { 9599, 2 * 9599 }, Case { 9600, 9600 }, Case { 4000, 12000 } })
    {
        SCOPED_TRACE (c.intervalLength);
        Rig rig (48000.0);
        rig.origin = 300;
        rig.intervalLength = c.intervalLength;
        rig.looper.requestToggle (0);
        rig.runThrough (rig.origin + c.intervalLength); // the second interval start
        // The take has closed by now just in the case where one interval was enough; in the others
        // it must still be recording.
        EXPECT_EQ (rig.looper.getTrackState (0), c.expectedLength == (uint64_t) c.intervalLength ? State::Playing : State::Recording);
        rig.runThrough (rig.origin + (long long) c.expectedLength);
        ASSERT_EQ (rig.looper.getTrackState (0), State::Playing);
        EXPECT_EQ (rig.looper.getTrack (0).length, c.expectedLength);
    }
}

// 5 ms linear fades at both ends: the first and the last sample are 0.
TEST (LooperPlayback, FadesCoverFiveMillisecondsAtEachEnd)
{
    // 5 ms are 240 samples at 48 kHz and 220.5 at 44.1 kHz, where the fade takes 220.
    for (auto [rate, n] : { std::pair { 48000.0, 240 }, std::pair { 44100.0, 220 } })
    {
        SCOPED_TRACE (rate);
        Rig rig (rate);
        // With a constant input of 1 the stored left sample is the fade gain itself, and the right
        // one its negative.
        rig.in = [] (long long) { return 1.0f; };
        // Half a second, 24000 or 22050 samples, is long enough for the take to close at the first
        // start after it began.
        rig.intervalLength = (int) (rate / 2);
        rig.looper.requestToggle (0);
        rig.runThrough (rig.intervalLength);
        const auto& t = rig.looper.getTrack (0);
        ASSERT_EQ (t.length, (uint64_t) rig.intervalLength);
        const size_t last = (size_t) t.length - 1;
        for (int i = 0; i < n; ++i)
        {
            // The gain rises from 0 at i = 0 to (n - 1) / n at i = n - 1, and the end of the take
            // mirrors it, counted back from the last sample.
            const float g = (float) i / (float) n;
            ASSERT_EQ (t.left[(size_t) i], g) << i;
            ASSERT_EQ (t.right[(size_t) i], -g) << i;
            ASSERT_EQ (t.left[last - (size_t) i], g) << i;
            ASSERT_EQ (t.right[last - (size_t) i], -g) << i;
        }
        // Sample n from either end is the first one at full level.
        EXPECT_EQ (t.left[(size_t) n], 1.0f);
        EXPECT_EQ (t.left[last - (size_t) n], 1.0f);
    }
}

// Capacity is 60 times the rate, up to 5760000 samples: 96 kHz just reaches that and 192 kHz is
// held to it. A rate of 1000 gets the same capacity as 48 kHz.
TEST (LooperCapacity, SixtySecondsUpToTheLimit)
{
    const std::pair<double, uint64_t> cases[] = {
        { 48000.0, 2880000 }, { 44100.0, 2646000 }, { 96000.0, 5760000 }, { 192000.0, 5760000 }, { 1000.0, 2880000 },
    };
    for (auto [rate, capacity] : cases)
    {
        Looper looper;
        // Before prepare there is no room to record at all.
        EXPECT_EQ (looper.getCapacity(), 0u);
        looper.prepare (rate);
        EXPECT_EQ (looper.getCapacity(), capacity) << rate;
        EXPECT_EQ (looper.getTrack (0).left.size(), capacity);
        EXPECT_EQ (looper.getTrack (2).right.size(), capacity);
    }
}

// A take that fills the capacity closes and plays at once, then realigns at the next interval start.
TEST (LooperCapacity, FullTakeClosesAndPlaysAtOnce)
{
    // The low rate keeps the test short: 60 * 8001 = 480060 samples fill a track.
    Rig rig (8001.0);
    const long long capacity = (long long) rig.looper.getCapacity();
    ASSERT_EQ (capacity, 480060);
    rig.block = 4096;
    rig.intervalLength = 2000000000; // no second start for a long while
    rig.looper.requestToggle (1);
    // The last block holds 828 samples and ends exactly where the track is full. The loop is
    // already Playing, but nothing of it has been played, hence position 0 below.
    rig.run (capacity);
    EXPECT_EQ (rig.looper.getTrackState (1), State::Playing);
    EXPECT_EQ (rig.looper.getTrack (1).length, (uint64_t) capacity);
    EXPECT_EQ (rig.looper.getTrack (1).playPosition, 0u);

    rig.in = [] (long long) { return 0.0f; };
    rig.run (1000);
    const auto& t = rig.looper.getTrack (1);
    // Playback begins with the very next sample, without waiting for an interval start.
    for (long long k = 0; k < 1000; ++k)
        ASSERT_EQ (rig.outL[(size_t) (capacity + k)], t.left[(size_t) k]);

    // The loop has reached sample 1000 here. It plays 77 samples more, jumps back to 0 at the
    // start and gets through the other 123 of the 200.
    rig.origin = rig.now + 77; // an interval start brings the loop back to its first sample
    rig.run (200);
    EXPECT_EQ (rig.outL[(size_t) rig.origin], t.left[0]);
    // The fade makes loop sample 0 silent, so it is this second sample that tells a restart from
    // silence.
    EXPECT_EQ (rig.outL[(size_t) rig.origin + 1], t.left[1]);
    EXPECT_EQ (rig.looper.getTrack (1).playPosition, (uint64_t) (200 - 77));
}

// prepare keeps the loops while the capacity stays, and erases them when it changes.
TEST (LooperCapacity, PrepareKeepsLoopsOfTheSameCapacity)
{
    Rig rig (48000.0);
    // 0.25 s, so the take closes at the second start, sample 12000.
    rig.intervalLength = 12000;
    rig.looper.requestToggle (0);
    rig.runThrough (12000);
    ASSERT_EQ (rig.looper.getTrackState (0), State::Playing);

    // The same rate gives the same capacity, so the playing loop must survive.
    rig.looper.prepare (48000.0);
    EXPECT_EQ (rig.looper.getTrackState (0), State::Playing);
    EXPECT_EQ (rig.looper.getTrack (0).length, 12000u);
    rig.looper.prepare (192000.0);
    rig.looper.prepare (96000.0); // same capacity as 192 kHz: still erased by the change before
    EXPECT_EQ (rig.looper.getTrackState (0), State::Idle);
    EXPECT_EQ (rig.looper.getTrack (0).length, 0u);
    EXPECT_FALSE (rig.looper.isActive());
}

// Plays a loop of level 0.5, clears it, then records 0.25 on the same track. The two levels tell
// an old loop that survived from the new one.
TEST (LooperPlayback, ClearSilencesAndANewTakeReplacesTheOldLoop)
{
    Rig rig (48000.0);
    rig.intervalLength = 12000;
    rig.in = [] (long long) { return 0.5f; };
    rig.looper.requestToggle (0);
    rig.runThrough (12000);
    rig.in = [] (long long) { return 0.0f; };
    // The last sample is loop position 500, past the 240-sample fade, so the full level is
    // expected.
    rig.run (500);
    EXPECT_EQ (rig.outL.back(), 0.5f);

    rig.looper.requestToggle (0);
    // Covers two interval lengths, so neither the toggle's own block nor a later interval start
    // may bring the loop back.
    rig.run (24000);
    for (size_t t = rig.outL.size() - 24000; t < rig.outL.size(); ++t)
        ASSERT_EQ (rig.outL[t], 0.0f);

    rig.looper.requestToggle (0);
    rig.in = [] (long long) { return 0.25f; };
    // The first multiple of 12000 after now, where the armed track begins to record: now is 36501,
    // which gives 48000. The take closes at 60000.
    const long long next = ((rig.now / 12000) + 1) * 12000;
    rig.runThrough (next + 12000);
    rig.in = [] (long long) { return 0.0f; };
    rig.run (500);
    EXPECT_EQ (rig.outL.back(), 0.25f);
}

// Any of the four channel pointers may be null: a missing right input takes the left one, two
// missing inputs record silence, and a missing output is skipped.
TEST (LooperInputs, NullChannelsAndOutputs)
{
    Looper looper;
    looper.prepare (48000.0);
    std::vector<float> in (12000, 0.3f), out (12000, 0.0f);
    looper.requestToggle (0);
    looper.requestToggle (1);
    looper.process (in.data(), nullptr, nullptr, nullptr, 12000, 0, 12000);         // track 0: mono input
    // The start at offset 0 finds 12000 recorded samples, enough to close both takes.
    looper.process (in.data(), nullptr, out.data(), nullptr, 12000, 0, 12000);      // closes both
    // Sample 1000 lies outside both fades, so the input value is stored unscaled.
    EXPECT_EQ (looper.getTrack (0).left[1000], 0.3f);
    EXPECT_EQ (looper.getTrack (0).right[1000], 0.3f);

    Looper silent;
    silent.prepare (48000.0);
    silent.requestToggle (2);
    silent.process (nullptr, nullptr, out.data(), out.data(), 12000, 0, 12000);
    silent.process (nullptr, nullptr, out.data(), out.data(), 12000, 0, 12000);
    ASSERT_EQ (silent.getTrackState (2), State::Playing);
    for (size_t i = 0; i < 12000; ++i)
        ASSERT_EQ (silent.getTrack (2).left[i] + silent.getTrack (2).right[i], 0.0f);

    Looper unprepared; // does nothing at all until prepared
    unprepared.requestToggle (0);
    unprepared.process (in.data(), in.data(), out.data(), out.data(), 12000, 0, 12000);
    EXPECT_EQ (unprepared.getTrackState (0), State::Idle);
    EXPECT_TRUE (unprepared.isActive()); // the request still waits
}

// While recording, progress is the recorded samples over the interval length, held at 1; while
// playing, it is the position over the loop's own length.
TEST (LooperProgress, RecordingAndPlayingProgress)
{
    Rig rig (48000.0);
    rig.intervalLength = 20000;
    rig.block = 1000;
    rig.looper.requestToggle (0);
    rig.run (5000); // recording since sample 0
    EXPECT_FLOAT_EQ (rig.looper.getTrackProgress (0), 0.25f);
    // All 20000 samples of the interval are recorded, but the start that closes the take is sample
    // 20000, which has not come yet.
    rig.runThrough (19999);
    EXPECT_FLOAT_EQ (rig.looper.getTrackProgress (0), 1.0f);

    // playing: position / length
    rig.run (5000);
    // The start at sample 20000 closed the take, and 5000 of its 20000 samples have played since.
    EXPECT_EQ (rig.looper.getTrackState (0), State::Playing);
    EXPECT_FLOAT_EQ (rig.looper.getTrackProgress (0), 0.25f);

    // a take running past its interval (under 0.2 s at the start) stays at 1
    Looper looper;
    looper.prepare (48000.0);
    std::vector<float> in (3000, 0.1f), out (3000, 0.0f);
    looper.requestToggle (1);
    // 3000 samples of a 2000-sample interval would be 1.5 without the limit.
    looper.process (in.data(), in.data(), out.data(), out.data(), 3000, 0, 2000);
    EXPECT_FLOAT_EQ (looper.getTrackProgress (1), 1.0f);
    // At this start 4000 samples are recorded, under the 9600 needed, so the take goes on.
    looper.process (in.data(), in.data(), out.data(), out.data(), 3000, 1000, 2000);
    EXPECT_EQ (looper.getTrackState (1), State::Recording);
    EXPECT_FLOAT_EQ (looper.getTrackProgress (1), 1.0f);
}

TEST (LooperSettings, VolumesClampAndOutOfRangeTracksAreNeutral)
{
    Looper looper;
    looper.prepare (48000.0);
    std::vector<float> in (2000, 0.1f), out (2000, 0.0f);
    looper.requestToggle (2);
    // With track 2 recording, an out-of-range index that was mapped to the last track would read
    // Recording and a progress above 0, and the checks below would catch it.
    looper.process (in.data(), in.data(), out.data(), out.data(), 2000, 1000, 1000); // track 2 records
    ASSERT_EQ (looper.getTrackState (2), State::Recording);
    ASSERT_GT (looper.getTrackProgress (2), 0.0f);
    // Volumes are kept within 0 to 1.5. NaN compares false with both limits, so a plain clamp
    // would let it through; it has to become 0.
    const std::pair<float, float> volumes[] = {
        { -1.0f, 0.0f }, { 2.0f, 1.5f }, { 0.4f, 0.4f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f }
    };
    for (auto [given, kept] : volumes)
    {
        looper.setTrackVolume (2, given);
        EXPECT_FLOAT_EQ (looper.getTrackVolume (2), kept) << given;
    }
    EXPECT_FLOAT_EQ (looper.getTrackVolume (0), 1.0f);
    // The first index on either side of the range and one far out read as volume 1, Idle and
    // progress 0, whatever was set.
    for (int bad : { -1, 3, 100 })
    {
        looper.setTrackVolume (bad, 0.2f);
        looper.requestToggle (bad);
        EXPECT_FLOAT_EQ (looper.getTrackVolume (bad), 1.0f);
        EXPECT_EQ (looper.getTrackState (bad), State::Idle);
        EXPECT_EQ (looper.getTrackProgress (bad), 0.0f);
    }
    // Requests are acted on in process, so this block is needed to show that none reached track 2,
    // where a toggle would have ended the recording.
    looper.process (in.data(), in.data(), out.data(), out.data(), 2000, -1, 1000);
    EXPECT_EQ (looper.getTrackState (2), State::Recording); // no request reached a real track
}
