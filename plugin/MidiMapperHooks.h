#pragma once

#include "ServicePtr.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

class CorvaneJuceProcessor;
class MidiMapper;

// What the processor calls on its MIDI mapper, which lives above it (remote/control/, where
// these are defined).

// Constructor: the mapper of this processor, on the system's MIDI devices.
ServicePtr<MidiMapper> createMidiMapper (CorvaneJuceProcessor& processor);

// prepareToPlay (no block runs): the sample rate of the blocks to come.
void prepareMidiMapper (MidiMapper& mapper, double sampleRate);

// processBlock, audio thread: applies the block's MIDI (the host's and the input device's) to
// the mapped parameters, then adds the controllers' feedback to the same buffer. Takes no lock
// and allocates nothing.
void processMidiMapperBlock (MidiMapper& mapper, juce::MidiBuffer& midi, int numSamples) noexcept;

// getStateInformation, before the parameter tree is copied (values a block set a moment ago
// reach the tree first): the "MidiMappings" child and the open devices' identifiers.
struct MidiMapperSavedState
{
    juce::ValueTree mappings;
    juce::String inputDeviceId, outputDeviceId;
};
MidiMapperSavedState saveMidiMapperState (MidiMapper& mapper);

// setStateInformation: the mappings of state (kept when it has no "MidiMappings" child), then
// the devices named (an empty identifier opens nothing). Safe on a host thread.
void loadMidiMapperState (MidiMapper& mapper, const juce::ValueTree& state, const juce::String& inputDeviceId,
                          const juce::String& outputDeviceId);
