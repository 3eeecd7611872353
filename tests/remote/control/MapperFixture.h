#pragma once

// A processor whose MIDI mapper runs on fake devices and a clock the test sets. The mapper's
// own timer is stopped: tests run its ticks themselves.
#include "CorvaneJuceProcessor.h"
#include "FakeMidiDevices.h"
#include "MidiMapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace juce
{
// The message loop step of the framework's plug-in wrappers; these tests have no running loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace miditest
{
inline juce::MidiDeviceInfo device (const char* name, const char* identifier)
{
    return juce::MidiDeviceInfo (name, identifier);
}

// Runs the message loop until done() holds or the time is up.
template <typename Done>
bool pumpUntil (Done done, std::chrono::milliseconds limit = std::chrono::seconds (5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

inline juce::MidiMessage cc (int channel, int number, int value)
{
    return juce::MidiMessage::controllerEvent (channel, number, value);
}

inline juce::MidiMessage noteOn (int channel, int note, int velocity)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
}

inline juce::MidiMessage noteOff (int channel, int note)
{
    return juce::MidiMessage::noteOff (channel, note);
}

struct MapperFixture
{
    std::unique_ptr<CorvaneJuceProcessor> processor = std::make_unique<CorvaneJuceProcessor>();
    std::shared_ptr<FakeMidiDevices::State> devices = std::make_shared<FakeMidiDevices::State>();
    std::shared_ptr<std::atomic<juce::int64>> clock = std::make_shared<std::atomic<juce::int64>> (1'700'000'000'000);
    MidiMapper* mapper = nullptr;

    MapperFixture() { replaceMapper(); }

    void replaceMapper()
    {
        auto c = clock;
        processor->midiMapper = makeService<MidiMapper> (*processor, std::make_unique<FakeMidiDevices> (devices),
                                                         [c] { return c->load(); });
        mapper = processor->midiMapper.get();
        mapper->stopTimer();
        mapper->prepare (48000.0);
    }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor->parameters.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error ("no parameter " + id.toStdString());
        return *p;
    }

    float normalised (const juce::String& id) { return parameter (id).getValue(); }
    float real (const juce::String& id) { return parameter (id).convertFrom0to1 (normalised (id)); }
    float raw (const juce::String& id) { return processor->parameters.getRawParameterValue (id)->load(); }

    void setReal (const juce::String& id, float v)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (v));
    }

    // One block of the given messages (at samples 0, 1, 2, ...) through the mapper, then its
    // feedback into a buffer of its own, which is returned.
    juce::MidiBuffer block (std::initializer_list<juce::MidiMessage> messages, int numSamples = 128)
    {
        juce::MidiBuffer in;
        int position = 0;
        for (const auto& m : messages)
            in.addEvent (m, position++);
        mapper->processMidi (in, numSamples);
        juce::MidiBuffer feedback;
        mapper->writeFeedback (feedback);
        return feedback;
    }
};

inline std::vector<juce::MidiMessage> messagesOf (const juce::MidiBuffer& buffer)
{
    std::vector<juce::MidiMessage> list;
    for (const auto m : buffer)
        list.push_back (m.getMessage());
    return list;
}

inline std::string describe (const std::vector<juce::MidiMessage>& list)
{
    std::string s;
    for (const auto& m : list)
        s += m.getDescription().toStdString() + "; ";
    return s;
}
} // namespace miditest
