#include "CorvaneJuceProcessor.h"

CorvaneJuceProcessor::CorvaneJuceProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

CorvaneJuceProcessor::~CorvaneJuceProcessor() = default;

const juce::String CorvaneJuceProcessor::getName() const { return "Trosil"; }

void CorvaneJuceProcessor::prepareToPlay (double, int) {}

void CorvaneJuceProcessor::releaseResources() {}

void CorvaneJuceProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    juce::ignoreUnused (buffer);
}

double CorvaneJuceProcessor::getTailLengthSeconds() const { return 0.0; }
bool CorvaneJuceProcessor::acceptsMidi() const { return true; }
bool CorvaneJuceProcessor::producesMidi() const { return true; }
bool CorvaneJuceProcessor::isMidiEffect() const { return false; }
bool CorvaneJuceProcessor::hasEditor() const { return true; }
int CorvaneJuceProcessor::getNumPrograms() { return 1; }
int CorvaneJuceProcessor::getCurrentProgram() { return 0; }
void CorvaneJuceProcessor::setCurrentProgram (int) {}
const juce::String CorvaneJuceProcessor::getProgramName (int) { return {}; }
void CorvaneJuceProcessor::changeProgramName (int, const juce::String&) {}
void CorvaneJuceProcessor::getStateInformation (juce::MemoryBlock&) {}
void CorvaneJuceProcessor::setStateInformation (const void*, int) {}

bool CorvaneJuceProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvaneJuceProcessor();
}
