#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The host parameters the audio block reads, looked up once by identifier when the processor is
// built, so that a block reads each with one relaxed load (no string lookup, no lock). Values are
// the parameters' own units (volumes 0 to 2, pans -1 to 1, switches on at 0.5 and above).
class AudioBlockParameters
{
public:
    explicit AudioBlockParameters (juce::AudioProcessorValueTreeState& state);

    float masterVolume() const { return read (masterVolValue); }
    bool masterMuted() const { return read (masterMuteValue) >= 0.5f; }
    float metronomeVolume() const { return read (metroVolValue); }
    bool metronomeMuted() const { return read (metroMuteValue) >= 0.5f; }

    // Local channel 0, the channel the player hears while offline or listening.
    float localVolume() const { return read (localVolValue); }
    float localPan() const { return read (localPanValue); }
    bool localMuted() const { return read (localMuteValue) >= 0.5f; }

    // The gains that local monitoring applies: 0 when muted, else the volume.
    float localGain() const { return localMuted() ? 0.0f : localVolume(); }
    float masterGain() const { return masterMuted() ? 0.0f : masterVolume(); }

private:
    static float read (const std::atomic<float>* value) { return value->load (std::memory_order_relaxed); }
    static const std::atomic<float>* find (juce::AudioProcessorValueTreeState& state, const char* id);

    const std::atomic<float>* masterVolValue;
    const std::atomic<float>* masterMuteValue;
    const std::atomic<float>* metroVolValue;
    const std::atomic<float>* metroMuteValue;
    const std::atomic<float>* localVolValue;
    const std::atomic<float>* localPanValue;
    const std::atomic<float>* localMuteValue;
};
