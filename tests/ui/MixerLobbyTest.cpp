// What the mixer area shows while no room is joined: the lobby, the listen panel with the
// room's players, and the background's right click.
#include "MixerTestSupport.h"
#include "Palette.h"
#include "UiTestSupport.h"

using namespace mixertest;

namespace
{
using Lobby = MixerFixture;

// JUCE's plain char constructor expects ASCII, so Chinese text has to be marked as UTF-8
// explicitly.
juce::String utf8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }
} // namespace

TEST_F (Lobby, VisibilityFollowsTheConnectionAndListenState)
{
    struct State
    {
        const char* what;
        std::function<void()> enter;
        bool lobby, listenPanel, browse, viewport;
        const char* browseText;
    };
    // The rows run in order on one and the same area, so each starts from the state the previous
    // one left. "disconnected" is tested coming from "connected", and reordering the rows would
    // change what they prove.
    const State states[] = {
        { "constructed", [] {}, true, false, true, false, "浏览国际房间" },
        { "listening", [&] { area->setListenMode (true, false, "jam.example.org:2049"); }, false, true, true, false, "浏览其他国际房间" },
        { "connected", [&] { area->setConnected(); }, false, false, false, true, nullptr },
        { "disconnected", [&] { area->setDisconnected(); }, true, false, true, false, "浏览国际房间" },
        { "listen ended", [&] { area->setListenMode (true, true, {}); area->setListenMode (false, false, {}); }, true, false, true, false, "浏览国际房间" },
    };
    for (const auto& s : states)
    {
        SCOPED_TRACE (s.what);
        s.enter();
        EXPECT_EQ (area->getJoinDefaultButton().isVisible(), s.lobby);
        EXPECT_EQ (area->getListenDefaultButton().isVisible(), s.lobby);
        EXPECT_EQ (area->getBrowseRoomsButton().isVisible(), s.browse);
        // The casts give the list a single element type, since a loop over a braced list cannot
        // deduce one from different component classes.
        for (juce::Component* c : { (juce::Component*) &area->getListenVolumeLabel(), (juce::Component*) &area->getListenVolumeSlider(),
                                    (juce::Component*) &area->getJoinListenedButton(), (juce::Component*) &area->getLeaveListenButton() })
            EXPECT_EQ (c->isVisible(), s.listenPanel);
        EXPECT_EQ (area->getStripViewport().isVisible(), s.viewport);
        // A null text marks the state in which the browse button is hidden and its caption does
        // not matter.
        if (s.browseText != nullptr)
        {
            EXPECT_EQ (area->getBrowseRoomsButton().getButtonText(), utf8 (s.browseText));
        }
        // These belong to the frame around the middle and stay visible in all of the states.
        for (juce::Component* c : { (juce::Component*) &area->getLocalStrip(), (juce::Component*) &area->getMasterStrip(),
                                    (juce::Component*) &area->getMetronomeLabel(), (juce::Component*) &area->getMetronomeSlider(),
                                    (juce::Component*) &area->getMetronomeMuteButton() })
            EXPECT_TRUE (c->isVisible());
    }
}

TEST_F (Lobby, PlacesEverythingAt852By454)
{
    using R = juce::Rectangle<int>;
    EXPECT_EQ (area->getLocalStrip().getBounds(), R (6, 32, 118, 416));
    EXPECT_EQ (area->getMasterStrip().getBounds(), R (730, 32, 116, 416));
    EXPECT_EQ (area->getMetronomeLabel().getBounds(), R (738, 404, 100, 14));
    EXPECT_EQ (area->getMetronomeMuteButton().getBounds(), R (816, 420, 22, 20));
    // The slider, a gap of 4 and the mute button add up to 74 + 4 + 22 = 100, the width of the
    // label above them.
    EXPECT_EQ (area->getMetronomeSlider().getBounds(), R (738, 420, 74, 20));

    // The card is centred in the middle area, which runs from x 136 to 718: the centre is 427, and
    // 427 - 260 = 167.
    EXPECT_EQ (area->lobbyCardBounds(), R (167, 120, 520, 240));
    EXPECT_EQ (area->getJoinDefaultButton().getBounds(), R (191, 240, 149, 46));
    EXPECT_EQ (area->getListenDefaultButton().getBounds(), R (352, 240, 149, 46));
    // Three buttons share 520 - 2 x 24 - 2 x 12 = 448 pixels. A third is 149.33, so two get 149
    // and the last takes the remaining 150, ending flush with the margin at 663.
    EXPECT_EQ (area->getBrowseRoomsButton().getBounds(), R (513, 240, 150, 46));

    area->setListenMode (true, true, "room");
    EXPECT_EQ (area->listenPanelBounds(), R (167, 97, 520, 286));
    EXPECT_EQ (area->getListenVolumeLabel().getBounds(), R (203, 261, 66, 26));
    EXPECT_EQ (area->getListenVolumeSlider().getBounds(), R (277, 261, 374, 26));
    EXPECT_EQ (area->getJoinListenedButton().getBounds(), R (187, 299, 153, 38));
    EXPECT_EQ (area->getLeaveListenButton().getBounds(), R (350, 299, 153, 38));
    // The same division with margins of 20 and gaps of 10: 460 pixels make 153, 153 and 154.
    EXPECT_EQ (area->getBrowseRoomsButton().getBounds(), R (513, 299, 154, 38));

    area->setConnected();
    EXPECT_EQ (area->getStripViewport().getBounds(), R (136, 32, 582, 416));
}

TEST_F (Lobby, ANarrowMixerLeavesNoMiddleAndNoNegativeSizes)
{
    // The side strips and gaps use 270 pixels, so even the largest of these widths leaves less
    // than nothing for the middle. Sizes must stop at zero there instead of turning negative.
    for (int w : { 257, 200, 130, 40, 0 })
        for (bool listen : { false, true })
        {
            SCOPED_TRACE (juce::String (w) + (listen ? " listen" : " lobby"));
            area->setListenMode (listen, false, {});
            // Players are listed so that the chip layout also runs with no width to work in.
            area->setListenUsers ({ user ("alice"), user ("bob") });
            area->setSize (w, 454);
            EXPECT_EQ (area->lobbyCardBounds().getWidth(), 0);
            EXPECT_GE (area->lobbyCardBounds().getX(), 0);
            for (auto* c : area->getChildren())
            {
                EXPECT_GE (c->getWidth(), 0);
                EXPECT_GE (c->getHeight(), 0);
            }
            uitest::renderComponent (*area); // paints without asserting
        }
    area->setSize (852, 30); // shorter than the title row and the panels
    uitest::renderComponent (*area);
    area->setSize (852, 0);
    uitest::renderComponent (*area);
}

TEST_F (Lobby, ListenPlayersSkipBotsAndSpectatorsAndShowTheirCountries)
{
    // Queued before the players are listed, because listing them starts the lookup. The country
    // name in the reply is empty, yet the chip below reads 日本, so the displayed name is derived
    // from the country code.
    geoServer.enqueue (testsupport::HttpReply::ok (R"({"status":"success","countryCode":"JP","country":"","city":"Tokyo","lat":35.6,"lon":139.7})"));
    area->setListenMode (true, true, "room");
    const std::vector<NJClient::RemoteUserInfo> users { user ("ninbot"), user ("[Listen]guest@1.1.1.1"), user ("[PREVIEW]x"),
                                                        user ("yuki@133.1.2.x"), user ("lan@192.168.0.9") };
    area->setListenUsers (users);
    ASSERT_EQ (area->getListenUsers().size(), 2u);
    EXPECT_EQ (area->getListenUsers()[0].name, "yuki");
    // The last part of the address arrives masked as "x" and is replaced by 1, which gives a
    // complete address to look up.
    EXPECT_EQ (area->getListenUsers()[0].ip, "133.1.2.1");
    // A private address says nothing about a country, so it is dropped and no lookup is made for
    // it.
    EXPECT_TRUE (area->getListenUsers()[1].ip.isEmpty());
    ASSERT_TRUE (pumpUntil ([&] { return processor->geoIpService->changeCounter.load() == 1; }));

    area->refreshGeo();
    EXPECT_EQ (area->getListenUsers()[0].countryCode, "JP");
    const auto chips = area->listenChips();
    ASSERT_EQ (chips.size(), 2u);
    EXPECT_EQ (chips[0].text, utf8 ("yuki · 日本"));
    EXPECT_EQ (chips[0].countryCode, "JP");
    // Without a country the chip shows the bare name, with no separator after it.
    EXPECT_EQ (chips[1].text, "lan");

    // Taken again when the view lists them anew, already known.
    area->setListenUsers (users);
    EXPECT_EQ (area->getListenUsers()[0].countryName, utf8 ("日本"));

    // Leaving the listen view forgets them.
    area->setListenMode (false, false, {});
    EXPECT_TRUE (area->getListenUsers().empty());
}

TEST_F (Lobby, ChipsFlowBelowTheHeaderAndStopAtTheBoxsLastRow)
{
    area->setListenMode (true, true, "room");
    std::vector<NJClient::RemoteUserInfo> users;
    users.push_back (user (std::string (60, 'W'))); // longer than 165 px
    for (int i = 0; i < 40; ++i)
        users.push_back (user ("player" + std::to_string (i)));
    area->setListenUsers (users);

    const auto chips = area->listenChips();
    ASSERT_GE (chips.size(), 4u);
    const auto panel = area->listenPanelBounds(); // (167, 97, 520, 286)
    // The row is the panel width less 26 on either side: 520 - 52 = 468.
    const float left = (float) panel.getX() + 26.0f, right = left + 468.0f;
    // The header row is (193, 173, 468, 15); the first row of chips starts 3 px below it.
    EXPECT_EQ (chips[0].bounds.getPosition(), juce::Point<float> (left, 191.0f));
    EXPECT_FLOAT_EQ (chips[0].textArea.getWidth(), 165.0f);
    // The text is limited to 165 pixels and the chip adds 14 around it.
    EXPECT_FLOAT_EQ (chips[0].bounds.getWidth(), 179.0f);

    std::vector<float> rows;
    for (size_t i = 0; i < chips.size(); ++i)
    {
        const auto& b = chips[i].bounds;
        // A changed y marks the start of a new row. Within a row a chip must follow its
        // predecessor at a distance of 6.
        if (rows.empty() || b.getY() != rows.back())
        {
            rows.push_back (b.getY());
            EXPECT_EQ (b.getX(), left); // every row starts at the left edge
        }
        else
        {
            EXPECT_FLOAT_EQ (b.getX(), chips[i - 1].bounds.getRight() + 6.0f);
        }
        EXPECT_LE (b.getRight(), right);
        // The box begins 64 below the panel's top and is 84 high, so it ends at 97 + 64 + 84 =
        // 245.
        EXPECT_LE (b.getBottom(), (float) panel.getY() + 64.0f + 84.0f);
    }
    // Two rows fit in the 84 px box: 191 and 218; a third would end at 267 > 245.
    EXPECT_EQ (rows, (std::vector<float> { 191.0f, 218.0f }));
    // Players who do not fit are left out of the chips.
    EXPECT_LT (chips.size(), users.size());

    // A chip wider than the row is drawn alone on its row.
    area->setSize (300, 454);
    const auto narrow = area->listenChips();
    ASSERT_FALSE (narrow.empty());
    EXPECT_EQ (narrow[0].bounds.getX(), (float) area->listenPanelBounds().getX() + 26.0f);
}

TEST_F (Lobby, ListenPanelTextsAndTheDefaultRoom)
{
    EXPECT_EQ (ChannelStripArea::defaultRoomHost(), "ninbot.com");
    EXPECT_EQ (area->getJoinDefaultButton().getTooltip(), utf8 ("直接进入官方排练室 ninbot.com:2049（需先填写用户名）"));
    EXPECT_EQ (area->getListenDefaultButton().getTooltip(), utf8 ("免登录匿名旁观收听 ninbot.com:2049 房间实时合奏"));

    // The listen volume is the processor's.
    processor->listenVolume = 0.4f;
    area->setListenMode (true, false, {});
    EXPECT_NEAR (area->getListenVolumeSlider().getValue(), 0.4, 1e-6);
    // The synchronous notification runs the slider's callback before the next line reads the
    // processor's value.
    area->getListenVolumeSlider().setValue (0.9, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->listenVolume.load(), 0.9f);
    // These names matter to the drawing: the look-and-feel picks the style of a horizontal slider
    // by its component name.
    EXPECT_EQ (area->getListenVolumeSlider().getName(), "PrelistenSlider");
    EXPECT_EQ (area->getMetronomeSlider().getName(), "MetroSlider");

    // The panel's pill follows the connection: amber while connecting, green once listening.
    auto pillColour = [&]
    {
        const auto image = uitest::renderComponent (*area);
        const auto panel = area->listenPanelBounds();
        // For the panel at (167, 97, 520, 286) this is x 167 + 260 - 62 + 15 = 380 and y 97 + 14 +
        // 11 = 122. The position mirrors the painting code, so moving the pill means changing it
        // here too.
        return image.getPixelAt (panel.getX() + panel.getWidth() / 2 - 62 + 15, panel.getY() + 14 + 11); // the dot
    };
    EXPECT_TRUE (uitest::near (pillColour(), Palette::amber, 30));
    area->setListenMode (true, true, {});
    EXPECT_TRUE (uitest::near (pillColour(), Palette::green, 30));
}

TEST_F (Lobby, LobbyButtonsCallTheEditor)
{
    std::vector<juce::String> calls;
    area->onJoinDefaultRoom = [&] { calls.push_back ("join"); };
    area->onListenDefaultRoom = [&] { calls.push_back ("listen"); };
    area->onBrowseRooms = [&] { calls.push_back ("browse"); };
    area->onJoinListenedRoom = [&] { calls.push_back ("join listened"); };
    area->onLeaveListen = [&] { calls.push_back ("leave"); };
    // The area is still in its lobby state, so the listen panel's two buttons are clicked while
    // hidden; the test is about the wiring and not about visibility.
    for (auto* b : { &area->getJoinDefaultButton(), &area->getListenDefaultButton(), &area->getBrowseRoomsButton(),
                     &area->getJoinListenedButton(), &area->getLeaveListenButton() })
        click (*b);
    // Comparing the whole list shows that each button fires its own callback exactly once.
    EXPECT_EQ (calls, (std::vector<juce::String> { "join", "listen", "browse", "join listened", "leave" }));
}

TEST_F (Lobby, TheBackgroundsRightClickGoesToTheParent)
{
    struct Parent : juce::Component
    {
        std::vector<juce::MouseEvent> downs;
        void mouseDown (const juce::MouseEvent& e) override { downs.push_back (e); }
    } parent;
    parent.setSize (900, 500);
    parent.addAndMakeVisible (*area);
    area->setTopLeftPosition (10, 20);

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    auto event = [&] (juce::ModifierKeys mods)
    {
        // The position is relative to the area, which sits at (10, 20) in its parent, so the
        // parent has to receive (410, 70).
        const juce::Point<float> at (400.0f, 50.0f);
        return juce::MouseEvent (source, at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, area.get(), area.get(), juce::Time::getCurrentTime(), at,
                                 juce::Time::getCurrentTime(), 1, false);
    };
    area->mouseDown (event (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    // A left click must not be passed on.
    EXPECT_TRUE (parent.downs.empty());
    area->mouseDown (event (juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    ASSERT_EQ (parent.downs.size(), 1u);
    // The forwarded event must be rewritten for the parent, with both its component and its
    // coordinates changed.
    EXPECT_EQ (parent.downs[0].eventComponent, &parent);
    EXPECT_EQ (parent.downs[0].getPosition(), juce::Point<int> (410, 70));
    // The fixture owns the area, which outlives this local parent, so it is taken out before the
    // parent is destroyed.
    parent.removeChildComponent (area.get());
}
