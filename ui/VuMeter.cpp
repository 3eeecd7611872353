/*
 * Shows raw left and right peaks as two eased segment bars. setLevels only stores targets, tick
 * moves the shown values one step and asks for a repaint, and paint draws what the last tick left.
 */
#include "VuMeter.h"
#include "Palette.h"

#include <cmath>

namespace
{
// 1 - 0.8 in single precision: the float just below 0.2.
constexpr float riseKeep = 1.0f - 0.8f;
constexpr float fall = 0.92f;

void smooth (float target, float& display)
{
    // The fall ignores the target, so it may dip below it and be pulled up a step later. From 0
    // towards 1 the rise gives 0.8, then 0.96.
    if (display < target)
        display = 0.8f * target + riseKeep * display;
    else
        display *= fall;
}

void paintBar (juce::Graphics& g, int x, int y, int bw, int bh, float level)
{
    // Height 90 gives 10 segments: 6 green, 2 amber, 2 red. Below 9 pixels n is 0, so the division
    // is never reached.
    const int n = bh / 9;
    for (int i = 1; i <= n; ++i)
    {
        const float f = (float) i / (float) n;
        juce::Colour colour (0xff161e2e);
        if (level >= f)
            colour = f < 0.7f ? Palette::green : (f < 0.9f ? Palette::amber : Palette::red);
        g.setColour (colour);
        g.fillRoundedRectangle ((float) x, (float) (y + bh - 9 * i), (float) bw, 7.0f, 1.0f);
    }
}
} // namespace

VuMeter::VuMeter()
{
    setOpaque (true);
}

float VuMeter::levelToDisplay (float x)
{
    return std::pow (juce::jlimit (0.0f, 1.0f, x * 0.5f), 0.4f);
}

void VuMeter::setLevels (float left, float right)
{
    targetLeft = levelToDisplay (left);
    targetRight = levelToDisplay (right);
}

void VuMeter::tick()
{
    smooth (targetLeft, displayLeft);
    smooth (targetRight, displayRight);
    repaint();
}

void VuMeter::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (Palette::meterTrack);

    // The 7 is two margins of 2 and a gap of 3: width 27 gives bars of 10.
    const int bw = (w - 7) / 2; // toward zero
    if (bw >= 1)
    {
        const int bh = juce::jmax (h - 4, 0);
        paintBar (g, 2, 2, bw, bh, displayLeft);
        paintBar (g, bw + 5, 2, bw, bh, displayRight);
    }

    g.setColour (Palette::border.withAlpha ((juce::uint8) 0xa6));
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h), 1.0f);
}
