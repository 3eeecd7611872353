#pragma once

#include "MidiDeviceLayer.h"

// The framework's MIDI devices (ALSA sequencer ports on Linux).
class MidiSystemDevices : public MidiDeviceLayer
{
public:
    juce::Array<juce::MidiDeviceInfo> availableInputs() override;
    juce::Array<juce::MidiDeviceInfo> availableOutputs() override;
    std::unique_ptr<Input> openInput (const juce::String& identifier, juce::MidiInputCallback& callback) override;
    std::unique_ptr<Output> openOutput (const juce::String& identifier) override;
};
