// A processor without an editor, driven by commands against the NINJAM test server: logins,
// status, the default channel, users, chat, the terms prompt, listening, the room list.
#include "SessionHarness.h"

#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace sessiontest;

namespace
{
constexpr int kClientSetChannelInfo = 0x82;
// The message type used to pick chat out of all that the server has recorded from bob.
constexpr int kChatMessage = 0xC0;

// Reads the flag and the text under one lock, so they belong to the same moment. The text is
// copied whether or not a prompt is pending, so a caller that polls may use it only after a call
// that returned true.
bool promptPending (CorvaneJuceProcessor& p, std::string* text = nullptr)
{
    const std::lock_guard<std::mutex> lock (p.licensePrompt.mutex);
    if (text != nullptr)
        *text = p.licensePrompt.text;
    return p.licensePrompt.pending;
}

// Keeps the order of the server's list. The result is compared as a whole, so a surplus channel
// fails a test just as a missing one does.
std::vector<std::string> channelNames (const TestJson& client)
{
    std::vector<std::string> names;
    for (const auto& ch : client["channels"].items())
        names.push_back (ch["name"].asString());
    return names;
}

// Connected as bob, with the robots alice (user 0) and carl (user 1) in the room, each holding
// a peer slot.
void connectWithTwoRobots (SessionHarness& h)
{
    // An ASSERT in this helper leaves only the helper, not the test that called it. Callers
    // therefore check HasFatalFailure() before they go on.
    ASSERT_TRUE (h.start());
    h.connect ("bob", "secret");
    ASSERT_TRUE (h.waitForStatus (0));
    // The join order matters: the tests address alice as index 0 and carl as index 1.
    ASSERT_TRUE (h.server.botJoin ("alice", { { "a", 0, 0 } }));
    ASSERT_TRUE (h.server.botJoin ("carl", { { "c", 0, 0 } }));
    // The user snapshot and the engine's peer slots are separate views of the room, so both are
    // awaited before a test acts on either.
    ASSERT_TRUE (h.waitUntil ([&] {
        return h.snapshot().size() == 2
            && h.withClient ([] (NJClient& c) { return c.PeerSlotCount (PeerSlotTable::State::Held) == 2; });
    }));
}

// Passes over clients that match by name but are not active, and returns an empty value when none
// is left. That makes it usable inside a polling wait, where the client may not be there yet.
TestJson serverClient (NinjamTestServer& server, const std::string& loginName)
{
    const TestJson status = server.status();
    for (const auto& c : status["clients"].items())
        if (c["login_name"].asString() == loginName && c["state"].asString() == "active")
            return c;
    return {};
}
} // namespace

// Without a password, a name that does not begin with "anonymous" gets "anonymous:" put in front;
// with a password it goes out unchanged. The comparison looks at the bare text and its case:
// "anonymousX" passes as it is, while "Anonymous" becomes "anonymous:Anonymous".
TEST (RunThreadSession, LoginNamesSeenByTheServer)
{
    SessionHarness h;
    ASSERT_TRUE (h.start());

    struct Case
    {
        std::string user, password, seen;
    } cases[] = {
        { "bob", "", "anonymous:bob" },
        { "anonymous", "", "anonymous" },
        { "anonymousX", "", "anonymousX" },
        { "Anonymous", "", "anonymous:Anonymous" },
        { "anonymous:carol", "", "anonymous:carol" },
        { "bob", "secret", "bob" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.user + "/" + c.password);
        // Drops the events of the case before, so that the wait for status 0 below is about this
        // login.
        h.events.clear();
        h.connect (c.user, c.password); // each one first ends the session before it
        TestJson info;
        ASSERT_TRUE (h.server.waitForLogin (c.seen, kWaitMs, &info));
        EXPECT_EQ (info["state"].asString(), "active");
        EXPECT_EQ (h.loginNames (c.seen).back(), c.seen);
        ASSERT_TRUE (h.waitForStatus (0));
    }

    // Listening: the stored name, or "listener", behind the listen prefix; no password.
    for (const std::string stored : { "", "carol" })
    {
        SCOPED_TRACE (stored);
        // The listen command below is given only a host and a port, so the name has to come from
        // what the processor has stored.
        h.processor->setLastUsername (juce::String (stored));
        h.events.clear();
        h.push (Command::ConnectListen { "127.0.0.1", h.server.port() });
        // With "carol" stored the server sees "anonymous:[listen]carol", with nothing stored
        // "anonymous:[listen]listener". The outer prefix is the same one any login without a
        // password gets.
        const std::string seen = "anonymous:[listen]" + (stored.empty() ? std::string ("listener") : stored);
        TestJson info;
        ASSERT_TRUE (h.server.waitForLogin (seen, kWaitMs, &info));
        EXPECT_EQ (info["state"].asString(), "active");
        ASSERT_TRUE (h.waitUntil ([&] {
            auto listens = h.eventsOf<Event::ListenState>();
            return ! listens.empty() && listens.back().phase == ListenPhase::Listening;
        }));
    }
}

// Pins the codes and their order: 1 while connecting, then 0 when connected, -1 when the server
// cannot be reached, -2 when the login is refused, -3 when a running session is lost. The
// sequences count from the last events.clear(), so each part clears first to start its own list.
TEST (RunThreadSession, StatusSequences)
{
    SessionHarness h;
    ASSERT_TRUE (h.start());

    // A connection, then its loss.
    h.connect ("bob", "secret");
    ASSERT_TRUE (h.waitForStatus (0));
    EXPECT_EQ (h.statuses(), (std::vector<int> { 1, 0 }));
    EXPECT_EQ (h.lastStatus()->text, "");
    ASSERT_TRUE (h.server.kick ("bob"));
    ASSERT_TRUE (h.waitForStatus (-3));
    // The events were not cleared since the connect, so this is the whole life of the session,
    // with the loss reported exactly once.
    EXPECT_EQ (h.statuses(), (std::vector<int> { 1, 0, -3 }));

    // A refused login carries the server's reason.
    h.events.clear();
    h.connect ("bob", "wrong");
    ASSERT_TRUE (h.waitForStatus (-2));
    EXPECT_EQ (h.statuses(), (std::vector<int> { 1, -2 }));
    EXPECT_EQ (h.lastStatus()->text, "invalid login/password");

    // Nobody listening.
    h.events.clear();
    // closedPort() supplies a port on which the connection fails, so no login is ever tried and
    // the status is -1 rather than -2.
    h.push (Command::Connect { "127.0.0.1:" + std::to_string (testsupport::ScriptedHttpServer::closedPort()), "bob", "secret" });
    ASSERT_TRUE (h.waitForStatus (-1));
    for (const int status : h.statuses())
        EXPECT_TRUE (status == 1 || status == -1) << status; // the refusal may come within one turn
    EXPECT_FALSE (h.lastStatus()->text.empty());

    // Disconnect while connected: one -3, no repeats on later turns.
    h.events.clear();
    h.connect ("bob", "secret");
    ASSERT_TRUE (h.waitForStatus (0));
    h.push (Command::Disconnect {});
    // Waits on the engine itself, because a disconnect the user asked for posts no status event to
    // wait for.
    ASSERT_TRUE (h.waitUntil ([&] { return h.withClient ([] (NJClient& c) { return ! c.IsConnected(); }); }));
    // Gives the run thread more turns and then collects what it posted, so a late status event
    // would show up in the list below.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    h.drain();
    EXPECT_EQ (h.statuses(), (std::vector<int> { 1, 0 })) << "the run thread ended the session itself";
    // The public status does move to -3; it is only the event that is left out.
    EXPECT_EQ (h.processor->client->m_public_status.load(), -3);
}

TEST (RunThreadSession, DefaultChannelAtSessionStart)
{
    // Both values are run, so that the check on broadcast cannot pass by matching a fixed default.
    for (const bool transmit : { true, false })
    {
        SCOPED_TRACE (transmit);
        SessionHarness h;
        ASSERT_TRUE (h.start());
        // Must be set before connecting: the default channel takes its broadcast flag from here
        // when the session starts.
        h.processor->localChTx[0] = transmit;
        // Channels made before the session are dropped for the one default channel.
        h.push (Command::SetLocalChannelInfo { 2, "extra", true, 64, true, true, true, 2 });
        h.connect ("bob", "secret");
        ASSERT_TRUE (h.waitForStatus (0));

        // Comparing the full list shows two things at once: "Ch1" has reached the server and
        // "extra" has not.
        ASSERT_TRUE (h.waitUntil ([&] { return channelNames (serverClient (h.server, "bob")) == std::vector<std::string> { "Ch1" }; }))
            << h.server.status().dump();
        // The server's view and the engine's local mirror are updated separately, so the mirror
        // gets a wait of its own before its fields are read.
        ASSERT_TRUE (h.waitUntil ([&] {
            return h.withClient ([&] (NJClient& c) {
                NJClient::LocalMirrorInfo m;
                return c.GetLocalChannelMirror (0, &m) && m.active && m.bitrate == 256;
            });
        }));
        // Uses EXPECT throughout because gtest's ASSERT macros return without a value, which does
        // not compile in a lambda that has a result. The result itself is a dummy: withClient
        // hands it back and nobody reads it.
        h.withClient ([&] (NJClient& c) {
            NJClient::LocalMirrorInfo m;
            EXPECT_TRUE (c.GetLocalChannelMirror (0, &m));
            EXPECT_EQ (m.source, NJClient::kSourceStereo | 0) << "the stereo pair of input 0";
            EXPECT_EQ (m.broadcast, transmit);
            // -1 means there is no such channel: number 2, made before the session, is gone from
            // the engine too, not merely hidden from the server.
            EXPECT_EQ (c.GetLocalChannelMonitoring (2, nullptr, nullptr, nullptr, nullptr), -1);
            EXPECT_EQ (c.m_metro_output.load(), 32);
            EXPECT_EQ (c.m_output_pair_mode.load(), 0);
            return 0;
        });
    }
}

TEST (RunThreadSession, UsersFollowTheRoom)
{
    SessionHarness h;
    ASSERT_TRUE (h.start());
    h.connect ("bob", "secret");
    ASSERT_TRUE (h.waitForStatus (0));

    // The second channel has number 3 on purpose, leaving a gap. The snapshot packs channels, so
    // "keys" sits at position 1 while its channelIndex stays 3; code that sends commands must use
    // channelIndex and not the position.
    ASSERT_TRUE (h.server.botJoin ("alice", { { "guitar", 0, 0 }, { "keys", 0, 3 } }));
    ASSERT_TRUE (h.waitUntil ([&] {
        auto users = h.snapshot();
        return users.size() == 1 && users[0].channels.size() == 2;
    }));
    auto users = h.snapshot();
    EXPECT_EQ (std::string (users[0].name, (size_t) users[0].nameLength), "alice");
    EXPECT_EQ (std::string (users[0].channels[0].name), "guitar");
    EXPECT_EQ (users[0].channels[1].channelIndex, 3);
    // Read without a wait, so the count has to be up to date by the time the snapshot shows the
    // user. The same holds for the zero after alice leaves.
    EXPECT_EQ (h.processor->userCount.load(), 1);
    EXPECT_FALSE (h.eventsOf<Event::UsersChanged>().empty());

    ASSERT_TRUE (h.server.botLeave ("alice"));
    ASSERT_TRUE (h.waitUntil ([&] { return h.snapshot().empty(); }));
    EXPECT_EQ (h.processor->userCount.load(), 0);
}

// Remote user commands carry both an index and a name. Indexes shift when somebody leaves, so a
// command queued against the old order could hit the wrong person; it is applied only if the user
// at that index still has that name.
TEST (RunThreadSession, RemoteUserCommandsReachOnlyTheUserTheyName)
{
    SessionHarness h;
    connectWithTwoRobots (h);
    if (HasFatalFailure())
        return;

    // Returns the user's volume and that of the first channel. -1 stands for a missing user or
    // channel, a value none of the commands here sets, so absence cannot be mistaken for a volume.
    auto userVolume = [&] (const char* name) {
        return h.withClient ([&] (NJClient& c) {
            std::vector<NJClient::RemoteUserInfo> users;
            c.GetRemoteUsers (users);
            for (const auto& u : users)
                if (std::string (u.name) == name)
                    return std::make_pair (u.volume, u.channels.empty() ? -1.0f : u.channels[0].volume);
            return std::make_pair (-1.0f, -1.0f);
        });
    };
    // Makes sure the commands pushed before it have been applied, which matters most for those
    // expected to do nothing, as they leave no trace to wait for. It relies on the queue's order
    // and on each host sync command answering with one event.
    auto settle = [&] {
        // A command queued after these is applied after them.
        h.push (Command::ArmHostSync {});
        ASSERT_TRUE (h.waitUntil ([&] { return ! h.eventsOf<Event::HostSync>().empty(); }));
        // Cancelling takes back the arming, so the barrier leaves no host sync behind for the
        // steps that follow.
        h.push (Command::CancelHostSync {});
        ASSERT_TRUE (h.waitUntil ([&] { return h.eventsOf<Event::HostSync>().size() == 2; }));
        // Needed for the next call: with these two events still in the list, both of its waits
        // would be met at once and it would return before the commands were applied.
        h.events.clear();
    };

    h.push (Command::SetRemoteUserState { 1, "carl", true, 0.5f, false, 0, false, false });
    h.push (Command::SetRemoteChannelState { 1, "carl", 0, false, false, true, 0.25f, false, 0, false, false, false, false, false, 0 });
    settle();
    EXPECT_EQ (userVolume ("carl"), std::make_pair (0.5f, 0.25f));

    // alice leaves: carl is now user 0, and index 1 names nobody.
    ASSERT_TRUE (h.server.botLeave ("alice"));
    ASSERT_TRUE (h.waitUntil ([&] { return h.snapshot().size() == 1; }));
    // Index 0 is valid but now belongs to carl, so the name rejects this command and the next; the
    // third has the right name but an index past the end. Their volumes differ from one another
    // and from 0.5 and 0.25, so a value that slipped through can be traced to its command.
    h.push (Command::SetRemoteUserState { 0, "alice", true, 1.75f, false, 0, false, false });
    h.push (Command::SetRemoteChannelState { 0, "alice", 0, false, false, true, 1.5f, false, 0, false, false, false, false, false, 0 });
    h.push (Command::SetRemoteUserState { 1, "carl", true, 1.25f, false, 0, false, false });
    settle();
    EXPECT_EQ (userVolume ("carl"), std::make_pair (0.5f, 0.25f)) << "meant for others, or for a stale index";

    // With index and name in agreement the command works again, which shows that the ones above
    // were dropped for the mismatch and not because carl had become unreachable.
    h.push (Command::SetRemoteUserState { 0, "carl", true, 0.75f, false, 0, false, false });
    settle();
    EXPECT_EQ (userVolume ("carl").first, 0.75f);
}

TEST (RunThreadSession, DisconnectReleasesTheRemoteUsers)
{
    SessionHarness h;
    connectWithTwoRobots (h);
    if (HasFatalFailure())
        return;

    h.push (Command::Disconnect {});
    // Being disconnected is not enough: slots are released later, once the audio side is done with
    // them, so the wait covers both conditions.
    ASSERT_TRUE (h.waitUntil ([&] {
        return h.withClient ([] (NJClient& c) {
            return ! c.IsConnected() && c.PeerSlotCount (PeerSlotTable::State::Free) == NJClient::kPeerSlots;
        });
    })) << "every peer slot comes free once the audio side has let go";
    EXPECT_TRUE (h.snapshot().empty());
    EXPECT_EQ (h.processor->userCount.load(), 0);

    // The same room again: both get slots.
    h.connect ("bob", "secret");
    ASSERT_TRUE (h.waitForStatus (0));
    // Only bob left, so the robots are still in the room and need no second join. All slots were
    // free before, so two held ones can only come from the new session.
    ASSERT_TRUE (h.waitUntil ([&] {
        return h.withClient ([] (NJClient& c) { return c.PeerSlotCount (PeerSlotTable::State::Held) == 2; });
    }));
}

TEST (RunThreadSession, ChatBothWays)
{
    SessionHarness h;
    ASSERT_TRUE (h.start());
    h.connect ("bob", "secret");
    ASSERT_TRUE (h.waitForStatus (0));

    ASSERT_TRUE (h.server.sendChat ("bob", { "MSG", "alice", "你好 everyone" }));
    // Arrives as an ordinary MSG; the leading "/me " turns it into an Action line and is cut off,
    // leaving "waves".
    ASSERT_TRUE (h.server.sendChat ("bob", { "MSG", "alice", "/me waves" }));
    ASSERT_TRUE (h.server.sendChat ("bob", { "PRIVMSG", "alice", "psst" }));
    ASSERT_TRUE (h.server.botJoin ("carol", {}));
    ASSERT_TRUE (h.server.setTopic ("funk night", "alice"));
    // The topic's line goes out just before its event: wait for both.
    ASSERT_TRUE (h.waitUntil ([&] { return h.lines.size() >= 5 && ! h.eventsOf<Event::Topic>().empty(); }));

    using K = ChatLineKind;
    // The wait accepts five or more lines, so that a surplus line fails here at once instead of
    // running into the timeout.
    ASSERT_EQ (h.lines.size(), 5u);
    const std::pair<K, std::string> expected[] = {
        { K::Message, "你好 everyone" }, { K::Action, "waves" }, { K::PrivateMessage, "psst" },
        { K::Join, "carol 加入了房间" }, { K::Topic, "alice 将房间主题设为：funk night" },
    };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (h.lines[i].kind, expected[i].first) << i;
        EXPECT_EQ (h.lines[i].text, expected[i].second) << i;
    }
    const auto topics = h.eventsOf<Event::Topic>();
    ASSERT_EQ (topics.size(), 1u);
    EXPECT_EQ (topics[0].topic, "funk night");

    h.push (Command::SendChat { "MSG", {}, "hello room" });
    // This line and the next must send nothing: one has no text, the other no verb. They stand
    // between valid messages because order is kept, so if either went out it would be among the
    // first three the server receives.
    h.push (Command::SendChat { "MSG", {}, "" });
    h.push (Command::SendChat { "", {}, "no verb" });
    h.push (Command::SendChat { "PRIVMSG", "alice", "just you" });
    h.push (Command::SendChat { "TOPIC", {}, "new topic" });
    ASSERT_TRUE (h.server.waitForMessages ("bob", kChatMessage, 3));
    std::vector<std::vector<std::string>> sent;
    for (const auto& m : h.server.received ("bob", kChatMessage))
    {
        std::vector<std::string> strings;
        for (const auto& s : m.fields["strings"].items())
            strings.push_back (s.asString());
        // Unused fields at the end of a message come through as empty strings and are trimmed, so
        // the expected lists hold only what was meant. An empty target in the middle would not be
        // trimmed, so this also shows that MSG and TOPIC send their text directly after the verb.
        while (! strings.empty() && strings.back().empty())
            strings.pop_back();
        sent.push_back (strings);
    }
    EXPECT_EQ (sent, (std::vector<std::vector<std::string>> {
                         { "MSG", "hello room" }, { "PRIVMSG", "alice", "just you" }, { "TOPIC", "new topic" } }));
}

// Only an answer of 1 lets the login go on to status 0. A refusal and a prompt that runs out both
// end in -2, the status of a refused login.
TEST (RunThreadSession, TermsPromptAnswers)
{
    struct Case
    {
        const char* what;
        int answer; // 0: nobody answers
        int status;
    } cases[] = { { "accepted", 1, 0 }, { "refused", -1, -2 }, { "unanswered", 0, -2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto options = SessionHarness::defaultOptions();
        options.licence = "Play nice. 友好演奏。";
        SessionHarness h (options);
        ASSERT_TRUE (h.start());
        {
            // Set before connecting, under the lock the prompt shares with the run thread. The
            // unanswered case gets 300 ms to keep the test short; the others get 20000 ms so that
            // the prompt cannot run out before the test answers.
            const std::lock_guard<std::mutex> lock (h.processor->licensePrompt.mutex);
            h.processor->licensePrompt.timeoutMs = 300;
            if (c.answer != 0)
                h.processor->licensePrompt.timeoutMs = 20000;
        }
        h.connect ("bob", "secret");

        std::string text;
        if (c.answer != 0)
        {
            ASSERT_TRUE (h.waitUntil ([&] { return promptPending (*h.processor, &text); }));
            EXPECT_EQ (text, "Play nice. 友好演奏。");
            // The user reads at leisure: other readers of the engine are not held up.
            ASSERT_TRUE (h.processor->clientLock.tryEnter());
            h.processor->clientLock.exit();
            h.processor->licensePrompt.setAnswer (c.answer);
        }
        // lastStatus() is null until a first status has come in. Waiting for anything other than
        // 1, and not for the expected value, lets a wrong outcome fail in the comparison below
        // rather than time out.
        ASSERT_TRUE (h.waitUntil ([&] {
            auto* s = h.lastStatus();
            return s != nullptr && s->status != 1;
        }));
        EXPECT_EQ (h.lastStatus()->status, c.status);
        EXPECT_FALSE (promptPending (*h.processor));
    }
}

// Stopping the run thread has to wake a prompt nobody has answered; otherwise the host's call
// would hang until the prompt or the stop timeout ran out.
TEST (RunThreadSession, ReleaseResourcesWhileTheTermsPromptWaits)
{
    auto options = SessionHarness::defaultOptions();
    options.licence = "Terms.";
    SessionHarness h (options);
    ASSERT_TRUE (h.start());
    h.connect ("bob", "secret");
    ASSERT_TRUE (h.waitUntil ([&] { return promptPending (*h.processor); }));

    const auto started = std::chrono::steady_clock::now();
    h.processor->releaseResources();
    // Finishing below the stop timeout shows that the thread ended by itself and was not given up
    // on.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (CorvaneJuceProcessor::kRunThreadStopMs));
    EXPECT_FALSE (h.processor->hasRunThread());
    {
        const std::lock_guard<std::mutex> lock (h.processor->licensePrompt.mutex);
        EXPECT_FALSE (h.processor->licensePrompt.pending);
        // Being stopped counts as a refusal, so the terms are never taken as accepted by shutting
        // down.
        EXPECT_EQ (h.processor->licensePrompt.answer, -1);
    }

    // A new run thread asks again from scratch.
    h.processor->prepareToPlay (48000.0, 512);
    h.connect ("bob", "secret");
    // The -1 left by the stopped thread must not answer this prompt. It has to become pending
    // again and wait for an answer of its own.
    ASSERT_TRUE (h.waitUntil ([&] { return promptPending (*h.processor); }));
    h.processor->licensePrompt.setAnswer (1);
    ASSERT_TRUE (h.waitForStatus (0));
}

TEST (RunThreadSession, ListeningAndLeaving)
{
    auto options = SessionHarness::defaultOptions();
    options.licence = "Listeners agree without being asked.";
    SessionHarness h (options);
    ASSERT_TRUE (h.start());
    // A value that is neither silent nor likely to appear by chance, so that saving and restoring
    // it can be told apart from a reset.
    h.processor->client->m_metro_volume = 0.8f;
    h.push (Command::SetLocalChannelInfo { 0, "mine", true, 0, true, true, false, 0 });

    const int port = h.server.port();
    h.push (Command::ConnectListen { "127.0.0.1", port });
    ASSERT_TRUE (h.waitUntil ([&] {
        auto listens = h.eventsOf<Event::ListenState>();
        return ! listens.empty() && listens.back().phase == ListenPhase::Listening;
    }));
    auto listens = h.eventsOf<Event::ListenState>();
    ASSERT_EQ (listens.size(), 2u);
    EXPECT_EQ (listens[0], (Event::ListenState { ListenPhase::Connecting, "127.0.0.1", port, "127.0.0.1" }));
    EXPECT_EQ (listens[1], (Event::ListenState { ListenPhase::Listening, "127.0.0.1", port, "127.0.0.1" }));
    EXPECT_EQ (h.statuses(), (std::vector<int> { 1, 0 }));
    EXPECT_FALSE (promptPending (*h.processor));
    EXPECT_TRUE (h.processor->listenMode.load());
    // Listening mutes the metronome and keeps the former volume aside, so that leaving can put it
    // back.
    EXPECT_EQ (h.processor->client->m_metro_volume.load(), 0.0f);
    EXPECT_EQ (h.processor->savedMetronomeVolume, 0.8f);
    h.withClient ([] (NJClient& c) {
        EXPECT_EQ (c.GetLocalChannelMonitoring (0, nullptr, nullptr, nullptr, nullptr), -1) << "a listener sends nothing";
        return 0;
    });

    // Listening again keeps the volume remembered first.
    h.events.clear();
    h.push (Command::ConnectListen { "127.0.0.1", port });
    ASSERT_TRUE (h.waitUntil ([&] {
        auto l = h.eventsOf<Event::ListenState>();
        return ! l.empty() && l.back().phase == ListenPhase::Listening;
    }));
    // By now the live volume is 0. Saving it again on the second ConnectListen would replace 0.8
    // with 0, and leaving would then restore silence.
    EXPECT_EQ (h.processor->savedMetronomeVolume, 0.8f);

    h.events.clear();
    h.push (Command::LeaveListen {});
    ASSERT_TRUE (h.waitUntil ([&] { return ! h.eventsOf<Event::ListenState>().empty(); }));
    EXPECT_EQ (h.eventsOf<Event::ListenState>()[0], (Event::ListenState { ListenPhase::Ended, {}, 0, {} }));
    // These checks do not wait, so the flag, the volume and the connection must all be settled
    // before the Ended event is seen.
    EXPECT_FALSE (h.processor->listenMode.load());
    EXPECT_EQ (h.processor->client->m_metro_volume.load(), 0.8f);
    EXPECT_FALSE (h.withClient ([] (NJClient& c) { return c.IsConnected(); }));

    // Connecting normally out of listen mode ends it first.
    h.events.clear();
    h.push (Command::ConnectListen { "127.0.0.1", port });
    // Any listen event will do, even Connecting: the mode is already on by then, and a normal
    // connect has to end it from that stage as well.
    ASSERT_TRUE (h.waitUntil ([&] { return ! h.eventsOf<Event::ListenState>().empty(); }));
    ASSERT_TRUE (h.processor->listenMode.load());
    h.events.clear();
    h.connect ("bob", "secret");
    ASSERT_TRUE (h.waitUntil ([&] { return ! h.eventsOf<Event::ListenState>().empty(); }));
    // Ended must be the first listen event after the connect, and the volume must be back before
    // the player's session begins.
    EXPECT_EQ (h.eventsOf<Event::ListenState>()[0].phase, ListenPhase::Ended);
    EXPECT_FALSE (h.processor->listenMode.load());
    EXPECT_EQ (h.processor->client->m_metro_volume.load(), 0.8f);
    ASSERT_TRUE (h.waitUntil ([&] { return promptPending (*h.processor); })) << "a player is asked";
    h.processor->licensePrompt.setAnswer (1);
    ASSERT_TRUE (h.waitForStatus (0));
}

TEST (RunThreadSession, RoomListThroughTheRunThread)
{
    SessionHarness h;
    ASSERT_TRUE (h.start());
    testsupport::ScriptedHttpServer lists;
    ASSERT_TRUE (lists.isListening());
    // The first entry gives "2/6:alice,ninbot" but is expected to count 1 user: the bot's name is
    // not counted as a player. The second has no port and marks itself with "lobby" where the
    // tempo would be.
    lists.enqueue (testsupport::HttpReply::ok ("SERVER \"jam.example.org:2050\" \"110 BPM/8\" \"2/6:alice,ninbot\"\n"
                                               "SERVER \"lobby.example.org\" \"lobby\" \"0/10:(empty)\"\n"));

    h.push (Command::RequestServerList { lists.url ("/serverlist.php") });
    ASSERT_TRUE (h.waitUntil ([&] { return ! h.eventsOf<Event::ServerList>().empty(); }));
    const auto first = h.eventsOf<Event::ServerList>()[0].result;
    EXPECT_TRUE (first.error.empty());
    ASSERT_EQ (first.entries.size(), 2u);
    EXPECT_EQ (first.entries[0].host, "jam.example.org");
    EXPECT_EQ (first.entries[0].port, 2050);
    EXPECT_EQ (first.entries[0].bpm, 110);
    EXPECT_EQ (first.entries[0].users, 1);
    EXPECT_TRUE (first.entries[1].isLobby);
    EXPECT_NE (lists.request (0).find ("GET /serverlist.php HTTP/1.0"), std::string::npos);

    // A failed download still answers, with a reason and no rooms.
    h.events.clear();
    h.push (Command::RequestServerList { "http://127.0.0.1:" + std::to_string (testsupport::ScriptedHttpServer::closedPort()) + "/x" });
    // Failure is given a longer wait than the default, since how quickly a connection attempt
    // fails depends on the system.
    ASSERT_TRUE (h.waitUntil ([&] { return ! h.eventsOf<Event::ServerList>().empty(); }, 20000));
    const auto failed = h.eventsOf<Event::ServerList>()[0].result;
    EXPECT_TRUE (failed.entries.empty());
    EXPECT_FALSE (failed.error.empty());
}

// Tempo changes soon after connecting update the session numbers silently; only those after the
// grace time produce events and a chat line.
TEST (RunThreadSession, TempoNoticesFollowTheRoomAfterTheGraceTime)
{
    SessionHarness h;
    ASSERT_TRUE (h.start());
    h.connect ("bob", "secret");
    ASSERT_TRUE (h.waitForStatus (0));
    // Taken after status 0 was seen, so it is slightly later than the real connect. Sleeping from
    // here therefore passes the end of the grace time, and the check for still being inside it
    // keeps 200 ms in hand.
    const auto connectedAt = std::chrono::steady_clock::now();

    ASSERT_TRUE (h.waitUntil ([&] { return h.processor->sessionInfo.bpi.load() == 4; }));
    // The session numbers follow the engine: 4 beats at 120 BPM and 48000 Hz.
    const SessionInfo& info = h.processor->sessionInfo;
    // One beat at 120 BPM lasts 0.5 s, or 24000 samples at 48000 Hz, and 4 beats make 96000. The
    // interval count shows that audio is being processed, not just that the numbers were set.
    ASSERT_TRUE (h.waitUntil ([&] { return info.intervalLength.load() == 96000 && info.intervalCount.load() >= 1; }));
    EXPECT_GE (info.beat.load(), 0);
    EXPECT_LT (info.beat.load(), 4);
    EXPECT_EQ ((int) info.bpm.load(), 120);
    ASSERT_TRUE (h.server.setTempo (100, 4));
    ASSERT_TRUE (h.waitUntil ([&] { return (int) h.processor->sessionInfo.bpm.load() == 100; }));
    // Guards the check below: on a slow machine the grace time might be over, and the absence of
    // an event would then prove nothing.
    ASSERT_LT (std::chrono::steady_clock::now() - connectedAt, std::chrono::milliseconds (NinjamRunThread::kTempoGraceMs - 200));
    EXPECT_TRUE (h.eventsOf<Event::BpmChanged>().empty()) << "quiet right after connecting";

    std::this_thread::sleep_until (connectedAt + std::chrono::milliseconds (NinjamRunThread::kTempoGraceMs + 100));
    ASSERT_TRUE (h.server.setTempo (90, 8));
    ASSERT_TRUE (h.waitUntil ([&] { return ! h.eventsOf<Event::BpiChanged>().empty(); }));
    // The old value is 100, not 120: the silent change was still remembered, so the notice starts
    // from the tempo the room really had. The wait above is for the BPI event, so the BPM event
    // must not come after it.
    EXPECT_EQ (h.eventsOf<Event::BpmChanged>(), (std::vector<Event::BpmChanged> { { 100.0f, 90.0f } }));
    EXPECT_EQ (h.eventsOf<Event::BpiChanged>(), (std::vector<Event::BpiChanged> { { 4, 8 } }));
    const auto notice = std::find_if (h.lines.begin(), h.lines.end(), [] (const ChatLine& l) {
        return l.text == "[服务器] BPM 已从 100 变更为 90";
    });
    EXPECT_NE (notice, h.lines.end());
}

// A session the engine gives up (here on a frame longer than any message) is ended at once: its
// socket closes long before a keep-alive would notice, and a new session works. A refused login
// lets its connection go too, and its event keeps the server's reason.
TEST (RunThreadSession, ASessionTheEngineDropsIsEnded)
{
    auto options = SessionHarness::defaultOptions();
    options.keepalive = 60; // nothing but the client ends the connection within the test
    SessionHarness h (options);
    ASSERT_TRUE (h.start());
    auto engineConnected = [&] { return h.withClient ([] (NJClient& c) { return c.IsConnected(); }); };

    h.connect ("bob", "secret");
    ASSERT_TRUE (h.waitForStatus (0));
    ASSERT_TRUE (h.server.fault ("bob", "oversize_frame"));
    ASSERT_TRUE (h.waitForStatus (-3));
    EXPECT_TRUE (h.server.waitForClosed ("bob", 3000)) << "the socket is closed";
    EXPECT_TRUE (h.waitUntil ([&] { return ! engineConnected(); }, 2000));
    // Leaves time for further turns of the run thread, so that a second -3 for the same loss would
    // be caught by the exact comparison below.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    h.drain();
    EXPECT_EQ (h.statuses(), (std::vector<int> { 1, 0, -3 }));
    EXPECT_EQ (h.processor->userCount.load(), 0);

    h.events.clear();
    h.connect ("bob", "wrong");
    ASSERT_TRUE (h.waitForStatus (-2));
    EXPECT_EQ (h.lastStatus()->text, "invalid login/password");
    EXPECT_TRUE (h.waitUntil ([&] { return ! engineConnected(); }, 2000));

    h.events.clear();
    h.connect ("bob", "secret");
    ASSERT_TRUE (h.waitForStatus (0));
    // The dropped session and the refused login leave nothing behind: the new one goes straight
    // through 1 and 0, with no stray -2 or -3.
    EXPECT_EQ (h.statuses(), (std::vector<int> { 1, 0 }));
}
