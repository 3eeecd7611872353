// The tempo field on the (virtual) screen, with the keyboard: Return, Escape, losing focus.
#include "ChatPanelTestSupport.h"

#include <gtest/gtest.h>

using namespace chattest;
using Access = BeatBarTestAccess;

namespace
{
// Hosts the fixture's bar in a window of its own, beside a second text editor that exists to take
// the focus away from the tempo field.
struct ScreenBar : BarFixture
{
    ScreenBar()
    {
        window.setSize (1120, 180);
        window.addAndMakeVisible (*bar);
        other.setBounds (0, 150, 200, 24);
        window.addAndMakeVisible (other);
        bar->setMode (true, false, 3, true, 1);
        bar->setBpm (120.0f);
        bar->setIntervalPosition (16, 0, 0, 0);
    }

    ~ScreenBar()
    {
        // The bar belongs to the base class and outlives the window, so the children are detached
        // before any member is destroyed.
        window.removeAllChildren();
        window.removeFromDesktop();
    }

    // Opens the BPM field with the keyboard focus in it.
    juce::TextEditor* openField()
    {
        bar->createVoteEditor (true);
        auto* field = Access::voteEditor (*bar);
        // Null also when the field exists but could not get the focus, so callers assert on the
        // result before typing.
        return field != nullptr && showWithFocus (window, *field) ? field : nullptr;
    }

    juce::Component window;
    juce::TextEditor other;
};
} // namespace

TEST (BeatBarScreen, ReturnSendsTheVoteAndClosesTheField)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    ScreenBar f;
    auto* field = f.openField();
    ASSERT_NE (field, nullptr);
    // The field opens on 120 with its text selected, so the 1 replaces it. The x is refused, which
    // leaves 132.
    EXPECT_TRUE (field->keyPressed (juce::KeyPress ('1', {}, '1')));
    field->keyPressed (juce::KeyPress ('3', {}, '3'));
    field->keyPressed (juce::KeyPress ('x', {}, 'x'));
    field->keyPressed (juce::KeyPress ('2', {}, '2'));
    EXPECT_EQ (field->getText(), "132");
    field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The field closes from the message loop, not inside the key press.
    ASSERT_TRUE (pumpUntil ([&] { return ! f.bar->isVoteEditorOpen(); }));
    EXPECT_EQ (sentChats (*f.processor), (std::vector<Command::SendChat> { { "MSG", "", "!vote bpm 132" } }));
    EXPECT_FALSE (f.bar->hasKeyboardFocus (true)) << "the focus leaves the bar";
}

TEST (BeatBarScreen, EscapeAndLosingTheFocusCloseWithoutEffect)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    ScreenBar f;
    auto* field = f.openField();
    ASSERT_NE (field, nullptr);
    field->setText ("99", false);
    field->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (pumpUntil ([&] { return ! f.bar->isVoteEditorOpen(); }));

    field = f.openField();
    ASSERT_NE (field, nullptr);
    field->setText ("99", false);
    f.other.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return ! f.bar->isVoteEditorOpen(); }));
    // 99 differs from the current 120, so a commit on either way out would show up as a vote or as
    // a changed local tempo.
    EXPECT_TRUE (sentChats (*f.processor).empty());
    EXPECT_FLOAT_EQ (f.processor->localBpm, 120.0f);
}
