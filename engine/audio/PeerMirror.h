#pragma once

#include "PeerChannelMirror.h"
#include "RelaxedAtomic.h"

// The audio side's copy of one peer slot (0 to 63): what the mixer needs of the remote user
// that holds the slot. Written by the audio thread only.
struct PeerMirror
{
    static constexpr int kChannels = 32;

    RelaxedAtomic<bool> active { false };
    RelaxedAtomic<int> userIndex { 0 };
    RelaxedAtomic<unsigned int> subscribeMask { 0 };
    RelaxedAtomic<unsigned int> presenceMask { 0 };
    RelaxedAtomic<unsigned int> muteMask { 0 };
    RelaxedAtomic<unsigned int> soloMask { 0 };
    RelaxedAtomic<bool> userMuted { false };
    RelaxedAtomic<float> userVolume { 1.0f };
    RelaxedAtomic<float> userPan { 0.0f };

    PeerChannelMirror channels[kChannels];
};
