#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The thin strip under the connection bar with the jam's running numbers: intervals, time
// since connecting, the beat, the head count against the room's capacity and (in a plug-in)
// the state of host sync, then a credit. No logic: the editor's timer hands it the values.
class SessionInfoStrip : public juce::Component
{
public:
    // One box of the line: a label or a value, with the text and colour it shows.
    struct Box
    {
        juce::Rectangle<int> bounds;
        juce::String text;
        juce::Colour colour;
        bool isLabel = false;
    };

    struct Layout
    {
        std::vector<Box> boxes;      // label, value, label, value, ... (boxes cut to nothing included)
        juce::Rectangle<int> credit; // what is left for the credit line; may be empty
    };

    SessionInfoStrip();
    ~SessionInfoStrip() override;

    // syncState: 0 Off, 1 Armed, 2 Locked. roomCapacity: 0 when the room is not in the
    // public list. elapsedMs is taken as unsigned.
    void set (int intervalCount, int elapsedMs, int beat, int bpi, int syncState, bool standalone,
              int userCount, int roomCapacity);

    // The line for the current values at this size.
    Layout layout (int width, int height) const;
    // The credit's text.
    static juce::String creditText();

    void paint (juce::Graphics&) override;

private:
    int intervalCount = 0;
    int elapsedMs = 0;
    int beat = 0;
    int bpi = 0;
    int syncState = 0;
    bool standalone = false;
    int userCount = 0;
    int roomCapacity = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SessionInfoStrip)
};
