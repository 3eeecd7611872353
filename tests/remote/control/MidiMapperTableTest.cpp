// The mapping table's rules and the controller feedback on its two paths.
#include "MapperFixture.h"

using namespace miditest;

TEST (MidiMapperTable, AddMappingRefusesWhatCannotBeAKey)
{
    MapperFixture f;
    struct Case
    {
        const char* id;
        int number, channel;
    };
    const Case refused[] = { { "masterVol", 128, 1 }, { "masterVol", -1, 1 }, { "masterVol", 7, 0 },
                             { "masterVol", 7, 17 }, { "", 7, 1 } };
    for (const auto& c : refused)
        EXPECT_FALSE (f.mapper->addMapping (c.id, c.number, c.channel, MidiMsgType::CC))
            << c.id << " " << c.number << " " << c.channel;
    EXPECT_EQ (f.mapper->mappingCount(), 0);

    EXPECT_TRUE (f.mapper->addMapping ("masterVol", 127, 16, MidiMsgType::Note));
    EXPECT_TRUE (f.mapper->addMapping ("metroVol", 0, 1, MidiMsgType::CC));
    EXPECT_EQ (f.mapper->mappingCount(), 2);
}

TEST (MidiMapperTable, AControlDrivesOneParameterAndAParameterHasOneControl)
{
    MapperFixture f;
    ASSERT_TRUE (f.mapper->addMapping ("metroVol", 10, 2, MidiMsgType::CC));
    ASSERT_TRUE (f.mapper->addMapping ("localVol_0", 11, 2, MidiMsgType::CC));

    // The key moves to another parameter: metroVol loses its mapping.
    ASSERT_TRUE (f.mapper->addMapping ("metroPan", 10, 2, MidiMsgType::CC));
    EXPECT_FALSE (f.mapper->hasMapping ("metroVol"));
    EXPECT_TRUE (f.mapper->hasMapping ("metroPan"));

    // Learning a parameter again moves it to the new control; its old key is free.
    ASSERT_TRUE (f.mapper->addMapping ("localVol_0", 12, 3, MidiMsgType::Note));
    const auto list = f.mapper->getMappings();
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[0], (MidiMapping { "metroPan", 10, 2, MidiMsgType::CC }));
    EXPECT_EQ (list[1], (MidiMapping { "localVol_0", 12, 3, MidiMsgType::Note }));

    const float pan = f.normalised ("metroPan");
    f.block ({ cc (2, 11, 127) }); // the old key of localVol_0
    EXPECT_FLOAT_EQ (f.normalised ("localVol_0"), f.parameter ("localVol_0").getDefaultValue());
    f.block ({ noteOn (3, 12, 127), cc (2, 10, 0) });
    EXPECT_FLOAT_EQ (f.normalised ("localVol_0"), 1.0f);
    EXPECT_NE (f.normalised ("metroPan"), pan);

    // The same control as a note is another key.
    ASSERT_TRUE (f.mapper->addMapping ("masterVol", 10, 2, MidiMsgType::Note));
    EXPECT_TRUE (f.mapper->hasMapping ("metroPan"));

    f.mapper->removeMapping ("metroPan");
    f.mapper->removeMapping ("metroPan"); // nothing left to remove
    EXPECT_FALSE (f.mapper->hasMapping ("metroPan"));
    EXPECT_EQ (f.mapper->mappingCount(), 2);
    f.mapper->clearAll();
    EXPECT_EQ (f.mapper->mappingCount(), 0);
    EXPECT_TRUE (f.mapper->getMappings().empty());
}

TEST (MidiMapperTable, AFullTableRefusesEvenAReplacement)
{
    MapperFixture f;
    for (int key = 0; key < MidiMapping::keyCount; ++key)
        ASSERT_TRUE (f.mapper->addMapping ("p" + juce::String (key), key & 127, ((key >> 7) & 15) + 1,
                                           key >= 2048 ? MidiMsgType::Note : MidiMsgType::CC));
    EXPECT_EQ (f.mapper->mappingCount(), 4096);
    EXPECT_FALSE (f.mapper->addMapping ("p0", 0, 1, MidiMsgType::CC));
    EXPECT_FALSE (f.mapper->addMapping ("masterVol", 0, 1, MidiMsgType::CC));
    EXPECT_EQ (f.mapper->getMappings().front().paramId, juce::String ("p0"));
}

TEST (MidiMapperTable, EditsMarkTheHostStateChanged)
{
    MapperFixture f;
    struct Listener : juce::AudioProcessorListener
    {
        int dirty = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
        {
            if (d.nonParameterStateChanged)
                ++dirty;
        }
    } listener;
    f.processor->addListener (&listener);
    f.devices->inputs.add (device ("Pads", "20-0"));
    f.devices->outputs.add (device ("Lights", "21-0"));

    struct Step
    {
        const char* what;
        std::function<void()> act;
        int dirtyAfter;
    };
    const Step steps[] = {
        { "add", [&] { f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC); }, 1 },
        { "refused add", [&] { f.mapper->addMapping ("masterVol", 7, 0, MidiMsgType::CC); }, 1 },
        { "remove", [&] { f.mapper->removeMapping ("masterVol"); }, 2 },
        { "remove nothing", [&] { f.mapper->removeMapping ("masterVol"); }, 2 },
        { "clear", [&] { f.mapper->clearAll(); }, 3 },
        { "open input", [&] { f.mapper->openInputDevice ("20-0"); }, 4 },
        { "open output", [&] { f.mapper->openOutputDevice ("21-0"); }, 5 },
        { "close input", [&] { f.mapper->closeInputDevice(); }, 6 },
        { "close closed input", [&] { f.mapper->closeInputDevice(); }, 6 },
        { "close output", [&] { f.mapper->closeOutputDevice(); }, 7 },
    };
    for (const auto& s : steps)
    {
        s.act();
        EXPECT_EQ (listener.dirty, s.dirtyAfter) << s.what;
    }

    // A state load is not an edit.
    juce::MemoryBlock saved;
    f.processor->getStateInformation (saved);
    const int before = listener.dirty;
    f.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (listener.dirty, before);
    f.processor->removeListener (&listener);
}

TEST (MidiMapperFeedback, ValuesGoBackOnceAndAnArrivingValueIsHeldTwoPasses)
{
    MapperFixture f;
    ASSERT_TRUE (f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC));
    ASSERT_TRUE (f.mapper->addMapping ("masterMute", 60, 2, MidiMsgType::Note));

    // masterVol stands at 1 of 0..2: 64 goes out once; masterMute is off, which is the 0 that
    // counts as already sent.
    auto out = messagesOf (f.block ({}));
    ASSERT_EQ (out.size(), 1u) << describe (out);
    EXPECT_TRUE (out[0].isControllerOfType (7));
    EXPECT_EQ (out[0].getChannel(), 1);
    EXPECT_EQ (out[0].getControllerValue(), 64);
    EXPECT_TRUE (f.block ({}).isEmpty());

    // A controller moves it: two passes hold the echo, the third sends the value now held.
    f.block ({});
    juce::MidiBuffer in;
    in.addEvent (cc (1, 7, 64), 0);
    f.mapper->processMidi (in, 128);
    EXPECT_EQ (f.real ("masterVol"), 1.01f);
    juce::MidiBuffer pass;
    f.mapper->writeFeedback (pass); // pass 1 (the block the message came in)
    EXPECT_TRUE (pass.isEmpty());
    EXPECT_TRUE (f.block ({}).isEmpty()); // pass 2
    out = messagesOf (f.block ({}));     // 64/127 of 2, snapped to 1.01, is 64 again: nothing new
    EXPECT_TRUE (out.empty()) << describe (out);

    // A new message restarts the hold.
    f.block ({ cc (1, 7, 100) });
    f.block ({ cc (1, 7, 101) });
    EXPECT_TRUE (f.block ({}).isEmpty());
    out = messagesOf (f.block ({}));
    ASSERT_EQ (out.size(), 1u) << describe (out);
    EXPECT_EQ (out[0].getControllerValue(), 101);

    // A switch goes back as a note-on at 127 or 0.
    f.block ({ noteOn (2, 60, 50) });
    f.block ({});
    out = messagesOf (f.block ({}));
    ASSERT_EQ (out.size(), 1u) << describe (out);
    EXPECT_TRUE (out[0].isNoteOn());
    EXPECT_EQ (out[0].getChannel(), 2);
    EXPECT_EQ (out[0].getNoteNumber(), 60);
    EXPECT_EQ (out[0].getVelocity(), 127);
    f.setReal ("masterMute", 0.0f);
    out = messagesOf (f.block ({}));
    ASSERT_EQ (out.size(), 1u) << describe (out);
    EXPECT_EQ (out[0].getRawData()[0], 0x91);
    EXPECT_EQ (out[0].getRawData()[2], 0);
}

TEST (MidiMapperFeedback, RoundingIsToTheNearestWithHalvesToEven)
{
    MapperFixture f;
    ASSERT_TRUE (f.mapper->addMapping ("metroPan", 1, 1, MidiMsgType::CC));
    // metroPan runs -1..1 in steps of 0.01: each real value gives normalised (v + 1) / 2.
    struct Case
    {
        float real;
        int sent;
    };
    const Case cases[] = { { 1.0f, 127 }, { -1.0f, 0 }, { 0.0f, 64 } /* 63.5 -> 64 */, { 0.5f, 95 } /* 95.25 */,
                           { -0.5f, 32 } /* 31.75 */ };
    for (const auto& c : cases)
    {
        f.setReal ("metroPan", c.real);
        const auto out = messagesOf (f.block ({}));
        ASSERT_EQ (out.size(), 1u) << c.real;
        EXPECT_EQ (out[0].getControllerValue(), c.sent) << c.real;
    }
}

TEST (MidiMapperFeedback, EachChangeReachesTheHostAndTheDeviceOnce)
{
    MapperFixture f;
    f.devices->outputs.add (device ("Motor faders", "28-0"));
    ASSERT_TRUE (f.mapper->openOutputDevice ("28-0"));
    ASSERT_TRUE (f.mapper->addMapping ("localVol_1", 3, 4, MidiMsgType::CC));

    // Both paths start from the parameter's current value.
    EXPECT_EQ (messagesOf (f.block ({})).size(), 1u);
    f.mapper->timerCallback();
    EXPECT_EQ (f.devices->takeSent().size(), 1u);

    // The controller moves it. The host path runs every block, far more often than the
    // device's 20 ms tick, and must not take the change from it.
    f.block ({ cc (4, 3, 20) });
    f.mapper->timerCallback(); // device pass 1: held
    f.mapper->timerCallback(); // device pass 2: held
    EXPECT_TRUE (f.devices->takeSent().empty());
    int hostSent = 0;
    for (int b = 0; b < 50; ++b)
        hostSent += (int) messagesOf (f.block ({})).size();
    EXPECT_EQ (hostSent, 1);
    f.mapper->timerCallback();
    auto sent = f.devices->takeSent();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].getControllerValue(), 20);
    EXPECT_EQ (sent[0].getChannel(), 4);
    f.mapper->timerCallback();
    EXPECT_TRUE (f.devices->takeSent().empty());

    // Set elsewhere (OSC, a mixer button): both paths hold it, then each sends it once.
    f.setReal ("localVol_1", 0.0f);
    f.mapper->notifyParameterChanged ("localVol_1");
    f.mapper->notifyParameterChanged ("masterVol"); // not mapped: nothing
    EXPECT_TRUE (f.block ({}).isEmpty());
    EXPECT_TRUE (f.block ({}).isEmpty());
    EXPECT_EQ (messagesOf (f.block ({})).size(), 1u);
    f.mapper->timerCallback();
    f.mapper->timerCallback();
    EXPECT_TRUE (f.devices->takeSent().empty());
    f.mapper->timerCallback();
    sent = f.devices->takeSent();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].getControllerValue(), 0);

    // Without an output device the timer sends nothing.
    f.mapper->closeOutputDevice();
    f.setReal ("localVol_1", 2.0f);
    f.mapper->timerCallback();
    EXPECT_TRUE (f.devices->takeSent().empty());

    // clearAll forgets what was sent: a value of 0 then counts as sent.
    f.setReal ("localVol_1", 0.0f);
    f.mapper->clearAll();
    ASSERT_TRUE (f.mapper->addMapping ("localVol_1", 3, 4, MidiMsgType::CC));
    EXPECT_TRUE (f.block ({}).isEmpty());
    f.setReal ("localVol_1", 2.0f);
    EXPECT_EQ (messagesOf (f.block ({})).size(), 1u);
}
