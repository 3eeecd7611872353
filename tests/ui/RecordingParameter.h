/*
 * Gives a test a real JUCE float parameter and logs what is done to it. Calls made on the
 * parameter that get() returns come back through the private listener callbacks, which append one
 * string each to events. The counting methods and balanced() read that log and change nothing, so
 * they can be called at any point of a test.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

// A gain parameter 0 to 2 inside a minimal processor, with everything the fader does to it
// recorded in order: "begin", "end" and "set <gain>".
class RecordingParameter : private juce::AudioProcessorParameter::Listener
{
public:
    RecordingParameter()
    {
        auto p = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "masterVol", 1 }, "Master",
                                                               juce::NormalisableRange<float> (0.0f, 2.0f), 1.0f);
        // The pointer is taken before release(), because addParameter() makes the processor the
        // owner and the unique_ptr is empty afterwards.
        parameter = p.get();
        processor.addParameter (p.release());
        parameter->addListener (this);
    }

    // Runs before the members are destroyed, so the parameter, which dies with processor, is still
    // there to be unregistered from.
    ~RecordingParameter() override { parameter->removeListener (this); }

    juce::AudioParameterFloat& get() { return *parameter; }

    // Compares whole strings: "set 1.000" finds sets to that gain, while plain "set" finds none.
    int count (const juce::String& what) const
    {
        int n = 0;
        for (auto& e : events)
            n += e == what ? 1 : 0;
        return n;
    }
    int countSets() const
    {
        int n = 0;
        for (auto& e : events)
            n += e.startsWith ("set") ? 1 : 0;
        return n;
    }
    // Every set inside a begin/end pair, pairs never nested or left open.
    bool balanced() const
    {
        // The log begin, set 1.000, end gives true. A set before the first begin gives false, and
        // an empty log gives true.
        bool open = false;
        for (auto& e : events)
        {
            if (e == "begin")
            {
                if (open)
                    return false;
                open = true;
            }
            else if (e == "end")
            {
                if (! open)
                    return false;
                open = false;
            }
            else if (! open)
                return false;
        }
        return ! open;
    }

    std::vector<juce::String> events;

private:
    void parameterValueChanged (int, float normalised) override
    {
        // Listeners receive the 0 to 1 value, so it is turned back into a gain with three
        // decimals: 0.5 is logged as "set 1.000".
        events.push_back ("set " + juce::String (parameter->convertFrom0to1 (normalised), 3));
    }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }

    // AudioProcessor is abstract, hence the inert overrides. The parameter needs a processor,
    // since JUCE asserts on gestures of one that belongs to none.
    struct Processor : juce::AudioProcessor
    {
        const juce::String getName() const override { return "test"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        using juce::AudioProcessor::processBlock;
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}
    };

    Processor processor;
    juce::AudioParameterFloat* parameter = nullptr;
};
