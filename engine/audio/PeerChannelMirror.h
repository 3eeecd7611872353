#pragma once

#include "RelaxedAtomic.h"

class IntervalPlayback;

// The audio side's copy of one channel of a peer slot. The audio thread owns it; the fields
// the diagnostics read are relaxed atomics. The three playbacks belong to the audio side
// from the moment their update is applied until they are retired.
struct PeerChannelMirror
{
    RelaxedAtomic<bool> present { false };
    RelaxedAtomic<bool> muted { false };
    RelaxedAtomic<bool> soloed { false };
    RelaxedAtomic<float> volume { 1.0f };
    RelaxedAtomic<float> pan { 0.0f };
    RelaxedAtomic<int> output { 0 };
    RelaxedAtomic<int> flags { 0 };
    RelaxedAtomic<unsigned int> codec { 0 };

    RelaxedAtomic<IntervalPlayback*> current { nullptr };
    RelaxedAtomic<IntervalPlayback*> next { nullptr };
    RelaxedAtomic<IntervalPlayback*> secondNext { nullptr };

    RelaxedAtomic<int> dump { 0 };          // samples still to skip at the start of current
    RelaxedAtomic<double> position { 0.0 }; // seconds counter of the mixer
    RelaxedAtomic<float> peakLeft { 0.0f };
    RelaxedAtomic<float> peakRight { 0.0f };

    // Values back to those of an empty slot; the playbacks are the caller's business.
    void resetValues()
    {
        present = false;
        muted = false;
        soloed = false;
        volume = 1.0f;
        pan = 0.0f;
        output = 0;
        flags = 0;
        codec = 0;
        dump = 0;
        position = 0.0;
        peakLeft = 0.0f;
        peakRight = 0.0f;
    }
};
