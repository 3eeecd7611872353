#pragma once

// Crossfade source: the last decoded frames of a playback that were ready but not played,
// taken when the next playback replaces it (audio thread, preallocated in the engine).
struct PlaybackTail
{
    static constexpr int kMaxFrames = 128;

    int channels = 1; // 1 or 2
    int frames = 0;   // 0 to kMaxFrames
    float samples[2 * kMaxFrames] {}; // interleaved by channel
};
