/*
 * Checks SfntFace against installed fonts, both intact and damaged. The first test goes through
 * load() with a path and an optional family name; the second reads one font into memory and passes
 * shortened and altered copies to fromData(). Both need the named font files below FontLayer's
 * font directory, and an ASSERT ends the test when one can't be loaded.
 */
#include "FontLayer.h"
#include "SfntFace.h"

#include <gtest/gtest.h>

namespace
{
juce::File fontFile (const char* path) { return FontLayer::getFontDirectory().getChildFile (path); }
} // namespace

TEST (SfntFace, CutsTheNamedFaceOutOfACollection)
{
    auto sc = SfntFace::load (fontFile ("opentype/noto/NotoSansCJK-Regular.ttc"), "Noto Sans CJK SC");
    ASSERT_NE (sc, nullptr);
    EXPECT_EQ (sc->getFamily(), "Noto Sans CJK SC");
    EXPECT_EQ (sc->getStyle(), "Regular");
    EXPECT_EQ (sc->getUnitsPerEm(), 1000);
    EXPECT_TRUE (sc->hasGlyph (0x8fde));   // 连
    EXPECT_TRUE (sc->hasGlyph ('A'));
    EXPECT_FALSE (sc->hasGlyph (0x25be));  // ▾: not in any CJK face
    EXPECT_FALSE (sc->hasGlyph (0x1f600));

    // The first face of the collection is the Japanese one.
    auto first = SfntFace::load (fontFile ("opentype/noto/NotoSansCJK-Regular.ttc"));
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getFamily(), "Noto Sans CJK JP");

    // An unknown family gives null; it does not fall back to the first face as a call without a
    // name does.
    EXPECT_EQ (SfntFace::load (fontFile ("opentype/noto/NotoSansCJK-Regular.ttc"), "No Such Family"), nullptr);
    EXPECT_EQ (SfntFace::load (fontFile ("no/such/file.ttf")), nullptr);
}

TEST (SfntFace, DamagedFontDataIsRefusedOrReadWithinItsBounds)
{
    juce::MemoryBlock symbola;
    ASSERT_TRUE (fontFile ("truetype/ancient-scripts/Symbola_hint.ttf").loadFileAsData (symbola));
    auto whole = SfntFace::fromData (symbola.getData(), symbola.getSize());
    ASSERT_NE (whole, nullptr);
    EXPECT_TRUE (whole->hasGlyph (0x1f941)); // 🥁
    EXPECT_NE (whole->createTypeface(), nullptr);

    // Cut short anywhere: refused, never read past the end.
    for (size_t size : { (size_t) 0, (size_t) 4, (size_t) 11, (size_t) 12, (size_t) 100, (size_t) 400, symbola.getSize() / 2 })
    {
        // Names the size in a failure message, as the expectation is the same for each pass.
        SCOPED_TRACE (size);
        EXPECT_EQ (SfntFace::fromData (symbola.getData(), size), nullptr);
    }

    // Scribbled over: whatever comes back only answers from inside its bytes (ASan checks).
    juce::Random random (7);
    // The seed is fixed, so each run damages the same bytes and a failure can be repeated.
    for (int round = 0; round < 200; ++round)
    {
        // A fresh copy each round keeps the damage of earlier rounds from adding up.
        juce::MemoryBlock damaged (symbola);
        auto* bytes = static_cast<uint8_t*> (damaged.getData());
        // One to eight bytes are overwritten: among the first 400 in even rounds, anywhere in the
        // font in odd ones.
        const int hits = 1 + random.nextInt (8);
        for (int i = 0; i < hits; ++i)
            bytes[random.nextInt (round % 2 == 0 ? 400 : (int) damaged.getSize())] = (uint8_t) random.nextInt (256);
        // Null is an accepted answer here. A face that does come back is asked for glyphs up to
        // 0x10ffff, the last Unicode code point, and the answers are ignored.
        if (auto face = SfntFace::fromData (damaged.getData(), damaged.getSize()))
            for (juce::juce_wchar c : { 0x41, 0x25be, 0x1f600, 0x10ffff })
                (void) face->hasGlyph (c);
    }
}
