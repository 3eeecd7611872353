// The processor's host parameters, bus layouts, construction and factory.
#include <gtest/gtest.h>

#include "CorvaneJuceProcessor.h"
#include "NinjamRunThread.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
// One row of the expected table. The range and default are in the parameter's own units, not the 0
// to 1 that hosts see.
struct ExpectedParameter
{
    std::string id;
    std::string name;
    bool isBool;
    float minimum, maximum, defaultValue;
    int versionHint;
};

// The table hosts match automation against: order, identifiers, names, ranges, defaults.
std::vector<ExpectedParameter> expectedParameters()
{
    // The three helpers append a row each, so the order of the calls below is the order of the
    // table. Volumes run from 0 to 2, pans from -1 to 1 around 0, and toggles are off by default.
    std::vector<ExpectedParameter> table;
    auto volume = [&] (std::string id, std::string name, float def, int hint) { table.push_back ({ id, name, false, 0.0f, 2.0f, def, hint }); };
    auto pan = [&] (std::string id, std::string name, int hint) { table.push_back ({ id, name, false, -1.0f, 1.0f, 0.0f, hint }); };
    auto toggle = [&] (std::string id, std::string name, int hint) { table.push_back ({ id, name, true, 0.0f, 1.0f, 0.0f, hint }); };

    volume ("masterVol", "Master Volume", 1.0f, 1);
    toggle ("masterMute", "Master Mute", 1);
    volume ("metroVol", "Metronome Volume", 0.5f, 1);
    toggle ("metroMute", "Metronome Mute", 1);
    for (int i = 0; i < 4; ++i)
    {
        // Identifiers count from 0 and labels from 1: localVol_0 is shown as "Local Ch1 Volume".
        const std::string n = std::to_string (i), label = "Local Ch" + std::to_string (i + 1);
        volume ("localVol_" + n, label + " Volume", 1.0f, 1);
        pan ("localPan_" + n, label + " Pan", 1);
        toggle ("localMute_" + n, label + " Mute", 1);
    }
    for (int j = 0; j < 16; ++j)
    {
        const std::string n = std::to_string (j), label = "Remote " + std::to_string (j + 1);
        volume ("remoteVol_" + n, label + " Volume", 1.0f, 3);
        pan ("remotePan_" + n, label + " Pan", 3);
        toggle ("remoteMute_" + n, label + " Mute", 3);
        toggle ("remoteSolo_" + n, label + " Solo", 3);
    }
    // The local solos follow the remote channels instead of standing with the other local
    // controls, at indexes 80 to 83, with metroPan last at 84. Moving them up would shift the
    // index of every row in between.
    for (int i = 0; i < 4; ++i)
        toggle ("localSolo_" + std::to_string (i), "Local Ch" + std::to_string (i + 1) + " Solo", 3);
    pan ("metroPan", "Metronome Pan", 3);
    return table;
}
} // namespace

TEST (ProcessorParameters, TableInHostOrder)
{
    CorvaneJuceProcessor processor;
    const auto expected = expectedParameters();
    const auto& parameters = processor.getParameters();
    // 4 master and metronome rows, 4 * 3 local, 16 * 4 remote, 4 local solos and metroPan make 85.
    // Both sizes are asserted first because the loop indexes the two lists together.
    ASSERT_EQ (expected.size(), 85u);
    ASSERT_EQ (parameters.size(), 85);

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& want = expected[(size_t) i];
        SCOPED_TRACE (want.id);
        // The processor's list holds base pointers; the identifier and version hint belong to this
        // derived class.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID().toStdString(), want.id);
        EXPECT_EQ (withId->getName (64).toStdString(), want.name);
        EXPECT_EQ (withId->getVersionHint(), want.versionHint);
        // The index a parameter reports must match its place in the list.
        EXPECT_EQ (parameters[i]->getParameterIndex(), i);

        if (want.isBool)
        {
            auto* b = dynamic_cast<juce::AudioParameterBool*> (parameters[i]);
            ASSERT_NE (b, nullptr);
            EXPECT_FALSE (b->get());
            // Called through the base class because the derived class keeps its override private.
            EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (b)->getDefaultValue(), 0.0f);
        }
        else
        {
            auto* f = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
            ASSERT_NE (f, nullptr);
            EXPECT_FLOAT_EQ (f->range.start, want.minimum);
            EXPECT_FLOAT_EQ (f->range.end, want.maximum);
            EXPECT_FLOAT_EQ (f->range.interval, 0.01f);
            EXPECT_FLOAT_EQ (f->range.skew, 1.0f);
            EXPECT_FLOAT_EQ (f->get(), want.defaultValue);
            // The default comes back normalised and has to be converted: a volume of 1 in the
            // range 0 to 2 is 0.5 there, and the metronome's 0.5 is 0.25.
            EXPECT_FLOAT_EQ (f->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (f)->getDefaultValue()), want.defaultValue);
        }
        // The tree reaches every parameter by its identifier.
        EXPECT_EQ (processor.parameters.getParameter (want.id), parameters[i]);
    }
}

// The output must be stereo, while the input may be stereo, mono or switched off. Each row has one
// input and one output bus, as the processor itself does.
TEST (ProcessorParameters, BusLayouts)
{
    CorvaneJuceProcessor processor;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool supported;
    } cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::disabled(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::stereo(), false },
        { Set::stereo(), Set::create5point1(), false },
        { Set::stereo(), Set::disabled(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.supported)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

// Goes through createPluginFilter, as a host does, and checks the state before prepareToPlay: no
// run thread, no connection, automatic subscription on.
TEST (ProcessorParameters, FactoryGivesAnAlignedIdleProcessor)
{
    // The factory returns a raw pointer that the caller owns.
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    ASSERT_NE (made, nullptr);
    // Both the processor and its client must lie on a 64-byte boundary, which a plain allocation
    // doesn't promise.
    EXPECT_EQ (reinterpret_cast<uintptr_t> (made.get()) % 64, 0u);

    auto* processor = dynamic_cast<CorvaneJuceProcessor*> (made.get());
    ASSERT_NE (processor, nullptr);
    EXPECT_EQ (reinterpret_cast<uintptr_t> (processor->client.get()) % 64, 0u);
    // The run thread comes with prepareToPlay, not with construction.
    EXPECT_FALSE (processor->hasRunThread());
    EXPECT_EQ (processor->client->m_auto_subscribe.load(), 1);
    EXPECT_EQ ((int) processor->client->ConnectionStatus(), -3);
    EXPECT_EQ (processor->getName(), juce::String ("Trosil"));
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
}

// Constructing the processor is enough to create the folder; nothing is prepared or connected
// here.
TEST (ProcessorParameters, WorkDirectoryIsPrivateAndInTheUsersCache)
{
    CorvaneJuceProcessor processor;
    // The variable points into the test process's own home, so the user's real cache is left
    // alone.
    const std::string expected = std::string (std::getenv ("XDG_CACHE_HOME")) + "/Trosil/";
    EXPECT_EQ (std::string (processor.client->GetWorkingDirectory()), expected);

    struct stat st {};
    ASSERT_EQ (::lstat (expected.c_str(), &st), 0);
    EXPECT_TRUE (S_ISDIR (st.st_mode));
    // Open to the owner alone, with no bits for group or others.
    EXPECT_EQ (st.st_mode & 0777, 0700u);
    // One subfolder is looked up, standing for all sixteen.
    EXPECT_EQ (::lstat ((expected + "f").c_str(), &st), 0) << "the engine makes its 16 subfolders";
}
