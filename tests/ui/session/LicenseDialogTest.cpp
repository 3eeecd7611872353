// The server's terms prompt: showing, the two answers, hiding without an answer, layout.
#include "LicenseDialog.h"
#include "LicenseDialogTestAccess.h"

#include "CorvaneLookAndFeel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace juce
{
// Declared by hand because JUCE's public headers don't offer it. With true it returns at once when
// no message is waiting, and the result says whether one was handled.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}


namespace
{
using Access = LicenseDialogTestAccess;

juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

// Runs for the full span, with no early exit. The 1 ms sleep when the queue is empty keeps the
// wait from spinning.
void pumpFor (std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// Hidden has to mean both invisible and transparent to the mouse, or the dialog would block the
// window beneath it. Both flags start as true, so they must really be overwritten with false to
// pass.
bool hiddenAndInert (LicenseDialog& d)
{
    bool self = true, children = true;
    d.getInterceptsMouseClicks (self, children);
    return ! d.isShowing() && ! d.isVisible() && ! self && ! children;
}
} // namespace

TEST (LicenseDialog, StartsHiddenAndTakesNoClicks)
{
    LicenseDialog d;
    EXPECT_TRUE (hiddenAndInert (d));
    EXPECT_EQ (Access::title (d).getText(), utf8 ("服务器许可协议"));
    EXPECT_EQ (Access::accept (d).getButtonText(), utf8 ("同意并进入"));
    EXPECT_EQ (Access::refuse (d).getButtonText(), utf8 ("拒绝"));
    EXPECT_TRUE (Access::text (d).isReadOnly());
    EXPECT_TRUE (Access::text (d).isMultiLine());
    EXPECT_EQ (Access::accept (d).findColour (juce::TextButton::buttonColourId).getARGB(), 0xfff59e0bu);
    EXPECT_EQ (Access::accept (d).findColour (juce::TextButton::textColourOnId).getARGB(), 0xff0b0d12u);
    // The same rose as the text on it, at alpha 0x33: 51 of 255, or 20 percent.
    EXPECT_EQ (Access::refuse (d).findColour (juce::TextButton::buttonColourId).getARGB(), 0x33f43f5eu);
    EXPECT_EQ (Access::refuse (d).findColour (juce::TextButton::textColourOffId).getARGB(), 0xfff43f5eu);
}

TEST (LicenseDialog, EachButtonAnswersOnceAndHides)
{
    for (bool acceptIt : { true, false })
    {
        SCOPED_TRACE (acceptIt ? "accept" : "refuse");
        juce::Component editor;
        editor.setSize (1120, 796);
        LicenseDialog d;
        // addChildComponent leaves visibility alone, so it is show() that has to make the dialog
        // visible.
        editor.addChildComponent (d);
        d.setBounds (editor.getLocalBounds());
        std::vector<bool> answers;
        // Recorded inside the callback: the dialog must hide before it reports the answer, so the
        // handler already sees it closed.
        bool hiddenDuringCall = false;
        d.onResult = [&] (bool a) {
            answers.push_back (a);
            hiddenDuringCall = ! d.isShowing();
        };

        d.show (utf8 ("请遵守房间规则。"));
        bool self = false, children = false;
        d.getInterceptsMouseClicks (self, children);
        // The editor is never put on the desktop, so this is the dialog's own state; the JUCE
        // Component version would need a real window to be true.
        EXPECT_TRUE (d.isShowing());
        EXPECT_TRUE (d.isVisible());
        EXPECT_TRUE (self && children);
        EXPECT_EQ (Access::text (d).getText(), utf8 ("请遵守房间规则。"));

        // Two clicks queued before either is handled give one answer.
        auto& button = acceptIt ? Access::accept (d) : Access::refuse (d);
        // triggerClick only posts a message, so both clicks are waiting when the loop starts. The
        // first hides the dialog and answers, and the second finds no open prompt.
        button.triggerClick();
        button.triggerClick();
        pumpFor (std::chrono::milliseconds (50));

        ASSERT_EQ (answers.size(), 1u);
        EXPECT_EQ (answers[0], acceptIt);
        EXPECT_TRUE (hiddenDuringCall);
        EXPECT_TRUE (hiddenAndInert (d));

        // The next prompt answers again.
        d.show ("next");
        // Called directly, so the answer is there without running the loop. It shows that the
        // guard against double answers is reset by show().
        button.onClick();
        EXPECT_EQ (answers.size(), 2u);
    }
}

// onResult is left empty, and calling an empty std::function throws. The buttons must therefore
// check it and still close the dialog.
TEST (LicenseDialog, WithoutCallbackTheButtonsOnlyHide)
{
    LicenseDialog d;
    d.setSize (1120, 796);
    d.show ("terms");
    Access::accept (d).onClick();
    EXPECT_TRUE (hiddenAndInert (d));
    d.show ("terms");
    Access::refuse (d).onClick();
    EXPECT_TRUE (hiddenAndInert (d));
}

TEST (LicenseDialog, HidingWithoutAnAnswerCallsNothing)
{
    LicenseDialog d;
    d.setSize (1120, 796);
    int calls = 0;
    d.onResult = [&] (bool) { ++calls; };
    d.show ("terms");
    d.hideWithoutAnswer();
    EXPECT_TRUE (hiddenAndInert (d));
    EXPECT_EQ (calls, 0);
    // A click that was already on its way finds nothing to answer.
    Access::accept (d).onClick();
    // Hiding withdraws the prompt, so a late click isn't taken for consent or refusal.
    EXPECT_EQ (calls, 0);
    d.hideWithoutAnswer(); // already hidden: harmless
    EXPECT_TRUE (hiddenAndInert (d));
}

TEST (LicenseDialog, ShowWhileShownReplacesTheTextAndNoKeyAnswers)
{
    LicenseDialog d;
    d.setSize (1120, 796);
    int calls = 0;
    d.onResult = [&] (bool) { ++calls; };
    d.show ("first");
    // A second show without an answer in between swaps the text, rather than adding to it, and
    // doesn't report the first prompt as refused.
    d.show ("second");
    EXPECT_TRUE (d.isShowing());
    EXPECT_EQ (Access::text (d).getText(), "second");
    // False means the key was not consumed. Escape must not refuse and Return must not accept: the
    // terms need a deliberate click.
    EXPECT_FALSE (d.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (d.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (d.isShowing());
}

// The numbers fit a centred 500 by 400 panel with a margin of 16. At 1120 by 796 it starts at 310,
// 198, so the title is at 326, 214 and 500 - 32 = 468 wide. The text follows at 214 + 28 + 8 = 250
// and the buttons at 250 + 288 + 8 = 546. For 501 by 401 the odd pixel is dropped, giving 0 + 16.
TEST (LicenseDialog, ChildBoundsCentreThePanel)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> title, text, refuse, accept;
    } cases[] = {
        { 1120, 796, { 326, 214, 468, 28 }, { 326, 250, 468, 288 }, { 432, 546, 120, 36 }, { 568, 546, 120, 36 } },
        // Smaller than the panel: negative origin (integer division), clipped by the editor.
        { 400, 300, { -34, -34, 468, 28 }, { -34, 2, 468, 288 }, { 72, 298, 120, 36 }, { 208, 298, 120, 36 } },
        { 501, 401, { 16, 16, 468, 28 }, { 16, 52, 468, 288 }, { 122, 348, 120, 36 }, { 258, 348, 120, 36 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        LicenseDialog d;
        // The dialog is never shown here: the layout depends on the size alone.
        d.setSize (c.w, c.h);
        EXPECT_EQ (Access::title (d).getBounds(), c.title);
        EXPECT_EQ (Access::text (d).getBounds(), c.text);
        EXPECT_EQ (Access::refuse (d).getBounds(), c.refuse);
        EXPECT_EQ (Access::accept (d).getBounds(), c.accept);
    }
}

TEST (LicenseDialog, PaintsTheVeilAndPanel)
{
    // Declared before the dialog so that it outlives it.
    CorvaneLookAndFeel lookAndFeel;
    LicenseDialog d;
    d.setLookAndFeel (&lookAndFeel);
    d.setSize (1120, 796);
    juce::String longText;
    for (int i = 0; i < 80; ++i)
        longText << utf8 ("第") << i + 1 << utf8 ("条：进入本服务器即表示你同意录音可能被公开。\n");
    d.show (longText);

    // Over a white window the veil leaves it dark; the panel is its own colour.
    juce::Image image (juce::Image::ARGB, 1120, 796, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        // Paints the children as well, directly into the image, so no window is needed.
        d.paintEntireComponent (g, true);
    }
    // This point lies outside the panel, so only the veil covers the white.
    EXPECT_LT (image.getPixelAt (20, 20).getBrightness(), 0.25f);
    // Inside the panel, which starts at x 310, but left of the text box at 326. An exact match is
    // possible only if the panel is opaque.
    EXPECT_EQ (image.getPixelAt (320, 400).getARGB(), 0xff11151fu);
    // The long text scrolls inside its box.
    auto& box = Access::text (d);
    // Text taller than the box shows that the box keeps its height and doesn't grow with the
    // content.
    EXPECT_GT (box.getTextHeight(), box.getHeight());
    d.setLookAndFeel (nullptr);
}
