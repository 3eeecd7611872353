/*
 * Takes a VbFader through MIDI learn with the mapper and learn manager of a real processor. A
 * learn starts with menu result 1, receives its controller through tryLearn and is completed by
 * deliverLearned, which leads to the mapping and the learned message. Timeouts run on the message
 * loop, so they pass only while a test pumps it. What the fader shows is read from single pixels
 * of its left edge.
 */
#include "CorvaneJuceProcessor.h"
#include "MidiLearnManager.h"
#include "MidiMapper.h"
#include "Palette.h"
#include "UiTestSupport.h"
#include "VbFader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using uitest::pumpFor;
using uitest::pumpUntil;

namespace
{
// The fader is declared last and so destroyed first, while the processor that holds the mapper and
// the learn manager is still alive. The two references stay valid only as long as the processor
// does.
struct VbFaderLearnTest : ::testing::Test
{
    std::unique_ptr<CorvaneJuceProcessor> processor = std::make_unique<CorvaneJuceProcessor>();
    MidiMapper& mapper = *processor->midiMapper;
    MidiLearnManager& learn = processor->midiLearnManager;
    std::unique_ptr<VbFader> fader = std::make_unique<VbFader>();

    void SetUp() override
    {
        fader->setSize (64, 240);
        fader->setMidiLearn (&mapper, &learn, "masterVol");
    }

    // A controller moves while the learn is armed: what the audio thread and the manager's
    // delivery do.
    void midiArrives (int number, int channel, MidiMsgType type = MidiMsgType::CC)
    {
        // A failed ASSERT here leaves only this helper, not the calling test, which then goes on
        // without a delivered controller.
        ASSERT_TRUE (learn.tryLearn (number, channel, type));
        learn.deliverLearned();
    }

    juce::Image paint() { return uitest::render (64, 240, [this] (juce::Graphics& g) { fader->paint (g); }); }
    // Both tests compare green with red, so grey or white never passes. A strong green such as red
    // 40, green 200 passes both, so a faint frame is proved by faintGreen holding while greenish
    // does not.
    static bool greenish (juce::Colour c) { return c.getGreen() > 100 && c.getGreen() > c.getRed() + 30; }
    static bool faintGreen (juce::Colour c) { return c.getGreen() > 25 && c.getGreen() > c.getRed() + 15; }
};
} // namespace

TEST_F (VbFaderLearnTest, TheMenuOffersClearingOnlyForAMappedParameter)
{
    auto menu = fader->createLearnMenu();
    EXPECT_EQ (menu.getNumItems(), 1);
    // The iterator starts before the first item, so next() has to succeed before getItem() may be
    // read.
    juce::PopupMenu::MenuItemIterator items (menu);
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().itemID, 1);
    EXPECT_EQ (items.getItem().text, juce::String (juce::CharPointer_UTF8 ("MIDI 学习")));

    ASSERT_TRUE (mapper.addMapping ("masterVol", 7, 1, MidiMsgType::CC));
    menu = fader->createLearnMenu();
    EXPECT_EQ (menu.getNumItems(), 2);
    juce::PopupMenu::MenuItemIterator both (menu);
    both.next();
    ASSERT_TRUE (both.next());
    EXPECT_EQ (both.getItem().itemID, 2);
    EXPECT_EQ (both.getItem().text, juce::String (juce::CharPointer_UTF8 ("清除 MIDI 映射")));

    // Result 2 is the ID of the clearing item. The results 0 and 3 below match no item and must
    // neither start a learn nor change anything.
    fader->handleLearnMenuResult (2);
    EXPECT_FALSE (mapper.hasMapping ("masterVol"));
    fader->handleLearnMenuResult (0); // dismissed
    fader->handleLearnMenuResult (3);
    EXPECT_FALSE (fader->isLearning());
    EXPECT_FALSE (learn.isLearning());
}

TEST_F (VbFaderLearnTest, ALearnedControllerIsMappedAndShownForAWhile)
{
    // The first time is how long a learn stays armed, the second how long the learned message
    // shows, both in milliseconds. Ten seconds keeps the timeout out of this test, while 150 ms
    // lets the message run out quickly.
    fader->setLearnTimes (10000, 150);
    fader->handleLearnMenuResult (1);
    EXPECT_TRUE (fader->isLearning());
    EXPECT_EQ (learn.getTargetParamId(), "masterVol");

    midiArrives (21, 3, MidiMsgType::Note);
    EXPECT_FALSE (fader->isLearning());
    EXPECT_TRUE (fader->isShowingLearnedMessage());
    auto mappings = mapper.getMappings();
    ASSERT_EQ (mappings.size(), 1u);
    EXPECT_EQ (mappings[0].paramId, "masterVol");
    EXPECT_EQ (mappings[0].number, 21);
    EXPECT_EQ (mappings[0].channel, 3);
    EXPECT_EQ (mappings[0].type, MidiMsgType::Note);

    // The learned message, then (after its time) the faint "mapped" frame.
    auto shown = paint();
    // Column 0 is the left edge of the frame, and y 120 is halfway down the 240-pixel fader, away
    // from the corners.
    EXPECT_TRUE (greenish (shown.getPixelAt (0, 120)));
    ASSERT_TRUE (pumpUntil ([this] { return ! fader->isShowingLearnedMessage(); }));
    auto mapped = paint();
    EXPECT_FALSE (greenish (mapped.getPixelAt (0, 120)));
    EXPECT_TRUE (faintGreen (mapped.getPixelAt (0, 120)));
    EXPECT_FALSE (faintGreen (mapped.getPixelAt (1, 120))); // one pixel wide now
    // Removed in the mapper directly, with no call on the fader: the very next paint must leave
    // the frame out.
    mapper.removeMapping ("masterVol");
    EXPECT_FALSE (faintGreen (paint().getPixelAt (0, 120)));
}

TEST_F (VbFaderLearnTest, ALearnTimesOutAndCancelsOnlyItsOwnArming)
{
    fader->setLearnTimes (120, 100);
    fader->handleLearnMenuResult (1);
    ASSERT_TRUE (pumpUntil ([this] { return ! fader->isLearning(); }));
    EXPECT_FALSE (learn.isLearning());

    // Timed out while the manager was meanwhile armed for another parameter: that one stays.
    fader->handleLearnMenuResult (1);
    // The manager holds one target, so this takes the place of the fader's own arming. When the
    // fader's 120 ms run out during the 300 ms pumped below, it must stop its own learn but not
    // cancel one that now belongs to another parameter.
    learn.startLearn ("metroVol", {});
    pumpFor (std::chrono::milliseconds (300));
    EXPECT_FALSE (fader->isLearning());
    EXPECT_EQ (learn.getTargetParamId(), "metroVol");
    learn.cancelLearn();
}

// Each arming needs its own timeout. With 1000 ms, the first learn starts at 0 and the second at
// about 500. At about 1150 the first timeout has passed but the second, due at about 1500, has
// not, so the fader must still be learning.
TEST_F (VbFaderLearnTest, AnEarlierLearnsTimeoutLeavesARearmedLearnAlone)
{
    using namespace std::chrono;
    constexpr auto timeout = milliseconds (1000);
    fader->setLearnTimes ((int) timeout.count(), 100);
    const auto first = steady_clock::now();
    fader->handleLearnMenuResult (1);
    pumpFor (timeout / 2);
    const auto second = steady_clock::now();
    fader->handleLearnMenuResult (1); // armed again before the first timeout

    pumpFor (timeout - (steady_clock::now() - first) + milliseconds (150)); // past the first timeout
    // On a slow machine the pumping can overrun the second timeout as well. The learn may then
    // rightly be over, so this check is made only while there is time left.
    if (steady_clock::now() < second + timeout)
    {
        EXPECT_TRUE (fader->isLearning());
        EXPECT_EQ (learn.getTargetParamId(), "masterVol");
    }
    ASSERT_TRUE (pumpUntil ([this] { return ! fader->isLearning(); }));
    // Had the earlier timer ended the learn, only about 500 ms would have passed since the second
    // arming. The limit of 900 ms tells the two apart and leaves some room for timer inaccuracy.
    EXPECT_GE (steady_clock::now() - second, timeout * 9 / 10); // its own timer, not the earlier one
    EXPECT_FALSE (learn.isLearning());
}

// The same timeline as for the timeouts, here for the message: the first shows from 0 and the
// second from about 500 ms, so the first one's timer at 1000 ms must not hide the second.
TEST_F (VbFaderLearnTest, AnEarlierLearnedMessagesTimerLeavesALaterOneOnShow)
{
    using namespace std::chrono;
    constexpr auto show = milliseconds (1000);
    fader->setLearnTimes (10000, (int) show.count());
    const auto first = steady_clock::now();
    fader->handleLearnMenuResult (1);
    midiArrives (1, 1);
    pumpFor (show / 2);
    const auto second = steady_clock::now();
    fader->handleLearnMenuResult (1);
    midiArrives (2, 1);

    pumpFor (show - (steady_clock::now() - first) + milliseconds (150)); // past the first one's timer
    if (steady_clock::now() < second + show)
    {
        EXPECT_TRUE (fader->isShowingLearnedMessage());
    }
    ASSERT_TRUE (pumpUntil ([this] { return ! fader->isShowingLearnedMessage(); }));
    EXPECT_GE (steady_clock::now() - second, show * 9 / 10);
    // The first mapping in the list carries controller 2, so the second learn replaced controller
    // 1 instead of being added behind it.
    EXPECT_EQ (mapper.getMappings().at (0).number, 2);
}

TEST_F (VbFaderLearnTest, AFaderDestroyedMidLearnIsNeverCalledBack)
{
    fader->setLearnTimes (100, 100);

    // Destroyed while armed: the learn goes with it.
    fader->handleLearnMenuResult (1);
    fader.reset();
    EXPECT_FALSE (learn.isLearning());
    pumpFor (std::chrono::milliseconds (200)); // its timeout finds nothing

    // Destroyed after the audio thread took the message but before delivery.
    fader = std::make_unique<VbFader>();
    // SetUp bound only the first fader, so each new one needs its own learn context.
    fader->setMidiLearn (&mapper, &learn, "masterVol");
    fader->setLearnTimes (100, 100);
    fader->handleLearnMenuResult (1);
    ASSERT_TRUE (learn.tryLearn (5, 1, MidiMsgType::CC));
    fader.reset();
    // The manager still delivers the message it had taken and reports 1, but with the fader gone
    // no mapping comes of it.
    EXPECT_EQ (learn.deliverLearned(), 1);
    EXPECT_FALSE (mapper.hasMapping ("masterVol"));
    pumpFor (std::chrono::milliseconds (200));

    // Destroyed while its learned message is on show.
    fader = std::make_unique<VbFader>();
    fader->setMidiLearn (&mapper, &learn, "masterVol");
    fader->setLearnTimes (100, 100);
    fader->handleLearnMenuResult (1);
    midiArrives (6, 1);
    fader.reset();
    pumpFor (std::chrono::milliseconds (200));
    // The mapping belongs to the mapper, so it outlives the fader that learned it.
    EXPECT_TRUE (mapper.hasMapping ("masterVol"));
}

TEST_F (VbFaderLearnTest, ALearnArmedElsewhereForThisParameterPulsesTheFrame)
{
    // Armed on the manager, not through the fader's menu, so the fader can know of it only by
    // comparing the manager's target with its own parameter.
    learn.startLearn ("masterVol", {});
    auto image = paint();
    EXPECT_TRUE (greenish (image.getPixelAt (0, 120)));
    EXPECT_TRUE (greenish (image.getPixelAt (1, 120))); // two pixels wide
    learn.startLearn ("metroVol", {});
    EXPECT_FALSE (greenish (paint().getPixelAt (0, 120)));
    learn.cancelLearn();

    // Without a learn context a right click opens no menu and the fader never pulses.
    VbFader plain;
    plain.setSize (64, 240);
    // The manager is armed, but this fader was never given a learn context and so has nothing to
    // compare with.
    learn.startLearn ("masterVol", {});
    auto unbound = uitest::render (64, 240, [&plain] (juce::Graphics& g) { plain.paint (g); });
    EXPECT_FALSE (greenish (unbound.getPixelAt (0, 120)));
    learn.cancelLearn();
}
