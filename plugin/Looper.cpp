/*
 * Records up to three stereo loops from the player's input and mixes them back, with recording and
 * playback tied to interval starts. Other threads reach the tracks through atomics: process()
 * collects toggle requests and volumes at the top of a block, works on its own plain track data
 * sample by sample, and publishes state and progress at the end. A track moves from Idle to Armed
 * on a toggle, then through Recording to Playing at interval starts, and any toggle outside Idle
 * takes it back to Idle. prepare() has to run first, because with a capacity of zero process()
 * returns at once.
 */
#include "Looper.h"

#include <algorithm>
#include <cmath>

namespace
{
bool isTrack (int track) { return track >= 0 && track < Looper::numTracks; }
} // namespace

Looper::Looper()
{
    for (int t = 0; t < numTracks; ++t)
    {
        publishedState[(size_t) t].store (LooperTrackState::Idle, std::memory_order_relaxed);
        progress[(size_t) t].store (0.0f, std::memory_order_relaxed);
        volume[(size_t) t].store (1.0f, std::memory_order_relaxed);
        toggleRequest[(size_t) t].store (false, std::memory_order_relaxed);
    }
}

void Looper::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 8000.0 ? newSampleRate : 48000.0;
    // One minute of audio, up to the fixed ceiling: 48000 Hz gives 2880000 samples, 96000 Hz gives
    // 5760000, and 192000 Hz is held at 5760000, which is 30 s.
    const uint64_t newCapacity = std::min ((uint64_t) std::floor (sampleRate * 60.0), maxCapacity);
    // The new rate is already stored here, so the 0.2 s and 5 ms lengths follow it even when the
    // buffers stay as they are.
    if (newCapacity == capacity)
        return;

    capacity = newCapacity;
    for (int t = 0; t < numTracks; ++t)
    {
        auto& track = tracks[(size_t) t];
        track.left.assign ((size_t) capacity, 0.0f);
        track.right.assign ((size_t) capacity, 0.0f);
        track.state = LooperTrackState::Idle;
        track.recordPosition = track.length = track.playPosition = 0;
        publishedState[(size_t) t].store (LooperTrackState::Idle, std::memory_order_relaxed);
        progress[(size_t) t].store (0.0f, std::memory_order_relaxed);
        // A toggle still waiting is dropped with the loops. The volumes are kept, as they do not
        // depend on the buffers.
        toggleRequest[(size_t) t].store (false, std::memory_order_relaxed);
    }
}

void Looper::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples,
                      int intervalStartOffset, int intervalLength)
{
    if (numSamples <= 0 || capacity == 0)
        return;

    for (int t = 0; t < numTracks; ++t)
    {
        // The exchange reads and clears in one step, so a request arriving meanwhile waits for the
        // next block. Several requests made before one block count as one toggle.
        if (! toggleRequest[(size_t) t].exchange (false, std::memory_order_relaxed))
            continue;
        auto& track = tracks[(size_t) t];
        track.recordPosition = track.length = track.playPosition = 0;
        track.state = track.state == LooperTrackState::Idle ? LooperTrackState::Armed : LooperTrackState::Idle;
    }

    // Volumes are read once, so a track's gain stays constant within the block.
    float gains[numTracks];
    for (int t = 0; t < numTracks; ++t)
        gains[t] = volume[(size_t) t].load (std::memory_order_relaxed);

    for (int s = 0; s < numSamples; ++s)
    {
        // Handled before the sample is recorded or played, so the sample at the offset is the
        // first of the new take or of the restarted loop. An offset of -1 matches no sample.
        if (s == intervalStartOffset)
            for (auto& track : tracks)
                onIntervalStart (track);

        const float inL = inLeft != nullptr ? inLeft[s] : 0.0f;
        // Without a right input the left one is recorded on both sides. Both inputs are read
        // before the sum is added at this index.
        const float inR = inRight != nullptr ? inRight[s] : inL;
        float sumL = 0.0f, sumR = 0.0f;

        for (int t = 0; t < numTracks; ++t)
        {
            auto& track = tracks[(size_t) t];
            if (track.state == LooperTrackState::Recording)
            {
                if (track.recordPosition < capacity)
                {
                    track.left[(size_t) track.recordPosition] = inL;
                    track.right[(size_t) track.recordPosition] = inR;
                    // A take that fills the buffer starts playing in the middle of the interval,
                    // from the next sample on.
                    if (++track.recordPosition >= capacity)
                        closeRecording (track);
                }
                else
                {
                    closeRecording (track);
                }
            }
            else if (track.state == LooperTrackState::Playing && track.length > 0)
            {
                sumL += track.left[(size_t) track.playPosition] * gains[t];
                sumR += track.right[(size_t) track.playPosition] * gains[t];
                if (++track.playPosition >= track.length)
                    track.playPosition = 0;
            }
        }

        if (outLeft != nullptr)
            outLeft[s] += sumL;
        if (outRight != nullptr)
            outRight[s] += sumR;
    }

    for (int t = 0; t < numTracks; ++t)
    {
        const auto& track = tracks[(size_t) t];
        float p = 0.0f;
        // A take that runs into a second interval would exceed 1 here, hence the clamp below. The
        // max() avoids a division by zero.
        if (track.state == LooperTrackState::Recording)
            p = (float) ((double) track.recordPosition / (double) std::max (intervalLength, 1));
        else if (track.state == LooperTrackState::Playing && track.length > 0)
            p = (float) ((double) track.playPosition / (double) track.length);
        publishedState[(size_t) t].store (track.state, std::memory_order_relaxed);
        progress[(size_t) t].store (std::clamp (p, 0.0f, 1.0f), std::memory_order_relaxed);
    }
}

void Looper::onIntervalStart (LooperTrack& track)
{
    switch (track.state)
    {
        case LooperTrackState::Armed:
            track.state = LooperTrackState::Recording;
            track.recordPosition = track.length = track.playPosition = 0;
            break;
        // At 48000 Hz the limit is 9600 samples: a take of 9000 keeps recording through this
        // start, one of 9600 becomes the loop.
        case LooperTrackState::Recording:
            // A take shorter than 0.2 s goes on into the next interval.
            if (track.recordPosition < (uint64_t) std::floor (sampleRate * 0.2))
                break;
            track.length = track.recordPosition;
            fadeEnds (track);
            track.state = LooperTrackState::Playing;
            track.playPosition = 0;
            break;
        case LooperTrackState::Playing:
            track.playPosition = 0;
            break;
        case LooperTrackState::Idle:
            break;
    }
}

// Ends a take at its present length. The length is set before the fades because fadeEnds() works
// from it.
void Looper::closeRecording (LooperTrack& track)
{
    track.length = track.recordPosition;
    fadeEnds (track);
    track.state = LooperTrackState::Playing;
    track.playPosition = 0;
}

void Looper::fadeEnds (LooperTrack& track)
{
    // 5 ms linear fades, so the loop's seam does not click.
    const uint64_t length = track.length;
    // At 48000 Hz this is 240 samples. Half the length is the limit, so that the fade-in and
    // fade-out of a very short loop do not overlap.
    const uint64_t n = std::min ((uint64_t) std::floor (sampleRate * 0.005), length / 2);
    for (uint64_t i = 0; i < n; ++i)
    {
        // The gain is 0 for the first and last sample and, with 240 steps, 0.5 at i = 120. With n
        // = 0 the loop does not run, so there is no division by zero.
        const float g = (float) i / (float) n;
        track.left[(size_t) i] *= g;
        track.right[(size_t) i] *= g;
        track.left[(size_t) (length - 1 - i)] *= g;
        track.right[(size_t) (length - 1 - i)] *= g;
    }
}

void Looper::requestToggle (int track)
{
    if (isTrack (track))
        toggleRequest[(size_t) track].store (true, std::memory_order_relaxed);
}

LooperTrackState Looper::getTrackState (int track) const
{
    // The published copy is as old as the last processed block, so a toggle shows here after the
    // next one.
    return isTrack (track) ? publishedState[(size_t) track].load (std::memory_order_relaxed) : LooperTrackState::Idle;
}

float Looper::getTrackProgress (int track) const
{
    return isTrack (track) ? progress[(size_t) track].load (std::memory_order_relaxed) : 0.0f;
}

float Looper::getTrackVolume (int track) const
{
    return isTrack (track) ? volume[(size_t) track].load (std::memory_order_relaxed) : 1.0f;
}

void Looper::setTrackVolume (int track, float newVolume)
{
    if (! isTrack (track))
        return;
    // A NaN would poison the whole input pair; it counts as silence.
    const float v = newVolume > 1.5f ? 1.5f : (newVolume >= 0.0f ? newVolume : 0.0f);
    volume[(size_t) track].store (v, std::memory_order_relaxed);
}

bool Looper::isActive() const
{
    // A waiting toggle counts even with all tracks idle; otherwise a caller that skips process()
    // for an inactive looper would never let the first track arm.
    for (int t = 0; t < numTracks; ++t)
        if (publishedState[(size_t) t].load (std::memory_order_relaxed) != LooperTrackState::Idle
            || toggleRequest[(size_t) t].load (std::memory_order_relaxed))
            return true;
    return false;
}

const LooperTrack& Looper::getTrack (int track) const
{
    // An index out of range is clamped to the nearest track, since a reference has to be returned.
    return tracks[(size_t) std::clamp (track, 0, numTracks - 1)];
}
