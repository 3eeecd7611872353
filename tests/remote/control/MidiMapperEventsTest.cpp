// What incoming MIDI does to the mapped parameters, from the host's buffer and the input
// device, and how a pending learn takes it.
#include "MapperFixture.h"

using namespace miditest;

TEST (MidiMapperEvents, ControlChangeSetsTheParameterAcrossItsRange)
{
    MapperFixture f;
    ASSERT_TRUE (f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC));

    f.block ({ cc (1, 7, 127) });
    EXPECT_FLOAT_EQ (f.normalised ("masterVol"), 1.0f);
    EXPECT_FLOAT_EQ (f.real ("masterVol"), 2.0f);
    f.block ({ cc (1, 7, 0) });
    EXPECT_FLOAT_EQ (f.normalised ("masterVol"), 0.0f);

    // Another channel, another controller: not this mapping.
    f.block ({ cc (2, 7, 127), cc (1, 8, 127) });
    EXPECT_FLOAT_EQ (f.normalised ("masterVol"), 0.0f);

    // 64/127 of 0..2 is snapped to the parameter's 0.01 step.
    f.block ({ cc (1, 7, 64) });
    EXPECT_FLOAT_EQ (f.real ("masterVol"), 1.01f);
}

TEST (MidiMapperEvents, NotePressTogglesASwitchAndReleasesDoNothing)
{
    MapperFixture f;
    ASSERT_TRUE (f.mapper->addMapping ("masterMute", 60, 3, MidiMsgType::Note));
    ASSERT_FALSE (f.normalised ("masterMute") >= 0.5f);

    struct Step
    {
        juce::MidiMessage message;
        bool mutedAfter;
    };
    const Step steps[] = {
        { noteOn (3, 60, 100), true },
        { noteOff (3, 60), true },     // note-off
        { noteOn (3, 60, 0), true },   // note-on with velocity 0 is a release
        { noteOn (3, 60, 1), false },  // any velocity presses
        { noteOn (3, 61, 100), false },
        { noteOn (4, 60, 100), false },
        { cc (3, 60, 127), false },    // a controller of that number is another key
    };
    for (const auto& s : steps)
    {
        f.block ({ s.message });
        EXPECT_EQ (f.normalised ("masterMute") >= 0.5f, s.mutedAfter) << s.message.getDescription();
    }

    // Two presses in one block toggle twice.
    f.block ({ noteOn (3, 60, 90), noteOff (3, 60), noteOn (3, 60, 90) });
    EXPECT_FALSE (f.normalised ("masterMute") >= 0.5f);
}

TEST (MidiMapperEvents, SwitchMappedToAControllerTogglesOnNonZeroValues)
{
    MapperFixture f;
    ASSERT_TRUE (f.mapper->addMapping ("metroMute", 20, 1, MidiMsgType::CC));
    f.block ({ cc (1, 20, 127) });
    EXPECT_GE (f.normalised ("metroMute"), 0.5f);
    f.block ({ cc (1, 20, 0) });
    EXPECT_GE (f.normalised ("metroMute"), 0.5f);
    f.block ({ cc (1, 20, 5) });
    EXPECT_LT (f.normalised ("metroMute"), 0.5f);
}

TEST (MidiMapperEvents, HostAndListenersHearOfTheChangeFromTheTimer)
{
    MapperFixture f;
    ASSERT_TRUE (f.mapper->addMapping ("metroVol", 9, 1, MidiMsgType::CC));

    struct Listener : juce::AudioProcessorListener
    {
        int changes = 0;
        int lastIndex = -1;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            ++changes;
            lastIndex = index;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } listener;
    f.processor->addListener (&listener);

    f.block ({ cc (1, 9, 127) });
    // The value is there at once; the notification (it takes the framework's listener lock)
    // waits for the message thread.
    EXPECT_FLOAT_EQ (f.real ("metroVol"), 2.0f);
    EXPECT_EQ (listener.changes, 0);
    EXPECT_FLOAT_EQ (f.raw ("metroVol"), 0.5f);

    f.mapper->timerCallback();
    EXPECT_EQ (listener.changes, 1);
    EXPECT_EQ (listener.lastIndex, f.parameter ("metroVol").getParameterIndex());
    EXPECT_FLOAT_EQ (f.raw ("metroVol"), 2.0f); // what the audio block reads

    f.mapper->timerCallback();
    EXPECT_EQ (listener.changes, 1); // once per change
    f.processor->removeListener (&listener);

    // A save right after a block holds the new value.
    f.block ({ cc (1, 9, 0) });
    juce::MemoryBlock saved;
    f.processor->getStateInformation (saved);
    CorvaneJuceProcessor other;
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (other.parameters.getRawParameterValue ("metroVol")->load(), 0.0f);
}

TEST (MidiMapperEvents, UnmappedAndForeignMessagesAreIgnored)
{
    MapperFixture f;
    ASSERT_TRUE (f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC));
    ASSERT_TRUE (f.mapper->addMapping ("noSuchParameter", 8, 1, MidiMsgType::CC)); // accepted, drives nothing
    const float before = f.normalised ("masterVol");

    f.block ({ juce::MidiMessage::pitchWheel (1, 100), juce::MidiMessage::programChange (1, 7),
               juce::MidiMessage::aftertouchChange (1, 7, 100), juce::MidiMessage::channelPressureChange (1, 7),
               cc (1, 8, 100), juce::MidiMessage::allNotesOff (1) });
    EXPECT_EQ (f.normalised ("masterVol"), before);

    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };
    juce::MidiBuffer in;
    in.addEvent (sysex, (int) sizeof (sysex), 0);
    f.mapper->processMidi (in, 64);
    EXPECT_EQ (f.normalised ("masterVol"), before);
}

TEST (MidiMapperEvents, DeviceMessagesJoinTheHostsInTimeOrder)
{
    MapperFixture f;
    f.devices->inputs.add (device ("Pads", "20-0"));
    ASSERT_TRUE (f.mapper->openInputDevice ("20-0"));
    ASSERT_TRUE (f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC));

    // From the device alone.
    ASSERT_TRUE (f.devices->play (cc (1, 7, 127)));
    f.block ({});
    EXPECT_FLOAT_EQ (f.normalised ("masterVol"), 1.0f);

    // Host and device in one block. The first block after prepare has no earlier block to
    // time from: the device's messages go to its start, before the host's later event.
    f.mapper->prepare (48000.0);
    ASSERT_TRUE (f.devices->play (cc (1, 7, 0)));
    juce::MidiBuffer in;
    in.addEvent (cc (1, 7, 127), 100);
    f.mapper->processMidi (in, 128);
    EXPECT_FLOAT_EQ (f.normalised ("masterVol"), 1.0f);

    // At one position the host comes first, so the device's value is the last.
    f.mapper->prepare (48000.0);
    ASSERT_TRUE (f.devices->play (cc (1, 7, 0)));
    juce::MidiBuffer first;
    first.addEvent (cc (1, 7, 127), 0);
    f.mapper->processMidi (first, 128);
    EXPECT_FLOAT_EQ (f.normalised ("masterVol"), 0.0f);

    // Later blocks place a message by when it arrived: long after the last block means near
    // the end of this one, after a host event at its start.
    f.block ({});
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_TRUE (f.devices->play (cc (1, 7, 127)));
    juce::MidiBuffer early;
    early.addEvent (cc (1, 7, 0), 0);
    f.mapper->processMidi (early, 128);
    EXPECT_FLOAT_EQ (f.normalised ("masterVol"), 1.0f);

    // Nothing mapped and no learn: the device's messages are still taken, so none are left
    // over for later blocks.
    f.setReal ("masterVol", 0.0f);
    f.mapper->clearAll();
    ASSERT_TRUE (f.devices->play (cc (1, 7, 127)));
    f.block ({});
    ASSERT_TRUE (f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC));
    f.block ({});
    EXPECT_FLOAT_EQ (f.normalised ("masterVol"), 0.0f);
}

TEST (MidiMapperEvents, LearnTakesAControllerOrANotePressButNeverARelease)
{
    MapperFixture f;
    auto& learn = f.processor->midiLearnManager;
    ASSERT_TRUE (f.mapper->addMapping ("masterMute", 60, 1, MidiMsgType::Note));

    std::vector<std::tuple<int, int, MidiMsgType>> learned;
    auto record = [&] (int n, int c, MidiMsgType t) { learned.emplace_back (n, c, t); };

    // A release goes through to its mapping (it changes nothing) and leaves the learn armed;
    // the press after it is taken and not applied.
    learn.startLearn ("localVol_0", record);
    f.block ({ noteOff (1, 60) });
    EXPECT_TRUE (learn.isLearning());
    f.block ({ noteOn (1, 60, 100) });
    EXPECT_FALSE (learn.isLearning());
    EXPECT_LT (f.normalised ("masterMute"), 0.5f) << "the press that completed the learn must not toggle";
    // Once the learn is taken, presses are applied again.
    f.block ({ noteOn (1, 60, 100) });
    EXPECT_GE (f.normalised ("masterMute"), 0.5f);

    // A controller at 0 is taken too (any value).
    learn.startLearn ("localPan_0", record);
    f.block ({ noteOn (1, 61, 0), cc (5, 11, 0), cc (5, 12, 64) });
    EXPECT_FALSE (learn.isLearning());

    // From the device, with nothing mapped at all.
    f.mapper->clearAll();
    f.devices->inputs.add (device ("Knobs", "24-0"));
    ASSERT_TRUE (f.mapper->openInputDevice ("Knobs"));
    learn.startLearn ("metroPan", record);
    f.devices->play (cc (16, 127, 3));
    f.block ({});

    ASSERT_TRUE (pumpUntil ([&] { return learned.size() == 3; }));
    EXPECT_EQ (learned[0], std::make_tuple (60, 1, MidiMsgType::Note));
    EXPECT_EQ (learned[1], std::make_tuple (11, 5, MidiMsgType::CC));
    EXPECT_EQ (learned[2], std::make_tuple (127, 16, MidiMsgType::CC));
}

TEST (MidiMapperEvents, LearnCallbackAddsTheMappingAndSurvivesTheMapper)
{
    MapperFixture f;
    auto& learn = f.processor->midiLearnManager;
    int refreshed = 0;

    learn.startLearn ("localVol_0", f.mapper->makeLearnCallback ("localVol_0", [&] { ++refreshed; }));
    f.block ({ cc (2, 21, 40) });
    ASSERT_TRUE (pumpUntil ([&] { return refreshed == 1; }));
    ASSERT_TRUE (f.mapper->hasMapping ("localVol_0"));
    EXPECT_EQ (f.mapper->getMappings().front(), (MidiMapping { "localVol_0", 21, 2, MidiMsgType::CC }));

    // Taken, and the mapper goes before the callback runs: nothing is touched.
    learn.startLearn ("localPan_0", f.mapper->makeLearnCallback ("localPan_0", [&] { ++refreshed; }));
    f.block ({ cc (2, 22, 40) });
    f.processor->midiMapper.reset();
    EXPECT_EQ (learn.deliverLearned(), 1);
    EXPECT_EQ (refreshed, 1);
}

TEST (MidiMapperEvents, ActivityIsStampedForTheStatus)
{
    MapperFixture f;
    EXPECT_EQ (f.mapper->getStatus(), MidiStatus::NoMappings);
    ASSERT_TRUE (f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC));
    EXPECT_EQ (f.mapper->getStatus(), MidiStatus::Idle); // never received

    f.block ({ cc (9, 1, 1) }); // any classified message counts, mapped or not
    EXPECT_EQ (f.mapper->getStatus(), MidiStatus::Receiving);
    *f.clock += 1500;
    EXPECT_EQ (f.mapper->getStatus(), MidiStatus::Receiving);
    *f.clock += 1000;
    EXPECT_EQ (f.mapper->getStatus(), MidiStatus::Idle);

    // A pitch wheel is not one of ours.
    f.block ({ juce::MidiMessage::pitchWheel (1, 5) });
    EXPECT_EQ (f.mapper->getStatus(), MidiStatus::Idle);
}

// A controller on the master volume is heard in the next block, not only once the timer has told
// the host: the block reads the parameter itself.
TEST (MidiMapperEvents, MappedMasterVolumeIsHeardInTheNextBlock)
{
    MapperFixture f;
    auto& processor = *f.processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 128);
    processor.prepareToPlay (48000.0, 128);
    f.replaceMapper();
    ASSERT_TRUE (f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC));

    auto blockPeak = [&processor] (juce::MidiBuffer midi) {
        juce::AudioBuffer<float> buffer (2, 128);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
                buffer.setSample (c, i, 0.5f);
        processor.processBlock (buffer, midi);
        return buffer.getMagnitude (0, 128);
    };
    juce::MidiBuffer none;
    const float before = blockPeak (none);
    ASSERT_GT (before, 0.1f) << "the offline player hears the input";

    juce::MidiBuffer silence;
    silence.addEvent (cc (1, 7, 0), 0);
    blockPeak (silence);
    EXPECT_EQ (blockPeak (none), 0.0f);
    processor.releaseResources();
}
