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

const juce::RangedAudioParameter* AudioBlockParameters::find (juce::AudioProcessorValueTreeState& state, const char* id)
{
    // Every identifier above is in the layout; a missing one reads as silence rather than crash.
    auto* parameter = state.getParameter (id);
    jassert (parameter != nullptr);
    return parameter;
}
