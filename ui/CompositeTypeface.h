#pragma once

#include "SfntFace.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

// A typeface made of several faces: each character comes from the first face whose cmap has
// it, scaled to the first face's em, so Chinese text, arrows and emoji mix on one line. JUCE 7
// has no glyph fallback of its own. Variation selectors draw nothing and take no room.
class CompositeTypeface : public juce::CustomTypeface
{
public:
    struct Source
    {
        std::shared_ptr<const SfntFace> face; // its cmap and metrics
        juce::Typeface::Ptr typeface;         // its outlines
    };

    // The first source gives the metrics; a character no source has is the first one's
    // .notdef box. `name` and `style` are what getName() and getStyle() report.
    CompositeTypeface (std::vector<Source> sources, const juce::String& name, const juce::String& style);

    // True when some source has a real glyph for c, or c is a variation selector.
    bool hasGlyph (juce::juce_wchar c) const noexcept;

    static bool isVariationSelector (juce::juce_wchar c) noexcept;

    const std::vector<Source>& getSources() const noexcept { return sources; }

protected:
    bool loadGlyphIfPossible (juce::juce_wchar c) override;

private:
    std::vector<Source> sources;
    std::vector<float> scales; // each source's glyph units in the first one's

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompositeTypeface)
};
