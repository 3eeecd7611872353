/*
 * Fills a JUCE custom typeface on demand. When JUCE needs a character that is not stored yet, the
 * loader picks a source, scales its outline and advance, and stores the glyph. The constructor
 * needs at least one source, and the scales it works out share the sources' indices.
 */
#include "CompositeTypeface.h"

CompositeTypeface::CompositeTypeface (std::vector<Source> s, const juce::String& typefaceName, const juce::String& typefaceStyle)
    : sources (std::move (s))
{
    jassert (! sources.empty());
    // FreeType's outlines are in units of each face's ascent + descent; bring every face to
    // the em of the first.
    const float primaryHeight = sources.front().face->getLineHeightInEms();
    // With line heights of 1.2 and 1.5 ems, the second face gets 1.5 / 1.2 = 1.25.
    for (auto& source : sources)
        scales.push_back (source.face->getLineHeightInEms() / primaryHeight);

    setCharacteristics (typefaceName, typefaceStyle, sources.front().typeface->getAscent(), L' ');
}

bool CompositeTypeface::isVariationSelector (juce::juce_wchar c) noexcept
{
    return (c >= 0xfe00 && c <= 0xfe0f) || (c >= 0xe0100 && c <= 0xe01ef);
}

bool CompositeTypeface::hasGlyph (juce::juce_wchar c) const noexcept
{
    if (isVariationSelector (c))
        return true;
    for (auto& source : sources)
        if (source.face->hasGlyph (c))
            return true;
    return false;
}

bool CompositeTypeface::loadGlyphIfPossible (juce::juce_wchar c)
{
    if (isVariationSelector (c))
    {
        addGlyph (c, juce::Path(), 0.0f);
        return true;
    }

    size_t chosen = 0; // no face has it: the first face's .notdef
    for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i].face->hasGlyph (c))
        {
            chosen = i;
            break;
        }

    auto& typeface = *sources[chosen].typeface;
    const float scale = scales[chosen];

    juce::Path outline;
    typeface.getOutlineForGlyph ((int) c, outline);
    if (scale != 1.0f)
        outline.applyTransform (juce::AffineTransform::scale (scale));

    // The advance must take the same scale as the outline, or text from the other faces would be
    // spaced wrongly.
    addGlyph (c, outline, typeface.getStringWidth (juce::String::charToString (c)) * scale);
    return true;
}
