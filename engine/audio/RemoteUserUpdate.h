#pragma once

#include <cstdint>

class IntervalPlayback;

// One change of a peer slot for the audio side's peer mirror: posted by the run thread into
// the remote update ring, applied by the audio thread at the start of a block. Only the
// fields of the record's kind are meaningful.
struct RemoteUserUpdate
{
    enum Kind : int
    {
        PeerAddedUpdate = 0,        // slot, userIndex
        PeerRemovedUpdate = 1,      // slot
        PeerChannelMaskUpdate = 2,  // slot, the four masks
        PeerUserStateUpdate = 3,    // slot, userMuted, volume, pan
        PeerNextDsUpdate = 4,       // slot, channel, playback (may be none: a silent interval)
        PeerChannelCodecUpdate = 5, // slot, channel, codec
        PeerChannelInfoUpdate = 6,  // slot, channel, flags, volume, pan, output
    };

    int kind = PeerAddedUpdate;
    int slot = 0;
    int channel = 0;
    int userIndex = 0;
    unsigned int subscribeMask = 0;
    unsigned int presenceMask = 0;
    unsigned int muteMask = 0;
    unsigned int soloMask = 0;
    bool userMuted = false;
    float volume = 1.0f;
    float pan = 0.0f;
    int flags = 0;
    int output = 0;
    unsigned int codec = 0;
    // Owned by the record while it travels; the audio side takes it over when it applies it.
    IntervalPlayback* playback = nullptr;

    // Position in posting order; see LocalChannelUpdate::sequence.
    uint64_t sequence = 0;
};
