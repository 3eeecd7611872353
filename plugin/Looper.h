#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

enum class LooperTrackState : int
{
    Idle = 0,
    Armed = 1,
    Recording = 2,
    Playing = 3
};

// One loop track. Owned by the audio thread once prepared.
struct LooperTrack
{
    std::vector<float> left;  // capacity samples
    std::vector<float> right; // capacity samples
    LooperTrackState state = LooperTrackState::Idle;
    uint64_t recordPosition = 0; // samples recorded so far
    uint64_t length = 0;         // loop length; 0 = no loop
    uint64_t playPosition = 0;   // next sample to play
};

// Three loop tracks locked to the jam's intervals: a toggle arms a track, which records from the next
// interval start to the one after (at least 0.2 s) and then plays its loop, restarting it at every
// interval start. Another toggle erases it.
//
// Threads: process() and isActive() on the audio thread; requestToggle(), the volumes and the state and
// progress getters on the message thread (atomics only). prepare() while no block is processed; it is
// the only place that allocates.
class Looper
{
public:
    static constexpr int numTracks = 3;
    static constexpr uint64_t maxCapacity = 5760000; // 60 s up to 96 kHz

    Looper();

    // Sets the rate (above 8000 Hz, else 48000) and sizes the tracks. A rate that keeps the capacity
    // keeps the loops; any other erases them.
    void prepare (double sampleRate);

    // One block. inLeft/inRight: the player's input as it came in (recorded); outLeft/outRight: the
    // pair the loops are added to. intervalStartOffset: the sample of this block where an interval
    // begins, or -1; intervalLength: the interval's length in samples (for the recording progress).
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples,
                  int intervalStartOffset, int intervalLength);

    void requestToggle (int track);
    LooperTrackState getTrackState (int track) const;
    float getTrackProgress (int track) const;
    float getTrackVolume (int track) const;
    void setTrackVolume (int track, float volume);

    // True while any track is not idle or a toggle is waiting for the next block.
    bool isActive() const;

    uint64_t getCapacity() const { return capacity; }
    double getSampleRate() const { return sampleRate; }

    // Inspection, for tests and diagnostics; not while a block is processed.
    const LooperTrack& getTrack (int track) const;

private:
    void onIntervalStart (LooperTrack& track);
    void closeRecording (LooperTrack& track);
    void fadeEnds (LooperTrack& track);

    double sampleRate = 48000.0;
    uint64_t capacity = 0;
    std::array<LooperTrack, numTracks> tracks;

    std::array<std::atomic<LooperTrackState>, numTracks> publishedState;
    std::array<std::atomic<float>, numTracks> progress;
    std::array<std::atomic<float>, numTracks> volume;
    std::array<std::atomic<bool>, numTracks> toggleRequest;

    JUCE_DECLARE_NON_COPYABLE (Looper)
};
