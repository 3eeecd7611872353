#pragma once

#include "Palette.h"
#include "UiFont.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Temporary stand-ins for the panels that have not landed yet: each keeps only the state the
// editor feeds it and paints its name, so the window builds, lays out and can be looked at.
// They live in a namespace of their own, so a real panel of the same name can never be
// linked in beside one of them unnoticed.
namespace editorstandin
{
class StandInPanel : public juce::Component
{
public:
    explicit StandInPanel (juce::String panelName, juce::Colour fill = Palette::panel)
        : label (std::move (panelName)), background (fill)
    {
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (background);
        g.setColour (Palette::border);
        g.drawRect (getLocalBounds());
        g.setColour (Palette::textFaint);
        g.setFont (uiFont (11.0f));
        g.drawText (label, getLocalBounds().reduced (6, 0), juce::Justification::centredLeft, true);
    }

private:
    juce::String label;
    juce::Colour background;
};
} // namespace editorstandin
