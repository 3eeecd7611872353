// MIDI learn on the strips with the processor's own learn manager and mapper: the menu, a
// learn and its timeout, learns that outlive their strip, and right clicks that open the menu
// without working the control.
#include "MixerTestSupport.h"
#include "Palette.h"

using namespace mixertest;

namespace
{
struct StripLearn : MixerFixture
{
    MidiMapper& mapper = *processor->midiMapper;
    MidiLearnManager& learn = processor->midiLearnManager;

    StripLearn()
    {
        area->setConnected();
        rebuild (roomFixture());
    }

    ChannelStrip& alice() { return area->getRemoteStrip (0); }

    static bool isGreen (juce::TextButton& b) { return b.findColour (juce::TextButton::buttonColourId) == Palette::green; }
    static bool isGreen (juce::Slider& s) { return s.findColour (juce::Slider::thumbColourId) == Palette::green; }

    // The menu's choice, as the menu's own callback hands it over.
    static void choose (ChannelStrip& strip, juce::Component& control, int item)
    {
        strip.learnMenuResultHandler (strip.getParameterId (control), control) (item);
    }

    // A MIDI message arrives while a learn is armed: the audio thread takes the learn, the
    // manager's delivery calls it back.
    void midiArrives (int number, int channel, MidiMsgType type = MidiMsgType::CC)
    {
        ASSERT_TRUE (learn.tryLearn (number, channel, type));
        learn.deliverLearned();
    }

    static juce::Component* findMenuWindow()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isShowing())
                return c;
        return nullptr;
    }

    static juce::MouseEvent rightClickOn (juce::Component& c)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto centre = c.getLocalBounds().getCentre().toFloat();
        return juce::MouseEvent (source, centre, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), 0.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(), 1, false);
    }
};
} // namespace

TEST_F (StripLearn, TheMenuOffersClearingOnlyForAMappedParameter)
{
    auto& mute = alice().getMuteButton();
    auto menu = alice().createLearnMenu ("remoteMute_0");
    ASSERT_EQ (menu.getNumItems(), 1);
    juce::PopupMenu::MenuItemIterator items (menu);
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().itemID, 1);
    EXPECT_EQ (items.getItem().text, juce::String (juce::CharPointer_UTF8 ("MIDI 学习")));

    ASSERT_TRUE (mapper.addMapping ("remoteMute_0", 7, 1, MidiMsgType::CC));
    menu = alice().createLearnMenu ("remoteMute_0");
    ASSERT_EQ (menu.getNumItems(), 2);
    juce::PopupMenu::MenuItemIterator both (menu);
    both.next();
    ASSERT_TRUE (both.next());
    EXPECT_EQ (both.getItem().itemID, 2);
    EXPECT_EQ (both.getItem().text, juce::String (juce::CharPointer_UTF8 ("清除 MIDI 映射")));

    choose (alice(), mute, 0); // dismissed
    EXPECT_TRUE (mapper.hasMapping ("remoteMute_0"));
    EXPECT_FALSE (learn.isLearning());
    choose (alice(), mute, 2);
    EXPECT_FALSE (mapper.hasMapping ("remoteMute_0"));
}

TEST_F (StripLearn, ALearnedControllerIsMappedAndTheControlReturnsToNormal)
{
    auto& solo = alice().getSoloButton();
    choose (alice(), solo, 1);
    EXPECT_EQ (learn.getTargetParamId(), "remoteSolo_0");
    EXPECT_EQ (alice().getLearnTarget(), &solo);
    EXPECT_TRUE (isGreen (solo));

    midiArrives (64, 2, MidiMsgType::Note);
    EXPECT_EQ (alice().getLearnTarget(), nullptr);
    EXPECT_EQ (solo.findColour (juce::TextButton::buttonColourId), Palette::raised);
    const auto mappings = mapper.getMappings();
    ASSERT_EQ (mappings.size(), 1u);
    EXPECT_EQ (mappings[0].paramId, "remoteSolo_0");
    EXPECT_EQ (mappings[0].number, 64);
    EXPECT_EQ (mappings[0].channel, 2);
    EXPECT_EQ (mappings[0].type, MidiMsgType::Note);

    // The pan's thumb is what turns green on a slider.
    auto& pan = alice().getPanSlider();
    choose (alice(), pan, 1);
    EXPECT_TRUE (isGreen (pan));
    midiArrives (10, 1);
    EXPECT_EQ (pan.findColour (juce::Slider::thumbColourId), Palette::text);
    EXPECT_TRUE (mapper.hasMapping ("remotePan_0"));
}

TEST_F (StripLearn, ALearnOnAnotherControlRestoresTheFirst)
{
    auto& mute = alice().getMuteButton();
    auto& pan = alice().getPanSlider();
    choose (alice(), mute, 1);
    choose (alice(), pan, 1);
    EXPECT_EQ (alice().getLearnTarget(), &pan);
    EXPECT_FALSE (isGreen (mute));
    EXPECT_TRUE (isGreen (pan));
    EXPECT_EQ (learn.getTargetParamId(), "remotePan_0");

    // A learn armed on another strip ends this one at the next mirror tick.
    auto& bob = area->getRemoteStrip (1);
    choose (bob, bob.getMuteButton(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return alice().getLearnTarget() == nullptr; }));
    EXPECT_FALSE (isGreen (pan));
    EXPECT_TRUE (isGreen (bob.getMuteButton()));
}

TEST_F (StripLearn, AnEarlierLearnsTimeoutLeavesALaterOneAlone)
{
    auto& solo = alice().getSoloButton();
    alice().setLearnTimeout (100);
    choose (alice(), solo, 1);
    alice().setLearnTimeout (60000);
    choose (alice(), solo, 1); // armed again before the first one's time is up
    pumpFor (std::chrono::milliseconds (400)); // the first learn's timer has fired
    EXPECT_TRUE (learn.isLearning());
    EXPECT_EQ (learn.getTargetParamId(), "remoteSolo_0");
    EXPECT_EQ (alice().getLearnTarget(), &solo);
    EXPECT_TRUE (isGreen (solo));
}

TEST_F (StripLearn, TheTimeoutCancelsOnlyItsOwnLearn)
{
    auto& solo = alice().getSoloButton();
    alice().setLearnTimeout (100);
    choose (alice(), solo, 1);
    ASSERT_TRUE (pumpUntil ([&] { return alice().getLearnTarget() == nullptr; }));
    EXPECT_FALSE (learn.isLearning());
    EXPECT_FALSE (isGreen (solo));

    // Armed for something else by then: the timeout leaves that learn running.
    choose (alice(), solo, 1);
    learn.startLearn ("masterVol", {});
    ASSERT_TRUE (pumpUntil ([&] { return alice().getLearnTarget() == nullptr; }));
    pumpFor (std::chrono::milliseconds (200));
    EXPECT_EQ (learn.getTargetParamId(), "masterVol");
    EXPECT_FALSE (isGreen (solo));
}

TEST_F (StripLearn, ALearnArmedElsewhereLightsTheStripsControl)
{
    auto& pan = alice().getPanSlider();
    learn.startLearn ("remotePan_0", {});
    ASSERT_TRUE (pumpUntil ([&] { return alice().getLearnShown() == &pan; }));
    EXPECT_TRUE (isGreen (pan));
    EXPECT_EQ (area->getRemoteStrip (1).getLearnShown(), nullptr);

    learn.startLearn ("remoteMute_0", {}); // moves to the mute button
    ASSERT_TRUE (pumpUntil ([&] { return alice().getLearnShown() == &alice().getMuteButton(); }));
    EXPECT_FALSE (isGreen (pan));

    learn.cancelLearn();
    ASSERT_TRUE (pumpUntil ([&] { return alice().getLearnShown() == nullptr; }));
    EXPECT_FALSE (isGreen (alice().getMuteButton()));
}

TEST_F (StripLearn, NothingHappensOnceARebuildHasDestroyedTheStrip)
{
    // The menu's answer arrives after the strip is gone.
    auto handler = alice().learnMenuResultHandler ("remoteMute_0", alice().getMuteButton());
    ASSERT_TRUE (mapper.addMapping ("remoteMute_0", 1, 1, MidiMsgType::CC));
    rebuild (roomFixture());
    handler (1);
    EXPECT_FALSE (learn.isLearning());
    handler (2);
    EXPECT_TRUE (mapper.hasMapping ("remoteMute_0"));

    // A learn armed from a strip that then goes: the learn goes with it.
    alice().setLearnTimeout (50);
    choose (alice(), alice().getMuteButton(), 1);
    ASSERT_TRUE (learn.isLearning());
    rebuild (roomFixture());
    EXPECT_FALSE (learn.isLearning());
    EXPECT_FALSE (learn.tryLearn (3, 1, MidiMsgType::CC));
    pumpFor (std::chrono::milliseconds (150)); // the old strip's timeout

    // A message taken just before the rebuild is delivered afterwards to nobody.
    choose (alice(), alice().getSoloButton(), 1);
    ASSERT_TRUE (learn.tryLearn (5, 1, MidiMsgType::CC));
    rebuild (roomFixture());
    EXPECT_EQ (learn.deliverLearned(), 1);
    EXPECT_FALSE (mapper.hasMapping ("remoteSolo_0"));

    // A learn armed elsewhere survives the rebuild; the new strip shows it.
    learn.startLearn ("remoteSolo_0", {});
    rebuild (roomFixture());
    EXPECT_TRUE (learn.isLearning());
    ASSERT_TRUE (pumpUntil ([&] { return alice().getLearnShown() == &alice().getSoloButton(); }));
}

TEST_F (StripLearn, StripsWithoutALearnContextShowNoMenu)
{
    area->getRemoteStrip (1).getExpandButton().triggerClick();
    pumpPending();
    auto& kick = area->getRemoteStrip (2);
    ASSERT_EQ (kick.getKind(), StripKind::RemoteChannel);
    kick.mouseDown (rightClickOn (kick.getMuteButton()).getEventRelativeTo (&kick.getMuteButton()));
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    // The master strip's hidden pan has no id either.
    auto& master = area->getMasterStrip();
    master.mouseDown (rightClickOn (master.getPanSlider()));
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
}

// These need a display: the menu is a window of its own, and the clicks travel through a
// window's peer as real ones do.
TEST_F (StripLearn, TheRealMenuPicksTheLearnAndDoesNothingForAStripThatWentMeanwhile)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    alice().showMidiLearnMenu ("remoteMute_0", alice().getMuteButton(), { 100, 100 });
    ASSERT_TRUE (pumpUntil ([] { return findMenuWindow() != nullptr; }));
    findMenuWindow()->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    findMenuWindow()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpUntil ([&] { return learn.isLearning(); }));
    EXPECT_EQ (learn.getTargetParamId(), "remoteMute_0");
    learn.cancelLearn();
    pumpUntil ([] { return findMenuWindow() == nullptr; });

    // Now the roster changes while the menu is open.
    alice().showMidiLearnMenu ("remoteMute_0", alice().getMuteButton(), { 100, 100 });
    ASSERT_TRUE (pumpUntil ([] { return findMenuWindow() != nullptr; }));
    rebuild (roomFixture());
    findMenuWindow()->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    findMenuWindow()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pumpUntil ([] { return findMenuWindow() == nullptr; });
    pumpFor (std::chrono::milliseconds (50));
    EXPECT_FALSE (learn.isLearning());
}

TEST_F (StripLearn, RightClicksOnMuteSoloAndPanOnlyOpenTheMenu)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    area->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    area->setVisible (true);
    auto* peer = area->getPeer();
    ASSERT_NE (peer, nullptr);
    auto& strip = alice();
    juce::int64 time = juce::Time::currentTimeMillis();

    auto press = [&] (juce::Component& c, juce::ModifierKeys button, juce::Point<int> from = {}, juce::Point<int> to = {})
    {
        const auto at = area->getLocalPoint (&c, c.getLocalBounds().getCentre() + from).toFloat();
        const auto end = area->getLocalPoint (&c, c.getLocalBounds().getCentre() + to).toFloat();
        time += 1000; // never a double click
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, button, 0.0f, 0.0f, time + 1);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, end, button, 0.0f, 0.0f, time + 20);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, end, {}, 0.0f, 0.0f, time + 40);
        pumpFor (std::chrono::milliseconds (30));
    };
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier), left (juce::ModifierKeys::leftButtonModifier);

    // A strip whose controls have a learn menu, and one without (a channel of bob's).
    click (area->getRemoteStrip (1).getExpandButton());
    auto& kick = area->getRemoteStrip (2);
    popAll();

    for (auto* s : { &strip, &kick })
    {
        const bool learns = s == &strip;
        SCOPED_TRACE (s->getNameText());
        for (auto* button : { &s->getMuteButton(), &s->getSoloButton() })
        {
            SCOPED_TRACE (button->getButtonText());
            press (*button, right);
            EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), learns); // the menu opened, or none
            pumpFor (std::chrono::milliseconds (30));
            EXPECT_FALSE (button->getToggleState());
        }
        press (s->getPanSlider(), right, { 30, 0 }, { 40, 0 }); // a press off the centre would move it there
        EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), learns);
        pumpFor (std::chrono::milliseconds (30));
        EXPECT_EQ (s->getPanSlider().getValue(), 0.0);
    }
    EXPECT_EQ (value ("remoteMute_0"), 0.0f);
    EXPECT_EQ (value ("remoteSolo_0"), 0.0f);
    EXPECT_EQ (value ("remotePan_0"), 0.0f);
    EXPECT_TRUE (popAll().empty());

    // The left button still works them.
    press (strip.getMuteButton(), left);
    EXPECT_TRUE (strip.getMuteButton().getToggleState());
    press (kick.getSoloButton(), left);
    EXPECT_TRUE (kick.getSoloButton().getToggleState());
    press (strip.getPanSlider(), left, { 30, 0 }, { 40, 0 });
    EXPECT_GT (strip.getPanSlider().getValue(), 0.0);
    area->removeFromDesktop();
}
