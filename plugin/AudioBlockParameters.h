#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The host parameters the audio block reads, looked up once by identifier when the processor is
// built, so that a block reads each without a string lookup or a lock. Values are the parameters'
// own units (volumes 0 to 2, pans -1 to 1, switches on at 0.5 and above). They are read from the
// parameter objects themselves, not the value tree's copies, which follow only once listeners
// are told: a value set on the audio thread (MIDI) is heard in the same block.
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
    static float read (const juce::RangedAudioParameter* parameter)
    {
        return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : 0.0f;
    }
    static const juce::RangedAudioParameter* find (juce::AudioProcessorValueTreeState& state, const char* id);

    const juce::RangedAudioParameter* masterVolValue;
    const juce::RangedAudioParameter* masterMuteValue;
    const juce::RangedAudioParameter* metroVolValue;
    const juce::RangedAudioParameter* metroMuteValue;
    const juce::RangedAudioParameter* localVolValue;
    const juce::RangedAudioParameter* localPanValue;
    const juce::RangedAudioParameter* localMuteValue;
};
