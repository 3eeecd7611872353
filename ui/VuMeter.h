#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The two-bar (left, right) segment meter of a mixer strip. The mixer hands it raw peaks and
// ticks it 30 times a second; it rises fast and falls by a plain decay. Message thread only.
class VuMeter : public juce::Component
{
public:
    VuMeter();

    // Takes the peaks (1.0 = full scale) through the display law; no repaint.
    void setLevels (float left, float right);

    // One smoothing step for both bars, then a repaint.
    void tick();

    // A peak of 2 or more fills the bar; full scale shows at 0.758.
    static float levelToDisplay (float x);

    void paint (juce::Graphics&) override;

    float getDisplayLeft() const noexcept { return displayLeft; }
    float getDisplayRight() const noexcept { return displayRight; }

private:
    float targetLeft = 0.0f, targetRight = 0.0f;
    float displayLeft = 0.0f, displayRight = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VuMeter)
};
