#pragma once

#include "LocalBlockSlot.h"
#include "RelaxedAtomic.h"

// The audio side's copy of one local channel (index 0 to 31). Only the audio thread writes
// it; the settings, peaks and capture state are relaxed atomics because the diagnostics and
// the meters read them from other threads. The block ring carries captured audio to the run
// thread.
struct LocalChannelMirror
{
    static constexpr int kPendingFrames = 256;

    RelaxedAtomic<bool> active { false };
    RelaxedAtomic<int> source { 0 }; // input index, 0x400 = stereo pair
    RelaxedAtomic<int> bitrate { 0 };
    RelaxedAtomic<bool> broadcast { false };
    RelaxedAtomic<bool> mute { false };
    RelaxedAtomic<bool> solo { false };
    RelaxedAtomic<float> volume { 1.0f };
    RelaxedAtomic<float> pan { 0.0f };
    RelaxedAtomic<int> output { -1 };
    RelaxedAtomic<int> flags { 0 };

    // Capture (audio thread; capture state also read by the diagnostics).
    RelaxedAtomic<bool> captureActive { false };
    double chunkCounter = 0.0;
    float pending[2][kPendingFrames] {};
    int pendingFrames = 0;
    int pendingChannels = 0;

    RelaxedAtomic<float> peakLeft { 0.0f };
    RelaxedAtomic<float> peakRight { 0.0f };

    LocalBlockRing blocks;

    // Back to the values of an unused index (after a LocalRemovedUpdate). The block ring and
    // the peaks are left alone.
    void resetSettings()
    {
        active = false;
        source = 0;
        bitrate = 0;
        broadcast = false;
        mute = false;
        solo = false;
        volume = 1.0f;
        pan = 0.0f;
        output = -1;
        flags = 0;
        captureActive = false;
        chunkCounter = 0.0;
        pendingFrames = 0;
        pendingChannels = 0;
    }
};
