// The saved state starts the server, also when the host restores it on a thread of its own.
#include <gtest/gtest.h>

#include "CorvaneJuceProcessor.h"
#include "OscServer.h"
#include "OscTestSupport.h"

#include <thread>

using namespace osctest;

namespace
{
// Produces a saved state the way a host would, from a processor that is gone on return. Nothing
// here starts a server, so the port is still free for the test. The feedback goes to loopback.
juce::MemoryBlock stateWithOsc (bool enabled, int receivePort, int sendPort)
{
    CorvaneJuceProcessor source;
    source.oscEnabled = enabled;
    source.oscReceivePort = receivePort;
    source.oscSendIP = "127.0.0.1";
    source.oscSendPort = sendPort;
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}
} // namespace

// The message loop is never pumped here, so on the message thread the server must be running when
// setStateInformation returns.
TEST (OscServerState, EnabledStateStartsTheServerOnTheMessageThread)
{
    const int port = freeUdpPort();
    const auto block = stateWithOsc (true, port, 9);

    CorvaneJuceProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (processor.oscServer->isRunning());
    EXPECT_EQ (processor.oscServer->getReceivePort(), port);
    EXPECT_EQ (processor.oscServer->getSendPort(), 9);
    EXPECT_TRUE (processor.oscEnabled);
}

TEST (OscServerState, RestoredFromAPlainThreadWhileTheMessageLoopRuns)
{
    // Several rounds, as the timing between the two threads differs from run to run.
    for (int round = 0; round < 5; ++round)
    {
        const int port = freeUdpPort();
        const auto block = stateWithOsc (true, port, 9);
        CorvaneJuceProcessor processor;

        std::atomic<bool> loaded { false };
        std::thread host ([&] {
            processor.setStateInformation (block.getData(), (int) block.getSize());
            loaded = true;
        });
        // The message thread keeps running its loop meanwhile; the start arrives through it.
        ASSERT_TRUE (pumpUntil ([&] { return loaded.load() && processor.oscServer->isRunning(); })) << round;
        host.join();
        EXPECT_EQ (processor.oscServer->getReceivePort(), port);
        EXPECT_TRUE (processor.oscEnabled);
        processor.oscServer->stop();
    }

    // A processor gone before the posted start runs: the start does nothing.
    const auto block = stateWithOsc (true, freeUdpPort(), 9);
    {
        CorvaneJuceProcessor processor;
        // Joined without pumping the loop, so the start is still waiting when the processor is
        // destroyed at the end of the block.
        std::thread host ([&] { processor.setStateInformation (block.getData(), (int) block.getSize()); });
        host.join();
    }
    // Now the loop gets to the waiting start. There is nothing to compare; the test is that this
    // does no harm.
    pumpFor (100);
}

TEST (OscServerState, DisabledStateLeavesItOff)
{
    const auto block = stateWithOsc (false, freeUdpPort(), 9);
    CorvaneJuceProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    // Gives a start posted by mistake the time to show.
    pumpFor (50);
    EXPECT_FALSE (processor.oscServer->isRunning());
    EXPECT_FALSE (processor.oscServer->hasError());
}
