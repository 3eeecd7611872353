#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "DrumMachine.h"
#include "Looper.h"

#include <vector>

// Everything the audio block asks of the drum machine and the looper, from playing patterns with
// stealing and chokes to recording, closing and clearing loops, allocates nothing and takes no
// lock.
TEST (AudioThreadAllocations, DrumRenderAndLooperProcessAllocateNothing)
{
    if (! testsupport::AllocationCounter::available())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    constexpr int block = 128;
    DrumMachine drums;
    drums.prepare (48000.0);
    Looper looper, small;
    looper.prepare (48000.0);
    small.prepare (8001.0); // a capacity that fills within the test
    std::vector<float> dryL (block, 0.2f), dryR (block, -0.2f), l (block, 0.0f), r (block, 0.0f);

    testsupport::AllocationCounter counter;
    testsupport::LockCounter locks;
    drums.setEnabled (true);
    for (int t = 0; t < Looper::numTracks; ++t)
    {
        looper.requestToggle (t);
        small.requestToggle (t);
    }
    const int interval = 48000;
    for (int b = 0; b < 6000; ++b)
    {
        const long long first = (long long) b * block;
        const int start = (int) ((interval - first % interval) % interval);
        const int offset = start < block ? start : -1;
        if (b % 700 == 0)
        {
            drums.setStyle (b / 700 % 12); // dense metal, choking techno, swung jazz ...
            drums.setKit (b / 700 % 3);
            drums.setVariation (b % 5);
        }
        if (b == 3000)
            drums.setEnabled (false); // voices ring out
        if (b == 3300)
            drums.setEnabled (true);
        if (b == 4000)
            looper.requestToggle (1); // clear a playing track
        if (b == 4500)
            looper.requestToggle (1);
        looper.process (dryL.data(), dryR.data(), l.data(), r.data(), block, offset, interval);
        small.process (dryL.data(), nullptr, l.data(), r.data(), block, b == 0 ? 0 : -1, interval);
        drums.render (l.data(), r.data(), block, b < 2000 ? 300.0f : 97.0f, b < 2000 ? 0.0 : 1.3);
        (void) looper.isActive();
        (void) looper.getTrackProgress (b % 3);
    }
    EXPECT_EQ (counter.allocations(), 0);
    if (testsupport::LockCounter::available())
        EXPECT_EQ (locks.calls(), 0) << locks.describe();

    // the run went through every state
    EXPECT_EQ (looper.getTrackState (0), LooperTrackState::Playing);
    EXPECT_EQ (small.getTrackState (0), LooperTrackState::Playing); // closed at its capacity
    EXPECT_GT (drums.getNumActiveVoices(), 0);
}
