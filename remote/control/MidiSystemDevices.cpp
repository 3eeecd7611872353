/*
 * Adapts JUCE's MIDI ports to the Input and Output interfaces of MidiDeviceLayer. system() makes
 * the layer, which lists ports and opens them by identifier; each opened port is moved into a
 * wrapper that owns it, so destroying the wrapper releases the port. A port that does not open
 * gives null instead of a wrapper.
 */
#include "MidiSystemDevices.h"

namespace
{
class SystemInput : public MidiDeviceLayer::Input
{
public:
    explicit SystemInput (std::unique_ptr<juce::MidiInput> d) : device (std::move (d)) {}
    // Stops the port before the member is destroyed. device needs no null check, as openInput
    // wraps only a port that opened.
    ~SystemInput() override { device->stop(); }
    void start() override { device->start(); }
    void stop() override { device->stop(); }

private:
    std::unique_ptr<juce::MidiInput> device;
};

class SystemOutput : public MidiDeviceLayer::Output
{
public:
    explicit SystemOutput (std::unique_ptr<juce::MidiOutput> d) : device (std::move (d)) {}
    void sendMessageNow (const juce::MidiMessage& message) override { device->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> device;
};
} // namespace

std::unique_ptr<MidiDeviceLayer> MidiDeviceLayer::system()
{
    return std::make_unique<MidiSystemDevices>();
}

juce::Array<juce::MidiDeviceInfo> MidiSystemDevices::availableInputs()
{
    return juce::MidiInput::getAvailableDevices();
}

juce::Array<juce::MidiDeviceInfo> MidiSystemDevices::availableOutputs()
{
    return juce::MidiOutput::getAvailableDevices();
}

std::unique_ptr<MidiDeviceLayer::Input> MidiSystemDevices::openInput (const juce::String& identifier,
                                                                      juce::MidiInputCallback& callback)
{
    // JUCE keeps the callback's address, so callback must outlive the returned input. No messages
    // arrive until start().
    if (auto device = juce::MidiInput::openDevice (identifier, &callback))
        return std::make_unique<SystemInput> (std::move (device));
    return nullptr;
}

std::unique_ptr<MidiDeviceLayer::Output> MidiSystemDevices::openOutput (const juce::String& identifier)
{
    if (auto device = juce::MidiOutput::openDevice (identifier))
        return std::make_unique<SystemOutput> (std::move (device));
    return nullptr;
}
