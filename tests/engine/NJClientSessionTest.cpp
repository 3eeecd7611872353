// The engine against the NINJAM test server on loopback, driven like the processor drives it:
// the test thread is the run thread (run steps until idle, then the maintenance steps, under a
// client lock), and an audio thread renders blocks meanwhile.

#include <gtest/gtest.h>

#include "EngineTurn.h"
#include "NJClientTestAccess.h"
#include "NinjamTestServer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using A = NJClientTestAccess;
using State = PeerSlotTable::State;
using testsupport::BotChannel;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;

namespace
{
// Runs an engine the way its host does, with the test thread as run thread and a second thread
// rendering audio, and checks whole sessions: login, refusal, reconnect, chat and users coming and
// going. Session owns the client and both roles: pumpUntil repeats step, which takes the client
// lock for one engine turn, while the audio thread renders without that lock. Tests compare the
// users the client lists with those active in the peer mirror, which follows the audio side, so a
// test that waits for heard users has to start audio first.
class Session
{
public:
    Session() = default;
    // The audio thread uses the client and must be joined before the members go, also when a
    // failed ASSERT leaves a test early. Destroying a std::thread that is still joinable would end
    // the process.
    ~Session() { stopAudio(); }

    void startAudio()
    {
        // Cleared before the thread starts, or a restart after stopAudio would leave the loop at
        // once. Call this only while no audio thread runs: assigning to a joinable std::thread
        // terminates the process.
        m_stop = false;
        m_audio = std::thread ([this] {
            // The buffers are made once, before the loop, and live on the audio thread for as long
            // as it renders into them.
            std::vector<std::vector<float>> storage (34, std::vector<float> (256));
            float* outputs[34];
            for (int i = 0; i < 34; ++i)
                outputs[i] = storage[(size_t) i].data();
            while (! m_stop)
            {
                // No inputs, 34 output channels. A block of 256 frames at 48000 Hz is about 5.3 ms
                // of sound, yet the pause is 1 ms, so audio time can run up to about five times
                // faster than the clock.
                client->RenderBlock (nullptr, 0, outputs, 34, 256, 48000);
                ++m_blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    }
    void stopAudio()
    {
        m_stop = true;
        // The check lets this be called twice, or without a start: the destructor calls it again
        // after a test has done so.
        if (m_audio.joinable())
            m_audio.join();
    }
    uint64_t blocks() const { return m_blocks; }

    // One turn of the run thread.
    void step()
    {
        std::lock_guard<std::mutex> lock (m_clientLock);
        testsupport::runEngineTurn (*client);
    }

    bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
    {
        return NinjamTestServer::pumpUntil (done, [this] { step(); }, timeoutMs);
    }

    int heardUsers()
    {
        // Counts slots, not channels: a user with two channels still adds one, so the result can
        // be compared with userCount.
        int n = 0;
        for (int s = 0; s < NJClient::kPeerSlots; ++s)
        {
            NJClient::PeerMirrorInfo info;
            if (client->GetPeerMirror (s, &info) && info.active)
                ++n;
        }
        return n;
    }

    std::unique_ptr<NJClient> client = A::make();

private:
    std::mutex m_clientLock;
    std::thread m_audio;
    std::atomic<bool> m_stop { false };
    std::atomic<uint64_t> m_blocks { 0 };
};

NinjamTestServerOptions anonymousRoom()
{
    NinjamTestServerOptions o;
    o.anonymous = true;
    return o;
}

std::string address (const NinjamTestServer& server)
{
    return "127.0.0.1:" + std::to_string (server.port());
}

// Finds a port by binding to port 0, which makes the system choose a free one, and reading the
// choice back. The socket never listens and is closed again, so a connection to that port is
// refused.
int unusedPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, (sockaddr*) &a, sizeof (a));
    socklen_t len = sizeof (a);
    ::getsockname (fd, (sockaddr*) &a, &len);
    ::close (fd);
    return ntohs (a.sin_port);
}

int userCount (NJClient& c)
{
    std::vector<NJClient::RemoteUserInfo> users;
    c.GetRemoteUsers (users);
    return (int) users.size();
}
} // namespace

// Users come and go while audio runs, over several sessions (some ended by a new Connect):
// every user is heard, every slot comes back, nothing leaks (ASan).
TEST (NJClientSessionThreads, UsersComeAndGoWhileAudioRuns)
{
    // Declared before the session and so destroyed after it; the same server takes all three
    // logins.
    NinjamTestServer server (anonymousRoom());
    ASSERT_TRUE (server.start()) << server.error();
    Session s;
    s.startAudio();

    for (int session = 0; session < 3; ++session)
    {
        s.client->Connect (address (server).c_str(), "anonymous:tester", "");
        ASSERT_TRUE (s.pumpUntil ([&] { return s.client->ConnectionStatus() == ClientStatus::Ok; }))
            << "session " << session << ": " << s.client->GetErrorText();
        // The configuration may have come in the same step as the Ok or may still be on its way,
        // and both are accepted.
        EXPECT_TRUE (s.client->HasConfig() || s.pumpUntil ([&] { return s.client->HasConfig(); }));

        const int bots = 12;
        for (int b = 0; b < bots; ++b)
        {
            std::vector<BotChannel> channels = { { "gtr", 0, 0 } };
            // Bots 0, 3, 6 and 9 get a second channel, which must not change the number of users.
            if (b % 3 == 0)
                channels.push_back ({ "voc", 0, 1 });
            ASSERT_TRUE (server.botJoin ("bot" + std::to_string (b), channels)) << server.error();
        }
        ASSERT_TRUE (s.pumpUntil ([&] { return userCount (*s.client) == bots && s.heardUsers() == bots; }))
            << userCount (*s.client) << " listed, " << s.heardUsers() << " heard";

        // The even bots leave, six of twelve, so the lists must drop to six while the other six
        // stay.
        for (int b = 0; b < bots; b += 2)
            ASSERT_TRUE (server.botLeave ("bot" + std::to_string (b)));
        ASSERT_TRUE (s.pumpUntil ([&] { return userCount (*s.client) == bots / 2 && s.heardUsers() == bots / 2; }));
        // The same names return with a different channel, so the client has to take them as new
        // arrivals and not revive what it knew of them.
        for (int b = 0; b < bots; b += 2)
            ASSERT_TRUE (server.botJoin ("bot" + std::to_string (b), { { "bass", 0, 2 } }));
        ASSERT_TRUE (s.pumpUntil ([&] { return userCount (*s.client) == bots && s.heardUsers() == bots; }));

        std::vector<NJClient::RemoteUserInfo> users;
        s.client->GetRemoteUsers (users);
        // Covers those who stayed and those who came back: a newcomer's channels are subscribed
        // without the test asking.
        for (const auto& u : users)
            for (const auto& ch : u.channels)
                EXPECT_TRUE (ch.subscribed) << u.name;

        // No step follows these departures, so the Disconnect below, or the next Connect, has to
        // clear away users the client still lists.
        for (int b = 0; b < bots; ++b)
            ASSERT_TRUE (server.botLeave ("bot" + std::to_string (b)));
        if (session == 1)
            continue; // the next Connect ends this session itself
        s.client->Disconnect();
        EXPECT_FALSE (s.client->IsConnected());
        EXPECT_EQ (s.client->m_public_status.load(), -3);
    }
    // The last round has already disconnected, so this is a second Disconnect in a row, which must
    // do no harm.
    s.client->Disconnect();
    // Audio is still running here because a slot comes back only with the audio side's part in the
    // removal. All 64 must be free, so a single slot lost in any of the three sessions fails the
    // test.
    ASSERT_TRUE (s.pumpUntil ([&] { return s.client->PeerSlotCount (State::Free) == 64 && s.heardUsers() == 0; }));
    EXPECT_GT (s.blocks(), 0u);
    s.stopAudio();
}

TEST (NJClientSession, LoginWipesThePasswordAndTakesTheServersName)
{
    NinjamTestServerOptions o;
    o.accounts = { { "alice", "secret" } };
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();
    Session s;
    s.client->Connect (address (server).c_str(), "alice", "secret");
    // Read before the first step: Connect itself sets the status to Connecting and the public
    // status to 1, which becomes 0 once the login is through.
    EXPECT_EQ (s.client->m_public_status.load(), 1);
    EXPECT_EQ (s.client->ConnectionStatus(), ClientStatus::Connecting);
    ASSERT_TRUE (s.pumpUntil ([&] { return s.client->ConnectionStatus() == ClientStatus::Ok; }))
        << s.client->GetErrorText();
    EXPECT_EQ (A::password (*s.client), "");
    EXPECT_STREQ (s.client->GetUserName(), "alice");
    EXPECT_EQ (s.client->m_public_status.load(), 0);
}

TEST (NJClientSession, RefusedLoginEndsAsAuthFailWithTheServersText)
{
    NinjamTestServerOptions o;
    o.accounts = { { "alice", "secret" } };
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();
    Session s;
    s.client->Connect (address (server).c_str(), "alice", "wrong");
    ASSERT_TRUE (s.pumpUntil ([&] { return s.client->ConnectionStatus() == ClientStatus::AuthFail; }));
    EXPECT_STREQ (s.client->GetErrorText(), "invalid login/password");
    // The password is wiped after a refusal too, not only after a successful login.
    EXPECT_EQ (A::password (*s.client), "");
    // A further Run neither tries again nor changes the outcome. Status and error text stay
    // readable until Disconnect resets both.
    EXPECT_EQ (s.client->Run(), 1);
    EXPECT_EQ (s.client->ConnectionStatus(), ClientStatus::AuthFail);
    s.client->Disconnect();
    EXPECT_STREQ (s.client->GetErrorText(), "");
    EXPECT_EQ (s.client->ConnectionStatus(), ClientStatus::Disconnected);
}

TEST (NJClientSession, NobodyListeningEndsAsCantConnect)
{
    Session s;
    s.client->Connect (("127.0.0.1:" + std::to_string (unusedPort())).c_str(), "anonymous", "");
    ASSERT_TRUE (s.pumpUntil ([&] { return s.client->ConnectionStatus() == ClientStatus::CantConnect; }));
    EXPECT_EQ (s.client->Run(), 1);
    EXPECT_TRUE (s.client->IsConnected()) << "the connection stays until Disconnect";
}

// A Connect while connected ends the first session completely before the new one starts.
TEST (NJClientSession, ConnectWhileConnectedEndsTheFirstSession)
{
    NinjamTestServer server (anonymousRoom());
    ASSERT_TRUE (server.start()) << server.error();
    ASSERT_TRUE (server.botJoin ("bot", { { "gtr", 0, 0 } }));
    Session s;
    s.client->Connect (address (server).c_str(), "anonymous:one", "");
    ASSERT_TRUE (s.pumpUntil ([&] { return s.client->ConnectionStatus() == ClientStatus::Ok && userCount (*s.client) == 1; }));
    // Gives the count a value that a reset must change; otherwise the 0 expected below could
    // simply mean that no interval had passed yet.
    A::setIntervalCount (*s.client, 5);

    s.client->Connect (address (server).c_str(), "anonymous:two", "");
    // No step runs between Connect and these checks, so Connect itself must have dropped the
    // users, the interval count and the configuration.
    EXPECT_EQ (userCount (*s.client), 0) << "the first session's users are gone";
    EXPECT_EQ (s.client->GetIntervalCount(), 0);
    EXPECT_FALSE (s.client->HasConfig());
    EXPECT_EQ (s.client->ConnectionStatus(), ClientStatus::Connecting);
    // This wait does not step the client, so the first connection must already have been closed by
    // Connect and not by some later run step.
    EXPECT_TRUE (server.waitForClosed ("#1", 5000)) << server.error();
    ASSERT_TRUE (s.pumpUntil ([&] { return s.client->ConnectionStatus() == ClientStatus::Ok && userCount (*s.client) == 1; }));
}

TEST (NJClientSession, ChatBothWaysAndSessionReportsStayInside)
{
    NinjamTestServer server (anonymousRoom());
    ASSERT_TRUE (server.start()) << server.error();
    Session s;
    struct Seen
    {
        std::vector<std::vector<std::string>> lines;
    } seen;
    s.client->SetChatCallback (
        [] (void* context, NJClient*, const char** parms, int count) {
            // The parameters are copied into strings that outlast the call. A null one is recorded
            // as "<null>", because building a std::string from a null pointer is undefined.
            std::vector<std::string> line;
            for (int i = 0; i < count; ++i)
                line.push_back (parms[i] != nullptr ? parms[i] : "<null>");
            static_cast<Seen*> (context)->lines.push_back (line);
        },
        &seen);
    // SendChatMessage has three answers in this test: 1 without a connection, 0 when the message
    // is taken and -1 when it is too long.
    EXPECT_EQ (s.client->SendChatMessage ("MSG", "early"), 1) << "nothing without a connection";
    s.client->Connect (address (server).c_str(), "anonymous:talker", "");
    ASSERT_TRUE (s.pumpUntil ([&] { return s.client->ConnectionStatus() == ClientStatus::Ok; }));

    EXPECT_EQ (s.client->SendChatMessage ("MSG", "hello room"), 0);
    const std::string tooLong (16384, 'x');
    EXPECT_EQ (s.client->SendChatMessage ("MSG", tooLong.c_str()), -1);
    auto pending = server.beginWaitForMessages ("#1", 0xC0, 1, 5000);
    ASSERT_TRUE (NinjamTestServer::pumpUntil (pending, [&] { s.step(); }));
    const auto chats = server.received ("#1", 0xC0);
    // One message out of three attempts: the early one and the overlong one left no trace on the
    // server.
    ASSERT_EQ (chats.size(), 1u) << "the refused message never went out";

    ASSERT_TRUE (server.sendChat ("#1", { "SESSION", "x", "0123456789abcdef0123456789ABCDEF", "0", "1.0 2.0" }));
    // Sent after the SESSION line on the same connection, so it marks the end: once it has been
    // seen, the SESSION line has been handled too, and its absence from the list means that it was
    // held back rather than late.
    ASSERT_TRUE (server.sendChat ("#1", { "MSG", "bot", "hi" }));
    ASSERT_TRUE (s.pumpUntil ([&] {
        for (const auto& line : seen.lines)
            if (line[0] == "MSG" && line[1] == "bot")
                return true;
        return false;
    }));
    for (const auto& line : seen.lines)
        EXPECT_NE (line[0], "SESSION");
}
