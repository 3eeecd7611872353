// The mappings and devices in the saved plug-in state.
#include "MapperFixture.h"

#include <atomic>
#include <thread>

using namespace miditest;

namespace
{
juce::MemoryBlock save (CorvaneJuceProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void load (CorvaneJuceProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Gives null when the block is not in JUCE's binary XML form. The callers dereference the result
// unchecked, so pass only blocks made by save or blockOf.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::MemoryBlock blockOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// A saved state whose "MidiMappings" child is given as XML text.
juce::MemoryBlock withMappings (CorvaneJuceProcessor& p, const char* mappingsXml)
{
    // Starting from a real save of the same processor keeps everything else in the state as it is,
    // so a load differs only in its mappings.
    auto xml = xmlOf (save (p));
    xml->deleteAllChildElementsWithTagName ("MidiMappings");
    // Null leaves the child out altogether, which is a different case from an empty
    // "<MidiMappings/>" element. release() hands the parsed element to the parent, which then owns
    // it.
    if (mappingsXml != nullptr)
        xml->addChildElement (juce::parseXML (juce::String (mappingsXml)).release());
    return blockOf (*xml);
}
} // namespace

TEST (MidiMapperState, MappingsAndDevicesSurviveASaveAndLoad)
{
    MapperFixture source;
    source.devices->inputs.add (device ("Pads", "20-0"));
    source.devices->outputs.add (device ("Lights", "21-0"));
    // The input is opened by name and the output by identifier. Both must be saved as identifiers.
    ASSERT_TRUE (source.mapper->openInputDevice ("Pads"));
    ASSERT_TRUE (source.mapper->openOutputDevice ("21-0"));
    ASSERT_TRUE (source.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC));
    ASSERT_TRUE (source.mapper->addMapping ("remoteSolo_15", 60, 10, MidiMsgType::Note));
    ASSERT_TRUE (source.mapper->addMapping ("metroPan", 127, 16, MidiMsgType::CC));

    const auto block = save (*source.processor);
    const auto xml = xmlOf (block);
    EXPECT_EQ (xml->getStringAttribute ("midiInputDeviceId"), juce::String ("20-0")); // the identifier, not the name
    EXPECT_EQ (xml->getStringAttribute ("midiOutputDeviceId"), juce::String ("21-0"));
    const auto* mappings = xml->getChildByName ("MidiMappings");
    ASSERT_NE (mappings, nullptr);
    ASSERT_EQ (mappings->getNumChildElements(), 3);
    for (const auto* m : mappings->getChildIterator())
    {
        EXPECT_TRUE (m->hasTagName ("Mapping"));
        // Entries are recognised by their parameter, so the loop does not depend on the order in
        // which they were written.
        const bool note = m->getStringAttribute ("paramId") == "remoteSolo_15";
        // Only notes carry a type. A controller entry has no such attribute, and loading treats
        // its absence as a controller.
        EXPECT_EQ (m->hasAttribute ("type"), note);
        if (note)
        {
            EXPECT_EQ (m->getStringAttribute ("type"), juce::String ("note"));
            EXPECT_EQ (m->getIntAttribute ("cc"), 60);
            EXPECT_EQ (m->getIntAttribute ("channel"), 10);
        }
    }

    // A fresh fixture with the same devices: the mappings and open devices found in it can only
    // have come from the loaded state.
    MapperFixture target;
    target.devices->inputs.add (device ("Pads", "20-0"));
    target.devices->outputs.add (device ("Lights", "21-0"));
    load (*target.processor, block);
    EXPECT_EQ (target.mapper->getMappings(), source.mapper->getMappings());
    EXPECT_EQ (target.mapper->getInputDeviceId(), juce::String ("20-0"));
    EXPECT_EQ (target.mapper->getOutputDeviceId(), juce::String ("21-0"));
    EXPECT_EQ (target.devices->openInput, juce::String ("20-0"));
    EXPECT_EQ (target.processor->midiInputDeviceId, juce::String ("20-0"));
    EXPECT_EQ (target.mapper->getStatus(), MidiStatus::Idle);

    // The loaded table is live on the audio thread.
    target.block ({ cc (16, 127, 0) });
    // Controller value 0 is normalised 0, the bottom of metroPan's range of -1 to 1.
    EXPECT_FLOAT_EQ (target.real ("metroPan"), -1.0f);

    // The mappings never stay in the live parameter tree.
    EXPECT_FALSE (target.processor->parameters.copyState().getChildWithName ("MidiMappings").isValid());
    // Each of the 85 parameters accounts for one child. A leftover MidiMappings child saved beside
    // the new one would make 87 - 85 = 2.
    EXPECT_EQ (xmlOf (save (*target.processor))->getNumChildElements() - 85, 1) << "one MidiMappings child";
}

TEST (MidiMapperState, AStateWithoutMappingsKeepsThemAndBadEntriesAreSkipped)
{
    MapperFixture f;
    ASSERT_TRUE (f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC));

    // No MidiMappings child means "leave the table alone", so the masterVol mapping made above has
    // to survive.
    load (*f.processor, withMappings (*f.processor, nullptr));
    ASSERT_EQ (f.mapper->mappingCount(), 1);

    // A present child replaces the table, so masterVol goes. An entry lacking a channel or
    // parameter, naming an unknown parameter or out of range is skipped without stopping the rest.
    // Had the second metroVol entry been accepted, it would have displaced number 1. The type is
    // matched exactly: "NOTE" loads as a controller, which is why metroMute and masterMute can
    // share number 60 on channel 2.
    load (*f.processor, withMappings (*f.processor, R"(<MidiMappings>
        <Mapping paramId="metroVol" cc="1" channel="1"/>
        <Mapping paramId="metroVol" cc="2"/>
        <Mapping cc="3" channel="1"/>
        <Mapping paramId="noSuchParameter" cc="4" channel="1"/>
        <Mapping paramId="localVol_0" cc="128" channel="1"/>
        <Mapping paramId="localVol_1" cc="-1" channel="1"/>
        <Mapping paramId="localVol_2" cc="5" channel="17"/>
        <Mapping paramId="localVol_3" cc="6" channel="0"/>
        <Mapping paramId="masterMute" cc="60" channel="2" type="note"/>
        <Mapping paramId="metroMute" cc="60" channel="2" type="NOTE"/>
        <Mapping paramId="localPan_0" cc="9" channel="3"/>
        <Mapping paramId="localPan_0" cc="10" channel="3"/>
      </MidiMappings>)"));

    // A later duplicate of a parameter wins (saveState never writes one).
    // By key: number, then channel, then notes after controllers.
    const std::vector<MidiMapping> expected { { "metroVol", 1, 1, MidiMsgType::CC },
                                              { "metroMute", 60, 2, MidiMsgType::CC },
                                              { "localPan_0", 10, 3, MidiMsgType::CC },
                                              { "masterMute", 60, 2, MidiMsgType::Note } };
    // The comparison includes order. A key holds the number in its low 7 bits, then channel - 1,
    // then 2048 for a note, so the four come to 1, 128 + 60 = 188, 256 + 10 = 266 and 2048 + 188 =
    // 2236. That puts number 60 on channel 2 ahead of number 10 on channel 3.
    EXPECT_EQ (f.mapper->getMappings(), expected);

    // An empty child empties the table.
    load (*f.processor, withMappings (*f.processor, "<MidiMappings/>"));
    // Unlike a missing child, an empty one is a valid table with no entries.
    EXPECT_EQ (f.mapper->mappingCount(), 0);
}

TEST (MidiMapperState, DevicesThatAreGoneLeaveAnErrorAndNoDevice)
{
    MapperFixture source;
    source.devices->inputs.add (device ("Pads", "20-0"));
    ASSERT_TRUE (source.mapper->openInputDevice ("20-0"));
    const auto block = save (*source.processor);

    MapperFixture target; // no devices at all
    load (*target.processor, block);
    EXPECT_EQ (target.mapper->getStatus(), MidiStatus::DeviceError);
    EXPECT_TRUE (target.mapper->getInputDeviceId().isEmpty());
    // The processor's field keeps the identifier the state asked for, although the mapper has no
    // input open.
    EXPECT_EQ (target.processor->midiInputDeviceId, juce::String ("20-0"));
    // What is saved is what is open.
    EXPECT_TRUE (xmlOf (save (*target.processor))->getStringAttribute ("midiInputDeviceId").isEmpty());
}

// The host may load a state on a thread of its own while the message thread runs the
// mapper's timer and the dialog reads the table, and blocks keep coming.
TEST (MidiMapperStateThreads, LoadsFromAHostThreadWhileTheMessageLoopRuns)
{
    MapperFixture f;
    // The other tests call timerCallback by hand. Here the real timer must run, driven by the
    // message loop inside pumpUntil.
    f.mapper->startTimer (MidiMapper::kTimerMs);
    f.devices->inputs.add (device ("Pads", "20-0"));

    std::vector<juce::MemoryBlock> states;
    for (int i = 0; i < 4; ++i)
    {
        // Each state starts from an empty table, so state i holds exactly i + 1 mappings, numbered
        // from 10 on channel i + 1. States 1 and 3 also have the input open, so successive loads
        // switch between open and closed.
        f.mapper->clearAll();
        for (int k = 0; k <= i; ++k)
            f.mapper->addMapping (k % 2 == 0 ? "localVol_" + juce::String (k) : "localPan_" + juce::String (k), 10 + k, 1 + i,
                                  MidiMsgType::CC);
        if (i % 2 == 1)
            f.mapper->openInputDevice ("20-0");
        else
            f.mapper->closeInputDevice();
        states.push_back (save (*f.processor));
    }

    std::atomic<bool> stop { false };
    std::atomic<int> loads { 0 };
    std::thread host ([&] {
        for (int i = 0; i < 200; ++i)
        {
            // The list is complete before the threads start and is only read from here on. The
            // last load is i = 199, and 199 % 4 = 3, so the state with four mappings and an open
            // input is left in place for the checks at the end.
            load (*f.processor, states[(size_t) i % states.size()]);
            ++loads;
        }
        stop = true;
    });
    std::thread audio ([&] {
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        while (! stop)
        {
            midi.clear();
            // Number 11 on channel 2 is localPan_1 in state 1, and the device's number 13 on
            // channel 4 is localPan_3 in state 3. With the other states loaded these keys are
            // unmapped.
            midi.addEvent (cc (2, 11, 90), 0);
            f.mapper->processMidi (midi, 128);
            f.mapper->writeFeedback (midi);
            f.devices->play (cc (4, 13, 5));
        }
    });

    int peakRetired = 0;
    // The predicate runs on the message thread between its events. It samples the retired count
    // before the timer can free everything, and reads the table and status only to overlap with
    // the loads. EXPECT rather than ASSERT matters here: a timeout must still reach the joins
    // below.
    EXPECT_TRUE (pumpUntil ([&] {
        peakRetired = juce::jmax (peakRetired, f.mapper->retiredTableCount());
        f.mapper->getMappings();
        f.mapper->getStatus();
        return stop.load();
    }, std::chrono::seconds (60)));
    host.join();
    audio.join();
    EXPECT_EQ (loads.load(), 200);

    // The last state loaded is the table now; what the host thread retired, the message
    // thread frees.
    EXPECT_EQ (f.mapper->mappingCount(), 4);
    EXPECT_EQ (f.mapper->getInputDeviceId(), juce::String ("20-0"));
    EXPECT_GT (peakRetired, 0) << "a host thread never frees a table";
    // No more loads can retire a table now, so the count only has to fall to zero as the timer
    // ticks.
    EXPECT_TRUE (pumpUntil ([&] { return f.mapper->retiredTableCount() == 0; }));
}
