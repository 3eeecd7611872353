/*
 * Paints the widgets in one dark palette and picks their fonts. The constructor installs the font
 * layer, then names the default sans-serif face and stores the palette by colour id. Text editors,
 * combo boxes and labels look their colours up through the component, so a colour set on one
 * widget shows; the scroll bar and the slider track use fixed values that the table does not
 * reach. Widget fonts come from uiFont, with sizes taken from the component's height for buttons
 * and combo boxes.
 */
#include "CorvaneLookAndFeel.h"
#include "FontLayer.h"
#include "UiFont.h"

#include <cmath>

namespace
{
// Runs from 0.5 to size - 0.5, so a one-pixel stroke centred on the edge covers whole pixels
// instead of blurring over two. 100 x 24 gives 99 x 23. Sizes under one pixel give zero, not a
// negative length.
juce::Rectangle<float> insetHalfPixel (float w, float h)
{
    return { 0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f) };
}

// Moves a channel towards 0 and drops the fraction: 200 * 0.877193 = 175.4 gives 175. The factor
// must stay within 0 to 1 for the result to fit a byte.
juce::uint8 scaleChannel (juce::uint8 c, float factor) noexcept
{
    return (juce::uint8) (int) ((float) c * factor);
}

juce::uint8 lightenChannel (juce::uint8 c, float factor) noexcept
{
    return (juce::uint8) (int) (255.0f - (float) (255 - c) * factor);
}
} // namespace

CorvaneLookAndFeel::CorvaneLookAndFeel()
{
    FontLayer::install();
    setDefaultSansSerifTypefaceName (FontLayer::interfaceFontName);

    const std::pair<int, juce::uint32> table[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff080a0f },
        { juce::TextEditor::backgroundColourId, 0xff0d111a },
        { juce::TextEditor::textColourId, 0xffeef2f8 },
        { juce::TextEditor::outlineColourId, 0xff232b3c },
        { juce::TextEditor::focusedOutlineColourId, 0xfff59e0b },
        { juce::TextButton::buttonColourId, 0xff161c29 },
        { juce::TextButton::textColourOffId, 0xffeef2f8 },
        { juce::TextButton::textColourOnId, 0xff10b981 },
        { juce::ComboBox::backgroundColourId, 0xff0d111a },
        { juce::ComboBox::textColourId, 0xffeef2f8 },
        { juce::ComboBox::outlineColourId, 0xff232b3c },
        { juce::ComboBox::arrowColourId, 0xff94a3b8 },
        { juce::PopupMenu::backgroundColourId, 0xff11151f },
        { juce::PopupMenu::textColourId, 0xffeef2f8 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff1e2638 },
        { juce::PopupMenu::highlightedTextColourId, 0xfff59e0b },
        { juce::Label::textColourId, 0xffeef2f8 },
        { juce::ScrollBar::thumbColourId, 0xff334155 },
        { juce::ScrollBar::trackColourId, 0xff080b12 },
        { juce::ListBox::backgroundColourId, 0xff0b0e16 },
        { juce::ListBox::textColourId, 0xffeef2f8 },
    };
    for (auto& [id, argb] : table)
        setColour (id, juce::Colour (argb));
}

// The font layer gets the first say; a null answer falls through to JUCE's own lookup.
juce::Typeface::Ptr CorvaneLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (auto typeface = FontLayer::resolve (font))
        return typeface;
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

void CorvaneLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                        bool isMouseOver, bool)
{
    g.setColour (juce::Colour (0xff080b12));
    g.fillRoundedRectangle ((float) x, (float) y, (float) width, (float) height, 4.0f);

    // The thumb's start and size run along the bar's long axis; across it the thumb takes the full
    // width of the bar.
    auto thumb = isScrollbarVertical
                     ? juce::Rectangle<float> ((float) x, (float) thumbStartPosition, (float) width, (float) thumbSize)
                     : juce::Rectangle<float> ((float) thumbStartPosition, (float) y, (float) thumbSize, (float) height);
    // Trims 1.5 pixels off each side so the track shows around the thumb: a bar 8 wide gets a
    // thumb 5 wide.
    thumb = { thumb.getX() + 1.5f, thumb.getY() + 1.5f,
              juce::jmax (thumb.getWidth() - 3.0f, 0.0f), juce::jmax (thumb.getHeight() - 3.0f, 0.0f) };

    g.setColour (juce::Colour (isMouseOver ? 0xff475569 : 0xff334155));
    g.fillRoundedRectangle (thumb, 4.0f);
}

void CorvaneLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto colour = backgroundColour;
    // Down is tested first, so a pressed button darkens even with the mouse over it. Alpha passes
    // through unchanged in both cases.
    if (shouldDrawButtonAsDown)
        colour = juce::Colour (scaleChannel (colour.getRed(), 0.877193f), scaleChannel (colour.getGreen(), 0.877193f),
                               scaleChannel (colour.getBlue(), 0.877193f), colour.getAlpha());
    else if (shouldDrawButtonAsHighlighted)
        colour = juce::Colour (lightenChannel (colour.getRed(), 0.892857f), lightenChannel (colour.getGreen(), 0.892857f),
                               lightenChannel (colour.getBlue(), 0.892857f), colour.getAlpha());

    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    const auto bounds = insetHalfPixel (w, h);
    // The corner grows with the height up to 7: a button 17 high gets 16 * 0.35 = 5.6, one 24 high
    // would get 8.05 and is capped.
    const float corner = juce::jmin (juce::jmax (h - 1.0f, 0.0f) * 0.35f, 7.0f);

    g.setColour (colour);
    g.fillRoundedRectangle (bounds, corner);

    // Passing true also counts focus held by a child component.
    const bool emphasised = shouldDrawButtonAsHighlighted || button.hasKeyboardFocus (true);
    // The cast picks the 0 to 255 overload of withAlpha rather than the 0 to 1 one: 0x3d is 61,
    // about 24% white, and 0x1a is 26, about 10%.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (emphasised ? 0x3d : 0x1a)));
    g.drawRoundedRectangle (bounds, corner, 1.0f);
}

juce::Font CorvaneLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // A button 20 high gets 11.2 text; at 24 the 13.44 is capped to 13.
    return uiFont (juce::jmin ((float) buttonHeight * 0.56f, 13.0f), true);
}

void CorvaneLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const bool focused = editor.hasKeyboardFocus (true);
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle (insetHalfPixel ((float) width, (float) height), 6.0f, 1.1f);
}

juce::Font CorvaneLookAndFeel::getPopupMenuFont()
{
    return uiFont (13.0f);
}

// The button rectangle JUCE passes is ignored; the arrow is placed from the box's own size.
void CorvaneLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                       int, int, int, int, juce::ComboBox& box)
{
    const auto w = (float) width, h = (float) height;

    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (insetHalfPixel (w, h), 6.0f, 1.0f);

    // The arrow sits in a square of side s, at most 18, at the right end. A 100 x 24 box gives s =
    // 18, left = 87, arrowWidth = 8 and c = 12, so the triangle spans x 87 to 95 and y 9.5 to 15.
    const float s = juce::jmin (w, h, 18.0f);
    const float left = w - s + 5.0f;
    const float arrowWidth = juce::jmax (s - 10.0f, 0.0f);
    const float c = juce::jmax (h - 10.0f, 0.0f) / 2.0f + 5.0f;

    juce::Path arrow;
    arrow.addTriangle (left, c - 2.5f, left + arrowWidth, c - 2.5f, left + arrowWidth / 2.0f, c + 3.0f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (isButtonDown ? 1.0f : 0.75f));
    g.fillPath (arrow);
}

juce::Font CorvaneLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return uiFont (juce::jmin ((float) box.getHeight() * 0.62f, 12.0f));
}

void CorvaneLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    const auto font = getLabelFont (label);
    g.setColour (label.findColour (juce::Label::textColourId));
    g.setFont (font);

    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    // Counts the whole lines that fit, but at least one: an area 40 high with a font 15 high gives
    // 2. The inner jmax keeps a tiny font height from blowing up the division.
    const int lines = juce::jmax (1, (int) ((float) area.getHeight() / juce::jmax (font.getHeight(), 1.0f)));
    g.drawFittedText (label.getText(), area, label.getJustificationType(), lines, label.getMinimumHorizontalScale());
}

juce::Font CorvaneLookAndFeel::getLabelFont (juce::Label& label)
{
    // Just the height and boldness of the label's own font are kept; its typeface name is dropped.
    // The match is on a whole word, so "Bold Italic" counts as bold and "Semibold" does not.
    const auto& own = label.getFont();
    return uiFont (own.getHeight(), own.getTypefaceStyle().containsWholeWordIgnoreCase ("Bold"));
}

void CorvaneLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float minSliderPos, float maxSliderPos,
                                           juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Every other style handed to this method keeps JUCE's stock drawing.
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto fx = (float) x;
    // Centres a track 4 pixels high: with y = 0 and height 20 its top is at 8, and the thumb's
    // centre at 10.
    const float t = (float) y + (float) (height - 4) / 2.0f;
    g.setColour (juce::Colour (0xff080b12));
    g.fillRoundedRectangle (fx, t, (float) width, 4.0f, 2.0f);

    const auto& name = slider.getName();
    // The component's name selects the look, so renaming either slider where it is created loses
    // its accent without a compile error.
    const bool accented = name == "MetroSlider" || name == "PrelistenSlider";
    const juce::Point<float> centre (sliderPos, t + 2.0f);
    auto circle = [centre] (float diameter) { return juce::Rectangle<float> (diameter, diameter).withCentre (centre); };

    if (accented)
    {
        const juce::Colour accent (name == "MetroSlider" ? 0xfff59e0b : 0xff10b981);
        g.setColour (accent);
        if (sliderPos - fx > 0.0f)
            g.fillRoundedRectangle (fx, t, sliderPos - fx, 4.0f, 2.0f);
        g.fillEllipse (circle (12.0f));
        g.setColour (juce::Colour (0xff080a0f));
        // The dark ring covers the rim of the 12-pixel disc and sets the thumb off from the filled
        // track of the same colour.
        g.drawEllipse (circle (11.0f), 1.2f);
    }
    else
    {
        g.setColour (juce::Colour (0xff64748b));
        // Marks the middle of the track, whatever the slider's range. It is drawn before the
        // thumb, which covers it when centred.
        g.drawVerticalLine ((int) (fx + (float) width / 2.0f), t - 2.5f, t + 6.5f);
        g.setColour (slider.findColour (juce::Slider::thumbColourId));
        g.fillEllipse (circle (11.0f));
        g.setColour (juce::Colour (0xff080a0f));
        g.drawEllipse (circle (10.0f), 1.0f);
    }
}
