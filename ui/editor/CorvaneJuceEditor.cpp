#include "CorvaneJuceEditor.h"
#include "CorvaneJuceProcessor.h"

CorvaneJuceEditor::CorvaneJuceEditor (CorvaneJuceProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (1100, 720);
}

CorvaneJuceEditor::~CorvaneJuceEditor() = default;

void CorvaneJuceEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1e1e24));
}

void CorvaneJuceEditor::resized() {}

// The processor hands out its editor; the editor lives in this layer, above the processor.
juce::AudioProcessorEditor* CorvaneJuceProcessor::createEditor()
{
    return new CorvaneJuceEditor (*this);
}
