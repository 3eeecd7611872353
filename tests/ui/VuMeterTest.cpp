/*
 * Tests the meter's movement, its display law and its segments. setLevels only stores a target and
 * tick moves the display towards it, so the tests call tick themselves and need no timer. Painting
 * is checked on single pixels whose positions are worked out from the meter's size.
 */
#include "Palette.h"
#include "UiTestSupport.h"
#include "VuMeter.h"

#include <gtest/gtest.h>

TEST (VuMeter, RisesFastAndFallsByAPlainDecay)
{
    VuMeter meter;
    meter.setLevels (2.0f, 0.0f);
    EXPECT_FLOAT_EQ (meter.getDisplayLeft(), 0.0f); // setLevels alone shows nothing yet
    meter.tick();
    // A level of 2 is a full display of 1. Each rising tick covers 80 % of the remaining gap: 0 to
    // 0.8, then 0.8 + 0.8 * 0.2 = 0.96.
    EXPECT_FLOAT_EQ (meter.getDisplayLeft(), 0.8f);
    meter.tick();
    EXPECT_FLOAT_EQ (meter.getDisplayLeft(), 0.96f);
    EXPECT_FLOAT_EQ (meter.getDisplayRight(), 0.0f);

    meter.setLevels (0.0f, 0.0f);
    const float start = meter.getDisplayLeft();
    meter.tick();
    EXPECT_FLOAT_EQ (meter.getDisplayLeft(), start * 0.92f);
    // Starts at 1 because one falling tick has already been made, which makes 30 in all.
    for (int i = 1; i < 30; ++i)
        meter.tick();
    EXPECT_NEAR (meter.getDisplayLeft() / start, std::pow (0.92f, 30.0f), 1e-5f); // about 8 % after a second

    // The fall does not stop at a lower target: it decays below and rises again.
    meter.setLevels (0.5f, 0.0f); // shows at 0.574
    for (int i = 0; i < 40; ++i)
        meter.tick();
    // One decay step from 0.574 is about 0.046, so the tolerance of 0.1 also takes in a reading
    // that has just dropped below the target.
    EXPECT_NEAR (meter.getDisplayLeft(), VuMeter::levelToDisplay (0.5f), 0.1f);
}

TEST (VuMeter, TheDisplayLawClampsAtBothEnds)
{
    EXPECT_FLOAT_EQ (VuMeter::levelToDisplay (-1.0f), 0.0f);
    EXPECT_FLOAT_EQ (VuMeter::levelToDisplay (0.0f), 0.0f);
    EXPECT_NEAR (VuMeter::levelToDisplay (1.0f), 0.758f, 0.001f);
    EXPECT_FLOAT_EQ (VuMeter::levelToDisplay (2.0f), 1.0f);
    EXPECT_FLOAT_EQ (VuMeter::levelToDisplay (50.0f), 1.0f);

    VuMeter meter;
    meter.setLevels (-3.0f, -0.5f);
    meter.tick();
    EXPECT_FLOAT_EQ (meter.getDisplayLeft(), 0.0f);
    EXPECT_FLOAT_EQ (meter.getDisplayRight(), 0.0f);
}

TEST (VuMeter, A22By240MeterHas26SegmentsInTheirBands)
{
    VuMeter meter;
    meter.setSize (22, 240);
    meter.setLevels (2.0f, 0.0f);
    // The display closes in on 1 by ever smaller steps and gets there only through float rounding.
    // The limit of 40 ticks keeps the loop from running on if it never does.
    for (int i = 0; i < 40 && meter.getDisplayLeft() < 1.0f; ++i)
        meter.tick();
    ASSERT_GE (meter.getDisplayLeft(), 1.0f) << "a full peak must light the top segment";
    auto image = uitest::renderComponent (meter);

    // bw = 7: the left bar at x 2..8, the right one at 12..18; bh = 236, n = 26.
    const juce::Colour unlit (0xff161e2e);
    for (int i = 1; i <= 26; ++i)
    {
        SCOPED_TRACE (i);
        // Segments repeat every 9 pixels, 7 lit and 2 of gap, counted up from the bottom at 2 +
        // 236. The 3 moves the sample to the middle of a segment: number 1 is read at y 232 and
        // number 26 at y 7.
        const int y = 2 + 236 - 9 * i + 3;
        const float f = (float) i / 26.0f;
        const auto expected = f < 0.7f ? Palette::green : (f < 0.9f ? Palette::amber : Palette::red);
        EXPECT_EQ (image.getPixelAt (5, y), expected);
        EXPECT_EQ (image.getPixelAt (15, y), unlit);
        EXPECT_EQ (image.getPixelAt (5, y + 5), Palette::meterTrack); // the 2-pixel gap between segments
    }
    EXPECT_EQ (image.getPixelAt (5, 2 + 236 - 9 * 18 + 3), Palette::green);  // 18/26 = 0.69
    EXPECT_EQ (image.getPixelAt (5, 2 + 236 - 9 * 19 + 3), Palette::amber);  // 19/26 = 0.73
    EXPECT_EQ (image.getPixelAt (5, 2 + 236 - 9 * 24 + 3), Palette::red);    // 24/26 = 0.92
    EXPECT_EQ (image.getPixelAt (5, 2 + 236 - 9 + 6), Palette::green);       // the lowest one ends 2 px above the bottom
    EXPECT_EQ (image.getPixelAt (5, 2 + 236 - 2), Palette::meterTrack);
    EXPECT_EQ (image.getPixelAt (10, 120), Palette::meterTrack);             // between the bars
}

TEST (VuMeter, TooSmallAMeterPaintsOnlyBackgroundAndOutline)
{
    for (auto [w, h] : { std::pair { 8, 100 }, std::pair { 30, 12 }, std::pair { 4, 4 }, std::pair { 0, 0 } })
    {
        SCOPED_TRACE (juce::String (w) + "x" + juce::String (h));
        VuMeter meter;
        meter.setSize (w, h);
        meter.setLevels (2.0f, 2.0f);
        meter.tick();
        // A component of no size has no image to compare, so its paint is called on a single pixel
        // and only has to return. The pixel count below would not do either, as it takes an empty
        // area to mean the whole image.
        if (w == 0)
        {
            EXPECT_NO_FATAL_FAILURE (uitest::render (1, 1, [&] (juce::Graphics& g) { meter.paint (g); }));
            continue;
        }
        auto image = uitest::renderComponent (meter);
        // The area leaves out one pixel on each side, where the outline is drawn.
        EXPECT_EQ (uitest::countPixels (image, [] (juce::Colour c) { return c != Palette::meterTrack; },
                                        juce::Rectangle<int> (1, 1, w - 2, h - 2)), 0);
    }
}
