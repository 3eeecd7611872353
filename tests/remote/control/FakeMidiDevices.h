/*
 * Answers the device layer's calls from a State that the test and the layer hold jointly through a
 * shared pointer, so the test can still read it once the layer is gone. Opening a listed device
 * records its identifier and returns an object holding the same State. Starting an input publishes
 * its callback there, which is where play() finds it; destroying the object clears the record
 * again.
 */
#pragma once

// A MIDI device layer the test controls: the devices it lists, which of them open, what the
// output received, and a way to play messages into the open input.
#include "MidiDeviceLayer.h"

#include <memory>
#include <mutex>
#include <vector>

class FakeMidiDevices : public MidiDeviceLayer
{
public:
    struct State
    {
        // Taken by the methods here around their use of the fields below. It is not recursive, so
        // a method holding it must not call another that takes it.
        std::mutex lock;
        juce::Array<juce::MidiDeviceInfo> inputs, outputs;
        juce::StringArray refusing;        // identifiers that are listed but do not open
        juce::MidiInputCallback* callback = nullptr; // of the open, started input
        juce::String openInput, openOutput;          // identifiers, empty when closed
        std::vector<juce::MidiMessage> sent;         // to the output, in order
        int inputOpens = 0, outputOpens = 0;

        // Plays a message into the input, as its thread would; false when none is started.
        bool play (const juce::MidiMessage& m)
        {
            juce::MidiInputCallback* c;
            {
                const std::lock_guard l (lock);
                c = callback;
            }
            if (c == nullptr)
                return false;
            // Called after the lock is released: a handler that opens, closes or sends through
            // these devices takes the same mutex and would deadlock otherwise.
            c->handleIncomingMidiMessage (nullptr, m);
            return true;
        }

        // Empties the list as it returns it, so a second call yields only what was sent in
        // between.
        std::vector<juce::MidiMessage> takeSent()
        {
            const std::lock_guard l (lock);
            return std::exchange (sent, {});
        }
    };

    explicit FakeMidiDevices (std::shared_ptr<State> s) : state (std::move (s)) {}

    juce::Array<juce::MidiDeviceInfo> availableInputs() override
    {
        const std::lock_guard l (state->lock);
        return state->inputs;
    }

    juce::Array<juce::MidiDeviceInfo> availableOutputs() override
    {
        const std::lock_guard l (state->lock);
        return state->outputs;
    }

    std::unique_ptr<Input> openInput (const juce::String& identifier, juce::MidiInputCallback& callback) override
    {
        const std::lock_guard l (state->lock);
        if (! listed (state->inputs, identifier))
            return nullptr;
        // Counted only on success. The previous input must be destroyed before this point, since
        // its destructor clears openInput whichever identifier is there.
        ++state->inputOpens;
        state->openInput = identifier;
        return std::make_unique<FakeInput> (state, callback);
    }

    std::unique_ptr<Output> openOutput (const juce::String& identifier) override
    {
        const std::lock_guard l (state->lock);
        if (! listed (state->outputs, identifier))
            return nullptr;
        ++state->outputOpens;
        state->openOutput = identifier;
        return std::make_unique<FakeOutput> (state);
    }

private:
    // Takes no lock: the caller holds it. A listed device that is refusing fails just like an
    // unlisted one.
    bool listed (const juce::Array<juce::MidiDeviceInfo>& list, const juce::String& identifier) const
    {
        if (state->refusing.contains (identifier))
            return false;
        for (const auto& d : list)
            if (d.identifier == identifier)
                return true;
        return false;
    }

    struct FakeInput : Input
    {
        FakeInput (std::shared_ptr<State> s, juce::MidiInputCallback& c) : state (std::move (s)), callback (c) {}
        ~FakeInput() override
        {
            // stop() locks for itself, so it has to finish before the guard below is taken.
            stop();
            const std::lock_guard l (state->lock);
            state->openInput = {};
        }
        void start() override
        {
            const std::lock_guard l (state->lock);
            state->callback = &callback;
        }
        void stop() override
        {
            const std::lock_guard l (state->lock);
            state->callback = nullptr;
        }
        std::shared_ptr<State> state;
        juce::MidiInputCallback& callback;
    };

    struct FakeOutput : Output
    {
        explicit FakeOutput (std::shared_ptr<State> s) : state (std::move (s)) {}
        ~FakeOutput() override
        {
            const std::lock_guard l (state->lock);
            state->openOutput = {};
        }
        void sendMessageNow (const juce::MidiMessage& m) override
        {
            const std::lock_guard l (state->lock);
            state->sent.push_back (m);
        }
        std::shared_ptr<State> state;
    };

    std::shared_ptr<State> state;
};
