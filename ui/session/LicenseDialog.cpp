/*
 * Centres and paints the server's terms prompt, and turns one button press into one call of
 * onResult. The constructor leaves it hidden and transparent to clicks; show fills in the terms
 * and opens it, and both buttons go through answer, which closes it and then reports. The shown
 * flag, not the component's visibility, decides whether a press still counts, so closing has to go
 * through hide, which resets both.
 */
#include "LicenseDialog.h"

#include "Palette.h"
#include "UiFont.h"

LicenseDialog::LicenseDialog()
{
    title.setText (juce::String::fromUTF8 ("服务器许可协议"), juce::dontSendNotification);
    title.setFont (uiFont (16.0f, true));
    title.setColour (juce::Label::textColourId, juce::Colour (0xfff8fafc));
    addAndMakeVisible (title);

    text.setMultiLine (true, true);
    text.setReadOnly (true);
    text.setScrollbarsShown (true);
    text.setCaretVisible (false);
    text.setFont (uiFont (12.5f));
    text.applyFontToAllText (uiFont (12.5f));
    text.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff0d111a));
    text.setColour (juce::TextEditor::textColourId, juce::Colour (0xffeef2f8));
    text.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff232b3c));
    addAndMakeVisible (text);

    accept.setButtonText (juce::String::fromUTF8 ("同意并进入"));
    accept.setColour (juce::TextButton::buttonColourId, juce::Colour (0xfff59e0b));
    accept.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff0b0d12));
    accept.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff0b0d12));
    accept.onClick = [this] { answer (true); };
    addAndMakeVisible (accept);

    refuse.setButtonText (juce::String::fromUTF8 ("拒绝"));
    refuse.setColour (juce::TextButton::buttonColourId, juce::Colour (0x33f43f5e));
    refuse.setColour (juce::TextButton::textColourOffId, juce::Colour (0xfff43f5e));
    refuse.setColour (juce::TextButton::textColourOnId, juce::Colour (0xfff43f5e));
    refuse.onClick = [this] { answer (false); };
    addAndMakeVisible (refuse);

    setVisible (false);
    setInterceptsMouseClicks (false, false);
}

LicenseDialog::~LicenseDialog() = default;

void LicenseDialog::show (const juce::String& terms)
{
    shown = true;
    text.setText (terms, false);
    setVisible (true);
    setInterceptsMouseClicks (true, true);
    // Raised above its siblings, as the veil must cover them to catch their clicks; false means it
    // does not take the keyboard focus.
    toFront (false);
}

void LicenseDialog::hide()
{
    shown = false;
    setVisible (false);
    setInterceptsMouseClicks (false, false);
}

void LicenseDialog::hideWithoutAnswer()
{
    hide();
}

void LicenseDialog::answer (bool accepted)
{
    // One answer per prompt: a second click queued before the first was handled finds the
    // dialog hidden. Hidden before the call, so a callback may show the next prompt.
    if (! shown)
        return;
    hide();
    // An empty onResult is allowed: the prompt then just closes.
    if (onResult)
        onResult (accepted);
}

juce::Point<int> LicenseDialog::panelOrigin() const
{
    // In a 1000 x 700 window the panel starts at (250, 150). In a window smaller than the panel
    // the origin turns negative and both sides are cut alike: width 460 gives x = -20.
    return { (getWidth() - panelWidth) / 2, (getHeight() - panelHeight) / 2 };
}

void LicenseDialog::paint (juce::Graphics& g)
{
    g.fillAll (Palette::dim);

    const auto origin = panelOrigin();
    const juce::Rectangle<float> panel ((float) origin.x, (float) origin.y, (float) panelWidth, (float) panelHeight);
    g.setColour (juce::Colour (0xff11151f));
    g.fillRoundedRectangle (panel, 8.0f);
    g.setColour (juce::Colour (0xff232b3c));
    g.drawRoundedRectangle (panel, 8.0f, 1.0f);
}

void LicenseDialog::resized()
{
    // The offsets are written for a 500 x 400 panel and do not follow panelWidth or panelHeight.
    // Across, 16 + 468 + 16 = 500, and the buttons leave 122 on either side with 16 between them;
    // down, they end at 384, again 16 from the edge.
    const auto o = panelOrigin();
    title.setBounds (o.x + 16, o.y + 16, 468, 28);
    text.setBounds (o.x + 16, o.y + 52, 468, 288);
    refuse.setBounds (o.x + 122, o.y + 348, 120, 36);
    accept.setBounds (o.x + 258, o.y + 348, 120, 36);
}
