// The 20 ms tick: remote-slot parameters become commands for the users the slots mean now,
// local solos and the metronome pan reach the engine.
#include "MapperFixture.h"
#include "RemoteSlots.h"

#include <cstring>

using namespace miditest;

namespace
{
NJClient::RemoteUserInfo user (const char* name, std::initializer_list<int> channelIndices = {})
{
    NJClient::RemoteUserInfo u;
    u.nameLength = (int) std::strlen (name);
    std::memcpy (u.name, name, (size_t) u.nameLength);
    for (int c : channelIndices)
    {
        NJClient::RemoteChannelInfo ch;
        ch.channelIndex = c;
        u.channels.push_back (ch);
    }
    return u;
}

void setRoom (CorvaneJuceProcessor& p, std::vector<NJClient::RemoteUserInfo> users)
{
    const std::lock_guard lock (p.userSnapshotMutex);
    p.userSnapshot = std::move (users);
}

std::vector<Command> drain (CorvaneJuceProcessor& p)
{
    std::vector<Command> list;
    p.commandQueue.drain ([&] (Command& c) { list.push_back (std::move (c)); });
    return list;
}
} // namespace

TEST (RemoteSlots, NonBotUsersInSnapshotOrder)
{
    const std::vector<NJClient::RemoteUserInfo> room { user ("Ninbot_1@1.2.3.x"), user ("alice@10.0.0.x"),
                                                       user ("JAMBOT"), user ("bob@ninjam.example"),
                                                       user ("@ninbot"), user ("ninjamer") };
    const auto slots = remoteSlotUsers (room);
    ASSERT_EQ (slots.size(), 3u);
    EXPECT_EQ (slots[0].userIndex, 1);
    EXPECT_EQ (slots[0].userName, "alice@10.0.0.x");
    EXPECT_EQ (slots[1].userIndex, 3); // a bot word after the '@' is no bot
    EXPECT_EQ (slots[2].userIndex, 4); // '@' first: the whole name counts
    EXPECT_TRUE (isBotUserName (juce::String ("ninjamer")));
    EXPECT_TRUE (isBotUserName (juce::String ("nInBoT")));
    EXPECT_FALSE (isBotUserName (juce::String ("nin")));
    EXPECT_TRUE (remoteSlotUsers ({ user ("ninbot"), user ("jambot") }).empty());
}

TEST (MidiMapperTimer, SlotCommandsReachTheUsersTheSlotsMeanNow)
{
    MapperFixture f;
    // No editor: the mixer never filled remoteSlotMap (all 0, which would name the bot).
    setRoom (*f.processor, { user ("ninbot"), user ("alice@x", { 0, 2 }), user ("bob@x", { 1 }) });
    f.mapper->timerCallback();
    EXPECT_TRUE (drain (*f.processor).empty()) << "nothing moved yet";

    ASSERT_TRUE (f.mapper->addMapping ("remoteVol_1", 7, 2, MidiMsgType::CC));
    f.block ({ cc (2, 7, 127) }); // slot 1 (bob) to 2
    f.setReal ("remotePan_0", -0.5f); // slot 0 (alice)
    f.mapper->timerCallback();

    auto commands = drain (*f.processor);
    ASSERT_EQ (commands.size(), 2u);
    const auto* a = commands[0].as<Command::SetRemoteUserState>();
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (a->user, 1);
    EXPECT_EQ (a->userName, "alice@x");
    EXPECT_TRUE (a->setPan);
    EXPECT_FLOAT_EQ (a->pan, -0.5f);
    EXPECT_FALSE (a->setVolume);
    EXPECT_FALSE (a->setMute);
    const auto* b = commands[1].as<Command::SetRemoteUserState>();
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (b->user, 2);
    EXPECT_EQ (b->userName, "bob@x");
    EXPECT_TRUE (b->setVolume);
    EXPECT_FLOAT_EQ (b->volume, 2.0f);
    EXPECT_FALSE (b->setPan);

    // Alice leaves: bob is slot 0 now, at index 1. A slot-0 change reaches him, by name.
    setRoom (*f.processor, { user ("ninbot"), user ("bob@x", { 1 }) });
    f.setReal ("remoteMute_0", 1.0f);
    f.mapper->timerCallback();
    commands = drain (*f.processor);
    ASSERT_EQ (commands.size(), 1u);
    const auto* m = commands[0].as<Command::SetRemoteUserState>();
    ASSERT_NE (m, nullptr);
    EXPECT_EQ (m->user, 1);
    EXPECT_EQ (m->userName, "bob@x");
    EXPECT_TRUE (m->setMute);
    EXPECT_TRUE (m->mute);

    // A slot nobody holds sends nothing; the change waits for somebody to hold it.
    f.setReal ("remoteVol_3", 0.5f);
    f.mapper->timerCallback();
    EXPECT_TRUE (drain (*f.processor).empty());

    // Unchanged values send nothing, and small moves below the threshold neither.
    f.mapper->timerCallback();
    EXPECT_TRUE (drain (*f.processor).empty());
}

TEST (MidiMapperTimer, SlotSoloGoesToEachChannelOfItsUser)
{
    MapperFixture f;
    setRoom (*f.processor, { user ("jambot"), user ("carol@x", { 0, 3, 5 }) });
    f.setReal ("remoteSolo_0", 1.0f);
    f.mapper->timerCallback();

    const auto commands = drain (*f.processor);
    ASSERT_EQ (commands.size(), 3u);
    const int expected[] = { 0, 3, 5 };
    for (size_t i = 0; i < 3; ++i)
    {
        const auto* c = commands[i].as<Command::SetRemoteChannelState>();
        ASSERT_NE (c, nullptr);
        EXPECT_EQ (c->user, 1);
        EXPECT_EQ (c->userName, "carol@x");
        EXPECT_EQ (c->channel, expected[i]);
        EXPECT_TRUE (c->setSolo);
        EXPECT_TRUE (c->solo);
        EXPECT_FALSE (c->setVolume || c->setPan || c->setMute || c->setSubscribe || c->setOutput);
    }
}

TEST (MidiMapperTimer, ValuesAreRememberedEvenWhenTheQueueIsFull)
{
    MapperFixture f;
    setRoom (*f.processor, { user ("dave@x", { 0 }) });
    while (f.processor->commandQueue.push (Command::Disconnect {}))
    {
    }
    f.setReal ("remoteVol_0", 0.2f);
    f.mapper->timerCallback();
    drain (*f.processor);
    f.mapper->timerCallback();
    EXPECT_TRUE (drain (*f.processor).empty()) << "a lost change is not retried";
}

TEST (MidiMapperTimer, LocalChannelsAndTheMetronome)
{
    MapperFixture f;
    ASSERT_TRUE (f.mapper->addMapping ("localVol_0", 1, 1, MidiMsgType::CC));
    ASSERT_TRUE (f.mapper->addMapping ("metroPan", 2, 1, MidiMsgType::CC));

    // Local channel 0 follows its parameters on the run thread: the mapper only sets them.
    f.block ({ cc (1, 1, 0), cc (1, 2, 127) });
    f.mapper->timerCallback();
    EXPECT_FLOAT_EQ (f.raw ("localVol_0"), 0.0f);
    EXPECT_FLOAT_EQ (f.processor->client->m_metro_pan.load(), 1.0f);

    // Solo of local channels 1 to 3 goes to the run thread; channel 0's does not (it follows
    // its parameter there).
    f.setReal ("localSolo_0", 1.0f);
    f.setReal ("localSolo_2", 1.0f);
    f.mapper->timerCallback();
    auto commands = drain (*f.processor);
    ASSERT_EQ (commands.size(), 1u);
    const auto* c = commands[0].as<Command::SetLocalChannelMonitoring>();
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->channel, 2);
    EXPECT_TRUE (c->setSolo);
    EXPECT_TRUE (c->solo);
    EXPECT_FALSE (c->setVolume || c->setPan || c->setMute);

    f.setReal ("localSolo_2", 0.0f);
    f.mapper->timerCallback();
    commands = drain (*f.processor);
    ASSERT_EQ (commands.size(), 1u);
    EXPECT_FALSE (commands[0].as<Command::SetLocalChannelMonitoring>()->solo);

    // The metronome pan only when it moved by more than a hair.
    f.processor->client->m_metro_pan = 0.25f; // set elsewhere
    f.mapper->timerCallback();
    EXPECT_FLOAT_EQ (f.processor->client->m_metro_pan.load(), 0.25f);
    f.setReal ("metroPan", -1.0f);
    f.mapper->timerCallback();
    EXPECT_FLOAT_EQ (f.processor->client->m_metro_pan.load(), -1.0f);
}
