// Choosing, opening and closing the MIDI devices; the device input's queue.
#include "MapperFixture.h"
#include "MidiMapperHooks.h"

using namespace miditest;

TEST (MidiMapperDevices, OpensByIdentifierThenByName)
{
    MapperFixture f;
    // A device whose name is another's identifier: the identifier wins.
    f.devices->inputs = { device ("Keys", "20-0"), device ("20-0", "24-0"), device ("Keys", "28-0") };
    f.devices->outputs = { device ("Lights", "21-0") };

    struct Case
    {
        const char* asked;
        bool opens;
        const char* identifier;
    };
    const Case cases[] = {
        { "24-0", true, "24-0" },
        { "20-0", true, "20-0" },
        { "Keys", true, "20-0" }, // the first of that name
        { "keys", false, "" },
        { "", false, "" },
        { "Lights", false, "" }, // an output
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.asked);
        EXPECT_EQ (f.mapper->openInputDevice (c.asked), c.opens);
        EXPECT_EQ (f.mapper->getInputDeviceId(), juce::String (c.identifier));
        EXPECT_EQ (f.devices->openInput, juce::String (c.identifier)) << "the old device is closed first";
        EXPECT_EQ (f.mapper->getStatus() == MidiStatus::DeviceError, ! c.opens);
    }

    EXPECT_TRUE (f.mapper->openOutputDevice ("Lights"));
    EXPECT_EQ (f.mapper->getOutputDeviceId(), juce::String ("21-0"));
    EXPECT_FALSE (f.mapper->openOutputDevice ("20-0"));
    EXPECT_TRUE (f.mapper->getOutputDeviceId().isEmpty());
    EXPECT_TRUE (f.devices->openOutput.isEmpty());
}

TEST (MidiMapperDevices, ErrorsLastUntilTheNextOpenOrAnyClose)
{
    MapperFixture f;
    ASSERT_TRUE (f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC));
    f.devices->inputs = { device ("Pads", "20-0"), device ("Broken", "22-0") };
    f.devices->refusing.add ("22-0");

    EXPECT_FALSE (f.mapper->openInputDevice ("Broken")); // listed, but does not open
    EXPECT_EQ (f.mapper->getStatus(), MidiStatus::DeviceError);
    EXPECT_TRUE (f.mapper->getInputDeviceId().isEmpty());
    EXPECT_TRUE (f.mapper->openInputDevice ("Pads"));
    EXPECT_EQ (f.mapper->getStatus(), MidiStatus::Idle);

    EXPECT_FALSE (f.mapper->openOutputDevice ("Nothing"));
    EXPECT_EQ (f.mapper->getStatus(), MidiStatus::DeviceError);
    f.mapper->closeInputDevice();
    EXPECT_EQ (f.mapper->getStatus(), MidiStatus::Idle);
    EXPECT_TRUE (f.devices->openInput.isEmpty());

    // The error comes before the table's own state.
    f.mapper->clearAll();
    f.mapper->openInputDevice ("Broken");
    EXPECT_EQ (f.mapper->getStatus(), MidiStatus::DeviceError);
}

TEST (MidiMapperDevices, TheListMayChangeBetweenTwoLooks)
{
    MapperFixture f;
    f.devices->inputs = { device ("Pads", "20-0"), device ("Knobs", "24-0") };
    const auto seen = f.mapper->availableInputDevices();
    // Pads is unplugged and comes back under another port before the choice is made.
    f.devices->inputs = { device ("Knobs", "24-0"), device ("Pads", "32-0") };
    EXPECT_TRUE (f.mapper->openInputDevice (seen[1].identifier));
    EXPECT_EQ (f.mapper->getInputDeviceId(), juce::String ("24-0"));
    EXPECT_FALSE (f.mapper->openInputDevice (seen[0].identifier)) << "a stale identifier opens nothing else";
    EXPECT_TRUE (f.devices->openInput.isEmpty());
}

TEST (MidiMapperDevices, TheSystemLayerWithoutDevicesReportsAnError)
{
    MapperFixture f;
    f.processor->midiMapper = createMidiMapper (*f.processor); // the framework's devices
    auto& mapper = *f.processor->midiMapper;
    // Whatever this machine has, nothing is called this.
    EXPECT_FALSE (mapper.openInputDevice ("no such MIDI device 4f1c"));
    EXPECT_EQ (mapper.getStatus(), MidiStatus::DeviceError);
    EXPECT_FALSE (mapper.openOutputDevice ("no such MIDI device 4f1c"));
    EXPECT_TRUE (mapper.getInputDeviceId().isEmpty());
    EXPECT_TRUE (mapper.getOutputDeviceId().isEmpty());
    mapper.closeOutputDevice(); // any close ends the error
    EXPECT_EQ (mapper.getStatus(), MidiStatus::NoMappings);
}

TEST (MidiMapperDevices, TheInputQueueCountsWhatDoesNotFit)
{
    MapperFixture f;
    f.devices->inputs = { device ("Pads", "20-0") };
    ASSERT_TRUE (f.mapper->openInputDevice ("20-0"));
    ASSERT_TRUE (f.mapper->addMapping ("masterVol", 7, 1, MidiMsgType::CC));

    // No block runs (the host stopped): the queue fills; the messages beyond it are counted.
    const int played = 1500;
    for (int i = 0; i < played; ++i)
        f.devices->play (cc (1, 7, i % 128));
    const auto capacity = (int) MidiMapper::kDeviceQueueSlots - 1;
    EXPECT_EQ (f.mapper->deviceQueueOverflows(), (uint64_t) (played - capacity));

    // One block takes them all, in order; the last one kept is the value.
    f.block ({});
    auto& volume = f.parameter ("masterVol");
    const float lastKept = (float) ((capacity - 1) % 128) / 127.0f;
    EXPECT_FLOAT_EQ (f.normalised ("masterVol"), volume.convertTo0to1 (volume.convertFrom0to1 (lastKept)));
    f.devices->play (cc (1, 7, 127));
    f.block ({});
    EXPECT_FLOAT_EQ (f.normalised ("masterVol"), 1.0f);

    // What cannot be mapped does not take room: a running clock, a sysex, a pitch wheel.
    for (int i = 0; i < 2 * capacity; ++i)
        f.devices->play (juce::MidiMessage::midiClock());
    const juce::uint8 sysex[] = { 0xF0, 0x01, 0x02, 0xF7 };
    f.devices->play (juce::MidiMessage (sysex, (int) sizeof (sysex)));
    f.devices->play (juce::MidiMessage::pitchWheel (1, 3));
    EXPECT_EQ (f.mapper->deviceQueueOverflows(), (uint64_t) (played - capacity));

    // prepare drops what waited while no block ran.
    f.devices->play (cc (1, 7, 0));
    f.mapper->prepare (44100.0);
    f.block ({});
    EXPECT_FLOAT_EQ (f.normalised ("masterVol"), 1.0f);

    // A closed device delivers nothing.
    f.mapper->closeInputDevice();
    EXPECT_FALSE (f.devices->play (cc (1, 7, 0)));
}
