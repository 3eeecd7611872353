// What the feedback ticks send.
#include "OscServerFixture.h"

#include <cstdio>
#include <map>
#include <set>

using namespace osctest;

namespace
{
// Holds a running server and helpers that search the values decoded from a tick. GoogleTest builds
// a new fixture for each test, so the first tick of a test is the full report; tests about changes
// run one tick first to get it out of the way.
class OscFeedback : public OscServerFixture
{
protected:
    // If no port can be opened, startServer fails fatally, and GoogleTest then skips the test
    // body.
    void SetUp() override { startServer(); }

    // A set hides repeats, so comparing its size with that of the list shows whether an address
    // was sent twice.
    static std::set<std::string> addresses (const std::vector<Value>& values)
    {
        std::set<std::string> out;
        for (const auto& v : values)
            out.insert (v.address);
        return out;
    }

    // Meters go out on each tick whether or not they moved. Dropping any address with "/vu/" in
    // it, for master, local and remote alike, leaves the values that are sent on change.
    static std::vector<Value> withoutMeters (const std::vector<Value>& values)
    {
        std::vector<Value> out;
        for (const auto& v : values)
            if (v.address.find ("/vu/") == std::string::npos)
                out.push_back (v);
        return out;
    }

    // A missing address is recorded as a failure but does not stop the test, since the fatal
    // ASSERT macros cannot be used in a function that returns a value. The odd return value then
    // makes the caller's own comparison fail too.
    static float floatAt (const std::vector<Value>& values, const std::string& address)
    {
        const auto* v = lastAt (values, address);
        EXPECT_NE (v, nullptr) << address;
        if (v == nullptr)
            return -12345.0f;
        EXPECT_EQ (v->type, 'f') << address;
        return v->f;
    }

    // Tells whether an address was sent at all, whatever its type or value.
    static bool has (const std::vector<Value>& values, const std::string& address)
    {
        return lastAt (values, address) != nullptr;
    }
};

// The complete set of meters while there are no remote users: 2 for master and 4 x 2 for the local
// channels. Remote users add their own.
const char* const kMeters[] = { "/Corvane/master/vu/left", "/Corvane/master/vu/right", "/Corvane/local/1/vu/left",
                                "/Corvane/local/1/vu/right", "/Corvane/local/2/vu/left", "/Corvane/local/2/vu/right",
                                "/Corvane/local/3/vu/left", "/Corvane/local/3/vu/right", "/Corvane/local/4/vu/left",
                                "/Corvane/local/4/vu/right" };
} // namespace

// The first tick must describe the whole state to a listener that knows nothing yet; after it, an
// unchanged value stays silent unless it is a meter.
TEST_F (OscFeedback, FirstTickHoldsEveryValueThenOnlyChangesAndMeters)
{
    processor.sessionInfo.masterPeakLeft = 0.25f;
    processor.sessionInfo.localChannelPeakRight[3] = 0.75f;
    const auto first = tick();

    // Every value once: 27 rows, 7 session values, 10 meters, 16 (empty) user names, the
    // video companion's state.
    EXPECT_EQ (first.size(), 27u + 7u + 10u + 16u + 1u);
    EXPECT_FLOAT_EQ (floatAt (first, "/Corvane/video/active"), 0.0f);
    // Together with the count above, this shows that no address was sent twice.
    EXPECT_EQ (addresses (first).size(), first.size());
    const OscAddressMap map;
    for (int row = 0; row < 27; ++row)
        EXPECT_TRUE (has (first, map.entryAt (row).address.toStdString())) << row;

    // Linear volumes travel normalised over a gain range of 0 to 2, so 0.5 is unity gain and
    // matches 0 dB. The metronome's 0.25 is a gain of 0.5, which is the -6.0206 dB checked below.
    // A centred pan is 0.5.
    const std::map<std::string, float> expected = {
        { "/Corvane/master/volume", 0.5f },      { "/Corvane/master/volume/db", 0.0f }, { "/Corvane/master/mute", 0.0f },
        { "/Corvane/metro/volume", 0.25f },      { "/Corvane/metro/pan", 0.5f },        { "/Corvane/metro/mute", 0.0f },
        { "/Corvane/local/1/volume", 0.5f },     { "/Corvane/local/4/pan", 0.5f },      { "/Corvane/local/4/solo", 0.0f },
        { "/Corvane/session/bpm", 0.0f },        { "/Corvane/session/samplerate", 48000.0f },
        { "/Corvane/master/vu/left", 0.25f },    { "/Corvane/local/4/vu/right", 0.75f },
    };
    for (const auto& [address, value] : expected)
        EXPECT_FLOAT_EQ (floatAt (first, address), value) << address;
    EXPECT_NEAR (floatAt (first, "/Corvane/metro/volume/db"), -6.0206f, 1e-3f);

    // These session values must arrive as OSC integers, whereas bpm and samplerate are floats. A
    // listener that reads by type depends on this.
    for (const char* address : { "/Corvane/session/bpi", "/Corvane/session/beat", "/Corvane/session/users", "/Corvane/session/status" })
    {
        const auto* v = lastAt (first, address);
        ASSERT_NE (v, nullptr) << address;
        EXPECT_EQ (v->type, 'i') << address;
    }
    EXPECT_EQ (lastAt (first, "/Corvane/session/status")->i, (int) ClientStatus::Disconnected);
    EXPECT_EQ (lastAt (first, "/Corvane/session/codec")->s, "Vorbis");
    // An unused position still sends its name, as an empty string, so emptiness is a value here
    // and not a missing message.
    for (int u = 1; u <= 16; ++u)
    {
        const auto* name = lastAt (first, "/Corvane/remote/" + std::to_string (u) + "/name");
        ASSERT_NE (name, nullptr) << u;
        EXPECT_EQ (name->type, 's');
        EXPECT_EQ (name->s, "");
    }

    // Then only the meters, every tick.
    for (int i = 0; i < 2; ++i)
    {
        // The peaks have not changed since the first tick, yet all ten meters are expected again.
        const auto next = tick();
        EXPECT_EQ (addresses (next), std::set<std::string> (std::begin (kMeters), std::end (kMeters)));
    }
}

// Follows a value in both directions: a change from inside the program is reported once, while one
// that came in over OSC is not sent back to its own address.
TEST_F (OscFeedback, ChangesAreSentOnceAndIncomingValuesAreNotEchoed)
{
    tick();

    // A change made elsewhere: reported once.
    setReal ("masterVol", 1.5f);
    // One parameter feeds two rows, so both are reported: a gain of 1.5 is 1.5 / 2 = 0.75
    // normalised and 20 x log10(1.5) = 3.5218 dB.
    auto values = withoutMeters (tick());
    EXPECT_EQ (addresses (values), (std::set<std::string> { "/Corvane/master/volume", "/Corvane/master/volume/db" }));
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/master/volume"), 0.75f);
    EXPECT_NEAR (floatAt (values, "/Corvane/master/volume/db"), 3.5218f, 1e-3f);
    EXPECT_TRUE (withoutMeters (tick()).empty());

    // A value that arrives is not sent back, not on the next tick and not later, even when the
    // parameter rounds it (0.503 is stored as a gain of 1.01, normalised 0.505).
    server().handleFloatMessage ("/Corvane/master/volume", 0.503f);
    server().handleFloatMessage ("/Corvane/metro/pan", 0.25f);
    server().handleFloatMessage ("/Corvane/local/2/mute", 1.0f);
    values = withoutMeters (tick());
    EXPECT_FALSE (has (values, "/Corvane/master/volume"));
    EXPECT_FALSE (has (values, "/Corvane/metro/pan"));
    EXPECT_FALSE (has (values, "/Corvane/local/2/mute"));
    // The dB row of the same parameter did not come in: it follows.
    EXPECT_NEAR (floatAt (values, "/Corvane/master/volume/db"), gainToDb (1.01f), 1e-3f);
    EXPECT_TRUE (withoutMeters (tick()).empty());
    EXPECT_TRUE (withoutMeters (tick()).empty());

    // Later changes from elsewhere are reported again.
    setReal ("masterVol", 0.2f);
    // The metronome pan has no parameter; it lives in the engine as -1 to 1. Hard right, 1.0, is
    // also 1.0 as a unit value.
    processor.client->m_metro_pan = 1.0f;
    values = withoutMeters (tick());
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/master/volume"), 0.1f);
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/metro/pan"), 1.0f);
}

// Session values come from two places, the processor's sessionInfo and the engine client, and the
// tick has to notice changes in both.
TEST_F (OscFeedback, SessionNumbersAndEngineState)
{
    tick();
    processor.sessionInfo.bpm = 120.0f;
    processor.sessionInfo.bpi = 16;
    processor.sessionInfo.beat = 3;
    processor.client->m_public_status = (int) ClientStatus::Ok;
    processor.client->m_upload_codec = NJClient::kCodecFlac;
    auto values = withoutMeters (tick());
    EXPECT_EQ (addresses (values), (std::set<std::string> { "/Corvane/session/bpm", "/Corvane/session/bpi", "/Corvane/session/beat",
                                                            "/Corvane/session/status", "/Corvane/session/codec" }));
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/session/bpm"), 120.0f);
    EXPECT_EQ (lastAt (values, "/Corvane/session/bpi")->i, 16);
    EXPECT_EQ (lastAt (values, "/Corvane/session/beat")->i, 3);
    EXPECT_EQ (lastAt (values, "/Corvane/session/status")->i, 0);
    EXPECT_EQ (lastAt (values, "/Corvane/session/codec")->s, "FLAC");
    // A codec id without a known name is still reported, as the text "Unknown".
    processor.client->m_upload_codec = 0x12345678u;
    processor.sessionInfo.beat = 4;
    values = withoutMeters (tick());
    EXPECT_EQ (lastAt (values, "/Corvane/session/codec")->s, "Unknown");
    EXPECT_EQ (lastAt (values, "/Corvane/session/beat")->i, 4);
    // Exactly the two values that changed: bpm, bpi and status keep quiet although they were sent
    // on the tick before.
    EXPECT_EQ (values.size(), 2u);
}

// Solo has no parameter behind it, so the tick has to read it from the engine, where it is set
// here without passing through the server.
TEST_F (OscFeedback, LocalSoloFollowsTheEngine)
{
    tick();
    {
        // The lock covers just the two engine calls and is released at the end of the block,
        // before the tick runs.
        const juce::ScopedLock lock (processor.clientLock);
        processor.client->SetLocalChannelInfo (2, "Ch3", false, 0, false, 0, false, false);
        // Each value is preceded by a flag that says whether to apply it. Only the solo flag is
        // set, so volume, pan and mute stay as they were and one address is reported. Engine
        // channel 2 is local/3 in the address.
        processor.client->SetLocalChannelMonitoring (2, false, 0, false, 0, false, false, true, true);
    }
    auto values = withoutMeters (tick());
    EXPECT_EQ (addresses (values), (std::set<std::string> { "/Corvane/local/3/solo" }));
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/local/3/solo"), 1.0f);
}

// Two numberings meet here. The address uses the position in the whole user list, while the slot
// parameters count humans only. With the bot first, alice is remote/2 but owns slot 0, so
// remoteVol_0 is reported under remote/2.
TEST_F (OscFeedback, RemoteUsersReportTheirSlotsAndChannels)
{
    // A bot first: names and channels count every user, the user controls only humans.
    auto bot = user ("ninbot@1.1.1.1", { "metronome" });
    auto alice = user ("alice@10.0.0.9", { "gtr", "vox" });
    alice.channels[1].volume = 0.5f;
    alice.channels[1].pan = -1.0f;
    alice.channels[1].muted = true;
    alice.channels[0].peakLeft = 0.3f;
    alice.channels[1].peakLeft = 0.6f;
    alice.channels[1].peakRight = 0.1f;
    setUsers ({ bot, alice });
    setReal ("remoteVol_0", 0.5f);
    setReal ("remotePan_0", 1.0f);
    setReal ("remoteVol_1", 2.0f); // nobody's slot: never reported
    auto values = tick();

    // The name is sent without the part from the @ on.
    EXPECT_EQ (lastAt (values, "/Corvane/remote/1/name")->s, "ninbot");
    EXPECT_EQ (lastAt (values, "/Corvane/remote/2/name")->s, "alice");
    EXPECT_EQ (lastAt (values, "/Corvane/remote/1/ch/1/name")->s, "metronome");
    EXPECT_EQ (lastAt (values, "/Corvane/remote/2/ch/2/name")->s, "vox");
    EXPECT_EQ (lastAt (values, "/Corvane/remote/3/name")->s, "");

    // The bot has no user controls of its own, but its channels and meters are still reported, as
    // the checks below show.
    for (const char* control : { "volume", "volume/db", "pan", "mute", "solo" })
        EXPECT_FALSE (has (values, std::string ("/Corvane/remote/1/") + control)) << control;
    // Slot volumes are scaled like the master: a gain of 0.5 is 0.25 normalised.
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/remote/2/volume"), 0.25f);
    EXPECT_NEAR (floatAt (values, "/Corvane/remote/2/volume/db"), -6.0206f, 1e-3f);
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/remote/2/pan"), 1.0f);
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/remote/2/mute"), 0.0f);
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/remote/2/solo"), 0.0f);
    EXPECT_FALSE (has (values, "/Corvane/remote/3/volume"));

    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/remote/1/ch/1/volume"), 0.5f);
    // These come from the channel in the user snapshot, not from a slot parameter: volume 0.5 / 2
    // = 0.25, and pan (-1 + 1) / 2 = 0.
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/remote/2/ch/2/volume"), 0.25f);
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/remote/2/ch/2/pan"), 0.0f);
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/remote/2/ch/2/mute"), 1.0f);
    // A user's meter shows the loudest channel, not the sum: the larger of 0.3 and 0.6 is 0.6. The
    // channel's own meter below keeps its 0.3.
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/remote/2/vu/left"), 0.6f);
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/remote/2/vu/right"), 0.1f);
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/remote/2/ch/1/vu/left"), 0.3f);
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/remote/1/vu/left"), 0.0f);

    // Nothing changed: only meters.
    for (const auto& v : withoutMeters (tick()))
        ADD_FAILURE() << v.address;

    // A slot change elsewhere goes to the human's address; an incoming one is not echoed.
    setReal ("remoteMute_0", 1.0f);
    values = withoutMeters (tick());
    EXPECT_EQ (addresses (values), (std::set<std::string> { "/Corvane/remote/2/mute" }));
    server().handleFloatMessage ("/Corvane/remote/2/volume", 0.4f);
    // Unit 0.25 is a pan of 2 x 0.25 - 1 = -0.5. The fixture has no run thread, so the next line
    // writes that same pan into the snapshot by hand; as it matches what came in, it must not be
    // reported.
    server().handleFloatMessage ("/Corvane/remote/2/ch/1/pan", 0.25f);
    editUsers ([] (auto& users) { users[1].channels[0].pan = -0.5f; }); // the run thread applied it
    EXPECT_TRUE (withoutMeters (tick()).empty());
    EXPECT_TRUE (withoutMeters (tick()).empty());
    setReal ("remoteVol_0", 1.0f);
    // A pan that differs from the one received counts as a new change and is sent as (0.5 + 1) / 2
    // = 0.75.
    editUsers ([] (auto& users) { users[1].channels[0].pan = 0.5f; });
    values = withoutMeters (tick());
    EXPECT_EQ (addresses (values), (std::set<std::string> { "/Corvane/remote/2/volume", "/Corvane/remote/2/volume/db",
                                                            "/Corvane/remote/2/ch/1/pan" }));
    EXPECT_FLOAT_EQ (floatAt (values, "/Corvane/remote/2/ch/1/pan"), 0.75f);
}

// Values are addressed by position, so once the roster changes an address may mean another user or
// channel. A change therefore resends all names and remote values, even those that stayed equal.
TEST_F (OscFeedback, RosterChangesResendNamesAndValues)
{
    setUsers ({ user ("alice", { "gtr" }), user ("bob", { "bass", "vox" }) });
    tick();

    // One roster change: the complete new user list, and names that must be among those sent.
    struct Step
    {
        const char* what;
        std::vector<NJClient::RemoteUserInfo> users;
        std::vector<std::pair<std::string, std::string>> names; // some of the names sent
    };
    // Order matters, as each step is a change from the roster before it. The first three keep the
    // number of users and channels, so comparing counts would miss them: bob to rob keeps even the
    // length, and the swap keeps the same set of names. In the last, position 2 falls empty and
    // must send an empty name to clear the old one.
    const Step steps[] = {
        { "equal-length rename", { user ("alice", { "gtr" }), user ("rob", { "bass", "vox" }) }, { { "/Corvane/remote/2/name", "rob" } } },
        { "swap", { user ("rob", { "bass", "vox" }), user ("alice", { "gtr" }) }, { { "/Corvane/remote/1/name", "rob" }, { "/Corvane/remote/2/name", "alice" } } },
        { "channel rename", { user ("rob", { "bass", "sax" }), user ("alice", { "gtr" }) }, { { "/Corvane/remote/1/ch/2/name", "sax" } } },
        { "a user leaves", { user ("alice", { "gtr" }) }, { { "/Corvane/remote/1/name", "alice" }, { "/Corvane/remote/2/name", "" } } },
    };
    for (const auto& step : steps)
    {
        setUsers (step.users);
        const auto values = tick();
        for (const auto& [address, name] : step.names)
        {
            const auto* v = lastAt (values, address);
            ASSERT_NE (v, nullptr) << step.what << " " << address;
            EXPECT_EQ (v->s, name) << step.what << " " << address;
        }
        // All 16 names and every remote value again.
        for (int u = 1; u <= 16; ++u)
            EXPECT_TRUE (has (values, "/Corvane/remote/" + std::to_string (u) + "/name")) << step.what << " " << u;
        EXPECT_TRUE (has (values, "/Corvane/remote/1/volume")) << step.what;
        EXPECT_TRUE (has (values, "/Corvane/remote/1/ch/1/solo")) << step.what;
        // And then the roster is quiet.
        EXPECT_FALSE (has (tick(), "/Corvane/remote/1/name")) << step.what;
    }
}

// Forces a tick past the size of one UDP datagram and checks that the pieces together still hold
// the whole report. 65,507 is the largest UDP payload over IPv4: 65,535 less 20 bytes of IP header
// and 8 of UDP header.
TEST_F (OscFeedback, TickLargerThanADatagramIsSplit)
{
    // 16 users x 8 channels with names of 128 bytes: well over 65,507 bytes on a roster change.
    std::vector<NJClient::RemoteUserInfo> users;
    for (int u = 0; u < 16; ++u)
    {
        // The padding keeps each name at 128 characters whatever the number of digits: for user 12
        // it is 100 letters, 26 x and "12". The number at the end makes a shortened name show up
        // in the comparison below.
        auto info = user (std::string (100, (char) ('a' + u)) + std::string (28 - std::to_string (u).size(), 'x') + std::to_string (u));
        for (int c = 0; c < 8; ++c)
        {
            NJClient::RemoteChannelInfo channel;
            // Built the same way: user 3, channel 5 ends in "305" and five y, so 120 + 3 + 5 =
            // 128.
            const std::string name = std::string (120, (char) ('A' + c)) + std::to_string (u * 100 + c) + std::string (8 - std::to_string (u * 100 + c).size(), 'y');
            std::snprintf (channel.name, sizeof channel.name, "%s", name.c_str());
            channel.nameLength = (int) name.size();
            channel.channelIndex = c;
            // A different peak for each channel reveals meters sent to the wrong address.
            // Multiples of 1/256 are exact in a float, and the highest is 127 / 256, below full
            // scale.
            channel.peakLeft = (float) (u * 8 + c) / 256.0f;
            info.channels.push_back (channel);
        }
        users.push_back (info);
    }
    setUsers (users);
    // Calls the timer directly instead of using tick(), because the test needs the raw datagrams
    // and not the decoded values.
    server().timerCallback();
    const auto datagrams = listener.receive (500, 50);
    ASSERT_GE (datagrams.size(), 2u);
    size_t total = 0;
    for (const auto& d : datagrams)
    {
        EXPECT_LE (d.size(), 65507u);
        // Each piece must be a complete bundle with its own header. The explicit length of 8 keeps
        // the zero byte that ends the tag; without it the string would stop after 7 characters.
        EXPECT_EQ (std::string (d.begin(), d.begin() + 8), std::string ("#bundle\0", 8));
        total += d.size();
    }
    // Shows that the data really exceeded one datagram, so the split was needed.
    EXPECT_GT (total, 65507u);
    // The server's own counters must agree with what arrived, so a datagram lost on the way would
    // show here.
    EXPECT_EQ (server().lastTick().datagrams, (int) datagrams.size());
    EXPECT_EQ (server().lastTick().bytes, total);

    std::vector<Value> values;
    for (const auto& d : datagrams)
    {
        auto more = decode (d);
        values.insert (values.end(), more.begin(), more.end());
    }
    // The pieces are decoded separately and joined; the total proves that no message was dropped
    // or cut at a boundary.
    EXPECT_EQ ((int) values.size(), server().lastTick().messages);
    for (int u = 0; u < 16; ++u)
    {
        const std::string base = "/Corvane/remote/" + std::to_string (u + 1);
        const auto* name = lastAt (values, base + "/name");
        ASSERT_NE (name, nullptr) << u;
        EXPECT_EQ (name->s, std::string (users[(size_t) u].name));
        for (int c = 0; c < 8; ++c)
        {
            const std::string ch = base + "/ch/" + std::to_string (c + 1);
            const auto* channelName = lastAt (values, ch + "/name");
            ASSERT_NE (channelName, nullptr) << ch;
            EXPECT_EQ (channelName->s, std::string (users[(size_t) u].channels[(size_t) c].name));
            for (const char* control : { "/volume", "/volume/db", "/pan", "/mute", "/solo", "/vu/left", "/vu/right" })
                EXPECT_TRUE (has (values, ch + control)) << ch << control;
            EXPECT_FLOAT_EQ (floatAt (values, ch + "/vu/left"), (float) (u * 8 + c) / 256.0f);
        }
    }

    // The next tick, meters only, fits one datagram.
    server().timerCallback();
    // The names and controls are not repeated, so even with 128 remote channels the meters fit in
    // one piece.
    EXPECT_EQ (listener.receive (500, 50).size(), 1u);
}
