// The chat panel in a window on the (virtual) screen: reading back while lines arrive,
// pasting through the system clipboard, the emoji menu.
#include "ChatPanelTestSupport.h"

#include <gtest/gtest.h>

using namespace chattest;
using Access = ChatPanelTestAccess;

namespace
{
// Puts the fixture's panel, already connected, into a window of the same size. Tests call show()
// first, then act through the window, the clipboard or the menu, and pump messages wherever the
// effect arrives later. The window is a member here and the panel belongs to the base, so the
// window is destroyed first.
struct ScreenChat : ChatFixture
{
    ScreenChat() : ChatFixture (268, 500)
    {
        window.setSize (268, 500);
        window.addAndMakeVisible (*panel);
        panel->setConnected();
    }

    ~ScreenChat()
    {
        // Detaches the panel, which the window does not own, before the window leaves the desktop.
        window.removeAllChildren();
        window.removeFromDesktop();
    }

    bool show() { return showWithFocus (window, input()); }

    int viewY() { return Access::viewport (*panel)->getViewPositionY(); }

    // The largest scroll offset: content height less visible height. Content of 1200 in a view of
    // 400 gives 800, and content that fits gives 0.
    int bottomY()
    {
        auto* vp = Access::viewport (*panel);
        return juce::jmax (0, vp->getViewedComponent()->getHeight() - vp->getViewHeight());
    }

    juce::Component window;
};
} // namespace

TEST (ChatPanelScreen, AScrolledUpViewKeepsItsPlaceAndSelectionWhileLinesArrive)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    ScreenChat f;
    ASSERT_TRUE (f.show());
    for (int i = 0; i < 120; ++i)
        f.panel->addMessage (line (ChatLineKind::Message, "ann", ("line " + std::to_string (i)).c_str(), "10:00"));
    pumpFor (std::chrono::milliseconds (50));
    // Makes sure there is enough to scroll for the later check that the view rests more than 500
    // above the end.
    ASSERT_GT (f.bottomY(), 500);
    EXPECT_EQ (f.viewY(), f.bottomY()) << "following: the end is in view";

    // The reader selects a word near the top and turns the wheel over the view (through the
    // window, as the mouse does it).
    f.view().setHighlightedRegion ({ 40, 52 });
    // Kept as text too, because an unchanged range alone would not show that the same characters
    // are still under it.
    const auto selected = f.view().getHighlightedText();
    ASSERT_FALSE (selected.isEmpty());
    auto* peer = f.window.getPeer();
    ASSERT_NE (peer, nullptr);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -0.5f; // down a little, away from the top
    const auto overView = f.view().getBounds().getCentre().toFloat();
    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, overView, juce::Time::currentTimeMillis(), wheel);
    ASSERT_TRUE (pumpUntil ([&] { return ! f.panel->isFollowing(); }));
    EXPECT_TRUE (Access::jumpButton (*f.panel).isShowing());
    const int y = f.viewY();
    ASSERT_GT (y, 0);
    // Being this far from the end means that a jump there by an arriving line could not go
    // unnoticed below.
    ASSERT_LT (y, f.bottomY() - 500);

    for (int i = 0; i < 30; ++i)
    {
        f.panel->addMessage (line (ChatLineKind::Notice, "", "arrives", "10:01"));
        // Pumping after each line gives any delayed scrolling its chance to happen before the
        // position is compared.
        pumpFor (std::chrono::milliseconds (2));
    }
    EXPECT_EQ (f.viewY(), y);
    EXPECT_EQ (f.view().getHighlightedRegion(), juce::Range<int> (40, 52));
    EXPECT_EQ (f.view().getHighlightedText(), selected);
    // Shows that the lines really were added, so the steady position is not just the result of
    // nothing arriving.
    EXPECT_TRUE (f.view().getText().endsWith ("[10:01] arrives"));

    // "↓" goes to the end and follows again.
    Access::jumpButton (*f.panel).triggerClick();
    // triggerClick only posts the click, so the change is waited for. The line added afterwards is
    // checked without pumping: while following, the view must be at the end as soon as addMessage
    // returns.
    ASSERT_TRUE (pumpUntil ([&] { return f.panel->isFollowing(); }));
    EXPECT_FALSE (Access::jumpButton (*f.panel).isVisible());
    EXPECT_EQ (f.viewY(), f.bottomY());
    f.panel->addMessage (line (ChatLineKind::Notice, "", "last", "10:02"));
    EXPECT_EQ (f.viewY(), f.bottomY());
}

// JUCE 7 has no input method on X11: Chinese comes in by pasting.
TEST (ChatPanelScreen, PastingThroughTheClipboardStopsAt4000Characters)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    ScreenChat f;
    ASSERT_TRUE (f.show());

    juce::String text;
    for (int i = 0; i < 10000; ++i)
        text += utf8 ("好🎸");
    // JUCE counts characters, not bytes or UTF-16 units, so each pair is 2 and 10000 pairs make
    // 20000.
    ASSERT_EQ (text.length(), 20000);
    juce::SystemClipboard::copyTextToClipboard (text);
    // Checks the clipboard itself first, so that a failure further down points at the paste.
    ASSERT_EQ (juce::SystemClipboard::getTextFromClipboard(), text);

    EXPECT_TRUE (f.input().keyPressed (juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ (f.input().getTotalNumChars(), ChatPanel::maxInputCharacters);
    EXPECT_EQ (f.input().getText(), text.substring (0, ChatPanel::maxInputCharacters));

    f.panel->sendInput();
    const auto chats = sentChats (*f.processor);
    ASSERT_EQ (chats.size(), 1u);
    EXPECT_EQ (chats[0].command, "MSG");
    EXPECT_EQ (chats[0].text, text.substring (0, ChatPanel::maxInputCharacters).toStdString());
    // The 4000 characters are 2000 of three bytes and 2000 of four, 14000 bytes in all. With the 3
    // of "MSG" and 5 more, the next line compares 14008 with 16384.
    EXPECT_EQ (chats[0].text.size(), 2000u * 3 + 2000u * 4);
    EXPECT_LE (chats[0].command.size() + chats[0].text.size() + 5, 16384u);

    // A short Chinese line pasted into the middle of typed text.
    juce::SystemClipboard::copyTextToClipboard (utf8 ("你好"));
    f.input().setText ("ab", false);
    // Places the caret between a and b, so the pasted text must land there and not at the end.
    f.input().setCaretPosition (1);
    f.input().keyPressed (juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0));
    EXPECT_EQ (f.input().getText(), utf8 ("a你好b"));
}

TEST (ChatPanelScreen, TheEmojiMenuOpensAtTheButtonAndItsChoiceLandsInTheInput)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    ScreenChat f;
    ASSERT_TRUE (f.show());
    f.input().setText ("hi ", false);
    f.input().moveCaretToEnd();

    const auto before = desktopWindows();
    Access::emojiButton (*f.panel).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return newDesktopWindow (before) != nullptr; }));
    juce::Component::SafePointer<juce::Component> menu (newDesktopWindow (before));
    pumpFor (std::chrono::milliseconds (50));
    ASSERT_NE (menu, nullptr);
    // Down to the second item, "😂 大笑", and take it.
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The choice comes back through the message loop, not from the key press, so the changed text
    // has to be waited for.
    ASSERT_TRUE (pumpUntil ([&] { return f.input().getText() != "hi "; }));
    EXPECT_EQ (f.input().getText(), utf8 ("hi 😂"));
    EXPECT_TRUE (f.input().hasKeyboardFocus (false));
}

// The menu's answer arrives after the panel is gone: it does nothing.
TEST (ChatPanelScreen, AnEmojiChosenAfterThePanelWentDoesNothing)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    // Held by pointer so that the panel and its window can be destroyed in the middle of the test.
    auto f = std::make_unique<ScreenChat>();
    ASSERT_TRUE (f->show());
    const auto before = desktopWindows();
    Access::emojiButton (*f->panel).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return newDesktopWindow (before) != nullptr; }));
    juce::Component::SafePointer<juce::Component> menu (newDesktopWindow (before));
    pumpFor (std::chrono::milliseconds (50));
    ASSERT_NE (menu, nullptr);
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); // the answer is posted...
    f.reset();                                                     // ...and the panel goes first
    // Gives the posted answer time to be delivered with the panel gone. Getting through this
    // without a crash is what the test checks.
    pumpFor (std::chrono::milliseconds (200));
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (std::chrono::milliseconds (50));
    SUCCEED();
}

TEST (ChatPanelScreen, AClickInTheViewStopsFollowingAndFocusInputNeedsTheRoom)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    ScreenChat f;
    ASSERT_TRUE (f.show());
    for (int i = 0; i < 40; ++i)
        f.panel->addMessage (line (ChatLineKind::Message, "ann", "hello", "10:00"));

    auto* peer = f.window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto overView = f.view().getBounds().getCentre().toFloat();
    // The left button goes down here, and the next event, with no button held, lets it go at the
    // same spot. Together they make a click without a drag.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, overView,
                            juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f,
                            juce::Time::currentTimeMillis());
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, overView, juce::ModifierKeys(), 0.0f, 0.0f,
                            juce::Time::currentTimeMillis());
    ASSERT_TRUE (pumpUntil ([&] { return ! f.panel->isFollowing(); }));
    EXPECT_TRUE (Access::jumpButton (*f.panel).isShowing());

    f.panel->focusInput();
    ASSERT_TRUE (pumpUntil ([&] { return f.input().hasKeyboardFocus (false); }));

    // Takes the focus away from the input, which still has it from the step above. Otherwise the
    // last check could not tell old focus from new.
    f.view().grabKeyboardFocus();
    f.panel->setDisconnected();
    f.panel->focusInput();
    // A focus change that came late would show up during this wait, before the check.
    pumpFor (std::chrono::milliseconds (30));
    EXPECT_FALSE (f.input().hasKeyboardFocus (false)) << "no focus into a disabled input";
}
