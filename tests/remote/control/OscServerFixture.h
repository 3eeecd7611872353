#pragma once

#include <gtest/gtest.h>

#include "CorvaneJuceProcessor.h"
#include "MidiMapper.h"
#include "OscServer.h"
#include "OscTestSupport.h"

#include <mutex>
#include <vector>

// A processor with its OSC server; the feedback goes to a listener of the test's own. No run
// thread: the test takes the commands off the queue itself.
class OscServerFixture : public ::testing::Test
{
protected:
    CorvaneJuceProcessor processor;
    osctest::FeedbackListener listener;
    int receivePort = 0;

    // The MIDI mapper's own poll would turn slot parameters into commands of its own.
    OscServerFixture() { processor.midiMapper->stopTimer(); }

    OscServer& server() { return *processor.oscServer; }

    // Starts on a free receive port (retrying if another process took it meanwhile).
    void startServer (const juce::String& host = "127.0.0.1")
    {
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            receivePort = osctest::freeUdpPort();
            if (server().start (receivePort, host, listener.port()))
                return;
        }
        FAIL() << server().getLastError();
    }

    void setUsers (std::vector<NJClient::RemoteUserInfo> users)
    {
        const std::lock_guard<std::mutex> lock (processor.userSnapshotMutex);
        processor.userSnapshot = std::move (users);
        processor.userCount = (int32_t) processor.userSnapshot.size();
    }

    template <typename F>
    void editUsers (F&& edit)
    {
        const std::lock_guard<std::mutex> lock (processor.userSnapshotMutex);
        edit (processor.userSnapshot);
    }

    std::vector<Command> commands()
    {
        std::vector<Command> out;
        Command c;
        while (processor.commandQueue.pop (c))
            out.push_back (c);
        return out;
    }

    juce::RangedAudioParameter& param (const juce::String& id) { return *processor.parameters.getParameter (id); }
    float normalised (const juce::String& id) { return param (id).getValue(); }
    float real (const juce::String& id) { return param (id).convertFrom0to1 (param (id).getValue()); }
    void setReal (const juce::String& id, float value) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (value)); }

    // One feedback tick, and what it sent.
    std::vector<osctest::Value> tick()
    {
        server().timerCallback();
        return listener.receiveValues (300, 20);
    }
};
