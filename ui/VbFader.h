#pragma once

#include "MidiMsgType.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class MidiLearnManager;
class MidiMapper;

// The vertical volume fader of every mixer strip: a linear gain 0 to 2 (1 = 0 dB) on a curved
// law that gives the upper range more travel, a dB scale, and a value box as the thumb. It can
// be bound to a host parameter, and a right click offers MIDI learn for its parameter id.
// Message thread only.
class VbFader : public juce::Component,
                private juce::Timer
{
public:
    VbFader();
    ~VbFader() override;

    std::function<void (float)> onValueChange;

    // Clamps to [0, 2]; tells the bound parameter (inside the running drag's gesture, else as a
    // gesture of its own) and onValueChange.
    void setValue (float g);
    float getValue() const noexcept { return gain; }

    // Binds the fader to a parameter: host changes move it without calling onValueChange.
    void attachToParameter (juce::RangedAudioParameter& parameter, juce::UndoManager* undoManager = nullptr);

    void setMidiLearn (MidiMapper* mapper, MidiLearnManager* learnManager, const juce::String& parameterId);

    // The fader law for the current height: y = 12 is gain 2, y = h - 12 is gain 0.
    float yToGain (float y) const;
    float gainToY (float g) const;

    bool isDragging() const noexcept { return dragging; }
    bool isLearning() const noexcept { return learning; }
    bool isShowingLearnedMessage() const noexcept { return learnedNumber >= 0; }

    // The right-click menu: "MIDI 学习" (1) and, when the parameter is mapped, "清除 MIDI 映射" (2).
    juce::PopupMenu createLearnMenu() const;
    // What a result of that menu does; any other result does nothing.
    void handleLearnMenuResult (int result);

    // How long a learn waits for a MIDI message (10 s) and a learned message stays on show
    // (1.2 s).
    void setLearnTimes (int timeoutMs, int showMs);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    void timerCallback() override;
    bool isLearnPending() const;
    void startLearn();
    void learned (int generation, int number, int channel, MidiMsgType type);

    float gain = 1.0f;
    const float defaultGain = 1.0f;
    bool dragging = false;
    bool gestureOpen = false; // a drag has begun a gesture on the parameter that is not ended yet
    std::unique_ptr<juce::ParameterAttachment> attachment;

    MidiMapper* mapper = nullptr;
    MidiLearnManager* learnManager = nullptr;
    juce::String parameterId;

    bool learning = false;
    int learnedNumber = -1, learnedChannel = -1;
    MidiMsgType learnedType = MidiMsgType::CC;
    // Each learn and each learned message on show has its own number, so a late one-shot
    // timer of an earlier one leaves the current one alone.
    int learnGeneration = 0, shownGeneration = 0;
    int learnTimeoutMs = 10000, learnedShowMs = 1200;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VbFader)
};

// The value box's text: "-inf" below 0.001, else dB with one decimal, "+" from 0 dB up, at
// most +6.0.
juce::String formatGainDb (float g);
