/*
 * Exercises the look-and-feel by two routes: it is asked directly for colours and fonts, or it
 * paints real JUCE components into an off-screen image whose pixels are then read or counted. The
 * fixture holds one look-and-feel for the length of a test and lends it to a component while that
 * component is painted. Flat areas are compared as exact ARGB values, while antialiased shapes are
 * judged by brightness, a tolerance or a pixel count. The scrollbar test skips the component route
 * and calls the drawing method itself, because it has to choose the thumb position and hover flag.
 */
#include "CorvaneLookAndFeel.h"
#include "Palette.h"
#include "UiFont.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct CorvaneLookAndFeelTest : ::testing::Test
{
    CorvaneLookAndFeel lookAndFeel;

    // Paints one component with our look-and-feel, over a known background.
    juce::Image paintWith (juce::Component& c, int w, int h)
    {
        // Set before the bounds, so that layout done on resizing already runs with this
        // look-and-feel.
        c.setLookAndFeel (&lookAndFeel);
        c.setBounds (0, 0, w, h);
        auto image = uitest::render (w, h, [&] (juce::Graphics& g) { c.paintEntireComponent (g, true); },
                                     juce::Colours::black);
        // Detaching leaves no component pointing at the fixture's member, and lets the vertical
        // slider test install another look-and-feel afterwards.
        c.setLookAndFeel (nullptr);
        return image;
    }

    // The theme's amber 0xfff59e0b is (245, 158, 11) and passes; white fails on blue. Amber
    // blended half and half onto black is about (122, 79, 5) and fails on red, so thinly covered
    // edge pixels are not counted.
    static bool isAmber (juce::Colour c)
    {
        return c.getRed() > 0x80 && c.getGreen() > 0x40 && c.getBlue() < 0x40 && c.getRed() > c.getGreen();
    }
};

// A button whose drawn state the test chooses.
struct StateButton : juce::TextButton
{
    bool over = false, down = false;
    // JUCE's own hover and press flags are ignored, and no text is drawn. The centre pixel
    // therefore shows the plain fill for the chosen state.
    void paintButton (juce::Graphics& g, bool, bool) override
    {
        getLookAndFeel().drawButtonBackground (g, *this, findColour (buttonColourId), over, down);
    }
};
} // namespace

TEST_F (CorvaneLookAndFeelTest, SetsTheColourTable)
{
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
    {
        SCOPED_TRACE (juce::String::toHexString (id).toStdString());
        // Asked of the look-and-feel itself and not through a component, so neither a component's
        // override nor its parent can supply the value.
        EXPECT_EQ (lookAndFeel.findColour (id).getARGB(), argb);
    }
    EXPECT_EQ (Palette::surface.getARGB(), 0xff161c29u);
    // The top byte 0xc8 is an alpha of 200 out of 255, so this comparison pins the translucency as
    // well as the colour.
    EXPECT_EQ (Palette::dim.getARGB(), 0xc804060au);
}

TEST_F (CorvaneLookAndFeelTest, FontsComeFromUiFontAtTheirHeights)
{
    juce::TextButton button;
    juce::ComboBox box;
    box.setSize (100, 12);
    // A height of 20 gives 11.2, a ratio of 0.56. At that ratio 40 would give 22.4, but the next
    // check expects 13, so the pair covers both the scaling and its upper limit.
    EXPECT_FLOAT_EQ (lookAndFeel.getTextButtonFont (button, 20).getHeight(), 11.2f);
    EXPECT_FLOAT_EQ (lookAndFeel.getTextButtonFont (button, 40).getHeight(), 13.0f);
    EXPECT_TRUE (lookAndFeel.getTextButtonFont (button, 40).isBold());
    EXPECT_FLOAT_EQ (lookAndFeel.getComboBoxFont (box).getHeight(), 12.0f * 0.62f);
    box.setSize (100, 40);
    // The ratio 0.62 would give 24.8 for a 40-pixel box; the expected 12 shows the limit at work,
    // where the 12-pixel box above got 7.44.
    EXPECT_FLOAT_EQ (lookAndFeel.getComboBoxFont (box).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (lookAndFeel.getPopupMenuFont().getHeight(), 13.0f);
    EXPECT_EQ (lookAndFeel.getPopupMenuFont().getTypefaceName(), "Microsoft YaHei UI");
}

TEST_F (CorvaneLookAndFeelTest, ALabelIsBoldOnlyForTheWholeWordBold)
{
    const std::pair<const char*, bool> styles[] = {
        { "Regular", false }, { "Bold", true }, { "bold", true }, { "Bold Italic", true },
        { "Semibold", false }, { "SemiBold", false }, { "ExtraBold", false },
    };
    for (auto& [style, bold] : styles)
    {
        SCOPED_TRACE (style);
        juce::Label label;
        // The font is created with no style flags and then given a style name, so boldness can
        // come from that name alone. "Semibold" contains the letters of "bold" but not the word,
        // which a plain substring search would get wrong.
        label.setFont (juce::Font ("Microsoft YaHei UI", 17.0f, 0).withTypefaceStyle (style));
        const auto font = lookAndFeel.getLabelFont (label);
        EXPECT_EQ (font.isBold(), bold);
        EXPECT_FLOAT_EQ (font.getHeight(), 17.0f);
        EXPECT_EQ (font.getTypefaceName(), "Microsoft YaHei UI");
    }
}

TEST_F (CorvaneLookAndFeelTest, ALabelDrawsItsTextWhileBeingEditedAndNoOutline)
{
    juce::Label label ({}, "TEXT");
    label.setColour (juce::Label::outlineColourId, juce::Colours::red);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setEditable (true);
    auto image = paintWith (label, 80, 20);
    // White text blended on black stays grey, with red equal to green, so this filter can match
    // nothing but the red outline.
    EXPECT_EQ (uitest::countPixels (image, [] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 50; }), 0);
    // The check above would also hold for an empty image; this one makes sure that text was really
    // drawn.
    EXPECT_GT (uitest::ink (image), 5.0);
}

TEST_F (CorvaneLookAndFeelTest, PressedAndHighlightedButtonsTakeTheirColours)
{
    struct Case
    {
        bool over, down;
        juce::uint32 centre;
    };
    // The surface colour 0x16 0x1c 0x29, pressed and highlighted.
    const Case cases[] = { { false, false, 0xff161c29 }, { false, true, 0xff131823 }, { true, false, 0xff2e343f },
                           { true, true, 0xff131823 } };
    // The last case has both flags set and expects the pressed colour, so pressing takes
    // precedence over hovering. Pressed, the channels fall from (22, 28, 41) to (19, 24, 35);
    // highlighted, they rise to (46, 52, 63).
    for (auto& c : cases)
    {
        StateButton button;
        button.over = c.over;
        button.down = c.down;
        auto image = paintWith (button, 60, 20);
        EXPECT_EQ (uitest::pixel (image, 30, 10).getARGB(), c.centre);
    }
}

TEST_F (CorvaneLookAndFeelTest, ButtonCornersAreCappedAtSeven)
{
    // Corner min((h - 1) x 0.35, 7): a 40-pixel button would round by 13.65 uncapped, which
    // leaves pixel (3, 3) outside; with 7 it is inside.
    StateButton button;
    auto image = paintWith (button, 80, 40);
    // The centre of pixel (3, 3) is 3.5 from both edges. With radius 7 it lies about 4.9 from the
    // centre of the corner arc, so inside; with 13.65 it would lie about 14.4 away, so outside.
    EXPECT_TRUE (uitest::near (uitest::pixel (image, 3, 3), Palette::surface, 2));
    EXPECT_EQ (uitest::pixel (image, 0, 0), juce::Colours::black);
}

TEST_F (CorvaneLookAndFeelTest, TheComboBoxArrowSitsInTheLastEighteenPixels)
{
    juce::ComboBox box;
    // A white arrow stands out from the dark box fill, so brightness alone tells the two apart.
    box.setColour (juce::ComboBox::arrowColourId, juce::Colours::white);
    // 40 x 40: s = 18, the arrow from x 27 to 35, its top edge at y 17.5, its tip at 23.
    auto image = paintWith (box, 40, 40);
    auto bright = [&image] (int x, int y) { return uitest::pixel (image, x, y).getBrightness() > 0.5f; };
    EXPECT_TRUE (bright (31, 19));
    EXPECT_TRUE (bright (28, 18));
    // The four dark probes surround the arrow: left of x 27, right of 35, above y 17.5 and below
    // the tip at 23. A shifted or larger arrow lights one of them.
    EXPECT_FALSE (bright (25, 18));
    EXPECT_FALSE (bright (37, 18));
    EXPECT_FALSE (bright (31, 16));
    EXPECT_FALSE (bright (31, 24));

    // 120 x 12: s = 12, the arrow 2 wide at x 113 to 115, from y 3.5 to 9.
    image = paintWith (box, 120, 12);
    // The small arrow covers its pixels only in part, so the brightness limit is half of the one
    // used above.
    auto lit = [&image] (int x, int y) { return uitest::pixel (image, x, y).getBrightness() > 0.25f; };
    EXPECT_TRUE (lit (113, 4));
    EXPECT_TRUE (lit (114, 5));
    EXPECT_FALSE (lit (114, 2));
    EXPECT_FALSE (lit (114, 10));
    EXPECT_FALSE (lit (110, 5));
}

TEST_F (CorvaneLookAndFeelTest, AMetroSliderAtItsMinimumShowsNoAmberFill)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    // The component name selects this drawing style for a horizontal slider; one without the name
    // gets the centre mark tested further down.
    slider.setName ("MetroSlider");
    slider.setRange (0.0, 1.0);
    slider.setValue (0.0);
    auto image = paintWith (slider, 200, 20);
    // Only the thumb at the left end is amber.
    EXPECT_GT (uitest::countPixels (image, isAmber, { 0, 0, 30, 20 }), 20);
    EXPECT_EQ (uitest::countPixels (image, isAmber, { 30, 0, 170, 20 }), 0);

    slider.setValue (0.75);
    image = paintWith (slider, 200, 20);
    // At 0.75 of 200 pixels the thumb sits near x 150, beyond this region, which ends at 120. More
    // than 180 amber pixels over 90 columns means a fill over two rows thick on average.
    EXPECT_GT (uitest::countPixels (image, isAmber, { 30, 0, 90, 20 }), 90 * 2);
}

TEST_F (CorvaneLookAndFeelTest, OtherHorizontalSlidersGetACentreMarkAndVerticalOnesTheBaseLook)
{
    juce::Slider pan (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    pan.setRange (-1.0, 1.0);
    pan.setValue (-1.0);
    // An odd width gives the slider a true middle column: 50 pixels on either side of x 50. The
    // value -1 keeps the thumb at the left end, away from the mark.
    auto image = paintWith (pan, 101, 20);
    const juce::Colour mark (0xff64748b);
    EXPECT_TRUE (uitest::near (uitest::pixel (image, 50, 6), mark, 4));  // above the track
    EXPECT_FALSE (uitest::near (uitest::pixel (image, 51, 6), mark, 4));
    EXPECT_EQ (uitest::countPixels (image, isAmber), 0);

    juce::Slider vertical (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    vertical.setName ("MetroSlider");
    vertical.setValue (5.0);
    juce::LookAndFeel_V4 base;
    // The plain V4 look receives our three slider colours, so a pixel difference can only come
    // from the drawing and not from the palette.
    for (auto id : { juce::Slider::thumbColourId, juce::Slider::trackColourId, juce::Slider::backgroundColourId })
        base.setColour (id, lookAndFeel.findColour (id));
    auto ours = paintWith (vertical, 30, 120);
    vertical.setLookAndFeel (&base);
    auto theirs = uitest::renderComponent (vertical);
    // The helper painted our version over black, so the reference goes onto the same background
    // before the images are compared.
    auto onBlack = uitest::render (30, 120, [&] (juce::Graphics& g) { g.drawImageAt (theirs, 0, 0); });
    // The base look is declared after the slider and therefore destroyed before it, so the slider
    // has to let go of it here.
    vertical.setLookAndFeel (nullptr);
    EXPECT_TRUE (uitest::samePixels (ours, onBlack));
}

TEST_F (CorvaneLookAndFeelTest, ScrollbarThumbBrightensUnderTheMouse)
{
    auto paintBar = [this] (bool over)
    {
        juce::ScrollBar bar (true);
        return uitest::render (12, 100, [&] (juce::Graphics& g)
        {
            // The thumb starts at 20 and is 40 long, so it spans y 20 to 60: row 40 samples its
            // middle and row 80 the bare track.
            lookAndFeel.drawScrollbar (g, bar, 0, 0, 12, 100, true, 20, 40, over, false);
        });
    };
    EXPECT_EQ (uitest::pixel (paintBar (false), 6, 40).getARGB(), 0xff334155u);
    EXPECT_EQ (uitest::pixel (paintBar (true), 6, 40).getARGB(), 0xff475569u);
    EXPECT_EQ (uitest::pixel (paintBar (false), 6, 80).getARGB(), 0xff080b12u);
    // The thumb is shrunk by 1.5: the edge column stays track.
    EXPECT_EQ (uitest::pixel (paintBar (false), 0, 40).getARGB(), 0xff080b12u);
}
