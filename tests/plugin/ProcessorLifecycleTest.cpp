// prepareToPlay, releaseResources and the destructor: the run thread they make and end.
#include <gtest/gtest.h>

#include "CorvaneJuceProcessor.h"
#include "NinjamRunThread.h"
#include "SessionHarness.h"

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace
{
// Threads of this process named "NinjamRun".
int runThreadsAlive()
{
    // Counts by name through Linux's /proc, which lists one folder per thread of this process. If
    // the list can't be opened the count is 0.
    int count = 0;
    if (DIR* tasks = ::opendir ("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            // A thread may end between the listing and this read. The name then stays empty and
            // isn't counted.
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline (comm, name);
            count += name == "NinjamRun" ? 1 : 0;
        }
        ::closedir (tasks);
    }
    return count;
}

// Polls every 2 ms until the condition holds or the time is up. The condition is tried before the
// clock is read, so it is tested at least once.
bool eventually (const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

// Empties the queue in order. Events are gone from it afterwards, so a caller that waits for
// several must collect them across calls.
std::vector<Event> takeEvents (CorvaneJuceProcessor& p)
{
    std::vector<Event> out;
    Event e;
    while (p.eventQueue.pop (e))
        out.push_back (std::move (e));
    return out;
}
} // namespace

TEST (ProcessorLifecycle, EveryPrepareReplacesTheRunThread)
{
    // A thread that has left its run loop may linger in /proc for a moment.
    auto none = [] { return runThreadsAlive() == 0; };
    CorvaneJuceProcessor processor;
    // Waits instead of checking once, since a thread from an earlier test may still be listed.
    ASSERT_TRUE (eventually (none));

    processor.prepareToPlay (48000.0, 512);
    auto* first = processor.getRunThread();
    ASSERT_NE (first, nullptr);
    // A second prepare without releaseResources between: the first thread must end, so the count
    // settles at 1 and not 2.
    processor.prepareToPlay (44100.0, 256);
    EXPECT_NE (processor.getRunThread(), nullptr);
    EXPECT_TRUE (eventually ([] { return runThreadsAlive() == 1; })) << runThreadsAlive();
    EXPECT_TRUE (processor.getRunThread()->isThreadRunning());

    processor.releaseResources();
    EXPECT_FALSE (processor.hasRunThread());
    EXPECT_TRUE (eventually (none));
    processor.releaseResources(); // twice is harmless
}

// Checks the buffer sizes for a small block, then that a block of 4096 logs one line and is still
// served.
TEST (ProcessorLifecycle, PrepareSizesTheBuffersAndGoesOnPastAnOversizedBlock)
{
    CorvaneJuceProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    // A block of 256 gives buffers of 512, so the block size can't be read from them;
    // currentBlockSize holds it.
    EXPECT_EQ (processor.inputPairs.getNumSamples(), 512);
    EXPECT_EQ (processor.inputPairs.getNumChannels(), 2);
    EXPECT_EQ (processor.dryInput.getNumSamples(), 512);
    EXPECT_EQ (processor.engineOutput.getNumChannels(), 34);
    EXPECT_EQ (processor.engineOutput.getNumSamples(), 512);
    EXPECT_EQ (processor.sampleRate, 44100.0);
    EXPECT_EQ (processor.currentBlockSize.load(), 256);

    testing::internal::CaptureStderr();
    processor.prepareToPlay (48000.0, 4096);
    const std::string logged = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match just at the beginning, so this checks the
    // prefix.
    EXPECT_EQ (logged.rfind ("Corvane: ", 0), 0u) << logged;
    EXPECT_EQ (std::count (logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_EQ (processor.engineOutput.getNumSamples(), 4096);

    // And it still runs: a command is taken.
    ASSERT_TRUE (processor.commandQueue.push (Command::ArmHostSync {}));
    EXPECT_TRUE (eventually ([&] { return processor.hostSyncState.load() == HostSyncState::Armed; }));
}

TEST (ProcessorLifecycle, CommandsQueuedWithoutARunThreadWaitForTheNextOne)
{
    CorvaneJuceProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.releaseResources();

    // Arm, cancel and arm again leave different events, so a lost or reordered command would show
    // in the list below.
    for (const Command& c : { Command (Command::ArmHostSync {}), Command (Command::CancelHostSync {}), Command (Command::ArmHostSync {}) })
        ASSERT_TRUE (processor.commandQueue.push (c));
    // Gives a run thread that was wrongly left alive time to take them.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (processor.commandQueue.size(), 3u);

    processor.prepareToPlay (48000.0, 512);
    std::vector<Event> events;
    // The events may arrive over several polls and takeEvents removes them, so they are gathered
    // here until three are in.
    ASSERT_TRUE (eventually ([&] {
        for (auto& e : takeEvents (processor))
            events.push_back (std::move (e));
        return events.size() >= 3;
    }));
    using S = HostSyncState;
    using R = HostSyncReason;
    EXPECT_EQ (events, (std::vector<Event> { Event::HostSync { S::Armed, R::Armed }, Event::HostSync { S::Off, R::Cancelled },
                                             Event::HostSync { S::Armed, R::Armed } }));
}

// The run thread is started but has no client, so the command must stay in the queue and the sync
// state Off.
TEST (ProcessorLifecycle, WithoutAnEngineTheLoopTakesNoCommand)
{
    CorvaneJuceProcessor processor;
    processor.client.reset();
    processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (processor.commandQueue.push (Command::ArmHostSync {}));
    // An absence can't be waited for, so the loop gets a fixed time in which it would have taken
    // the command.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (processor.commandQueue.size(), 1u);
    EXPECT_EQ (processor.hostSyncState.load(), HostSyncState::Off);
    processor.releaseResources();
}

TEST (ProcessorLifecycle, DestructionWhileTheTermsPromptWaits)
{
    // The host may destroy the processor without releaseResources: the run thread, waiting
    // for the user inside the engine's run step, must be gone before the engine is.
    auto options = sessiontest::SessionHarness::defaultOptions();
    // With a licence text the connection stops at the prompt until the user answers, which holds
    // the run thread where this test needs it.
    options.licence = "Terms.";
    sessiontest::SessionHarness h (options);
    ASSERT_TRUE (h.start());
    h.connect ("bob", "secret");
    ASSERT_TRUE (h.waitUntil ([&] {
        // The run thread sets this flag, so it is read under the prompt's mutex.
        const std::lock_guard<std::mutex> lock (h.processor->licensePrompt.mutex);
        return h.processor->licensePrompt.pending;
    }));
    // Audio stops first, so that its thread can't call into the processor while it is destroyed.
    h.audio.stop();

    const auto started = std::chrono::steady_clock::now();
    h.processor.reset();
    // Ending sooner than the stop limit shows that the waiting thread was woken and left by
    // itself, rather than the limit running out.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (CorvaneJuceProcessor::kRunThreadStopMs));
    EXPECT_TRUE (eventually ([] { return runThreadsAlive() == 0; }));
}
