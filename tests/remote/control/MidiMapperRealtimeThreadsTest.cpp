// The audio thread's side of the mapper takes no lock, allocates and frees nothing, while the
// message thread republishes the table, arms learns and ticks, and a device feeds the queue.
// Also run under ThreadSanitizer (the suite names end in "Threads").
#include "AllocationCounter.h"
#include "LockCounter.h"
#include "MapperFixture.h"

#include <atomic>
#include <thread>

using namespace miditest;

namespace
{
// All 85 parameters mapped, controllers on channels 1 to 8, switches as notes on 9 to 16.
void mapEverything (MidiMapper& mapper, CorvaneJuceProcessor& processor, int shift = 0)
{
    // Number (i + shift) % 128 is distinct for each of the 85 indexes, so no two parameters
    // compete for a key within one call. On a full table, a new key can only displace a parameter
    // further on in the loop, which is mapped again when its turn comes, so the count ends at 85
    // for every shift.
    int i = 0;
    for (auto* p : processor.getParameters())
    {
        // The ASSERT macros need a void function and return only from this helper. A caller's loop
        // carries on after a failure here.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        const bool isSwitch = ranged->isBoolean();
        const int n = (i + shift) % 128;
        ASSERT_TRUE (mapper.addMapping (ranged->paramID, n, isSwitch ? 9 + (i % 8) : 1 + (i % 8),
                                        isSwitch ? MidiMsgType::Note : MidiMsgType::CC));
        ++i;
    }
    ASSERT_EQ (mapper.mappingCount(), 85);
}

// A block's worth of host MIDI that hits mapped keys (and some that are not).
void fill (juce::MidiBuffer& midi, int block)
{
    // clear() keeps the buffer's storage, so after the caller's ensureSize the refill in a counted
    // loop needs no memory.
    midi.clear();
    for (int e = 0; e < 12; ++e)
    {
        // Block 2, event 1 gives number 19 on channel 4, the key that mapEverything with shift 0
        // gives the parameter at index 19 if it is no switch. The last event sits at sample 110,
        // inside the 128-sample block.
        const int n = (block * 7 + e * 5) % 128;
        const int channel = 1 + (block + e) % 16;
        if (channel >= 9)
            midi.addEvent (e % 2 == 0 ? noteOn (channel, n, 100) : noteOff (channel, n), e * 10);
        else
            midi.addEvent (cc (channel, n, (block * 3 + e) % 128), e * 10);
    }
}

// Plain fields are enough: the audio thread fills them and the test body reads them only after
// join(), which orders the two. The strings serve the failure messages.
struct AudioCounts
{
    long long allocations = 0, frees = 0, locks = 0;
    std::string lockNames, allocationSites;
};
} // namespace

TEST (MidiMapperRealtimeThreads, TheAudioThreadNeverLocksAllocatesOrFrees)
{
    MapperFixture f;
    f.devices->inputs = { device ("Pads", "20-0") };
    f.devices->outputs = { device ("Lights", "21-0") };
    ASSERT_TRUE (f.mapper->openInputDevice ("20-0"));
    ASSERT_TRUE (f.mapper->openOutputDevice ("21-0"));
    mapEverything (*f.mapper, *f.processor);

    constexpr int kBlocks = 20000;
    std::atomic<bool> audioDone { false };
    std::atomic<int> blocksRun { 0 };
    AudioCounts counts;

    std::thread audio ([&] {
        juce::MidiBuffer midi;
        // Reserved before counting starts, because fill and writeFeedback both write to this
        // buffer and growing it would count as an allocation by the audio thread.
        midi.ensureSize (8192);
        // Warm up outside the counted section: first touches of thread-local state.
        fill (midi, 0);
        f.mapper->processMidi (midi, 128);
        f.mapper->writeFeedback (midi);

        testsupport::AllocationCounter allocations;
        testsupport::LockCounter locks;
        for (int b = 1; b <= kBlocks; ++b)
        {
            fill (midi, b);
            f.mapper->processMidi (midi, 128);
            f.mapper->writeFeedback (midi);
            // Relaxed is enough: the value is read only after the join and orders no other data.
            blocksRun.store (b, std::memory_order_relaxed);
        }
        // The totals are copied out first, since building the strings below allocates memory
        // itself.
        counts.allocations = allocations.allocations();
        counts.frees = allocations.frees();
        counts.locks = locks.calls();
        for (int i = 0; i < locks.nameCount(); ++i)
            counts.lockNames += std::string (locks.name (i)) + " ";
        for (int i = 0; i < allocations.callerCount(); ++i)
            counts.allocationSites += std::string (testsupport::allocationSite (allocations.caller (i))) + " ";
        // Stored last, as it ends both the device loop and the message loop. Until then they keep
        // working against the counted blocks.
        audioDone = true;
    });

    std::atomic<bool> deviceDone { false };
    std::thread deviceThread ([&] {
        int i = 0;
        while (! audioDone)
        {
            // Every third message is a note on channel 9, the others are controllers on channels 1
            // to 8, so both kinds of mapped key are met. After each 64 messages the thread pauses
            // for 200 microseconds.
            f.devices->play (i % 3 == 0 ? noteOn (9, i % 128, 90) : cc (1 + i % 8, i % 128, i % 128));
            ++i;
            if (i % 64 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        deviceDone = true;
    });

    // The message thread: republish, learn, tick.
    int round = 0;
    // Up to the joins this body uses no ASSERT of its own: returning while a std::thread is still
    // joinable would terminate the whole program.
    while (! audioDone)
    {
        ++round;
        const auto id = f.processor->getParameters()[round % 85];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (id);
        // The removal makes the table shrink and grow while blocks run. mapEverything then adds
        // the parameter again, so its check for 85 still holds.
        f.mapper->removeMapping (ranged->paramID);
        mapEverything (*f.mapper, *f.processor, round);
        if (round % 5 == 0)
            f.processor->midiLearnManager.startLearn ("masterVol", f.mapper->makeLearnCallback ("masterVol"));
        f.mapper->timerCallback();
        // A learn delivered here may move masterVol or displace another parameter. The next
        // round's mapEverything puts all 85 back.
        f.processor->midiLearnManager.deliverLearned();
        f.mapper->notifyParameterChanged ("metroPan");
    }
    audio.join();
    deviceThread.join();
    // The loop can end with a learn still armed. It is cancelled after both joins, when neither
    // thread can supply another message.
    f.processor->midiLearnManager.cancelLearn();
    f.processor->midiLearnManager.deliverLearned();

    EXPECT_EQ (blocksRun.load(), kBlocks);
    // Zero counts mean little unless edits really overlapped the blocks, so a minimum number of
    // rounds is required.
    EXPECT_GT (round, 10) << "the table was republished while blocks ran";
    // GTEST_SKIP returns from the test, so expectations that must hold without the hooks belong
    // above this line.
    if (! testsupport::AllocationCounter::available() || ! testsupport::LockCounter::available())
        GTEST_SKIP() << "no allocation or lock hooks in this build (the race check still ran)";
    EXPECT_EQ (counts.allocations, 0) << counts.allocationSites;
    EXPECT_EQ (counts.frees, 0) << "the audio thread freed memory (a retired table?)";
    EXPECT_EQ (counts.locks, 0) << counts.lockNames;

    // Everything retired is freed by the message thread.
    f.mapper->timerCallback();
    // With the audio thread joined nothing can still be reading an old table, so a single tick has
    // to bring the count to zero.
    EXPECT_EQ (f.mapper->retiredTableCount(), 0);
}

TEST (MidiMapperRealtimeThreads, TheProcessorsBlockStaysLockFreeWithMidi)
{
    MapperFixture f;
    f.processor->prepareToPlay (48000.0, 128);
    f.processor->releaseResources(); // the run thread is not part of this
    // Called after releaseResources, so that the mapper is prepared when the blocks below run.
    f.mapper->prepare (48000.0);
    f.devices->inputs = { device ("Pads", "20-0") };
    ASSERT_TRUE (f.mapper->openInputDevice ("20-0"));
    mapEverything (*f.mapper, *f.processor);

    juce::AudioBuffer<float> audioBuffer (2, 128);
    // Cleared once and then reused, so whatever one block writes is the next block's input.
    audioBuffer.clear();
    AudioCounts counts;
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        juce::MidiBuffer midi;
        midi.ensureSize (8192);
        fill (midi, 0);
        // One uncounted block first, as in the test above, so that first-use work stays out of the
        // totals.
        f.processor->processBlock (audioBuffer, midi);

        testsupport::AllocationCounter allocations;
        testsupport::LockCounter locks;
        for (int b = 1; b <= 3000; ++b)
        {
            fill (midi, b);
            f.processor->processBlock (audioBuffer, midi);
        }
        counts.allocations = allocations.allocations();
        counts.locks = locks.calls();
        for (int i = 0; i < locks.nameCount(); ++i)
            counts.lockNames += std::string (locks.name (i)) + " ";
        for (int i = 0; i < allocations.callerCount(); ++i)
            counts.allocationSites += std::string (testsupport::allocationSite (allocations.caller (i))) + " ";
        done = true;
    });
    int round = 0;
    while (! done)
    {
        f.devices->play (cc (1 + round % 8, round % 128, 64));
        // The increment comes before the test, so the first remap is at round 10 with shift 10,
        // and the controller played above used the old value.
        if (++round % 10 == 0)
            mapEverything (*f.mapper, *f.processor, round);
        f.mapper->timerCallback();
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
    audio.join();

    if (! testsupport::AllocationCounter::available() || ! testsupport::LockCounter::available())
        GTEST_SKIP() << "no allocation or lock hooks in this build";
    EXPECT_EQ (counts.allocations, 0) << counts.allocationSites;
    EXPECT_EQ (counts.locks, 0) << counts.lockNames;
}
