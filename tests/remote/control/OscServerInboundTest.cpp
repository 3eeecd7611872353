// Incoming OSC: table rows, remote users and channels, session commands.
#include "OscServerFixture.h"

using namespace osctest;

namespace
{
// Adds nothing to the base fixture but a suite name. The tests lean on its commands(), which
// empties the queue: each call returns just what was queued since the call before.
class OscInbound : public OscServerFixture
{
};
} // namespace

// The float handler is called directly, with no socket and no message loop, so each result can be
// read straight after the call. All rows run on one processor, and a value set by one row is still
// there for the next.
TEST_F (OscInbound, TableRowsSetTheirParameters)
{
    struct Case
    {
        const char* address;
        float value;
        // Channel numbers count from 1 in addresses and from 0 in parameter names, so local/3
        // lands on localPan_2.
        const char* paramId;
        // In the parameter's own unit: gain for a volume, -1 to 1 for a pan, 0 or 1 for a mute.
        float expectedReal;
    };
    // A plain volume is doubled into a gain (0.25 gives 0.5), a pan of 0.75 becomes 0.75 * 2 - 1 =
    // 0.5, and a mute turns on from 0.5 upwards. Volumes in dB go through the usual power: -6 dB
    // is a gain of about 0.501, and -100 dB ends at exactly silent.
    const Case cases[] = {
        { "/Corvane/master/volume", 0.5f, "masterVol", 1.0f },      // normalised 0.5 is a gain of 1
        { "/Corvane/master/volume", 1.7f, "masterVol", 2.0f },      // clamped to 1
        { "/Corvane/master/volume/db", 0.0f, "masterVol", 1.0f },
        { "/Corvane/master/volume/db", 12.0f, "masterVol", 2.0f }, // clamped to 6 dB, a gain of 1.995 (0.01 steps)
        { "/Corvane/master/volume/db", -100.0f, "masterVol", 0.0f },
        { "/Corvane/metro/volume/db", -6.0f, "metroVol", 0.5f },
        { "/Corvane/local/1/pan", 0.0f, "localPan_0", -1.0f },
        { "/Corvane/local/3/pan", 0.75f, "localPan_2", 0.5f },
        { "/Corvane/local/4/volume", 0.25f, "localVol_3", 0.5f },
        { "/Corvane/master/mute", 0.49f, "masterMute", 0.0f },
        { "/Corvane/master/mute", 0.5f, "masterMute", 1.0f },
        { "/Corvane/metro/mute", 1.0f, "metroMute", 1.0f },
        { "/Corvane/local/2/mute", 0.6f, "localMute_1", 1.0f },
    };
    for (const auto& c : cases)
    {
        server().handleFloatMessage (c.address, c.value);
        // Volumes settle on steps of 0.01, so a result may lie up to half a step, 0.005, from the
        // computed gain. The tolerance is just above that.
        EXPECT_NEAR (real (c.paramId), c.expectedReal, 0.006f) << c.address << " " << c.value;
    }
}

// Two controls that don't simply set a parameter: the metronome pan is read back from the client,
// and a solo goes to a parameter or to a command depending on the channel.
TEST_F (OscInbound, MetronomePanAndLocalSolo)
{
    server().handleFloatMessage ("/Corvane/metro/pan", 0.0f);
    EXPECT_EQ ((float) processor.client->m_metro_pan, -1.0f);
    server().handleFloatMessage ("/Corvane/metro/pan", 0.75f);
    EXPECT_EQ ((float) processor.client->m_metro_pan, 0.5f);
    // 3.0 is clamped to 1 before the mapping to -1 to 1, so it ends hard right and not at 5.
    server().handleFloatMessage ("/Corvane/metro/pan", 3.0f);
    EXPECT_EQ ((float) processor.client->m_metro_pan, 1.0f);
    // The pan was written to the client at once, so nothing may be queued for it as well.
    EXPECT_TRUE (commands().empty());

    // Local channel 0 follows its parameters; the others get a solo-only command.
    server().handleFloatMessage ("/Corvane/local/1/solo", 1.0f);
    EXPECT_EQ (normalised ("localSolo_0"), 1.0f);
    EXPECT_TRUE (commands().empty());
    // 0.7 is past the 0.5 threshold and counts as on. The address says 3, the command carries
    // index 2.
    server().handleFloatMessage ("/Corvane/local/3/solo", 0.7f);
    auto pushed = commands();
    // An ASSERT, since the next line indexes the vector.
    ASSERT_EQ (pushed.size(), 1u);
    const auto* solo = pushed[0].as<Command::SetLocalChannelMonitoring>();
    ASSERT_NE (solo, nullptr);
    // After the channel index come pairs of a set flag and its value. Only the last pair, the
    // solo, is flagged, so the command carries no volume, pan or mute change.
    EXPECT_EQ (*solo, (Command::SetLocalChannelMonitoring { 2, false, 0, false, 0, false, false, true, true }));
}

// Disconnect behaves like a button and connect takes its target as text. Both end as queued
// commands, which the test inspects without any connection being made.
TEST_F (OscInbound, SessionCommands)
{
    processor.setLastUsername ("alice");
    // Below 0.5 is the release of the button and must not disconnect.
    server().handleFloatMessage ("/Corvane/session/disconnect", 0.4f);
    EXPECT_TRUE (commands().empty());
    server().handleFloatMessage ("/Corvane/session/disconnect", 1.0f);
    auto pushed = commands();
    ASSERT_EQ (pushed.size(), 1u);
    EXPECT_EQ (pushed[0].kind(), CommandKind::Disconnect);

    // The blanks around the text are dropped and the given port is kept. The user name is the last
    // one used.
    server().handleStringMessage ("/Corvane/session/connect", "  jam.example.org:2050 ");
    pushed = commands();
    ASSERT_EQ (pushed.size(), 1u);
    EXPECT_EQ (*pushed[0].as<Command::Connect>(), (Command::Connect { "jam.example.org:2050", "alice", "" }));

    // Without a last user name the command falls back to "anonymous", and a host without a port
    // gets 2049.
    processor.setLastUsername ({});
    server().handleStringMessage ("/Corvane/session/connect", "host");
    pushed = commands();
    ASSERT_EQ (pushed.size(), 1u);
    EXPECT_EQ (*pushed[0].as<Command::Connect>(), (Command::Connect { "host:2049", "anonymous", "" }));

    // Strings elsewhere, floats on the connect address: nothing.
    server().handleStringMessage ("/Corvane/session/disconnect", "1");
    server().handleStringMessage ("/Corvane/master/volume", "0.5");
    // The value 1.0 would trigger a button address, so this shows that connect reacts to text
    // alone.
    server().handleFloatMessage ("/Corvane/session/connect", 1.0f);
    EXPECT_TRUE (commands().empty());
}

// Calls the static parser alone, so no processor or fixture is needed.
TEST (OscConnectText, Parsing)
{
    struct Case
    {
        juce::String text;
        bool taken;
        // What the parser should produce. Null stands for the trimmed text plus ":2049", which
        // spares the long rows from spelling out their result.
        const char* server;
    };
    // Brackets are stripped from the result, and what follows them must be a port from 1 to 65535
    // or the text is refused. Without brackets a bad port is no error: "h:99999" becomes a host
    // name and gets the default port appended. The length limit is 256 characters, counted after
    // trimming, so 256 letters between two blanks pass although the raw text has 258.
    const Case cases[] = {
        { "[::1]:3000", true, "::1:3000" },
        { "[::1]", true, "::1:2049" },
        { "[::1", false, "" },
        { "[::1]:0", false, "" },
        { "[::1]:65536", false, "" },
        { "[]:3000", false, "" },
        { "h:99999", true, "h:99999:2049" }, // not a port: the whole text is the host
        { "h:abc", true, "h:abc:2049" },
        { "host:1", true, "host:1" },
        { "host:65535", true, "host:65535" },
        { "10.0.0.2:2050", true, "10.0.0.2:2050" },
        { ":2049", false, "" },              // no host before the port
        { "", false, "" },
        { "   \t ", false, "" },
        { juce::String::repeatedString ("a", 256), true, nullptr },
        { juce::String::repeatedString ("a", 257), false, "" },
        { " " + juce::String::repeatedString ("a", 256) + " ", true, nullptr }, // trimmed first
    };
    for (const auto& c : cases)
    {
        juce::String server;
        EXPECT_EQ (OscServer::parseConnectText (c.text, server), c.taken) << c.text;
        // The output is compared only for accepted text. For a refused one just the return value
        // counts.
        if (c.taken)
        {
            EXPECT_EQ (server, c.server != nullptr ? juce::String (c.server) : c.text.trim() + ":2049") << c.text;
        }
    }
}

// Three numberings meet here: the address counts all users from 1, the snapshot counts them from
// 0, and the remote slots count humans only. alice is remote/2 in an address, index 1 in the
// snapshot and slot 0 in the parameters.
TEST_F (OscInbound, RemoteUsersByTheirSlotsSkippingBots)
{
    // A bot first: the first human is snapshot user 2 but remote slot 0.
    setUsers ({ user ("ninbot_1@1.2.3.4", { "loop" }), user ("alice@5.6.7.8", { "gtr", "vox" }), user ("bob", { "bass" }) });

    server().handleFloatMessage ("/Corvane/remote/2/volume", 0.25f);
    EXPECT_FLOAT_EQ (real ("remoteVol_0"), 0.5f);
    // bob's slot must stay at its default, which would fail if the slot were taken from the
    // address without skipping the bot.
    EXPECT_FLOAT_EQ (real ("remoteVol_1"), 1.0f);
    server().handleFloatMessage ("/Corvane/remote/3/volume/db", 0.0f);
    EXPECT_FLOAT_EQ (real ("remoteVol_1"), 1.0f);
    server().handleFloatMessage ("/Corvane/remote/3/volume/db", -6.0f);
    EXPECT_NEAR (real ("remoteVol_1"), 0.5f, 0.006f);
    // Clamped to 6 dB, a gain of 1.995, which the tolerance lets pass as 2.
    server().handleFloatMessage ("/Corvane/remote/3/volume/db", 12.0f);
    EXPECT_NEAR (real ("remoteVol_1"), 2.0f, 0.006f);
    server().handleFloatMessage ("/Corvane/remote/2/pan", 0.0f);
    EXPECT_FLOAT_EQ (real ("remotePan_0"), -1.0f);
    server().handleFloatMessage ("/Corvane/remote/3/mute", 0.49f);
    EXPECT_EQ (normalised ("remoteMute_1"), 0.0f);
    server().handleFloatMessage ("/Corvane/remote/3/mute", 0.5f);
    EXPECT_EQ (normalised ("remoteMute_1"), 1.0f);

    // The bot's user controls move nothing.
    for (const char* control : { "volume", "volume/db", "pan", "mute", "solo" })
        server().handleFloatMessage (juce::String ("/Corvane/remote/1/") + control, 0.9f);
    // Solo was not touched for anyone yet, so all 16 slots must be off. Slots 0 and 1 are left out
    // of the volume check because the lines above moved them.
    for (int s = 0; s < 16; ++s)
    {
        EXPECT_EQ (normalised ("remoteSolo_" + juce::String (s)), 0.0f) << s;
        if (s != 0 && s != 1)
        {
            EXPECT_FLOAT_EQ (real ("remoteVol_" + juce::String (s)), 1.0f) << s;
        }
    }
    // User volume, pan and mute work through parameters alone. Only a user solo, below, queues
    // commands too.
    EXPECT_TRUE (commands().empty());

    // User solo: the slot's parameter, then one solo command per channel of that user,
    // naming the user as the snapshot does.
    server().handleFloatMessage ("/Corvane/remote/2/solo", 1.0f);
    EXPECT_EQ (normalised ("remoteSolo_0"), 1.0f);
    auto pushed = commands();
    // alice has two channels, hence two commands.
    ASSERT_EQ (pushed.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        const auto* state = pushed[i].as<Command::SetRemoteChannelState>();
        ASSERT_NE (state, nullptr);
        // The command names the user by snapshot index, 1, and not by the slot, which is 0.
        EXPECT_EQ (state->user, 1);
        EXPECT_EQ (state->userName, "alice@5.6.7.8");
        // user() hands out the channel indices 0, 2, 4 and so on, so the second channel is 2. A
        // command built from the position in the list would say 1.
        EXPECT_EQ (state->channel, (int) i * 2);
        EXPECT_TRUE (state->setSolo && state->solo);
        // No other flag may be set, or the solo would carry along a volume, pan or routing value
        // that nobody sent.
        EXPECT_FALSE (state->setVolume || state->setPan || state->setMute || state->setSubscribe || state->setOutput);
    }
}

// A value set over OSC also has to reach a mapped MIDI controller, but not at once.
TEST_F (OscInbound, RemoteUserControlsHoldTheirMidiFeedback)
{
    setUsers ({ user ("jambot"), user ("alice", { "gtr" }) });
    auto& mapper = *processor.midiMapper;
    // Slot 0 belongs to alice, as the bot ahead of her takes none. That is why the address further
    // down says remote/2.
    ASSERT_TRUE (mapper.addMapping ("remoteVol_0", 7, 1, MidiMsgType::CC));
    // One audio pass: incoming MIDI first, here an empty buffer, then the feedback. The result is
    // the number of events the pass wrote.
    auto feedback = [&] {
        juce::MidiBuffer midi;
        mapper.processMidi (midi, 64);
        mapper.writeFeedback (midi);
        return midi.getNumEvents();
    };
    EXPECT_EQ (feedback(), 1); // the value mapped so far
    // The value has not changed since the last pass, so it is not sent again.
    EXPECT_EQ (feedback(), 0);

    // The controller that set it over OSC is not the MIDI one: the MIDI controller waits two
    // passes, then gets the new value once.
    server().handleFloatMessage ("/Corvane/remote/2/volume", 0.25f);
    EXPECT_EQ (feedback(), 0);
    EXPECT_EQ (feedback(), 0);
    EXPECT_EQ (feedback(), 1);
    EXPECT_EQ (feedback(), 0);
}

// Channel controls go out as commands that carry the engine's channel index, while the address
// gives the position in the snapshot.
TEST_F (OscInbound, RemoteChannelsBySnapshotIndex)
{
    // Each channel is taken from a throwaway user() call, so all nine start with index 0 and need
    // the numbering below.
    auto nineChannels = user ("carol", {});
    for (int c = 0; c < 9; ++c)
        nineChannels.channels.push_back (user ("x", { "ch" + std::to_string (c) }).channels[0]);
    // Indices 10 to 18 differ from every position, so a mix-up of the two shows: ch/9 is position
    // 8 and must come out as 18.
    for (int c = 0; c < 9; ++c)
        nineChannels.channels[(size_t) c].channelIndex = c + 10;
    setUsers ({ user ("jambot", { "drums" }), nineChannels });

    struct Case
    {
        const char* address;
        float value;
        Command::SetRemoteChannelState expected;
    };
    // The part that identifies a channel, with every change left at its default. The rows then
    // switch on the one change they expect.
    auto state = [] (int user, const char* name, int channel) {
        Command::SetRemoteChannelState s;
        s.user = user;
        s.userName = name;
        s.channel = channel;
        return s;
    };
    // Works on a copy and returns it, so that a changed state can be written inside the table's
    // initialiser.
    auto with = [] (Command::SetRemoteChannelState s, auto&& change) {
        change (s);
        return s;
    };
    // For remote/2/ch/5/solo the user is index 1 and the channel is position 4, index 14. The
    // value 0.2 means off, yet setSolo is true: switching off is a change as well and has to be
    // sent.
    const Case cases[] = {
        // A bot's channels keep their numbers: only user controls need a slot.
        { "/Corvane/remote/1/ch/1/volume", 0.25f, with (state (0, "jambot", 0), [] (auto& s) { s.setVolume = true; s.volume = 0.5f; }) },
        { "/Corvane/remote/2/ch/1/volume/db", 0.0f, with (state (1, "carol", 10), [] (auto& s) { s.setVolume = true; s.volume = 1.0f; }) },
        { "/Corvane/remote/2/ch/2/volume/db", 20.0f, with (state (1, "carol", 11), [] (auto& s) { s.setVolume = true; s.volume = dbToGain (6.0f); }) },
        { "/Corvane/remote/2/ch/3/pan", 0.0f, with (state (1, "carol", 12), [] (auto& s) { s.setPan = true; s.pan = -1.0f; }) },
        { "/Corvane/remote/2/ch/4/mute", 0.5f, with (state (1, "carol", 13), [] (auto& s) { s.setMute = true; s.mute = true; }) },
        { "/Corvane/remote/2/ch/5/solo", 0.2f, with (state (1, "carol", 14), [] (auto& s) { s.setSolo = true; s.solo = false; }) },
        { "/Corvane/remote/2/ch/9/mute", 1.0f, with (state (1, "carol", 18), [] (auto& s) { s.setMute = true; s.mute = true; }) },
    };
    for (const auto& c : cases)
    {
        server().handleFloatMessage (c.address, c.value);
        auto pushed = commands();
        // Exactly one command per message. A leftover from an earlier row would show up here too,
        // because commands() was emptied each time.
        ASSERT_EQ (pushed.size(), 1u) << c.address;
        const auto* got = pushed[0].as<Command::SetRemoteChannelState>();
        ASSERT_NE (got, nullptr) << c.address;
        EXPECT_EQ (*got, c.expected) << c.address;
    }

    // Out of range or unknown: nothing.
    for (const char* address : { "/Corvane/remote/0/volume", "/Corvane/remote/17/volume", "/Corvane/remote/3/volume",
                                 "/Corvane/remote/2/ch/0/volume", "/Corvane/remote/2/ch/10/volume",
                                 "/Corvane/remote/1/ch/2/volume", "/Corvane/remote/2/ch/1/gain", "/Corvane/remote/2/gain",
                                 "/Corvane/remote/x/volume", "/Corvane/remote/2", "/Corvane/remote/2/ch/1",
                                 "/Corvane/remote//volume", "/Corvane/remote/-1/volume", "/Corvane/remote/1000/volume" })
        server().handleFloatMessage (address, 1.0f);
    // The limits come from the snapshot: there are two users, so remote/3 is nobody; the bot has
    // one channel, so its ch/2 is refused; carol has nine, so ch/10 is.
    EXPECT_TRUE (commands().empty());
    // This also covers the valid rows above: a channel volume is queued as a command and leaves
    // the volume of the user's slot alone.
    for (int s = 0; s < 16; ++s)
        EXPECT_FLOAT_EQ (real ("remoteVol_" + juce::String (s)), 1.0f) << s;
}

// The whole way through a real socket. What arrives is applied while the message loop is pumped,
// so each send is followed by a wait for its effect.
TEST_F (OscInbound, DatagramsOverTheSocket)
{
    startServer();
    // Float, int, string; a bundle with a nested bundle; types that are ignored.
    sendTo (receivePort, floatMessage ("/Corvane/master/volume", 0.25f));
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (real ("masterVol") - 0.5f) < 1e-4f; }));

    // An integer argument is taken like a float, so 1 switches the mute on.
    sendTo (receivePort, message ("/Corvane/master/mute", "i", {}, { 1 }));
    ASSERT_TRUE (pumpUntil ([&] { return normalised ("masterMute") == 1.0f; }));

    processor.setLastUsername ("alice");
    sendTo (receivePort, message ("/Corvane/session/connect", "s", {}, {}, { "[::1]:3000" }));
    std::vector<Command> pushed;
    // commands() empties the queue, so every poll has to keep what it got. Testing the returned
    // list alone would lose the command as soon as it was seen.
    ASSERT_TRUE (pumpUntil ([&] {
        auto more = commands();
        pushed.insert (pushed.end(), more.begin(), more.end());
        return ! pushed.empty();
    }));
    EXPECT_EQ (*pushed[0].as<Command::Connect>(), (Command::Connect { "::1:3000", "alice", "" }));

    sendTo (receivePort, bundle ({ floatMessage ("/Corvane/metro/volume", 0.1f),
                                   bundle ({ floatMessage ("/Corvane/local/1/volume", 0.3f),
                                             bundle ({ message ("/Corvane/local/2/volume", "fs", { 0.4f }, {}, { "x" }) }) }) }));
    // The innermost message comes last, so once its value is there the outer ones have been
    // handled. It carries a float and a string, and only the first argument counts: 0.4 gives 0.8.
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (real ("localVol_1") - 0.8f) < 1e-4f; }));
    EXPECT_NEAR (real ("metroVol"), 0.2f, 1e-4f);
    EXPECT_NEAR (real ("localVol_0"), 0.6f, 1e-4f);

    // Ignored: a string on a float address, a boolean first argument, no argument, unknown
    // addresses, a double. Then one marker, so everything before it has been handled.
    sendTo (receivePort, message ("/Corvane/master/volume", "s", {}, {}, { "0.9" }));
    sendTo (receivePort, message ("/Corvane/master/volume", "T"));
    sendTo (receivePort, message ("/Corvane/master/volume", ""));
    // The helper writes the 0.9 as a double, a type the server doesn't take as a number.
    sendTo (receivePort, message ("/Corvane/master/volume", "d", { 0.9f }));
    sendTo (receivePort, floatMessage ("/Corvane/master/volumes", 0.9f));
    sendTo (receivePort, floatMessage ("/Corvane/Master/volume", 0.9f));
    sendTo (receivePort, floatMessage ("/Corvane/local/1/vu/left", 0.9f));
    sendTo (receivePort, message ("/Corvane/metro/mute", "T"));
    // The mute was switched on earlier in this test, so switching it off is a change the wait can
    // see.
    sendTo (receivePort, floatMessage ("/Corvane/master/mute", 0.0f));
    ASSERT_TRUE (pumpUntil ([&] { return normalised ("masterMute") == 0.0f; }));
    // Still the value from the first datagram; any of the 0.9 messages would have made it 1.8.
    EXPECT_NEAR (real ("masterVol"), 0.5f, 1e-4f);
    EXPECT_EQ (normalised ("metroMute"), 0.0f);
    EXPECT_TRUE (commands().empty());
}
