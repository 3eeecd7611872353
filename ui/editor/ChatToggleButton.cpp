/*
 * Draws a small tab with a triangle and reports each press through onClick. It never changes
 * chatOpen itself: the editor's handler sets that flag and repaints the tab, while the hover flag
 * is kept here.
 */
#include "CorvaneJuceEditor.h"

#include "Palette.h"

CorvaneJuceEditor::ChatToggleButton::ChatToggleButton() = default;

void CorvaneJuceEditor::ChatToggleButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void CorvaneJuceEditor::ChatToggleButton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void CorvaneJuceEditor::ChatToggleButton::mouseDown (const juce::MouseEvent&)
{
    // Acts on the press, not the release, with whichever mouse button, and does nothing while no
    // handler is set.
    if (onClick)
        onClick();
}

void CorvaneJuceEditor::ChatToggleButton::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    g.setColour (hovered ? Palette::raised : Palette::surface);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (Palette::border);
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 4.0f, 1.0f);

    // Points towards the open sidebar, or away from the edge it hides behind.
    const float r = std::max (w - 8.0f, 0.0f) + 4.0f;
    // The clamps keep a tab smaller than its margins from turning the triangle inside out. At 16
    // by 30, r is 12, bottom 22 and middle 15.
    const float e = std::max (h - 16.0f, 0.0f);
    const float bottom = e + 8.0f;
    const float middle = e / 2.0f + 8.0f;
    juce::Path triangle;
    if (chatOpen)
        triangle.addTriangle (4.0f, 8.0f, r, middle, 4.0f, bottom);
    else
        triangle.addTriangle (r, 8.0f, 4.0f, middle, r, bottom);
    g.setColour (hovered ? Palette::amber : Palette::textDim);
    g.fillPath (triangle);
}
