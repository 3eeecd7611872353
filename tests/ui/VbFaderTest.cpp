/*
 * Covers the fader's law between gain and height, its decibel text, mouse handling, parameter link
 * and painting. Mouse handlers are called directly with events built by hand, in the order down,
 * drags, up. The recording parameter logs gestures and value changes as a list of begin, set and
 * end entries, so tests can check their order as well as their number. Tests that attach the
 * parameter clear this list first, so that only the step under test is counted.
 */
#include "Palette.h"
#include "RecordingParameter.h"
#include "UiTestSupport.h"
#include "VbFader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Mouse events as the framework delivers them, built by hand so no display is needed.
juce::MouseEvent mouse (juce::Component& c, float y, juce::ModifierKeys mods, int clicks = 1)
{
    // The pointer sits at the middle of the width in each event; only the height varies between
    // calls.
    const juce::Point<float> p (c.getWidth() / 2.0f, y);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), clicks, false);
}

const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);

// The parameter is declared before the fader and so outlives it. A fader destroyed in the middle
// of a drag still needs it to end its gesture.
struct VbFaderTest : ::testing::Test
{
    RecordingParameter parameter;
    std::unique_ptr<VbFader> fader = std::make_unique<VbFader>();
    int valueChanges = 0;

    void SetUp() override
    {
        // Of the 224 pixels, 12 at each end lie outside the travel: y 12 is gain 2 and y 212 is
        // gain 0.
        fader->setSize (60, 224); // travel 200
        fader->onValueChange = [this] (float) { ++valueChanges; };
    }

    void drag (float fromY, std::initializer_list<float> toY, juce::ModifierKeys mods = left)
    {
        fader->mouseDown (mouse (*fader, fromY, mods));
        for (auto y : toY)
            fader->mouseDrag (mouse (*fader, y, mods));
        // The release comes at the last drag position and with no button held. The list must not
        // be empty, since std::prev reads its last entry.
        fader->mouseUp (mouse (*fader, *std::prev (toY.end()), juce::ModifierKeys()));
    }

    void doubleClick (float y)
    {
        // The framework's order: down, up, down, up, then the double click.
        for (int click = 1; click <= 2; ++click)
        {
            fader->mouseDown (mouse (*fader, y, left, click));
            fader->mouseUp (mouse (*fader, y, juce::ModifierKeys(), click));
        }
        fader->mouseDoubleClick (mouse (*fader, y, juce::ModifierKeys(), 2));
    }
};
} // namespace

TEST_F (VbFaderTest, TheLawIsItsOwnInverseOverHeightsAndGains)
{
    // Height 25 leaves a travel of a single pixel, so the round trip works only if gainToY keeps
    // fractions and does not round to whole pixels.
    for (int h : { 25, 40, 100, 224, 600 })
        for (float g : { 0.0f, 0.001f, 0.01f, 0.1259f, 0.5f, 0.5012f, 1.0f, 1.5f, 2.0f })
        {
            SCOPED_TRACE (juce::String (h) + " " + juce::String (g));
            fader->setSize (40, h);
            // The fixed part of the tolerance matters near gain 0, the relative part at higher
            // gains: 0.0001 is allowed at 0 and 0.0003 at 2.
            EXPECT_NEAR (fader->yToGain (fader->gainToY (g)), g, 1e-4f + g * 1e-4f);
        }
    fader->setSize (40, 224);
    EXPECT_FLOAT_EQ (fader->gainToY (2.0f), 12.0f);
    EXPECT_FLOAT_EQ (fader->gainToY (0.0f), 212.0f);
    // Unity gain lies 24.2 % of the way down: 12 + 0.242 * 200 gives a y of about 60.4.
    EXPECT_NEAR ((fader->gainToY (1.0f) - 12.0f) / 200.0f, 0.242f, 0.001f);
    // Positions outside the travel are clamped to its ends, so a pointer dragged beyond the fader
    // gives 2 or 0.
    EXPECT_FLOAT_EQ (fader->yToGain (-50.0f), 2.0f);
    EXPECT_FLOAT_EQ (fader->yToGain (500.0f), 0.0f);
}

TEST_F (VbFaderTest, ShortFadersStillGiveFiniteGainsInRange)
{
    // With 12 pixels taken at each end, these heights leave a travel of zero or less. Dividing by
    // it unguarded would give infinity or NaN, above all at y 12, where the distance from the top
    // is zero too.
    for (int h : { 0, 1, 12, 23, 24 })
        for (float y : { -1000.0f, 0.0f, 11.0f, 12.0f, 12.5f, 13.0f, 24.0f, 1000.0f })
        {
            SCOPED_TRACE (juce::String (h) + " " + juce::String (y));
            fader->setSize (40, h);
            const float g = fader->yToGain (y);
            EXPECT_TRUE (std::isfinite (g));
            EXPECT_GE (g, 0.0f);
            EXPECT_LE (g, 2.0f);
            EXPECT_TRUE (std::isfinite (fader->gainToY (1.0f)));
        }
}

TEST (VbFaderFormat, GainsShowInDecibels)
{
    // The text is 20 * log10 (gain) with one decimal and a sign: 1.5 gives 3.52 and shows as
    // "+3.5". The lowest gain shown as a number is 0.001, which is -60 dB. Smaller, negative and
    // NaN gains all read "-inf".
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "-inf" }, { 0.0009f, "-inf" }, { 0.001f, "-60.0" }, { 0.5012f, "-6.0" },
        { 1.0f, "+0.0" }, { 2.0f, "+6.0" }, { 1.5f, "+3.5" }, { -1.0f, "-inf" }, { std::nanf (""), "-inf" },
    };
    for (auto& [g, text] : cases)
        EXPECT_EQ (formatGainDb (g), text) << g;
}

TEST_F (VbFaderTest, DraggingJumpsToThePointerAndSnapsNearZeroToZero)
{
    // The value follows where the pointer is, not how far it moved: y 0 is above the travel and
    // gives 2, y 300 is below it and gives 0.
    drag (100.0f, { 0.0f });
    EXPECT_FLOAT_EQ (fader->getValue(), 2.0f);
    drag (100.0f, { 300.0f });
    EXPECT_FLOAT_EQ (fader->getValue(), 0.0f);
    // Just above the bottom the law gives less than 0.001: exactly 0.
    fader->mouseDown (mouse (*fader, 100.0f, left));
    fader->mouseDrag (mouse (*fader, 211.0f, left));
    // The law itself is still above zero one pixel over the bottom, so the exact 0 comes from the
    // drag handling and not from yToGain.
    EXPECT_LT (fader->yToGain (211.0f), 0.001f);
    EXPECT_GT (fader->yToGain (211.0f), 0.0f);
    EXPECT_EQ (fader->getValue(), 0.0f);
    fader->mouseUp (mouse (*fader, 211.0f, {}));
    // A double click resets to unity gain wherever it lands. At y 50 the law would give more than
    // 1.
    doubleClick (50.0f);
    EXPECT_FLOAT_EQ (fader->getValue(), 1.0f);
    // Values set from code are held to the range 0 to 2 as well.
    fader->setValue (7.0f);
    EXPECT_FLOAT_EQ (fader->getValue(), 2.0f);
    fader->setValue (-1.0f);
    EXPECT_FLOAT_EQ (fader->getValue(), 0.0f);
}

TEST_F (VbFaderTest, TheParameterSeesOneGesturePerDragAndPerDoubleClickAndNoneForTheRightButton)
{
    fader->attachToParameter (parameter.get());
    parameter.events.clear();

    drag (100.0f, { 90.0f, 80.0f, 70.0f });
    EXPECT_EQ (parameter.count ("begin"), 1);
    EXPECT_EQ (parameter.count ("end"), 1);
    // One set for each of the three moves: pressing and releasing the button add none.
    EXPECT_EQ (parameter.countSets(), 3);
    EXPECT_TRUE (parameter.balanced());

    parameter.events.clear();
    doubleClick (150.0f);
    // The two clicks that come before the double click leave no entries, so the whole reset is a
    // single gesture.
    EXPECT_EQ (parameter.events, (std::vector<juce::String> { "begin", "set 1.000", "end" }));

    // A plain click changes nothing and leaves no empty gesture.
    parameter.events.clear();
    fader->mouseDown (mouse (*fader, 40.0f, left));
    fader->mouseUp (mouse (*fader, 40.0f, {}));
    EXPECT_TRUE (parameter.events.empty());

    // The right button neither begins, moves nor ends anything.
    parameter.events.clear();
    const float before = fader->getValue();
    drag (100.0f, { 20.0f, 200.0f }, right);
    EXPECT_TRUE (parameter.events.empty());
    EXPECT_FLOAT_EQ (fader->getValue(), before);
    EXPECT_FALSE (fader->isDragging());

    // A right click in the middle of a left drag does not end it early.
    parameter.events.clear();
    fader->mouseDown (mouse (*fader, 100.0f, left));
    fader->mouseDrag (mouse (*fader, 60.0f, left));
    // The left button is still held while the right one goes down, so the event carries both
    // flags. Taken as a new press it would begin a second gesture, and taken as a right click it
    // could drop the first.
    fader->mouseDown (mouse (*fader, 60.0f, left.withFlags (juce::ModifierKeys::rightButtonModifier)));
    fader->mouseDrag (mouse (*fader, 50.0f, left));
    fader->mouseUp (mouse (*fader, 50.0f, {}));
    EXPECT_EQ (parameter.count ("begin"), 1);
    EXPECT_EQ (parameter.count ("end"), 1);
    EXPECT_TRUE (parameter.balanced());
}

TEST_F (VbFaderTest, AFaderDestroyedMidDragEndsItsGesture)
{
    fader->attachToParameter (parameter.get());
    parameter.events.clear();
    // No mouseUp follows, so the fader's destructor has to send the end. Without it the host would
    // go on treating the parameter as held.
    fader->mouseDown (mouse (*fader, 100.0f, left));
    fader->mouseDrag (mouse (*fader, 80.0f, left));
    fader.reset(); // a roster rebuild
    EXPECT_EQ (parameter.count ("begin"), 1);
    EXPECT_EQ (parameter.count ("end"), 1);
    EXPECT_TRUE (parameter.balanced());
}

TEST_F (VbFaderTest, AHostChangeMovesTheFaderWithoutCallingBack)
{
    // Hosts set parameters as a normalised value from 0 to 1, so the gain has to be converted
    // first. It is set before attaching, to show that attaching alone brings the fader to the
    // current value.
    parameter.get().setValueNotifyingHost (parameter.get().convertTo0to1 (0.25f));
    fader->attachToParameter (parameter.get());
    EXPECT_FLOAT_EQ (fader->getValue(), 0.25f); // the current value at once
    parameter.events.clear();
    valueChanges = 0;

    parameter.get().setValueNotifyingHost (parameter.get().convertTo0to1 (1.5f));
    EXPECT_FLOAT_EQ (fader->getValue(), 1.5f);
    EXPECT_EQ (valueChanges, 0);
    // The one entry is the host's own change. A second set would mean that the fader sent the
    // value back.
    EXPECT_EQ (parameter.events, (std::vector<juce::String> { "set 1.500" })); // nothing talked back

    // The fader's own moves do call back, and reach the parameter.
    drag (100.0f, { 12.0f });
    EXPECT_EQ (valueChanges, 1);
    EXPECT_FLOAT_EQ (parameter.get().get(), 2.0f);
}

TEST_F (VbFaderTest, APlainFaderWithoutParameterStillWorks)
{
    // Outside the fader's range of 0 to 2, so a callback that never came cannot pass for a result.
    float last = -1.0f;
    fader->onValueChange = [&last] (float g) { last = g; };
    drag (100.0f, { 12.0f });
    EXPECT_FLOAT_EQ (last, 2.0f);
    // Unlike a change from the host, setValue does call back.
    fader->setValue (0.5f);
    EXPECT_FLOAT_EQ (last, 0.5f);
}

TEST_F (VbFaderTest, ARightClickWithoutLearnContextGoesToTheOutermostAncestor)
{
    struct Root : juce::Component
    {
        int downs = 0;
        juce::Point<int> at;
        juce::Component* origin = nullptr;
        void mouseDown (const juce::MouseEvent& e) override
        {
            ++downs;
            at = e.getPosition();
            origin = e.eventComponent;
        }
    } root;
    juce::Component middle;
    root.setBounds (0, 0, 400, 400);
    middle.setBounds (100, 50, 200, 300);
    root.addAndMakeVisible (middle);
    // Adding a component by reference does not pass ownership: the fixture's pointer still deletes
    // the fader.
    middle.addAndMakeVisible (*fader);
    fader->setTopLeftPosition (10, 20);

    fader->mouseDown (mouse (*fader, 30.0f, right));
    EXPECT_EQ (root.downs, 1);
    // The event must name the root as its component, since its position is now relative to the
    // root.
    EXPECT_EQ (root.origin, &root);
    EXPECT_EQ (root.at, juce::Point<int> (100 + 10 + 30, 50 + 20 + 30)); // converted to the root
    EXPECT_FALSE (fader->isDragging());

    // On its own, a right click goes nowhere (and does not recurse into itself).
    middle.removeChildComponent (fader.get());
    fader->mouseDown (mouse (*fader, 30.0f, right));
    EXPECT_EQ (root.downs, 1);
}

TEST_F (VbFaderTest, PaintsTrackFillScaleAndValueBox)
{
    fader->setValue (1.0f);
    auto image = uitest::render (60, 224, [this] (juce::Graphics& g) { fader->paint (g); });
    // The thumb for gain 1 is at y 60 and the value box reaches about 11 pixels up and down from
    // it. The fill is therefore sampled at y 100 and the bare track at y 30, both well clear of
    // the box.
    const int x0 = 60 / 2 + 2;
    const int ty = (int) fader->gainToY (1.0f);
    // The green level fill below the box, the bare track above it.
    const auto fill = image.getPixelAt (x0 + 3, ty + 40);
    EXPECT_GT (fill.getGreen(), 120);
    EXPECT_TRUE (uitest::near (image.getPixelAt (x0 + 3, 30), Palette::meterTrack, 3));
    // The value box body around the thumb position.
    EXPECT_TRUE (uitest::near (image.getPixelAt (x0 + 3 - 17, ty - 7), juce::Colour (0xff222c42), 3));
    // Scale labels left of the track, text in the box.
    EXPECT_GT (uitest::countPixels (image, [] (juce::Colour c) { return c.getBrightness() > 0.3f; }, { 0, 0, x0 - 4, 20 }), 0);
    // Only the text is this bright, and asking for more than 5 pixels keeps a stray one from
    // passing as a number.
    EXPECT_GT (uitest::countPixels (image, [] (juce::Colour c) { return c.getBrightness() > 0.8f; }, { x0 - 17, ty - 11, 40, 22 }), 5);
}
