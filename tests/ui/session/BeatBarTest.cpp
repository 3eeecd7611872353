// The beat bar off-screen: its controls drive the processor's looper and drum machine, the
// tempo field, the interval display and the layout.
#include "ChatPanelTestSupport.h"
#include "NJClientTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace chattest;
using Access = BeatBarTestAccess;

namespace
{
// Builds an undragged single click whose position and mouse-down position are the same point, in
// c's own coordinates. Tests hand it straight to mouseDown, so the bar needs no window and no real
// pointer.
juce::MouseEvent clickAt (juce::Component& c, int x, int y)
{
    const juce::Point<float> p ((float) x, (float) y);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
}

// Counts some block-queue drops: a voice channel captured in a room's tempo, then thrown
// away because no session takes it.
void makeBlockDrops (NJClient& engine)
{
    NJClientTestAccess::setServerTempo (engine, 120, 16);
    NJClientTestAccess::userInfo (engine, true, 0, "alice");
    engine.SetLocalChannelInfo (0, "voice", true, NJClient::kSourceStereo, true, 64, true, true, false, 0, true,
                                NJClient::kFlagVoice);
    // Planar buffers: each channel takes 512 consecutive samples, so channel c begins at c * 512.
    // The vectors must outlive the RenderBlock calls, which get raw pointers into them.
    std::vector<float> in (2 * 512, 0.1f), out (34 * 512, 0.0f);
    const float* inputs[2] = { in.data(), in.data() + 512 };
    float* outputs[34];
    for (int c = 0; c < 34; ++c)
        outputs[c] = out.data() + c * 512;
    engine.PrepareBlockSize (512);
    for (int i = 0; i < 4; ++i)
        engine.RenderBlock (inputs, 2, outputs, 34, 512, 48000);
    engine.DrainLocalBlockRings();
    // An ASSERT in a helper returns from the helper alone. The calling test is marked as failed
    // but carries on with its next line.
    ASSERT_GT (engine.BlockDropCount(), 0u);
}

// Runs the looper for one block of silence; start: the sample where an interval begins, or -1.
void loopBlock (Looper& looper, int start, int frames = 4800)
{
    // Two channels one after the other, the right one starting at index frames. Fresh vectors for
    // each call keep the input silent and throw the output away.
    std::vector<float> in (2 * (size_t) frames, 0.0f), out (2 * (size_t) frames, 0.0f);
    looper.process (in.data(), in.data() + frames, out.data(), out.data() + frames, frames, start, 48000);
}

// These read the colours set on the button, not painted pixels. The bar recolours the off-state
// ids even while a button is toggled on, so the same two ids serve for every look.
juce::Colour buttonColour (juce::TextButton& b) { return b.findColour (juce::TextButton::buttonColourId); }
juce::Colour textColour (juce::TextButton& b) { return b.findColour (juce::TextButton::textColourOffId); }

// Geometry of the interval column in a 1120 x 142 bar.
constexpr float ringCentreX = 285.0f, ringCentreY = 104.0f, ringMidRadius = 23.4f;
constexpr float cellsX = 330.0f, cellsWidth = 784.0f;
constexpr int cellY = 98, cellHeight = 35;

// The inside of cell i, counted from 0. The strip loses 3 px at each end, is split into bpi equal
// pitches, and each cell gives up 1 px on both sides. At BPI 8 the pitch is 778 / 8 = 97.25, so
// cell 4 starts at 330 + 3 + 389 + 1 = 723 and is 95.25 wide.
juce::Rectangle<int> cellRect (int bpi, int i)
{
    const float pitch = (cellsWidth - 6.0f) / (float) bpi;
    const float x = cellsX + 3.0f + (float) i * pitch + 1.0f;
    // Rounding outwards and then taking 1 px off each side drops the edge pixels that a fractional
    // cell covers in part. Cell 4 of 8 ends at 818.25, becomes 819 and then 818, so the last pixel
    // read is 817. The 2 px minimum matters once the pitch falls below 4.
    return juce::Rectangle<float> (x, (float) cellY, juce::jmax (pitch - 2.0f, 2.0f), (float) cellHeight)
        .getSmallestIntegerContainer()
        .reduced (1);
}

juce::Colour ringPixel (const juce::Image& image, int bpi, int i)
{
    const float angle = ((float) i + 0.5f) * juce::MathConstants<float>::twoPi / (float) bpi;
    return image.getPixelAt ((int) std::lround (ringCentreX + ringMidRadius * std::sin (angle)),
                             (int) std::lround (ringCentreY - ringMidRadius * std::cos (angle)));
}

// A pixel of the cell's fill away from its number and its top bar.
juce::Colour cellPixel (const juce::Image& image, int bpi, int i)
{
    const auto r = cellRect (bpi, i);
    return image.getPixelAt (r.getX() + 2, r.getBottom() - 3);
}

// Pixels of a label: light marks on the dark fill of a cell still to come.
int labelPixels (const juce::Image& image, int bpi, int i)
{
    auto r = cellRect (bpi, i);
    r = r.withTrimmedTop (4);
    // The threshold sits between the two: the dark fill 161e2e has a brightness of about 0.18. The
    // top 4 rows are cut off so that the cell's top bar is not counted as text.
    return countPixels (image, [] (juce::Colour c) { return c.getBrightness() > 0.35f; }, r);
}
} // namespace

// ---- Looper and drum machine controls ----

TEST (BeatBarControls, AttachShowsTheProcessorsSettingsAndRewritesTheLoopButtons)
{
    // With false the fixture leaves the bar unattached, so the settings can be changed first and
    // attach has something other than the defaults to show.
    BarFixture f (1120, 142, false);
    auto& p = *f.processor;
    p.drumMachine.setEnabled (true);
    p.drumMachine.setKit (2);
    p.drumMachine.setStyle (3);
    p.drumMachine.setVariation (2);
    p.drumMachine.setVolume (1.1f);
    p.looper.setTrackVolume (1, 0.4f);
    for (int i = 0; i < 3; ++i)
        Access::loopButton (*f.bar, i).setButtonText ("stale");

    // Attaching fills the pattern list for style 3, and a style chosen by the user resets the
    // variation to 0. The variation is therefore 2 here, so that a notification sent while
    // attaching would be caught below.
    f.bar->attach (&p);
    EXPECT_TRUE (Access::drumPlay (*f.bar).getToggleState());
    EXPECT_EQ (Access::drumPlay (*f.bar).getButtonText(), utf8 ("暂停鼓机"));
    EXPECT_EQ (buttonColour (Access::drumPlay (*f.bar)), juce::Colour (0xfff59e0b));
    // Combo box ids are the index plus one, because JUCE keeps id 0 for no selection: kit 2 has id
    // 3 and style 3 has id 4.
    EXPECT_EQ (Access::kit (*f.bar).getSelectedId(), 3);
    EXPECT_EQ (Access::style (*f.bar).getSelectedId(), 4);
    EXPECT_EQ (Access::pattern (*f.bar).getSelectedId(), 3);
    EXPECT_EQ (Access::pattern (*f.bar).getNumItems(), DrumMachine::getStyle (3).numVariations);
    EXPECT_EQ (Access::pattern (*f.bar).getItemText (0), utf8 ("标准摇摆 Swing"));
    EXPECT_NEAR (Access::drumVolume (*f.bar).getValue(), 1.1, 1e-6);
    EXPECT_NEAR (Access::loopSlider (*f.bar, 1).getValue(), 0.4, 1e-6);
    EXPECT_NEAR (Access::loopSlider (*f.bar, 0).getValue(), 1.0, 1e-6);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (Access::loopButton (*f.bar, i).getButtonText(), "Loop " + juce::String (i + 1) + utf8 (" · 录制"));

    // Nothing was written back.
    EXPECT_EQ (p.drumMachine.getVariation(), 2);
    EXPECT_FLOAT_EQ (p.drumMachine.getVolume(), 1.1f);
    EXPECT_FLOAT_EQ (p.looper.getTrackVolume (1), 0.4f);
}

// The synchronous notifications run the bar's handlers inside the setter, so the values can be
// checked on the next line. Button clicks are posted instead and need the message loop.
TEST (BeatBarControls, TheChoosersAndSlidersDriveTheDrumMachineAndLooper)
{
    BarFixture f;
    auto& drums = f.processor->drumMachine;
    Access::kit (*f.bar).setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (drums.getKit(), 1);
    Access::pattern (*f.bar).setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (drums.getVariation(), 3);

    // A new style starts at its first pattern.
    Access::style (*f.bar).setSelectedId (4, juce::sendNotificationSync);
    // The variation was 3 before this, so the 0 below shows a real reset, and the pattern box has
    // been refilled to match.
    EXPECT_EQ (drums.getCurrentStyle(), 3);
    EXPECT_EQ (drums.getVariation(), 0);
    EXPECT_EQ (Access::pattern (*f.bar).getSelectedId(), 1);
    EXPECT_EQ (Access::pattern (*f.bar).getItemText (1), utf8 ("波萨诺瓦 Bossa Nova"));

    // Ids below 2 (none chosen) count as the first entry.
    Access::pattern (*f.bar).setSelectedId (3, juce::sendNotificationSync);
    Access::pattern (*f.bar).setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (drums.getVariation(), 0);
    Access::kit (*f.bar).setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (drums.getKit(), 0);
    Access::style (*f.bar).setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (drums.getCurrentStyle(), 0);
    EXPECT_EQ (Access::pattern (*f.bar).getItemText (0), utf8 ("经典流行 8Beat"));

    Access::drumVolume (*f.bar).setValue (0.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (drums.getVolume(), 0.5f);
    Access::loopSlider (*f.bar, 2).setValue (1.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.processor->looper.getTrackVolume (2), 1.25f);
    EXPECT_EQ (Access::loopSlider (*f.bar, 2).getDoubleClickReturnValue(), 1.0);

    // The play button flips the drum machine and its own look.
    auto& play = Access::drumPlay (*f.bar);
    // triggerClick acts asynchronously, so the test pumps messages until the drum machine has
    // changed before it looks at the button.
    play.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return drums.isEnabled(); }));
    EXPECT_EQ (play.getButtonText(), utf8 ("暂停鼓机"));
    EXPECT_EQ (textColour (play), juce::Colour (0xff0b0d12));
    play.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! drums.isEnabled(); }));
    EXPECT_EQ (play.getButtonText(), utf8 ("播放鼓机"));
    EXPECT_EQ (buttonColour (play), juce::Colour (0x2e10b981));
    EXPECT_EQ (textColour (play), juce::Colour (0xff6ee7b7));
}

TEST (BeatBarControls, PatternListsFollowTheStyleTable)
{
    BarFixture f;
    auto& box = Access::pattern (*f.bar);
    // A variation past the end is pulled back to the last one: 7 becomes index 3, which has id 4.
    f.bar->fillPatternCombo (11, 7); // style 11 has four variations: the last one
    EXPECT_EQ (box.getNumItems(), 4);
    EXPECT_EQ (box.getSelectedId(), 4);
    f.bar->fillPatternCombo (40, -1); // clamped to style 11, first entry
    EXPECT_EQ (box.getNumItems(), 4);
    EXPECT_EQ (box.getSelectedId(), 1);
    // A negative style counts as style 0, while the valid variation 2 is kept and selected as id
    // 3.
    f.bar->fillPatternCombo (-3, 2);
    EXPECT_EQ (box.getItemText (2), utf8 ("抒情慢摇 Ballad"));
    EXPECT_EQ (box.getSelectedId(), 3);
    EXPECT_EQ (f.processor->drumMachine.getVariation(), 0) << "filling the list writes nothing";
    EXPECT_EQ (Access::style (*f.bar).getNumItems(), 12);
    EXPECT_EQ (Access::style (*f.bar).getItemText (11), utf8 (DrumMachine::getStyle (11).name));
    const char* kits[] = { "DRAV 温暖真鼓", "VUZudo 摇滚真鼓", "TR-909 电子鼓" };
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (Access::kit (*f.bar).getItemText (k), utf8 (kits[k]));
}

// Follows one track from idle through armed, recording and playing back to idle. A press merely
// files a request; the track changes state when the looper processes a block, and the button
// changes its look at the bar's next tick. Each step therefore needs a block and then a tick, in
// that order.
TEST (BeatBarControls, TheLoopButtonsFollowTheTracksThroughTheirCycle)
{
    BarFixture f;
    auto& looper = f.processor->looper;
    looper.prepare (48000.0);
    auto& button = Access::loopButton (*f.bar, 1);
    auto expectLook = [&] (const char* text, juce::uint32 colour, juce::uint32 textArgb) {
        f.bar->setIntervalPosition (16, 0, 0, 0); // the editor's tick
        EXPECT_EQ (button.getButtonText(), utf8 (text));
        EXPECT_EQ (buttonColour (button), juce::Colour (colour));
        EXPECT_EQ (textColour (button), juce::Colour (textArgb));
    };

    button.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return looper.isActive(); }));
    // No interval starts in this block, so the looper takes up the request but the track can only
    // wait.
    loopBlock (looper, -1);
    expectLook ("Loop 2 · 待录...", 0xfff59e0b, 0xff0b0d12);
    loopBlock (looper, 0);   // the interval starts: recording
    expectLook ("Loop 2 · 录制中", 0xfff43f5e, 0xffffffff);
    // Recording began at sample 0 of the previous block, so this start comes after 4800 + 100 =
    // 4900 samples, about 0.1 s. The track ignores it and goes on recording.
    loopBlock (looper, 100); // too short to close yet
    expectLook ("Loop 2 · 录制中", 0xfff43f5e, 0xffffffff);
    loopBlock (looper, -1);
    // By now 3 * 4800 = 14400 samples, 0.3 s, have been recorded, which is enough for an interval
    // start to close the loop.
    loopBlock (looper, 0);   // the next start closes it: playing
    expectLook ("Loop 2 · 清空", 0xff10b981, 0xff051a12);

    // A press while playing clears it.
    button.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return looper.isActive() && looper.getTrackState (1) == LooperTrackState::Playing; }));
    // The track stays in Playing until a block is processed, so the condition above cannot tell
    // whether the press has arrived. This pumping gives the message loop time to deliver it before
    // the next block.
    pumpFor (std::chrono::milliseconds (10));
    loopBlock (looper, -1);
    ASSERT_EQ (looper.getTrackState (1), LooperTrackState::Idle);
    expectLook ("Loop 2 · 录制", 0xff161c29, 0xffeef2f8);
    // The press went to track 2 alone; its neighbour still offers to record.
    EXPECT_EQ (Access::loopButton (*f.bar, 0).getButtonText(), utf8 ("Loop 1 · 录制"));
}

// The bar exists before attach is called, so its handlers, its refresh, its clicks and its
// painting all have to cope with having no processor. The fixture's processor serves as the
// witness that nothing reached it.
TEST (BeatBarControls, WithoutAProcessorTheControlsOnlyUpdateThemselves)
{
    BarFixture f (1120, 142, false);
    Access::loopButton (*f.bar, 0).triggerClick();
    Access::drumPlay (*f.bar).triggerClick();
    // There is no change in the processor to wait for, so the clicks get a fixed time to be
    // delivered.
    pumpFor (std::chrono::milliseconds (30));
    EXPECT_FALSE (f.processor->looper.isActive());
    EXPECT_FALSE (f.processor->drumMachine.isEnabled());
    EXPECT_EQ (Access::drumPlay (*f.bar).getButtonText(), utf8 ("暂停鼓机"));
    Access::style (*f.bar).setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (f.processor->drumMachine.getCurrentStyle(), 0);
    f.bar->updateLoopButtons();
    // This point lies in the BPM box, where a click opens the field once a processor is attached.
    f.bar->mouseDown (clickAt (*f.bar, 80, 88));
    EXPECT_FALSE (f.bar->isVoteEditorOpen());
    (void) snapshot (*f.bar); // paints with idle colours
}

TEST (BeatBarControls, TapTempoWithTheBarsClock)
{
    BarFixture f;
    auto& tapButton = Access::tapButton (*f.bar);
    for (double t : { 0.0, 500.0, 1000.0 })
    {
        // The bar reads its time from clockMs when the click is delivered. The messages are pumped
        // before the clock moves on; otherwise several taps could share one time and the 500 ms
        // gaps would be lost.
        f.clockMs = 10000.0 + t;
        tapButton.triggerClick();
        pumpFor (std::chrono::milliseconds (5));
    }
    EXPECT_EQ (f.bar->getTapBpm(), 120);
    // The last tap was at 11000. At 13999 the tempo is still shown; at 14000, exactly 3000 ms
    // after the tap, the tick clears it.
    f.clockMs = 10000.0 + 1000.0 + 2999.0;
    f.bar->setIntervalPosition (16, 0, 0, 0);
    EXPECT_EQ (f.bar->getTapBpm(), 120);
    f.clockMs += 1.0;
    f.bar->setIntervalPosition (16, 0, 0, 0);
    EXPECT_EQ (f.bar->getTapBpm(), 0) << "the editor's ticks return it to 0 after 3 s";
}

TEST (BeatBarControls, TheLowBufferWarningNeedsSmallBlocksAndDrops)
{
    BarFixture f;
    auto& p = *f.processor;
    // The free space to the right of the loop controls: the third slider ends at 190 + 492 + 116 =
    // 798.
    const auto hintArea = juce::Rectangle<int> (812, 0, 296, 33);
    // Amber text of the warning, grey text of the usage hint.
    auto amberPixels = [&] {
        return countPixels (snapshot (*f.bar), [] (juce::Colour c) {
            return c.getRed() > 120 && c.getRed() > c.getBlue() + 60;
        }, hintArea);
    };
    // The usage hint is slightly bluish, so asking for more blue than red keeps the amber warning
    // out of this count, just as the red surplus above keeps the hint out of the other.
    auto greyPixels = [&] {
        return countPixels (snapshot (*f.bar), [] (juce::Colour c) {
            return c.getBrightness() > 0.25f && std::abs (c.getRed() - c.getBlue()) < 50 && c.getBlue() > c.getRed();
        }, hintArea);
    };

    p.currentBlockSize = 64;
    EXPECT_EQ (amberPixels(), 0) << "no drops: the usage hint";
    EXPECT_GT (greyPixels(), 20);

    makeBlockDrops (*p.client);
    EXPECT_GT (amberPixels(), 20) << "64 samples and drops: the warning";
    EXPECT_EQ (greyPixels(), 0);

    // The drops are still counted, so the block size alone takes the warning away here. Together
    // with the first check this shows that both conditions are needed.
    p.currentBlockSize = 128;
    EXPECT_EQ (amberPixels(), 0) << "128 and more is no low buffer";
}

// ---- Tempo field ----

TEST (BeatBarVoteField, AClickOnABoxOpensItsField)
{
    BarFixture f;
    // The field shows whole numbers, so 97.6 is offered as 98.
    f.bar->setBpm (97.6f);
    f.bar->setIntervalPosition (24, 0, 0, 0);
    f.bar->mouseDown (clickAt (*f.bar, 44, 88)); // x must be above 43
    EXPECT_TRUE (f.bar->isVoteEditorOpen());
    auto* field = Access::voteEditor (*f.bar);
    EXPECT_EQ (field->getBounds(), BeatBar::bpmBox());
    EXPECT_EQ (field->getText(), "98");
    EXPECT_EQ (field->getHighlightedRegion(), juce::Range<int> (0, 2));
    // The whole text is selected, so the insertion replaces it. The letters are filtered out and
    // the remaining 1234 is cut to three digits.
    field->insertTextAtCaret ("1a2b34");
    EXPECT_EQ (field->getText(), "123") << "three digits at most";

    // The BPM field is still open: a click on the other box swaps the fields without a close in
    // between. The point is the last pixel of the BPI box, which covers x 44 to 127 and y 107 to
    // 131.
    f.bar->mouseDown (clickAt (*f.bar, 127, 131));
    ASSERT_TRUE (f.bar->isVoteEditorOpen());
    EXPECT_EQ (Access::voteEditor (*f.bar)->getBounds(), BeatBar::bpiBox());
    EXPECT_EQ (Access::voteEditor (*f.bar)->getText(), "24");

    f.bar->closeVoteEditor();
    // One pixel outside the boxes to the left, right, top and bottom, then the gap between them,
    // which spans y 101 to 106, and last a point elsewhere on the bar.
    for (auto p : { juce::Point<int> (43, 88), juce::Point<int> (128, 88), juce::Point<int> (80, 75), juce::Point<int> (80, 103),
                    juce::Point<int> (80, 132), juce::Point<int> (150, 120) })
    {
        f.bar->mouseDown (clickAt (*f.bar, p.x, p.y));
        EXPECT_FALSE (f.bar->isVoteEditorOpen()) << p.toString();
    }
    f.bar->mouseDown (clickAt (*f.bar, 80, 100)); // the BPM box's last row
    EXPECT_TRUE (f.bar->isVoteEditorOpen());
    f.bar->closeVoteEditor();

    // A spectator's boxes are read-only.
    f.bar->setMode (true, true, 3, true, 2);
    // The second argument of setMode marks the spectator. The same click opened the field for a
    // player.
    f.bar->mouseDown (clickAt (*f.bar, 80, 88));
    EXPECT_FALSE (f.bar->isVoteEditorOpen());

    // Empty field for a value below 1.
    f.bar->setMode (false, false, 0, false, 0);
    f.bar->setBpm (0.0f);
    f.bar->createVoteEditor (true);
    EXPECT_TRUE (Access::voteEditor (*f.bar)->isEmpty());
}

// A vote goes out when the number is in range and differs from the current value. Whatever was
// typed, committing also closes the field, but through a posted message.
TEST (BeatBarVoteField, ReturnInARoomSendsAChangedValueAsAVote)
{
    BarFixture f;
    f.bar->setMode (true, false, 3, true, 1);
    f.bar->setBpm (120.0f);
    f.bar->setIntervalPosition (16, 2, 0, 0);

    // In turn: the current tempo, one below the range, one above it, and nothing at all. Each is
    // dropped without a chat message, yet the field still closes.
    for (const char* typed : { "120", "35", "301", "" })
    {
        f.bar->createVoteEditor (true);
        Access::voteEditor (*f.bar)->setText (typed, false);
        f.bar->commitVote();
        EXPECT_TRUE (pumpUntil ([&] { return ! f.bar->isVoteEditorOpen(); })) << typed;
    }
    // The BPI has its own limit: 200 is refused here, while 192 is accepted further down.
    f.bar->createVoteEditor (false);
    Access::voteEditor (*f.bar)->setText ("200", false);
    f.bar->commitVote();
    EXPECT_TRUE (sentChats (*f.processor).empty());

    // The close posted by the previous commit may still be waiting. It belongs to the old field
    // and must leave this new one open.
    f.bar->createVoteEditor (true);
    Access::voteEditor (*f.bar)->setText ("128", false);
    f.bar->commitVote();
    EXPECT_TRUE (f.bar->isVoteEditorOpen()) << "the close waits for the message loop";
    ASSERT_TRUE (pumpUntil ([&] { return ! f.bar->isVoteEditorOpen(); }));
    f.bar->createVoteEditor (true);
    Access::voteEditor (*f.bar)->setText ("300", false);
    f.bar->commitVote();
    f.bar->createVoteEditor (false);
    Access::voteEditor (*f.bar)->setText ("192", false);
    f.bar->commitVote();
    // The whole list is compared, so it also proves that none of the refused values slipped in and
    // that the votes kept their order.
    EXPECT_EQ (sentChats (*f.processor), (std::vector<Command::SendChat> { { "MSG", "", "!vote bpm 128" },
                                                                            { "MSG", "", "!vote bpm 300" },
                                                                            { "MSG", "", "!vote bpi 192" } }));
    EXPECT_FLOAT_EQ (f.processor->localBpm, 120.0f) << "votes leave the local tempo alone";
    // A flash time of 0 means that no flash is running. Voting does not start one, because the
    // tempo has not changed yet.
    EXPECT_EQ (f.bar->getTempoFlashTime(), 0.0);
}

TEST (BeatBarVoteField, OfflineTheValueBecomesTheLocalTempoAndTheBoxesFlash)
{
    BarFixture f;
    f.bar->setMode (false, false, 0, false, 0);
    f.bar->setIntervalPosition (16, 0, 0, 0);
    f.bar->createVoteEditor (false);
    Access::voteEditor (*f.bar)->setText ("7", false);
    f.bar->commitVote();
    // Offline there is nobody to vote with, so the commit writes the processor's local tempo
    // directly, before it returns, and stamps the flash with the bar's clock.
    EXPECT_EQ ((int) f.processor->localBpi, 7);
    EXPECT_EQ (f.bar->getTempoFlashTime(), f.clockMs);
    f.bar->createVoteEditor (true);
    Access::voteEditor (*f.bar)->setText ("90", false);
    f.bar->commitVote();
    EXPECT_FLOAT_EQ (f.processor->localBpm, 90.0f);
    EXPECT_TRUE (sentChats (*f.processor).empty());
    // The field lies exactly over the BPM box, so it has to be gone before the value beneath it
    // can be seen in a snapshot.
    pumpUntil ([&] { return ! f.bar->isVoteEditorOpen(); });

    // The values are drawn green at the change and fade to white in 2.5 s.
    f.bar->setBpm (90.0f);
    f.bar->setIntervalPosition (7, 0, 0, 0);
    // Covers the numbers of both boxes, one above the other.
    const auto valueArea = juce::Rectangle<int> (51, 76, 40, 56);
    auto pixelsNear = [&] (juce::Colour want) {
        const auto image = snapshot (*f.bar);
        return countPixels (image, [&] (juce::Colour c) { return near (c, want, 12); }, valueArea);
    };
    const juce::Colour green (0xff10b981), white (0xfff8fafc);
    const double start = f.clockMs;
    EXPECT_GT (pixelsNear (green), 8);
    // Halfway through the 2500 ms the colour is an even mix: green (16, 185, 129) and white (248,
    // 250, 252) give about (132, 218, 191), too far from pure green for the tolerance of 12.
    f.clockMs = start + 1250.0;
    EXPECT_EQ (pixelsNear (green), 0);
    EXPECT_GT (pixelsNear (green.interpolatedWith (white, 0.5f)), 8);
    f.clockMs = start + 2500.0;
    EXPECT_GT (pixelsNear (white), 8);
    // The flash is ended by painting, not by a timer, so this check has to follow the snapshot
    // taken by pixelsNear.
    EXPECT_EQ (f.bar->getTempoFlashTime(), 0.0) << "the first paint after 2.5 s ends the flash";
}

// Unlike a commit, a mode change removes the field inside setMode, so no messages are pumped here.
// Text typed for one mode must not be applied in another, where the same number would be a vote
// instead of a local tempo.
TEST (BeatBarVoteField, AModeChangeClosesTheFieldAtOnceAndDiscardsIt)
{
    BarFixture f;
    f.bar->setMode (false, false, 0, false, 0);
    f.bar->createVoteEditor (true);
    Access::voteEditor (*f.bar)->setText ("100", false);
    f.bar->setMode (false, false, 0, false, 0);
    EXPECT_TRUE (f.bar->isVoteEditorOpen()) << "the same mode keeps it";
    f.bar->setMode (true, false, 0, false, 0); // the room connects
    EXPECT_FALSE (f.bar->isVoteEditorOpen());
    // The typed 100 was neither stored as the local tempo nor, as the end of the test shows, sent
    // to the room.
    EXPECT_FLOAT_EQ (f.processor->localBpm, 120.0f);

    f.bar->createVoteEditor (false);
    f.bar->setMode (true, true, 0, false, 0); // spectator mode
    EXPECT_FALSE (f.bar->isVoteEditorOpen());
    EXPECT_TRUE (sentChats (*f.processor).empty());
}

// A close posted for one field leaves a field opened after it alone, and does nothing once
// the bar is gone.
TEST (BeatBarVoteField, PostedClosesHoldWeakReferences)
{
    BarFixture f;
    f.bar->createVoteEditor (true);
    f.bar->commitVote(); // posts its close
    // Opening the BPI field replaces the BPM field while the close posted for the latter is still
    // in the queue.
    f.bar->createVoteEditor (false);
    auto* second = Access::voteEditor (*f.bar);
    pumpFor (std::chrono::milliseconds (30));
    // The pumping has run the stale close by now, and the second field is still the same object.
    EXPECT_EQ (Access::voteEditor (*f.bar), second);

    f.bar->commitVote();
    // Destroys the bar with a close pending. The message then runs without its target, and
    // reaching the end without a crash is the test.
    f.bar.reset();
    pumpFor (std::chrono::milliseconds (30));
    SUCCEED();
}

// ---- Interval display ----

TEST (BeatBarDisplay, TheSyncPillsTexts)
{
    BarFixture f;
    f.bar->setBpm (120.0f);
    // Positions count from 0, so position 3 of 16 leaves 13 beats. At 120 BPM that is 13 * 0.5 =
    // 6.5 s, shown as 7, and the beat text reads 4.
    f.bar->setIntervalPosition (16, 3, 0, 0);
    f.bar->setMode (true, false, 1, false, 0);
    EXPECT_EQ (f.bar->syncPillText(), utf8 ("首小节节拍对齐中（剩余 13 拍 · 约 7 秒）"));
    EXPECT_EQ (f.bar->beatText(), utf8 ("第 4 / 16 拍"));
    // Just the last argument differs from the call before, 2 instead of 0, and that alone selects
    // the other waiting text.
    f.bar->setMode (true, false, 1, false, 2);
    EXPECT_EQ (f.bar->syncPillText(), utf8 ("等待下一小节第一拍同步出声（剩余 13 拍 · 约 7 秒）"));
    f.bar->setMode (true, true, 0, false, 2);
    EXPECT_EQ (f.bar->syncPillText(), utf8 ("等待旁观首小节同步（剩余 13 拍 · 约 7 秒）"));
    f.bar->setBpm (1.0f);
    EXPECT_EQ (f.bar->syncPillText(), utf8 ("等待旁观首小节同步（剩余 13 拍）")) << "no seconds at 1 BPM or less";
    f.bar->setBpm (100.0f);
    // A position at the very end would leave 0 beats; the text never goes below 1. One beat at 100
    // BPM is 0.6 s, rounded to 1.
    f.bar->setIntervalPosition (16, 16, 0, 0);
    EXPECT_EQ (f.bar->syncPillText(), utf8 ("等待旁观首小节同步（剩余 1 拍 · 约 1 秒）"));

    // A player counts as synced with a third argument of 2 although the fourth is false. For the
    // spectator below it is the fourth argument that does it, with the third at 0.
    f.bar->setMode (true, false, 2, false, 1);
    EXPECT_EQ (f.bar->syncPillText(), utf8 ("房间音频已同步"));
    f.bar->setMode (true, true, 0, true, 1);
    EXPECT_EQ (f.bar->syncPillText(), utf8 ("旁观音频已同步"));

    f.bar->setIntervalPosition (0, 0, 0, 0);
    EXPECT_TRUE (f.bar->beatText().isEmpty());
}

TEST (BeatBarDisplay, CellLabelsThinOutAsTheIntervalGrows)
{
    BarFixture f;
    f.bar->setMode (true, false, 3, true, 1);
    // One length for each labelling rule: up to 16 beats every cell has a number, up to 32 every
    // fourth, beyond that every eighth.
    for (int bpi : { 12, 24, 48 })
    {
        f.bar->setIntervalPosition (bpi, 0, 0, 0);
        const auto image = snapshot (*f.bar);
        // Cell 0 is the current beat with a bright fill, which labelPixels would count as text, so
        // the loop starts at 1.
        for (int i = 1; i < bpi; ++i)
        {
            // i counts from 0, so the numbered cells are the first of each group: 5, 9, 13, 17 and
            // 21 at BPI 24, and 9, 17, 25, 33 and 41 at BPI 48.
            const bool labelled = bpi <= 16 || (bpi <= 32 ? i % 4 == 0 : i % 8 == 0);
            EXPECT_EQ (labelPixels (image, bpi, i) > 3, labelled) << "BPI " << bpi << " cell " << i + 1;
        }
    }
    // The current cell always carries its number, dark on its fill.
    f.bar->setIntervalPosition (48, 5, 0, 0);
    const auto image = snapshot (*f.bar);
    EXPECT_GT (countPixels (image, [] (juce::Colour c) { return c.getBrightness() < 0.3f; }, cellRect (48, 5).withTrimmedTop (4)), 3);
}

TEST (BeatBarDisplay, TheCurrentBeatIsAmberOnEveryFourthBeat)
{
    const juce::Colour amber (0xfff59e0b), green (0xff10b981), sky (0xff38bdf8);
    for (bool connected : { true, false })
    {
        BarFixture f;
        f.bar->setMode (connected, false, 3, true, 1);
        const auto accent = connected ? green : sky;

        // Index 4 is the fifth beat, the first of the second group of four, so it is amber whether
        // or not the bar is connected.
        f.bar->setIntervalPosition (8, 4, 0, 0);
        auto image = snapshot (*f.bar);
        EXPECT_TRUE (near (ringPixel (image, 8, 4), amber, 10)) << ringPixel (image, 8, 4).toDisplayString (true);
        EXPECT_TRUE (near (cellPixel (image, 8, 4), amber, 10)) << cellPixel (image, 8, 4).toDisplayString (true);
        // Past beats are the accent, faint; beats to come dark, every fourth a little lighter.
        EXPECT_TRUE (near (cellPixel (image, 8, 1), juce::Colour (0xff080b12).interpolatedWith (accent, (float) 0x59 / 255.0f), 8))
            << cellPixel (image, 8, 1).toDisplayString (true);
        // Beat 7 is still to come, so its ring segment shows the plain dark colour without any
        // accent.
        EXPECT_TRUE (near (ringPixel (image, 8, 7), juce::Colour (0xff161e2e), 6));

        f.bar->setIntervalPosition (8, 5, 0, 0);
        image = snapshot (*f.bar);
        EXPECT_TRUE (near (ringPixel (image, 8, 5), accent, 10)) << connected;
        EXPECT_TRUE (near (cellPixel (image, 8, 5), accent, 10)) << connected;
        // Once passed, beat 4 loses its amber and becomes the accent at 0x61 / 255, about 38
        // percent, over the background. Past cells use 0x59, about 35 percent.
        EXPECT_TRUE (near (ringPixel (image, 8, 4), juce::Colour (0xff080b12).interpolatedWith (accent, (float) 0x61 / 255.0f), 12));
    }
}

TEST (BeatBarDisplay, NoIntervalShowsDashesAndNoCells)
{
    BarFixture f;
    f.bar->setMode (true, false, 3, true, 1);
    // With both the tempo and the interval at 0 neither box has a value to show.
    f.bar->setBpm (0.0f);
    f.bar->setIntervalPosition (0, 0, 0, 0);
    const auto image = snapshot (*f.bar);

    // Both boxes read "--" with the same hint: their pixels are alike.
    bool same = true;
    // Compares the two 84 x 25 boxes pixel by pixel; the BPI box lies 31 px below the BPM box.
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 84; ++x)
            same = same && near (image.getPixelAt (44 + x, 76 + y), image.getPixelAt (44 + x, 107 + y), 3);
    EXPECT_TRUE (same);
    // The counter-check: with BPI 16 the lower box shows a number while the upper one keeps its
    // dashes. If the comparison still found them alike, the result above would mean nothing.
    f.bar->setIntervalPosition (16, 0, 0, 0);
    const auto withBpi = snapshot (*f.bar);
    bool differ = false;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 84; ++x)
            differ = differ || ! near (withBpi.getPixelAt (44 + x, 76 + y), withBpi.getPixelAt (44 + x, 107 + y), 3);
    EXPECT_TRUE (differ);

    // Inset by 2 px at the sides and 1 px at the top and bottom, to keep the edge of the strip out
    // of the counts.
    const auto cells = juce::Rectangle<int> ((int) cellsX + 2, cellY + 1, (int) cellsWidth - 4, cellHeight - 2);
    EXPECT_EQ (countPixels (image, [] (juce::Colour c) { return ! near (c, juce::Colour (0xff080b12), 3); }, cells), 0);
    // One cell at BPI 16 is about 46 x 35 px, so a single painted cell is enough to pass 1000.
    // This shows that the empty strip above was looked for in the right place.
    EXPECT_GT (countPixels (withBpi, [] (juce::Colour c) { return near (c, juce::Colour (0xff161e2e), 3); }, cells), 1000);
    // The ring's centre shows the faint dashes instead of a beat number.
    const auto ringCentre = juce::Rectangle<int> (270, 96, 30, 16);
    EXPECT_GT (countPixels (image, [] (juce::Colour c) { return c.getBrightness() > 0.12f; }, ringCentre), 3);
    // No pixel may be as bright as a beat number, which tells the faint dashes apart from one.
    EXPECT_EQ (countPixels (image, [] (juce::Colour c) { return c.getBrightness() > 0.8f; }, ringCentre), 0);
}

// ---- Layout ----

TEST (BeatBarLayout, TheRowsOfAWideBar)
{
    BarFixture f (1120, 142);
    // The three loop groups repeat every 246 px: a button of 108, a gap of 6 and a slider of 116.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (Access::loopButton (*f.bar, i).getBounds(), juce::Rectangle<int> (76 + 246 * i, 4, 108, 26));
        EXPECT_EQ (Access::loopSlider (*f.bar, i).getBounds(), juce::Rectangle<int> (190 + 246 * i, 4, 116, 26));
    }
    EXPECT_EQ (Access::drumPlay (*f.bar).getBounds(), juce::Rectangle<int> (66, 38, 74, 24));
    EXPECT_EQ (Access::kit (*f.bar).getBounds(), juce::Rectangle<int> (146, 38, 130, 24));
    EXPECT_EQ (Access::style (*f.bar).getBounds(), juce::Rectangle<int> (282, 38, 116, 24));
    EXPECT_EQ (Access::pattern (*f.bar).getBounds(), juce::Rectangle<int> (404, 38, 164, 24));
    EXPECT_EQ (Access::volumeLabel (*f.bar).getBounds(), juce::Rectangle<int> (576, 38, 30, 24));
    EXPECT_EQ (Access::drumVolume (*f.bar).getBounds(), juce::Rectangle<int> (610, 38, 94, 24));
    EXPECT_EQ (Access::tapButton (*f.bar).getBounds(), juce::Rectangle<int> (138, 76, 88, 25));

    // A narrow, short bar: the rows shrink from the right and nothing gets a negative size.
    f.bar->setSize (300, 50);
    // The rows end 10 px before the right edge, here at 290. The first slider is cut from 116 to
    // 100, and the second button, which would start at 322, is held at 290 with no width.
    EXPECT_EQ (Access::loopSlider (*f.bar, 0).getBounds(), juce::Rectangle<int> (190, 4, 100, 26));
    EXPECT_EQ (Access::loopButton (*f.bar, 1).getBounds(), juce::Rectangle<int> (290, 4, 0, 26));
    // The drum row starts at y 38 and would be 24 high, but it has to end at 46, 4 px above the
    // bottom edge.
    EXPECT_EQ (Access::drumPlay (*f.bar).getHeight(), 8);
    // Sizes down to an empty bar. Each one is laid out and painted, so the drawing code has to
    // cope with areas that have shrunk to nothing.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (20, 10), juce::Point<int> (260, 60) })
    {
        f.bar->setSize (size.x, size.y);
        for (auto* c : f.bar->getChildren())
            EXPECT_TRUE (c->getWidth() >= 0 && c->getHeight() >= 0) << size.toString();
        (void) snapshot (*f.bar);
    }
}
