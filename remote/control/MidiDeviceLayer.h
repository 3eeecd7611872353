#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// The MIDI devices of the system as the mapper needs them: list, open by identifier, send.
// The real layer is the framework's (ALSA on Linux, where identifiers are "client-port" texts
// that change when a device is plugged in again); tests put a fake in its place.
class MidiDeviceLayer
{
public:
    virtual ~MidiDeviceLayer() = default;

    // An open input: delivers to the callback it was opened with, between start and stop,
    // on a thread of its own.
    class Input
    {
    public:
        virtual ~Input() = default;
        virtual void start() = 0;
        // After stop returns, the callback is not called any more.
        virtual void stop() = 0;
    };

    class Output
    {
    public:
        virtual ~Output() = default;
        virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
    };

    virtual juce::Array<juce::MidiDeviceInfo> availableInputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> availableOutputs() = 0;

    // Null when the device cannot be opened.
    virtual std::unique_ptr<Input> openInput (const juce::String& identifier, juce::MidiInputCallback& callback) = 0;
    virtual std::unique_ptr<Output> openOutput (const juce::String& identifier) = 0;

    // The framework's devices.
    static std::unique_ptr<MidiDeviceLayer> system();
};
