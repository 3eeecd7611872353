#pragma once

#include "DrumStyle.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The seven instruments, in lane order.
enum class DrumInstrument : int
{
    Kick = 0,
    Snare,
    ClosedHiHat,
    OpenHiHat,
    Ride,
    Crash,
    Percussion
};

// One decoded sample.
struct DrumSample
{
    std::vector<float> left;
    std::vector<float> right; // same length as left once loaded
    double sampleRate = 44100.0;
};

// One sounding hit.
struct DrumVoice
{
    bool active = false;
    const DrumSample* sample = nullptr; // not owned
    int instrument = 0;
    double position = 0.0; // read position in source samples
    double rate = 1.0;     // source samples per output sample
    float gain = 1.0f;
    bool releasing = false; // choked by a closed hi-hat
    float envelope = 1.0f;
};

// The built-in sampled drum machine: three kits of seven instruments with a soft and a hard layer,
// twelve styles of 16-step patterns, locked to the block's tempo and aligned to the interval's beat
// position when it starts. render() adds its output into the player's input pair.
//
// Threads: render() runs on the audio thread; the setters and getters on the message thread (they
// touch only atomics). prepare(), loadSamples() and the inspection helpers run while no block is
// being rendered.
class DrumMachine
{
public:
    static constexpr int numKits = 3;
    static constexpr int numInstruments = 7;
    static constexpr int numSlots = numKits * numInstruments * 2;
    static constexpr int numVoices = 24;
    static constexpr int maxSampleFrames = 176400; // 4 s at 44.1 kHz; longer files are cut

    DrumMachine();

    // Sets the output rate (above 8000 Hz, else 48000), decodes the samples on the first call and
    // silences every voice.
    void prepare (double sampleRate);

    // Decodes the embedded samples into the 42 slots, once.
    void loadSamples();

    // Decodes one Ogg Vorbis file held in memory (not copied). An empty sample when it cannot.
    static DrumSample decodeOgg (const void* data, size_t numBytes);

    // Adds one block of drums to the two buffers. bpm is the tempo of the block; beatPosition the
    // position in beats within the interval at the block's first sample, or -1 when unknown.
    void render (float* left, float* right, int numSamples, float bpm, double beatPosition);

    void setEnabled (bool shouldRun);
    bool isEnabled() const;
    void setKit (int newKit);
    int getKit() const;
    int setStyle (int newStyle);         // returns the style's last variation index
    int getCurrentStyle() const;
    int setVariation (int newVariation); // returns the current style's last variation index
    int getVariation() const;
    void setVolume (float newVolume);
    float getVolume() const;

    // Silences every voice and stops the step clock (it realigns at the next rendered block).
    void resetVoices();

    static const DrumStyle& getStyle (int index);
    static int getNumStyles();
    static juce::String kitName (int index);

    // Slot of kit k, instrument i and layer h (0 soft, 1 hard).
    static int slotIndex (int kit, int instrument, int layer);

    // Starts one hit, as a pattern step does: layer by velocity, the closed hi-hat chokes open ones,
    // and a new hit takes over the longest-playing voice when all are busy.
    void triggerVoice (int kit, int instrument, float velocity);

    // Inspection, for tests and diagnostics.
    bool areSamplesLoaded() const { return samplesLoaded; }
    const DrumSample& getSlot (int slot) const;
    const DrumVoice& getVoice (int index) const;
    int getNumActiveVoices() const;

    // Puts a sample into one slot and counts the samples as loaded, so that prepare() keeps it.
    // For tests that need exact impulses instead of the embedded kits.
    void setSlot (int slot, DrumSample sample);

private:
    static constexpr int mixChunk = 256;

    void playStep (int stepToPlay, int barNumber, int kitIndex, const DrumPattern& pattern);
    static void mixVoice (DrumVoice& v, float* sumL, float* sumR, int numSamples, float decay);
    float nextRandom();
    static float stepVelocity (const char* lane, int stepIndex);

    std::array<DrumSample, numSlots> slots;
    std::array<DrumVoice, numVoices> voices;

    double sampleRate = 48000.0;
    bool samplesLoaded = false;

    std::atomic<bool> enabled { false };
    std::atomic<int> kit { 0 };
    std::atomic<int> style { 0 };
    std::atomic<int> variation { 0 };
    std::atomic<float> volume { 0.78f };

    // Audio thread only.
    bool running = false;
    int step = 0;
    int bar = 0;
    double samplesToNextStep = 0.0;
    uint32_t rngState = 0x9e3779b9u;

    JUCE_DECLARE_NON_COPYABLE (DrumMachine)
};
