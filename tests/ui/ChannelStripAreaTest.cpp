// The mixer's strip model: strips built from the user snapshot, slots and their parameters,
// what every control sends, and the meter walk.
#include "MixerTestSupport.h"

#include <functional>

using namespace mixertest;

namespace
{
using Area = MixerFixture;

// The bytes are decoded as UTF-8 explicitly, because juce::String's plain const char* constructor
// is meant for ASCII and would garble the Chinese and accented texts compared below.
juce::String utf8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

// Builds the command a strip is expected to send for one remote channel. The caller's lambda
// raises the flag and fills in the value of the one thing that changes; the other fields keep the
// base values set here, so a test case names only what its control touches.
Command remoteChannel (int user, const std::string& name, int channel, const std::function<void (Command::SetRemoteChannelState&)>& set)
{
    Command::SetRemoteChannelState c;
    c.user = user;
    c.userName = name;
    c.channel = channel;
    c.volume = 1.0f;
    set (c);
    return Command (std::move (c));
}

// The same idea for the local strip, with the channel fixed at 0 because these tests drive only
// the first local channel.
Command localMonitoring (const std::function<void (Command::SetLocalChannelMonitoring&)>& set)
{
    Command::SetLocalChannelMonitoring c;
    c.channel = 0;
    c.volume = 1.0f;
    set (c);
    return Command (std::move (c));
}
} // namespace

// Rebuilds the row from one snapshot and checks strips, slots, geometry and unfolding in turn.
// Three numberings meet here and must not be mixed up: the index in the snapshot, the row of the
// strip, and the slot that names the parameters. Carol, for example, is snapshot user 3, row 5 and
// slot 2.
TEST_F (Area, StripsFollowTheSnapshotWithBotsSkippedAndChannelsFolded)
{
    area->setConnected();
    rebuild (roomFixture());

    struct Expected
    {
        StripKind kind;
        const char* name;
        const char* subtitle;
        bool visible;
        const char* ip;
    };
    // Rows follow the snapshot, with a user's channels directly behind the user. Bob's three
    // channels get strips even while folded, so rows 2 to 4 exist but are hidden. They repeat his
    // address, since the address list runs parallel to the strips.
    const Expected expected[] = {
        { StripKind::RemoteUser, "alice", "FLAC", true, "81.2.3.1" },
        { StripKind::RemoteUser, "bob", "Vorbis", true, "133.1.2.4" },
        { StripKind::RemoteChannel, "kick", "Vorbis", false, "133.1.2.4" },
        { StripKind::RemoteChannel, "snare", "Vorbis", false, "133.1.2.4" },
        { StripKind::RemoteChannel, "bass", "FLAC", false, "133.1.2.4" },
        { StripKind::RemoteUser, "carol", "", true, "" },
        { StripKind::RemoteUser, "dave", "", true, "" }, // a private address is not looked up
    };
    ASSERT_EQ (area->getNumRemoteStrips(), (int) std::size (expected));
    // One address per strip, hidden ones included; the loop below indexes both lists with the same
    // i.
    ASSERT_EQ (area->getRemoteStripIps().size(), std::size (expected));
    for (int i = 0; i < (int) std::size (expected); ++i)
    {
        auto& strip = area->getRemoteStrip (i);
        const auto& e = expected[i];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (strip.getKind(), e.kind);
        EXPECT_EQ (strip.getNameText(), juce::String (e.name));
        EXPECT_EQ (strip.getSubtitle(), juce::String (e.subtitle));
        EXPECT_EQ (strip.getSubLabel().isVisible(), juce::String (e.subtitle).isNotEmpty());
        EXPECT_EQ (strip.isVisible(), e.visible);
        // A folded strip is not merely invisible: it is not a child of the container either, so
        // unfolding has to attach it as well as show it.
        EXPECT_EQ (strip.getParentComponent() == &area->getStripContainer(), e.visible);
        EXPECT_EQ (area->getRemoteStripIps()[(size_t) i], juce::String (e.ip));
    }
    // Only a user with several channels has something to unfold: bob has three, alice has one.
    EXPECT_TRUE (area->getRemoteStrip (1).getExpandButton().isVisible());
    EXPECT_EQ (area->getRemoteStrip (1).getExpandButton().getButtonText(), "+");
    EXPECT_FALSE (area->getRemoteStrip (0).getExpandButton().isVisible());
    EXPECT_TRUE (area->getRemoteStrip (1).getToggleButton().getToggleState());

    // Slot k is the k-th non-bot user.
    EXPECT_EQ (processor->remoteSlotCount, 4);
    // The values are snapshot indices, and -1 marks a free slot. They start at 1 because the user
    // at index 0 is a bot, which has a place in the snapshot but takes no slot.
    const std::array<int32_t, 16> slots { 1, 2, 3, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
    EXPECT_EQ (processor->remoteSlotMap, slots);
    EXPECT_EQ (area->getRemoteStrip (1).getParameterId (area->getRemoteStrip (1).getMuteButton()), "remoteMute_1");
    // Row 5 is carol. Bob's channel strips in rows 2 to 4 use up no slot, so her id ends in 2 and
    // not in 5.
    EXPECT_EQ (area->getRemoteStrip (5).getParameterId (area->getRemoteStrip (5).getSoloButton()), "remoteSolo_2");
    // A channel strip is bound to no host parameter, which is why its id is empty; its controls
    // work through commands alone.
    EXPECT_TRUE (area->getRemoteStrip (2).getParameterId (area->getRemoteStrip (2).getMuteButton()).isEmpty());

    // 4 visible strips on a 122 px pitch, 114 wide, as high as the container.
    EXPECT_EQ (area->visibleRemoteStripCount(), 4);
    // 4 * 122 + 270 = 758 while folded; with bob's channels shown it grows to 7 * 122 + 270 =
    // 1124.
    EXPECT_EQ (area->preferredWidth(), 4 * 122 + 270);
    // Carol is in row 5 but is the third visible strip, so x is 2 * 122 = 244. Hidden strips leave
    // no gap.
    EXPECT_EQ (area->getRemoteStrip (5).getBounds(), juce::Rectangle<int> (244, 0, 114, area->getStripContainer().getHeight()));

    // "+" shows bob's three channels after his strip.
    int changes = 0;
    // Hooked up after the rebuild, so the count covers the click alone.
    area->onStripsChanged = [&] { ++changes; };
    click (area->getRemoteStrip (1).getExpandButton());
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (area->getRemoteStrip (1).getExpandButton().getButtonText(), "-");
    EXPECT_EQ (area->visibleRemoteStripCount(), 7);
    // Row 4 is bob's last channel. Unfolded, row and position agree again: 4 * 122 = 488.
    EXPECT_EQ (area->getRemoteStrip (4).getX(), 4 * 122);
    EXPECT_EQ (area->preferredWidth(), 7 * 122 + 270);
}

// Compares a row that fits the view with one that does not. The strips give up height only in the
// second case.
TEST_F (Area, ARowWiderThanTheViewScrollsWithShorterStrips)
{
    area->setConnected();
    std::vector<NJClient::RemoteUserInfo> users;
    for (int i = 0; i < 3; ++i)
        users.push_back (user ("p" + std::to_string (i), { { "a", 0 } }));
    rebuild (users);
    // 454 - 26 - 12 = 416, the height of the view when nothing has to scroll.
    const int body = 454 - 26 - 12;
    EXPECT_EQ (area->getStripViewport().getBounds(), juce::Rectangle<int> (136, 32, 582, body));
    EXPECT_EQ (area->getStripContainer().getHeight(), body); // 366 px of strips fit in 582

    users.clear();
    for (int i = 0; i < 5; ++i)
        users.push_back (user ("p" + std::to_string (i), { { "a", 0 } }));
    // 5 * 122 = 610 is more than the 582 the view offers, so the container becomes wider than the
    // view and the strips drop from 416 to 406 in height.
    rebuild (users); // 610 px
    EXPECT_EQ (area->getStripContainer().getWidth(), 610);
    EXPECT_EQ (area->getStripContainer().getHeight(), body - 10);
    EXPECT_EQ (area->getRemoteStrip (4).getHeight(), body - 10);
}

// Covers both ends of the slot map: a room where no user gets a slot, and one with a user more
// than the 16 slots can hold.
TEST_F (Area, RoomsOfBotsAndOfSeventeenUsers)
{
    area->setConnected();
    // The three names differ in case, and one carries an address, yet none of them gets a strip.
    rebuild ({ user ("NinBot_1"), user ("JAMBOT@1.2.3.4"), user ("ninjam-bridge") });
    EXPECT_EQ (area->getNumRemoteStrips(), 0);
    EXPECT_EQ (processor->remoteSlotCount, 0);
    for (auto entry : processor->remoteSlotMap)
        EXPECT_EQ (entry, -1);

    std::vector<NJClient::RemoteUserInfo> users;
    for (int i = 0; i < 17; ++i)
        users.push_back (user ("player" + std::to_string (i) + "@jam", { { "ch", 0 } }));
    rebuild (users);
    ASSERT_EQ (area->getNumRemoteStrips(), 17);
    // The count goes on to 17 although the map ends at 16 entries, so code that walks the map must
    // not take this count as its bound.
    EXPECT_EQ (processor->remoteSlotCount, 17);
    // Without bots in the room, slot and snapshot index are the same number.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ (processor->remoteSlotMap[(size_t) k], k);

    // The seventeenth has the ids of slot 16 but no parameter behind them.
    auto& last = area->getRemoteStrip (16);
    EXPECT_EQ (last.getParameterId (last.getPanSlider()), "remotePan_16");
    // The strip forms its id from its position without asking whether such a parameter exists, so
    // a lookup by that id has to cope with null.
    EXPECT_EQ (processor->parameters.getParameter ("remoteVol_16"), nullptr);
    setHostValue ("remoteVol_15", 0.25f);
    setHostValue ("remotePan_15", -0.5f);
    EXPECT_FLOAT_EQ (area->getRemoteStrip (15).getFader().getValue(), 0.25f);
    EXPECT_FLOAT_EQ ((float) area->getRemoteStrip (15).getPanSlider().getValue(), -0.5f);
    // The changes to slot 15 must not spill over to the seventeenth strip, which stays at volume 1
    // and pan 0.
    EXPECT_FLOAT_EQ (last.getFader().getValue(), 1.0f);
    EXPECT_FLOAT_EQ ((float) last.getPanSlider().getValue(), 0.0f);

    // Its solo still reaches the engine, as a command.
    popAll();
    click (last.getSoloButton());
    const auto commands = popAll();
    ASSERT_EQ (commands.size(), 1u);
    EXPECT_EQ (commands[0], remoteChannel (16, "player16@jam", 0, [] (auto& c) { c.setSolo = true; c.solo = true; }));
}

// Runs the controls one after another against one area and compares the whole list of queued
// commands, so an extra command fails a case just as a missing one does.
TEST_F (Area, EveryControlSendsItsCommand)
{
    area->setConnected();
    rebuild (roomFixture());
    // Empties the queue so that nothing left from the set-up is counted in the first case.
    popAll();

    auto& local = area->getLocalStrip();
    auto& alice = area->getRemoteStrip (0);
    auto& bob = area->getRemoteStrip (1);
    // Row 3 is bob's second channel, but its channel index is 2: his channels have the indices 0,
    // 2 and 5. Commands carry that index, neither the row nor the position in the list.
    auto& snare = area->getRemoteStrip (3);
    // Full names as the snapshot has them, address part included. The commands use these and not
    // the shortened names on the strips.
    const std::string bobName = "bob@133.1.2.4", aliceName = "alice@81.2.3.x";

    struct Case
    {
        const char* what;
        std::function<void()> act;
        // An empty list means that the control must queue nothing.
        std::vector<Command> expected;
    };
    // The order matters, because the cases share their state. Toggles start switched on, so the
    // first click on receive or transmit turns it off. Snare is already soloed when bob's own solo
    // is clicked, and channel 2 still gets its command along with 0 and 5. The parameter checks
    // after the loop rely on these cases having run.
    const Case cases[] = {
        { "local volume", [&] { local.getFader().setValue (0.5f); },
          { localMonitoring ([] (auto& c) { c.setVolume = true; c.volume = 0.5f; }) } },
        { "local pan", [&] { local.getPanSlider().setValue (0.25, juce::sendNotificationSync); },
          { localMonitoring ([] (auto& c) { c.setPan = true; c.pan = 0.25f; }) } },
        { "local mute", [&] { click (local.getMuteButton()); },
          { localMonitoring ([] (auto& c) { c.setMute = true; c.mute = true; }) } },
        { "local solo", [&] { click (local.getSoloButton()); },
          { localMonitoring ([] (auto& c) { c.setSolo = true; c.solo = true; }) } },
        { "local transmit", [&] { click (local.getToggleButton()); },
          { Command (Command::SetLocalChannelInfo { 0, {}, false, 0, true, false, false, 0 }) } },
        { "channel receive", [&] { click (snare.getToggleButton()); },
          { remoteChannel (2, bobName, 2, [] (auto& c) { c.setSubscribe = true; c.subscribe = false; }) } },
        { "channel volume", [&] { snare.getFader().setValue (0.7f); },
          { remoteChannel (2, bobName, 2, [] (auto& c) { c.setVolume = true; c.volume = 0.7f; }) } },
        { "channel pan", [&] { snare.getPanSlider().setValue (-0.4, juce::sendNotificationSync); },
          { remoteChannel (2, bobName, 2, [] (auto& c) { c.setPan = true; c.pan = -0.4f; }) } },
        { "channel mute", [&] { click (snare.getMuteButton()); },
          { remoteChannel (2, bobName, 2, [] (auto& c) { c.setMute = true; c.mute = true; }) } },
        { "channel solo", [&] { click (snare.getSoloButton()); },
          { remoteChannel (2, bobName, 2, [] (auto& c) { c.setSolo = true; c.solo = true; }) } },
        { "one-channel user's receive", [&] { click (alice.getToggleButton()); },
          { remoteChannel (1, aliceName, 0, [] (auto& c) { c.setSubscribe = true; c.subscribe = false; }) } },
        { "one-channel user's solo", [&] { click (alice.getSoloButton()); },
          { remoteChannel (1, aliceName, 0, [] (auto& c) { c.setSolo = true; c.solo = true; }) } },
        { "user solo: each channel", [&] { click (bob.getSoloButton()); },
          { remoteChannel (2, bobName, 0, [] (auto& c) { c.setSolo = true; c.solo = true; }),
            remoteChannel (2, bobName, 2, [] (auto& c) { c.setSolo = true; c.solo = true; }),
            remoteChannel (2, bobName, 5, [] (auto& c) { c.setSolo = true; c.solo = true; }) } },
        // Volume, pan and mute of a player travel as its slot parameters only.
        { "user volume", [&] { bob.getFader().setValue (1.5f); }, {} },
        { "user mute", [&] { click (bob.getMuteButton()); }, {} },
        { "user without channels: receive", [&] { click (area->getRemoteStrip (5).getToggleButton()); }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.act();
        // Reading the queue also drains it, so the next case starts from empty.
        EXPECT_EQ (popAll(), c.expected);
    }

    // And the parameters behind them.
    EXPECT_FLOAT_EQ (value ("localVol_0"), 0.5f);
    EXPECT_FLOAT_EQ (value ("localPan_0"), 0.25f);
    EXPECT_EQ (value ("localMute_0"), 1.0f);
    EXPECT_EQ (value ("localSolo_0"), 1.0f);
    // Transmit is read from a flag in the processor, unlike the volume, pan, mute and solo above
    // it, which are host parameters.
    EXPECT_FALSE (processor->localChTx[0].load());
    EXPECT_EQ (value ("remoteSolo_0"), 1.0f);
    EXPECT_EQ (value ("remoteSolo_1"), 1.0f);
    // Bob's volume case queued no command, so this parameter is the only way his new volume
    // travels.
    EXPECT_FLOAT_EQ (value ("remoteVol_1"), 1.5f);
    EXPECT_EQ (value ("remoteMute_1"), 1.0f);
    // Carol has no channel to unsubscribe, so nothing was sent, yet the button still changes to
    // its "blocked" text.
    EXPECT_EQ (area->getRemoteStrip (5).getToggleButton().getButtonText(), utf8 ("已屏蔽"));

    // The master fader sets masterVol; it has no mute button of its own.
    area->getMasterStrip().getFader().setValue (0.3f);
    EXPECT_FLOAT_EQ (value ("masterVol"), 0.3f);
    // Moving the master fader changes the parameter and queues nothing.
    EXPECT_TRUE (popAll().empty());
}

// Two ways for a command not to go out: its target is missing from the current snapshot, or the
// queue has no room.
TEST_F (Area, APlayerWhoLeftOrAFullQueueGetsNothing)
{
    area->setConnected();
    rebuild (roomFixture());
    popAll();

    // Bob leaves; the row is not rebuilt yet.
    auto users = roomFixture();
    // Index 2 is bob. Once he is erased carol moves up to index 2, so a command sent with the
    // index his strips were built with would reach her.
    users.erase (users.begin() + 2);
    // Replaces the snapshot without a rebuild, so bob's strips are still on screen and can be
    // clicked.
    setSnapshot (users);
    auto& snare = area->getRemoteStrip (3);
    click (snare.getMuteButton());
    click (area->getRemoteStrip (1).getSoloButton());
    EXPECT_TRUE (popAll().empty());

    // Bob is back, but the queue is full.
    setSnapshot (roomFixture());
    // push returns false once the queue is full, which ends the loop.
    while (processor->commandQueue.push (Command (Command::Disconnect {})))
    {
    }
    // A player's mute travels as a slot parameter, so the full queue does not hold it back.
    click (area->getRemoteStrip (0).getMuteButton());
    EXPECT_TRUE (area->getRemoteStrip (0).getMuteButton().getToggleState());
    EXPECT_EQ (value ("remoteMute_0"), 1.0f);
    click (snare.getSoloButton());
    EXPECT_TRUE (snare.getSoloButton().getToggleState()); // the strip keeps what the user set
    // The 255 are the Disconnect commands from the fill loop; the solo click added none.
    EXPECT_EQ (popAll().size(), 255u);
}

// Drives the parameters from the host's side and looks at the controls. It needs neither a
// connection nor a rebuild, since the local strip, the master strip and the metronome controls are
// there from construction.
TEST_F (Area, HostChangesMoveTheBoundControls)
{
    popAll();
    setHostValue ("localPan_0", -0.6f);
    EXPECT_FLOAT_EQ ((float) area->getLocalStrip().getPanSlider().getValue(), -0.6f);
    // The pan's attachment runs the strip's callback; harmless, the run thread follows the parameter.
    EXPECT_EQ (popAll(), std::vector<Command> { localMonitoring ([] (auto& c) { c.setPan = true; c.pan = -0.6f; }) });

    setHostValue ("localVol_0", 1.7f);
    EXPECT_FLOAT_EQ (area->getLocalStrip().getFader().getValue(), 1.7f);
    // Unlike the pan slider, the fader follows the host without queuing a command.
    EXPECT_TRUE (popAll().empty());

    setHostValue ("localMute_0", 1.0f);
    EXPECT_TRUE (area->getLocalStrip().getMuteButton().getToggleState());
    setHostValue ("metroVol", 1.2f);
    // The slider holds a double, and 1.2f widened to double is about 1.20000005, so an exact
    // comparison with 1.2 would fail.
    EXPECT_NEAR (area->getMetronomeSlider().getValue(), 1.2, 1e-6);
    setHostValue ("metroMute", 1.0f);
    EXPECT_TRUE (area->getMetronomeMuteButton().getToggleState());

    // The master fader shows masterVol as it was when the area was made.
    setHostValue ("masterVol", 0.2f);
    EXPECT_FLOAT_EQ (area->getMasterStrip().getFader().getValue(), 1.0f);
    // The old area is destroyed first. Assigning the new one directly would construct it while the
    // old one was still attached to the same processor.
    area.reset();
    area = std::make_unique<ChannelStripArea> (*processor);
    EXPECT_FLOAT_EQ (area->getMasterStrip().getFader().getValue(), 0.2f);
}

// Parameters belong to slots, not to players. When a slot changes hands, its parameters must be
// loaded from the newcomer's state, or he would inherit the volume and mute of the player before
// him.
TEST_F (Area, ASlotTakesItsNewPlayersStateWhenItsOccupantChanges)
{
    area->setConnected();
    // The arguments after the channel list are the user's own volume, pan and mute; the last true
    // inside the channel is its solo.
    const auto alice = user ("alice", { { "gtr", 0, kFlac, true, 1.0f, 0.0f, false, true } }, 0.5f, -0.3f, true);
    const auto bob = user ("bob", { { "a", 0 }, { "b", 1 } }, 1.5f, 0.4f, false);
    const auto carol = user ("carol", { { "vox", 0 } }, 0.8f);
    rebuild ({ alice, bob, carol });
    EXPECT_FLOAT_EQ (value ("remoteVol_0"), 0.5f);
    EXPECT_FLOAT_EQ (value ("remotePan_0"), -0.3f);
    EXPECT_EQ (value ("remoteMute_0"), 1.0f);
    EXPECT_EQ (value ("remoteSolo_0"), 1.0f); // her one channel is soloed
    EXPECT_TRUE (area->getRemoteStrip (0).getSoloButton().getToggleState());
    EXPECT_FLOAT_EQ (value ("remoteVol_1"), 1.5f);

    // What the user sets stays while the slot keeps its player.
    setHostValue ("remoteVol_1", 0.9f);
    rebuild ({ alice, bob, carol });
    // The snapshot still says 1.5 for bob. A rebuild that reloaded every slot would undo the 0.9
    // set just before.
    EXPECT_FLOAT_EQ (value ("remoteVol_1"), 0.9f);

    // Alice leaves: bob moves to slot 0 and shows his own state, carol to slot 1.
    rebuild ({ bob, carol });
    // Bob arrives with the 1.5 from the snapshot, neither alice's 0.5 nor the 0.9 that was set on
    // slot 1.
    EXPECT_FLOAT_EQ (value ("remoteVol_0"), 1.5f);
    EXPECT_FLOAT_EQ (value ("remotePan_0"), 0.4f);
    // Alice left mute and solo at 1 in this slot; both have to be cleared for bob.
    EXPECT_EQ (value ("remoteMute_0"), 0.0f);
    EXPECT_EQ (value ("remoteSolo_0"), 0.0f);
    auto& bobStrip = area->getRemoteStrip (0);
    EXPECT_EQ (bobStrip.getNameText(), "bob");
    EXPECT_FLOAT_EQ (bobStrip.getFader().getValue(), 1.5f);
    EXPECT_FLOAT_EQ ((float) bobStrip.getPanSlider().getValue(), 0.4f);
    EXPECT_FALSE (bobStrip.getMuteButton().getToggleState());
    EXPECT_FALSE (bobStrip.getSoloButton().getToggleState());
    EXPECT_FLOAT_EQ (value ("remoteVol_1"), 0.8f);
    // Carol is in row 3, behind bob and his two channel strips, while her slot is 1.
    EXPECT_FLOAT_EQ (area->getRemoteStrip (3).getFader().getValue(), 0.8f);

    // The mapper's poll then hands the engine exactly the state the players already have.
    popAll();
    // Called directly, so the poll runs now and the test need not wait for a timer.
    processor->midiMapper->timerCallback();
    for (const auto& c : popAll())
    {
        // Other kinds of command give null here and are passed over.
        if (const auto* u = c.as<Command::SetRemoteUserState>())
        {
            const bool isBob = u->userName == "bob";
            // With no bot in the room, the user index equals the slot: bob is 0 and carol is 1.
            EXPECT_EQ (u->user, isBob ? 0 : 1);
            if (u->setVolume)
            {
                EXPECT_FLOAT_EQ (u->volume, isBob ? 1.5f : 0.8f);
            }
            if (u->setMute)
            {
                EXPECT_FALSE (u->mute);
            }
        }
    }

    // A slot that empties takes the next player who arrives as new.
    rebuild ({ bob });
    // Changed while the slot is empty. The value must not survive carol's return, which counts as
    // an arrival although she held this slot before.
    setHostValue ("remoteVol_1", 0.1f);
    rebuild ({ bob, carol });
    EXPECT_FLOAT_EQ (value ("remoteVol_1"), 0.8f);
}

// Checks that levels reach the right rows although the snapshot holds a bot and one user has
// several channels, and that the remote meters stand still after a disconnect.
TEST_F (Area, MetersFollowTheirOwnUsersAndRestWhileNotConnected)
{
    area->setConnected();
    const std::vector<NJClient::RemoteUserInfo> users {
        user ("alice", { { "g", 0, kVorbis, true, 1, 0, false, false, 0.5f, 0.4f } }),
        user ("ninbot", { { "x", 0, kVorbis, true, 1, 0, false, false, 2.0f, 2.0f } }),
        user ("carol"),
        user ("bob", { { "k", 0, kVorbis, true, 1, 0, false, false, 0.2f, 0.9f },
                       { "s", 1, kVorbis, true, 1, 0, false, false, 0.6f, 0.1f },
                       { "b", 2, kVorbis, true, 1, 0, false, false, 0.3f, 0.3f } }),
    };
    // The bot is second in the snapshot with the loudest peaks. If the meter walk counted it, its
    // level would land on carol's strip and the later rows would shift by one.
    rebuild (users);
    ASSERT_EQ (area->getNumRemoteStrips(), 6);
    processor->sessionInfo.masterPeakLeft = 1.0f;
    processor->sessionInfo.localChannelPeakRight[0] = 2.0f;

    area->updateMeters();
    // A single update from rest brings the meter to 0.8 of the level to be shown, which is why
    // updateMeters runs exactly once before these checks.
    auto shown = [] (float peak) { return 0.8f * VuMeter::levelToDisplay (peak); };
    // Rows are alice, carol, bob and bob's three channels. Carol has no channel and reads 0. Bob's
    // own strip takes the loudest channel for each side separately: left is the maximum of 0.2,
    // 0.6 and 0.3, right that of 0.9, 0.1 and 0.3, giving 0.6 and 0.9 from two different channels.
    const float expected[][2] = { { 0.5f, 0.4f }, { 0.0f, 0.0f }, { 0.6f, 0.9f }, { 0.2f, 0.9f }, { 0.6f, 0.1f }, { 0.3f, 0.3f } };
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_FLOAT_EQ (area->getRemoteStrip (i).getMeter().getDisplayLeft(), shown (expected[i][0]));
        EXPECT_FLOAT_EQ (area->getRemoteStrip (i).getMeter().getDisplayRight(), shown (expected[i][1]));
    }
    EXPECT_FLOAT_EQ (area->getMasterStrip().getMeter().getDisplayLeft(), shown (1.0f));
    EXPECT_FLOAT_EQ (area->getLocalStrip().getMeter().getDisplayRight(), shown (2.0f));

    // A snapshot with more strips' worth of levels than the row writes none beyond it.
    auto more = users;
    more.push_back (user ("late", { { "z", 0, kVorbis, true, 1, 0, false, false, 1.0f, 1.0f } }));
    // No rebuild follows, so the newcomer's level would belong to a seventh strip in a row of six.
    setSnapshot (more);
    area->updateMeters();

    // Disconnected: the remote meters neither update nor decay; the fixed ones go on.
    area->setDisconnected();
    const float before = area->getRemoteStrip (0).getMeter().getDisplayLeft();
    const float masterBefore = area->getMasterStrip().getMeter().getDisplayLeft();
    // With its input at 0 the master meter has to fall, which shows that the updates below really
    // run while the remote meters rest.
    processor->sessionInfo.masterPeakLeft = 0.0f;
    for (int i = 0; i < 5; ++i)
        area->updateMeters();
    // Compared exactly: the value must not be touched at all, not even by a small decay.
    EXPECT_EQ (area->getRemoteStrip (0).getMeter().getDisplayLeft(), before);
    EXPECT_LT (area->getMasterStrip().getMeter().getDisplayLeft(), masterBefore);
}

// Follows a country from the service's reply to the strips. The answer arrives asynchronously and
// is shown only once refreshGeo is called.
TEST_F (Area, CountriesComeFromTheGeoService)
{
    // Queued before the rebuild, so the reply is ready when the strips' address is looked up. Its
    // country name is left empty on purpose, to be filled in from the table.
    geoServer.enqueue (testsupport::HttpReply::ok (R"({"status":"success","countryCode":"DE","country":"","city":"Berlin","lat":52.5,"lon":13.4})"));
    area->setConnected();
    // Jan takes rows 0 to 2 with his two channels; lan, in row 3, has a private address.
    rebuild ({ user ("jan@81.2.3.x", { { "a", 0 }, { "b", 1 } }), user ("lan@192.168.1.5") });
    auto& geo = *processor->geoIpService;
    // Runs the message loop until the service reports a change. The assertion ends the test here
    // if no answer comes, since the checks below would have nothing to look at.
    ASSERT_TRUE (pumpUntil ([&] { return geo.changeCounter.load() >= 1; }));
    EXPECT_TRUE (area->getRemoteStrip (0).getCountryCode().isEmpty()); // until refreshGeo

    area->refreshGeo();
    for (int i = 0; i < 3; ++i)
    {
        // The channel strips in rows 1 and 2 show the same country as their user.
        EXPECT_EQ (area->getRemoteStrip (i).getCountryCode(), "DE");
        EXPECT_EQ (area->getRemoteStrip (i).getCountryName(), utf8 ("德国")); // the table's name for an empty one
    }
    EXPECT_TRUE (area->getRemoteStrip (3).getCountryCode().isEmpty());
    // The local strip is compared with what the service itself reports, so no particular place is
    // assumed for the machine running the test.
    const auto own = geo.ownLocation();
    EXPECT_EQ (area->getLocalStrip().getCountryCode(), own.countryCode);
    EXPECT_TRUE (area->getMasterStrip().getCountryCode().isEmpty());
}

// Keeps two forms of a name apart: the cleaned and shortened one for display, and the raw bytes
// that identify the user in commands and searches.
TEST_F (Area, NamesGoThroughTheTextHelper)
{
    area->setConnected();
    // Ill-formed bytes show as replacement marks; a name with two '@' keeps the first.
    rebuild ({ user ("m\xc3\xbcller\xff@host@1.2.3.4", { { "ch\xe4", 0 }, { "two", 1 } }) });
    // The bytes C3 BC are a valid "ü" and stay, while FF can never occur in UTF-8 and becomes
    // U+FFFD. Only the part after the last '@' is cut off.
    EXPECT_EQ (area->getRemoteStrip (0).getNameText(), utf8 ("müller\xef\xbf\xbd@host"));
    // E4 opens a three-byte sequence that never continues, so it turns into a single mark.
    EXPECT_EQ (area->getRemoteStrip (1).getNameText(), utf8 ("ch\xef\xbf\xbd"));
    // The commands still carry the bytes as the snapshot has them.
    popAll();
    click (area->getRemoteStrip (1).getMuteButton());
    const auto commands = popAll();
    ASSERT_EQ (commands.size(), 1u);
    // Sending the displayed text instead would name a user the snapshot does not contain. The size
    // check above must come first, as commands[0] needs an element.
    EXPECT_EQ (commands[0].as<Command::SetRemoteChannelState>()->userName, "m\xc3\xbcller\xff@host@1.2.3.4");
    // The std::string arguments are matched against the raw bytes, so even an ill-formed name is
    // found.
    EXPECT_EQ (area->findUserChannel (std::string ("m\xc3\xbcller\xff@host@1.2.3.4"), std::string ("ch\xe4")), std::make_pair (0, 0));

    area->setLocalUserName ("  Bob  ");
    EXPECT_EQ (area->getLocalStrip().getNameText(), utf8 ("(Bob) 我"));
    area->setLocalUserName (" \t");
    // A name of nothing but blanks counts as no name, and the brackets go too.
    EXPECT_EQ (area->getLocalStrip().getNameText(), utf8 ("我"));
    // With the '@' in first place, cutting there would leave an empty name, so the text is kept
    // whole.
    EXPECT_EQ (ChannelStripArea::displayNameOf ("@1.2.3.4"), "@1.2.3.4");
    EXPECT_EQ (ChannelStripArea::displayNameOf ("a@b@c"), "a@b");
}

// The search reads the snapshot directly, so no rebuild is needed. It returns the user's index and
// the channel's own index.
TEST_F (Area, FindUserChannelPassesOverAUserWithoutThatChannel)
{
    // Both users are called "x". A search that stopped at the first matching name would never find
    // "two".
    setSnapshot ({ user ("x", { { "one", 4 } }), user ("x", { { "two", 7 } }) });
    // The 7 is the index the channel carries, not its position in the user's list, which is 0.
    EXPECT_EQ (area->findUserChannel (juce::String ("x"), juce::String ("two")), std::make_pair (1, 7));
    EXPECT_EQ (area->findUserChannel (juce::String ("x"), juce::String ("one")), std::make_pair (0, 4));
    EXPECT_EQ (area->findUserChannel (juce::String ("x"), juce::String ("three")), std::make_pair (-1, -1));
    // Names are compared with regard to case, so "X" does not find "x".
    EXPECT_EQ (area->findUserChannel (juce::String ("X"), juce::String ("one")), std::make_pair (-1, -1));
}
