#include <gtest/gtest.h>

#include "DrumMachine.h"
#include "Looper.h"

#include <atomic>
#include <thread>
#include <vector>

// The beat bar drives the drum machine and the looper from the message thread while the audio
// thread renders: every value it reads back stays in range, and the audio stays bounded.
TEST (DrumLooperThreads, ControlsWhileTheAudioRuns)
{
    DrumMachine drums;
    drums.prepare (48000.0);
    Looper looper;
    looper.prepare (48000.0);

    std::atomic<bool> done { false };
    std::atomic<int> badReads { 0 };
    std::thread ui ([&] {
        for (int i = 0; i < 20000 && ! done.load(); ++i)
        {
            drums.setEnabled (i % 97 != 0);
            drums.setKit (i % 5 - 1);
            const int last = drums.setStyle (i % 14);
            drums.setVariation (i % 7);
            drums.setVolume ((float) (i % 20) * 0.1f);
            if (drums.getVariation() > last || drums.getKit() < 0 || drums.getKit() > 2 || drums.getVolume() > 1.5f)
                ++badReads;
            if (i % 50 == 0)
                looper.requestToggle (i / 50 % 3);
            looper.setTrackVolume (i % 3, (float) (i % 16) * 0.1f);
            for (int t = 0; t < 3; ++t)
            {
                const int state = (int) looper.getTrackState (t);
                const float p = looper.getTrackProgress (t);
                if (state < 0 || state > 3 || ! (p >= 0.0f && p <= 1.0f) || looper.getTrackVolume (t) > 1.5f)
                    ++badReads;
            }
            if (i % 64 == 0)
                std::this_thread::yield();
        }
    });

    std::vector<float> dry (128, 0.1f), l (128), r (128);
    float loudest = 0.0f;
    for (int b = 0; b < 8000; ++b)
    {
        std::fill (l.begin(), l.end(), 0.0f);
        std::fill (r.begin(), r.end(), 0.0f);
        looper.process (dry.data(), dry.data(), l.data(), r.data(), 128, b % 100 == 0 ? 17 : -1, 12800);
        drums.render (l.data(), r.data(), 128, 140.0f, -1.0);
        for (float x : l)
            loudest = std::max (loudest, std::abs (x));
    }
    done = true;
    ui.join();

    EXPECT_EQ (badReads.load(), 0);
    EXPECT_LE (loudest, 3 * 1.5f * 0.1f + 1.5f); // three loops of 0.1 at most 1.5x, plus the drums
}
