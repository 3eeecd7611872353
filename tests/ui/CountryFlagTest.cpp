/*
 * Draws country flags into small off-screen images and checks them by sampled pixels, alpha values
 * and whole-image comparisons. One helper renders a flag filling its image, 64 x 44 unless told
 * otherwise, and the sample coordinates depend on that size. Codes without a drawing of their own
 * fall back to a grey tile carrying the code as text, and several tests compare against that tile.
 * The star shape used in flags is tested separately through its own drawing function.
 */
#include "CountryFlag.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
juce::Image flag (const juce::String& code, int w = 64, int h = 44)
{
    return uitest::render (w, h, [&] (juce::Graphics& g) { drawCountryFlag (g, { 0.0f, 0.0f, (float) w, (float) h }, code); });
}

// The corner and outline test walks this list, so a newly drawn flag gets that check once its code
// is added here.
const char* const drawnCodes[] = { "CN", "HK", "JP", "KR", "US", "GB", "DE", "FR", "IT", "ES", "RU", "NL", "PL", "UA", "CA",
                                   "BR", "AU", "NZ", "SE", "CH", "AT", "BE", "IE", "MX", "AR", "IN", "VN", "SG", "TW" };
const juce::Colour tileGrey (0xff1e293b);
} // namespace

TEST (CountryFlag, SampledPointsShowEachFlagsShapes)
{
    struct Sample
    {
        const char* code;
        int x, y;
        juce::uint32 colour;
    };
    // Points are chosen well inside a shape, away from blended edges. The thirteen US stripes are
    // 44 / 13 = 3.38 pixels high: row 25 falls at 25.5 / 3.38 = 7.5, stripe 7 counted from zero,
    // which is white, and row 28 at 8.4, stripe 8, which is red.
    const Sample samples[] = {
        { "CN", 56, 36, 0xffde2910 }, { "CN", 14, 14, 0xffffde00 },   // field, the big star's centre
        { "CN", 24, 7, 0xffffde00 }, { "CN", 14, 4, 0xffde2910 },    // a small star; between the stars
        { "JP", 32, 22, 0xffbc002d }, { "JP", 6, 22, 0xffffffff },    // the disc, the field beside it
        { "FR", 8, 22, 0xff002395 }, { "FR", 32, 22, 0xffffffff }, { "FR", 56, 22, 0xffed2939 },
        { "IT", 8, 22, 0xff009246 }, { "IT", 32, 22, 0xffffffff }, { "IT", 56, 22, 0xffce2b37 },
        { "BE", 8, 22, 0xff111111 }, { "BE", 32, 22, 0xfffae042 }, { "BE", 56, 22, 0xffed2939 },
        { "US", 10, 10, 0xff3c3b6e }, { "US", 50, 2, 0xffb22234 }, { "US", 50, 5, 0xffffffff }, // canton, stripes
        { "US", 10, 28, 0xffb22234 }, { "US", 10, 25, 0xffffffff },   // below the canton: stripes 8 and 7
        { "KR", 32, 17, 0xffcd2e3a }, { "KR", 32, 27, 0xff0047a0 }, { "KR", 6, 22, 0xffffffff },
        { "GB", 32, 22, 0xffc8102e }, { "GB", 4, 8, 0xff012169 },
        { "DE", 32, 7, 0xff111111 }, { "DE", 32, 22, 0xffdd0000 }, { "DE", 32, 40, 0xffffce00 },
        { "TW", 10, 10, 0xff000095 }, { "TW", 50, 34, 0xfffe0000 },
        { "BR", 32, 22, 0xff002776 }, { "BR", 4, 4, 0xff009c3b }, { "BR", 16, 22, 0xffffdf00 },
        { "CH", 32, 22, 0xffffffff }, { "CH", 8, 8, 0xffd52b1e },
        { "xx", 2, 40, tileGrey.getARGB() },
    };
    for (auto& s : samples)
    {
        SCOPED_TRACE (juce::String (s.code) + " at " + juce::String (s.x) + "," + juce::String (s.y));
        // A tolerance of 3 per channel absorbs blending and rounding. The flag drawn again for the
        // message costs nothing on success, since streamed operands are evaluated only on failure.
        EXPECT_TRUE (uitest::near (flag (s.code).getPixelAt (s.x, s.y), juce::Colour (s.colour), 3))
            << flag (s.code).getPixelAt (s.x, s.y).toDisplayString (true);
    }
}

TEST (CountryFlag, EveryFlagHasRoundedCornersAndTheFaintOutline)
{
    std::vector<juce::String> codes (std::begin (drawnCodes), std::end (drawnCodes));
    // Adds the grey tile, which must have the same corners and outline as the real flags.
    codes.push_back ("ZZ");
    for (auto& code : codes)
    {
        SCOPED_TRACE (code);
        // The background is transparent here because alpha has to show how far a pixel was
        // covered; over opaque black it would read 255 everywhere.
        auto image = uitest::render (64, 44, [&] (juce::Graphics& g) { drawCountryFlag (g, { 0.0f, 0.0f, 64.0f, 44.0f }, code); },
                                     juce::Colours::transparentBlack);
        // The clip leaves the very corner pixels partly uncovered (layered fills add up a little).
        for (auto [x, y] : { std::pair { 0, 0 }, std::pair { 63, 0 }, std::pair { 0, 43 }, std::pair { 63, 43 } })
            EXPECT_LT (image.getPixelAt (x, y).getAlpha(), 200) << x << "," << y;
        EXPECT_EQ (image.getPixelAt (3, 3).getAlpha(), 255);
        // The outline lightens the edge row a little against the row inside.
        const auto edge = image.getPixelAt (32, 0), inside = image.getPixelAt (32, 2);
        // A row that is already white cannot become lighter, so equal sums must pass, and the 3
        // leaves room for rounding.
        EXPECT_GE (edge.getRed() + edge.getGreen() + edge.getBlue(), inside.getRed() + inside.getGreen() + inside.getBlue() - 3);
    }
}

TEST (CountryFlag, CodesCompareUpperCasedAndUnknownCodesGetTheGreyTile)
{
    EXPECT_TRUE (uitest::samePixels (flag ("gb"), flag ("GB")));
    EXPECT_TRUE (uitest::samePixels (flag ("Cn"), flag ("CN")));
    // These two codes share one simplified drawing, so a change to either has to keep them
    // identical or change this line.
    EXPECT_TRUE (uitest::samePixels (flag ("AU"), flag ("NZ")));

    // " GB" is not GB: the tile, with the text.
    auto blankGb = flag (" GB");
    EXPECT_TRUE (uitest::near (blankGb.getPixelAt (2, 40), tileGrey, 3));
    EXPECT_FALSE (uitest::samePixels (blankGb, flag ("GB")));
    EXPECT_TRUE (uitest::samePixels (blankGb, flag (" gb")));

    // Texts on the tile: "?" for none, the whole upper-cased code otherwise.
    auto empty = flag ("");
    auto question = flag ("?");
    EXPECT_TRUE (uitest::samePixels (empty, question));
    EXPECT_TRUE (uitest::samePixels (flag ("abc"), flag ("ABC")));
    // If the tile shortened its text to two letters, these two images would be the same.
    EXPECT_FALSE (uitest::samePixels (flag ("ABC"), flag ("AB")));
    auto lightText = [] (juce::Colour c) { return c.getBrightness() > 0.45f; };
    // Two blank tiles would also have compared equal above. The tile grey has a brightness of
    // about 0.23, so pixels above 0.45 must belong to the text.
    EXPECT_GT (uitest::countPixels (empty, lightText), 10);
}

TEST (CountryFlag, TextOfATinyOrLongTileStaysInsideIt)
{
    // A 4-pixel-high tile still writes its code at 7.5 px; the clip keeps it in the tile.
    for (auto [code, w, h] : { std::tuple { "ZZ", 20, 4 }, std::tuple { "ABCDEFGHIJ", 16, 11 } })
    {
        SCOPED_TRACE (code);
        // The bindings are captured by copy under their own names, because a lambda cannot capture
        // structured bindings directly before C++20. The image leaves a 10-pixel margin around the
        // tile in which spilled text would show.
        auto image = uitest::render (w + 20, h + 20, [&, code = code, w = w, h = h] (juce::Graphics& g)
        {
            drawCountryFlag (g, { 10.0f, 10.0f, (float) w, (float) h }, code);
        });
        const juce::Rectangle<int> tile (10, 10, w, h);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                if (! tile.contains (x, y))
                {
                    // A fatal assertion ends the test at the first stray pixel instead of
                    // reporting hundreds of them.
                    ASSERT_EQ (image.getPixelAt (x, y), juce::Colours::black) << x << "," << y;
                }
            }
        // The limit of 0.3 lies just above the tile's own brightness, so this counts text that
        // survived the clip.
        EXPECT_GT (uitest::countPixels (image, [] (juce::Colour c) { return c.getBrightness() > 0.3f; }, tile), 0);
    }
}

TEST (CountryFlag, StarsPointStraightUp)
{
    // With the centre at y 20 and a radius of 16 the top point reaches y 4, so row 6 is just
    // inside it. An upside-down star would swap the results of the first two checks.
    auto image = uitest::render (40, 40, [] (juce::Graphics& g) { addStarToPath (g, 20.0f, 20.0f, 16.0f, juce::Colours::white); });
    EXPECT_GT (image.getPixelAt (20, 6).getBrightness(), 0.5f);  // the top point
    EXPECT_LT (image.getPixelAt (20, 33).getBrightness(), 0.1f); // between the two lower points
    EXPECT_GT (image.getPixelAt (20, 20).getBrightness(), 0.9f);
}
