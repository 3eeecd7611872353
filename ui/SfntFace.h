#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>
#include <vector>

// One face of an OpenType/TrueType file (.ttf, .otf or a .ttc collection), rewritten as a
// stand-alone sfnt in memory. JUCE 7 on Linux can only make a typeface of the first face of
// the bytes it is given, and Debian's CJK fonts are collections whose first face is not the
// Simplified Chinese one, so the face we want is cut out first.
//
// Besides the bytes it keeps what JUCE does not tell: which characters the face's cmap maps
// to a real glyph, and the metrics FreeType normalises glyphs by.
class SfntFace
{
public:
    // Reads the face of `family` (the name table's family, typographic family first) from
    // the file; the first face when family is empty. Null when the file is missing, damaged
    // or has no such face.
    static std::unique_ptr<SfntFace> load (const juce::File& file, const juce::String& family = {});

    // The same from bytes already in memory.
    static std::unique_ptr<SfntFace> fromData (const void* data, size_t size, const juce::String& family = {});

    // The stand-alone sfnt (empty after releaseData).
    const juce::MemoryBlock& getData() const noexcept { return data; }

    // Makes a JUCE typeface of the face; null when FreeType refuses it. The typeface keeps a
    // copy of the bytes, so releaseData may follow.
    juce::Typeface::Ptr createTypeface() const;
    void releaseData() { data.reset(); }

    const juce::String& getFamily() const noexcept { return family; }
    const juce::String& getStyle() const noexcept { return style; }

    int getUnitsPerEm() const noexcept { return unitsPerEm; }
    int getAscender() const noexcept { return ascender; }   // hhea, font units, positive
    int getDescender() const noexcept { return descender; } // hhea, font units, negative

    // Ascent + descent in ems: JUCE sizes a font of this face by this much.
    float getLineHeightInEms() const noexcept;

    // True when the cmap maps the character to a glyph other than .notdef.
    bool hasGlyph (juce::juce_wchar c) const noexcept;

private:
    SfntFace() = default;

    struct Range
    {
        uint32_t first, last; // inclusive
    };

    juce::MemoryBlock data;
    juce::String family, style;
    int unitsPerEm = 1000, ascender = 0, descender = 0;
    std::vector<Range> ranges; // sorted, disjoint: characters with a real glyph

    static std::unique_ptr<SfntFace> read (juce::InputStream&, const juce::String& family);
    bool parseTables();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SfntFace)
};
