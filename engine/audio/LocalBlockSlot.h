#pragma once

#include "SpscRing.h"

#include <atomic>
#include <cstdint>
#include <cstring>

// Where the audio thread's samples come from when it pushes a block: pointers into its own
// buffers, so that a push copies the samples once, straight into the ring slot.
struct AudioBlockView
{
    int attrChannels = 0; // channel count of the audio attribute (0 for markers)
    double time = 0.0;    // session position of a start entry, -1 for a silence entry
    const float* first = nullptr;
    const float* second = nullptr;
    int frames = 0;
    int channels = 0;
};

// One slot of a local block ring or of the master ring: up to 2048 frames of two channels,
// the second channel behind the first. A slot without frames is a marker: the end of an
// interval, a silent interval (attrChannels 0, time -1) or a session start entry.
struct LocalBlockSlot
{
    static constexpr int kMaxFrames = 2048;

    int attrChannels = 0;
    double time = 0.0;
    int frames = 0;
    int channels = 0;
    float samples[2 * kMaxFrames];

    // Fills the slot from a view; only the used samples are copied. The caller has checked
    // frames and channels against the slot's size.
    LocalBlockSlot& operator= (const AudioBlockView& view)
    {
        attrChannels = view.attrChannels;
        time = view.time;
        frames = view.frames;
        channels = view.channels;
        if (frames > 0 && view.first != nullptr)
        {
            std::memcpy (samples, view.first, (size_t) frames * sizeof (float));
            if (channels > 1 && view.second != nullptr)
                std::memcpy (samples + frames, view.second, (size_t) frames * sizeof (float));
        }
        return *this;
    }

    float* firstChannel() { return samples; }
    float* secondChannel() { return channels > 1 ? samples + frames : samples; }
};

using LocalBlockRing = SpscRing<LocalBlockSlot, 16>;
using MasterBlockRing = SpscRing<LocalBlockSlot, 32>;

// Audio thread: pushes one block (frames 0 makes a marker). Refused, and counted once in
// drops, when frames exceed 2048, channels exceed 2, either is negative, or the ring is full.
template <size_t N>
bool pushAudioBlock (SpscRing<LocalBlockSlot, N>& ring, std::atomic<uint64_t>& drops, int attrChannels,
                     double time, const float* first, int frames, int channels, const float* second)
{
    if (frames > LocalBlockSlot::kMaxFrames || channels > 2 || frames < 0 || channels < 0)
    {
        drops.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    AudioBlockView view;
    view.attrChannels = attrChannels;
    view.time = time;
    view.first = first;
    view.second = second;
    view.frames = frames;
    view.channels = channels;
    if (! ring.push (view))
    {
        drops.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    return true;
}
