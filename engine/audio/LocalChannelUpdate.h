#pragma once

#include <cstdint>

// One change of a local channel for the audio side's mirror: posted by the run thread into
// the local update ring, applied by the audio thread at the start of a block.
struct LocalChannelUpdate
{
    enum Kind : int
    {
        LocalAddedUpdate = 0,      // every field: the mirror becomes active (also a full re-post)
        LocalRemovedUpdate = 1,    // channel only
        LocalInfoUpdate = 2,       // source, bitrate, broadcast, output, flags
        LocalMonitoringUpdate = 3, // the set-flags say which of volume, pan, mute, solo change
    };

    int kind = LocalAddedUpdate;
    int channel = 0;
    int source = 0;
    int bitrate = 0;
    bool broadcast = false;
    int output = -1;
    int flags = 0;
    bool mute = false;
    bool solo = false;
    float volume = 1.0f;
    float pan = 0.0f;
    bool setVolume = false;
    bool setPan = false;
    bool setMute = false;
    bool setSolo = false;

    // Position in posting order (1, 2, ...); the audio side publishes the last one applied,
    // which tells the run thread when a removal has reached the audio side.
    uint64_t sequence = 0;
};
