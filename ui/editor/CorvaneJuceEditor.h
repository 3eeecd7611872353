#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CorvaneJuceProcessor;

// The one window of the system.
class CorvaneJuceEditor : public juce::AudioProcessorEditor
{
public:
    explicit CorvaneJuceEditor (CorvaneJuceProcessor& processor);
    ~CorvaneJuceEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    CorvaneJuceProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneJuceEditor)
};
