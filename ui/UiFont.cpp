/*
 * Builds the interface's fonts, installing the font layer first on the message thread.
 */
#include "UiFont.h"
#include "FontLayer.h"

juce::Font uiFont (float height, bool bold)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        FontLayer::install();
    return juce::Font (FontLayer::interfaceFontName, height, bold ? juce::Font::bold : juce::Font::plain);
}
