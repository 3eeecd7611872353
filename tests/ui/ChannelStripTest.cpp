// One mixer strip on its own: layout, the controls of each kind, painting.
#include "ChannelStrip.h"
#include "CorvaneLookAndFeel.h"
#include "Palette.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// JUCE reads a plain char pointer as ASCII, so the Chinese literals need CharPointer_UTF8 to
// decode their multi-byte characters before they are compared.
juce::String utf8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

// Calls the strip's own paint() directly, so child components such as the fader and buttons are
// not drawn. A pixel sampled from the image therefore shows the strip's background even where a
// child sits on top.
juce::Image paintStrip (ChannelStrip& strip)
{
    return uitest::render (strip.getWidth(), strip.getHeight(), [&] (juce::Graphics& g) { strip.paint (g); });
}
} // namespace

// The expected numbers follow from the width of 114. Labels are inset by 6 (114 - 12 = 102), and
// the toggle and pan by 8 (114 - 16 = 98). Mute and solo share that 98 as 47 + 4 + 47. Meter, gap
// and fader take 22 + 6 + 64 = 92, centred at (114 - 92) / 2 = 11. The button row ends at 370 + 22
// = 392, 8 above the bottom edge. Changing one size shifts its neighbours' expectations too.
TEST (ChannelStrip, LaysOutA114By400RemoteStrip)
{
    ChannelStrip strip;
    strip.configure (StripKind::RemoteUser, "alice", "FLAC", 3);
    strip.setSize (114, 400);
    EXPECT_EQ (strip.getNameLabel().getBounds(), juce::Rectangle<int> (6, 6, 102, 20));
    EXPECT_EQ (strip.getSubLabel().getBounds(), juce::Rectangle<int> (6, 44, 102, 13));
    EXPECT_EQ (strip.getExpandButton().getBounds(), juce::Rectangle<int> (28, 57, 58, 16));
    EXPECT_EQ (strip.getToggleButton().getBounds(), juce::Rectangle<int> (8, 75, 98, 20));
    EXPECT_EQ (strip.getMeter().getBounds(), juce::Rectangle<int> (11, 106, 22, 240));
    EXPECT_EQ (strip.getFader().getBounds(), juce::Rectangle<int> (39, 106, 64, 240));
    EXPECT_EQ (strip.getPanSlider().getBounds(), juce::Rectangle<int> (8, 350, 98, 16));
    EXPECT_EQ (strip.getMuteButton().getBounds(), juce::Rectangle<int> (8, 370, 47, 22));
    EXPECT_EQ (strip.getSoloButton().getBounds(), juce::Rectangle<int> (59, 370, 47, 22));

    // Without subtitle and "+", the toggle moves up under the flag row.
    strip.configure (StripKind::RemoteChannel, "kick", {}, 1);
    // The size has not changed since the last check, so configure() itself has to lay the strip
    // out again. The toggle rises from 75 to 44, the y at which the subtitle began.
    EXPECT_EQ (strip.getToggleButton().getBounds(), juce::Rectangle<int> (8, 44, 98, 20));

    // Tiny strips keep every size at zero or more.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (10, 30), juce::Point<int> (60, 90), juce::Point<int> (114, 120) })
    {
        strip.setSize (size.x, size.y);
        for (auto* c : strip.getChildren())
        {
            EXPECT_GE (c->getWidth(), 0);
            EXPECT_GE (c->getHeight(), 0);
            // Hidden or empty children are left out because their position has no visible effect.
            if (c->isVisible() && ! c->getBounds().isEmpty())
            {
                // The limit is 6 above the bottom edge but never less than 6: height 30 gives 24,
                // while height 0 gives jmax (-6, 6) = 6.
                EXPECT_LE (c->getBottom(), juce::jmax (size.y - 6, 6)) << size.toString();
            }
        }
        paintStrip (strip); // no negative rectangles, no assertion
    }
}

TEST (ChannelStrip, ConfigureShowsTheControlsOfEachKind)
{
    struct Case
    {
        StripKind kind;
        int subChannels;
        bool toggle, expand, subtitle, panAndButtons;
        const char* toggleText;
        const char* tooltip;
    };
    // The two RemoteUser rows differ only in their sub-channel count: the expand button appears
    // with 2 and stays hidden with 1.
    const Case cases[] = {
        { StripKind::Local, 1, true, false, false, true, "广播中", "开启/关闭向房间发送你的演奏声音" },
        { StripKind::RemoteUser, 1, true, false, true, true, "接收中", "开启/关闭接收此乐手的音频" },
        { StripKind::RemoteUser, 2, true, true, true, true, "接收中", "开启/关闭接收此乐手的音频" },
        { StripKind::RemoteChannel, 1, true, false, true, true, "接收中", "开启/关闭接收此子通道的音频" },
        { StripKind::Master, 1, false, false, false, false, nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        // Folds kind and sub-channel count into one number, so that a failure tells the two
        // RemoteUser rows apart.
        SCOPED_TRACE ((int) c.kind * 10 + c.subChannels);
        ChannelStrip strip;
        strip.setSize (114, 400);
        // Each kind is given a subtitle, so its absence on the local and master strips comes from
        // the kind and not from an empty text.
        strip.configure (c.kind, "name", "Vorbis", c.subChannels);
        EXPECT_EQ (strip.getKind(), c.kind);
        EXPECT_EQ (strip.getNameText(), "name");
        EXPECT_FALSE (strip.isExpanded());
        EXPECT_EQ (strip.getToggleButton().isVisible(), c.toggle);
        EXPECT_EQ (strip.getExpandButton().isVisible(), c.expand);
        EXPECT_EQ (strip.getSubLabel().isVisible(), c.subtitle);
        EXPECT_EQ (strip.getPanSlider().isVisible(), c.panAndButtons);
        EXPECT_EQ (strip.getMuteButton().isVisible(), c.panAndButtons);
        EXPECT_EQ (strip.getSoloButton().isVisible(), c.panAndButtons);
        EXPECT_TRUE (strip.getFader().isVisible());
        EXPECT_TRUE (strip.getMeter().isVisible());
        EXPECT_FALSE (strip.isBlocked());
        // The master row has null texts because its toggle is hidden; the check keeps those nulls
        // away from utf8().
        if (c.toggleText != nullptr)
        {
            EXPECT_TRUE (strip.getToggleButton().getToggleState());
            EXPECT_EQ (strip.getToggleButton().getButtonText(), utf8 (c.toggleText));
            EXPECT_EQ (strip.getToggleButton().getTooltip(), utf8 (c.tooltip));
        }
    }
}

TEST (ChannelStrip, ControlsCallBackAndTheToggleNamesItsState)
{
    ChannelStrip strip;
    strip.configure (StripKind::RemoteUser, "bob", {}, 3);
    std::vector<juce::String> calls;
    strip.onReceiveToggled = [&] (bool on) { calls.push_back ("receive " + juce::String ((int) on)); };
    strip.onTransmitToggled = [&] (bool on) { calls.push_back ("transmit " + juce::String ((int) on)); };
    strip.onExpandToggled = [&] { calls.push_back ("expand " + juce::String ((int) strip.isExpanded())); };
    strip.onVolumeChanged = [&] (float v) { calls.push_back ("volume " + juce::String (v, 2)); };
    strip.onPanChanged = [&] (float p) { calls.push_back ("pan " + juce::String (p, 2)); };

    // Synchronous notification runs the callbacks before this call returns, so the results can be
    // checked at once without a message loop.
    strip.getToggleButton().setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (strip.getToggleButton().getButtonText(), utf8 ("已屏蔽"));
    EXPECT_TRUE (strip.isBlocked());
    strip.getExpandButton().setToggleState (true, juce::sendNotificationSync); // a click
    EXPECT_EQ (strip.getExpandButton().getButtonText(), "-");
    // Unlike the setters further down, this one does notify: it accounts for "volume 0.50" in the
    // expected list.
    strip.setFaderGain (0.5f);
    strip.getPanSlider().setValue (-1.0, juce::sendNotificationSync);
    // The setters of the state send nothing.
    strip.setPanValue (0.5f);
    strip.setMuteState (true);
    strip.setSoloState (true);
    strip.setReceiving (true);
    EXPECT_EQ (strip.getToggleButton().getButtonText(), utf8 ("接收中"));
    // Comparing the whole list checks order and silence together: a state setter that notified
    // would add a fifth entry. The "expand 1" entry also shows that isExpanded() is already
    // updated when the callback runs.
    const std::vector<juce::String> expected { "receive 0", "expand 1", "volume 0.50", "pan -1.00" };
    EXPECT_EQ (calls, expected);
    EXPECT_TRUE (strip.getMuteButton().getToggleState());

    calls.clear();
    // The callbacks stay installed across configure(). The same toggle button now reports through
    // onTransmitToggled instead of onReceiveToggled.
    strip.configure (StripKind::Local, "me", {}, 1);
    strip.getToggleButton().setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (strip.getToggleButton().getButtonText(), utf8 ("已静音"));
    strip.setTransmitting (true);
    EXPECT_EQ (strip.getToggleButton().getButtonText(), utf8 ("广播中"));
    EXPECT_EQ (calls, std::vector<juce::String> { "transmit 0" });
}

TEST (ChannelStrip, PaintsBlockedStripsDimmedAndKeepsTheChannelBackground)
{
    const juce::Colour channelFill (0xff121723), blockedFill (0xff10141f), blockedOutline (0xff1a2030);
    // The sample points suit a 114 by 400 strip: its middle, its left edge and the accent near the
    // top.
    auto centre = [] (const juce::Image& i) { return i.getPixelAt (57, 200); };
    auto outline = [] (const juce::Image& i) { return i.getPixelAt (0, 200); };
    auto accent = [] (const juce::Image& i) { return i.getPixelAt (57, 2); };

    ChannelStrip strip;
    strip.setSize (114, 400);
    strip.configure (StripKind::RemoteUser, "a", {}, 1);
    auto open = paintStrip (strip);
    EXPECT_TRUE (uitest::near (centre (open), Palette::surface, 1));
    EXPECT_TRUE (uitest::near (accent (open), Palette::sky, 8));
    strip.setReceiving (false);
    auto blocked = paintStrip (strip);
    EXPECT_TRUE (uitest::near (centre (blocked), blockedFill, 1));
    EXPECT_TRUE (uitest::near (outline (open), Palette::border, 2));
    EXPECT_TRUE (uitest::near (outline (blocked), blockedOutline, 2));
    EXPECT_LT (accent (blocked).getBrightness(), accent (open).getBrightness() * 0.6f);

    strip.configure (StripKind::RemoteChannel, "k", {}, 1);
    strip.setReceiving (false);
    auto channel = paintStrip (strip);
    // A blocked channel keeps its own fill. That fill differs from blockedFill by only 2, 3 and 4
    // in red, green and blue, so a looser tolerance than 1 could confuse the two.
    EXPECT_TRUE (uitest::near (centre (channel), channelFill, 1));
    EXPECT_LT (accent (channel).getBrightness(), accent (open).getBrightness() * 0.6f);
    EXPECT_TRUE (uitest::near (outline (channel), blockedOutline, 2));

    strip.configure (StripKind::Master, "m", {}, 1);
    strip.setReceiving (false); // the hidden toggle never blocks a master strip
    EXPECT_FALSE (strip.isBlocked());
    auto master = paintStrip (strip);
    EXPECT_TRUE (uitest::near (centre (master), Palette::panel, 1));
    EXPECT_TRUE (uitest::near (accent (master), Palette::green, 8));
}

TEST (ChannelStrip, ShowsTheCountryBesideTheFlagButNotOnTheMaster)
{
    // Declared before the strip, so it outlives it.
    CorvaneLookAndFeel lookAndFeel; // the font layer
    ChannelStrip strip;
    strip.setSize (114, 400);
    strip.configure (StripKind::RemoteUser, "a", {}, 1);
    // The row starts where the name label ends (6 + 20 = 26) and stops at 42, just above the
    // subtitle at 44. Starting at x = 1 and ending at 113 leaves out the outline on both sides.
    const juce::Rectangle<int> row (1, 26, 112, 16);
    // Ink is a pixel close to neither surface nor panel, the backgrounds of an open remote strip
    // and of the master, so one counter serves both.
    auto inkIn = [&] (const juce::Image& i)
    {
        return uitest::countPixels (i, [] (juce::Colour c) { return ! uitest::near (c, Palette::surface, 10) && ! uitest::near (c, Palette::panel, 10); }, row);
    };
    // The baseline without a country; the later check asks for over 100 pixels more than this, not
    // for a fixed total.
    const int empty = inkIn (paintStrip (strip));
    strip.setCountry ("JP", {});
    const auto jp = paintStrip (strip);
    EXPECT_GT (inkIn (jp), empty + 100);
    // The flag is centred with its text: the code's name from the table.
    strip.setCountry ("JP", juce::String (juce::CharPointer_UTF8 ("日本")));
    // An empty name and the explicit one must give identical images, which shows that the empty
    // name was looked up from the code.
    EXPECT_TRUE (uitest::samePixels (jp, paintStrip (strip)));

    strip.configure (StripKind::Master, "m", {}, 1);
    EXPECT_EQ (inkIn (paintStrip (strip)), 0);
}
