#include "AudioBlockParameters.h"

AudioBlockParameters::AudioBlockParameters (juce::AudioProcessorValueTreeState& state)
    : masterVolValue (find (state, "masterVol")),
      masterMuteValue (find (state, "masterMute")),
      metroVolValue (find (state, "metroVol")),
      metroMuteValue (find (state, "metroMute")),
      localVolValue (find (state, "localVol_0")),
      localPanValue (find (state, "localPan_0")),
      localMuteValue (find (state, "localMute_0"))
{
}

const std::atomic<float>* AudioBlockParameters::find (juce::AudioProcessorValueTreeState& state, const char* id)
{
    if (const auto* value = state.getRawParameterValue (id))
        return value;
    // Every identifier above is in the layout; a missing one reads as silence rather than crash.
    jassertfalse;
    static const std::atomic<float> missing { 0.0f };
    return &missing;
}
