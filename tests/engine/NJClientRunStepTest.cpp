// The run step's login and session messages against the NINJAM test server.

#include <gtest/gtest.h>

#include "MessageParsers.h"
#include "NJClientTestAccess.h"
#include "NinjamTestServer.h"

#include <string>
#include <vector>

using A = NJClientTestAccess;
using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;

namespace
{
// The tests drive the client by hand, so it moves on only inside this call. Run is repeated while
// it returns 0, at most 1000 times, so a client that never stops returning 0 ends in a timeout of
// the caller and not in a hang. The four calls after the loop clear up what those turns left
// queued.
void step (NJClient& c)
{
    for (int i = 0; i < 1000 && c.Run() == 0; ++i)
    {
    }
    c.FreeRetiredPlaybacks();
    c.FreeDeferredLocalChannels();
    c.FreeDeferredRemoteUsers();
    c.DrainLocalBlockRings();
}

// Checks the condition and steps the client on the calling thread, so done may read client state
// without a lock.
bool pumpUntil (NJClient& c, const std::function<bool()>& done, int timeoutMs = 10000)
{
    return NinjamTestServer::pumpUntil (done, [&] { step (c); }, timeoutMs);
}

// True means only that the login reached an outcome, and a refusal counts as one: AuthFail returns
// true just as Ok does. Callers therefore check ConnectionStatus themselves; false means no
// outcome came in time.
bool connectAndWait (NJClient& c, const NinjamTestServer& server, const char* user, const char* password)
{
    c.Connect (("127.0.0.1:" + std::to_string (server.port())).c_str(), user, password);
    return pumpUntil (c, [&] {
        const ClientStatus s = c.ConnectionStatus();
        return s == ClientStatus::Ok || s == ClientStatus::AuthFail || s == ClientStatus::CantConnect;
    });
}

// Without a login the result has all bits set, so a check that a bit is clear fails instead of
// passing on a message that never came.
uint32_t loginCaps (NinjamTestServer& server)
{
    const auto logins = server.received ("#1", 0x80);
    if (logins.empty())
        return 0xFFFFFFFFu;
    return (uint32_t) logins[0].fields["caps"].asInt();
}
} // namespace

TEST (NJClientRunStep, ProtocolVersionWindow)
{
    // Both edges of the accepted range, each with the value just outside it: 0x20000 to 0x2FFFE
    // pass, while 0x2FFFF is refused although its upper half is still 2.
    const std::pair<uint32_t, bool> cases[] = {
        { 0x1FFFF, false }, { 0x20000, true }, { 0x2FFFE, true }, { 0x2FFFF, false },
    };
    for (const auto& [version, accepted] : cases)
    {
        NinjamTestServerOptions o;
        o.anonymous = true;
        o.protocolVersion = version;
        NinjamTestServer server (o);
        ASSERT_TRUE (server.start()) << server.error();
        auto c = A::make();
        ASSERT_TRUE (connectAndWait (*c, server, "anonymous", "")) << std::hex << version;
        if (accepted)
            EXPECT_EQ (c->ConnectionStatus(), ClientStatus::Ok) << std::hex << version;
        else
        {
            // A wrong version ends in the same status as a refused login, so the error text is
            // what tells them apart.
            EXPECT_EQ (c->ConnectionStatus(), ClientStatus::AuthFail) << std::hex << version;
            EXPECT_STREQ (c->GetErrorText(), "server is incorrect protocol version");
        }
    }
}

TEST (NJClientRunStep, LicenceIsAskedAndItsAnswerSent)
{
    struct Prompt
    {
        int answer = 1;
        std::string text;
    };
    // The answer is also the expected value of caps bit 0: 1 gives a set bit and Ok, 0 a clear bit
    // and AuthFail. A login message is expected in both cases, as a refusal is also told to the
    // server.
    for (int answer : { 1, 0 })
    {
        NinjamTestServerOptions o;
        o.anonymous = true;
        o.licence = "Be nice.";
        NinjamTestServer server (o);
        ASSERT_TRUE (server.start()) << server.error();
        auto c = A::make();
        Prompt prompt;
        prompt.answer = answer;
        // The lambda captures nothing so that it converts to a plain function pointer; prompt
        // reaches it through the context argument and must stay alive while the client connects.
        c->SetLicenseCallback (
            [] (void* context, const char* text) {
                auto* p = static_cast<Prompt*> (context);
                p->text = text;
                return p->answer;
            },
            &prompt);
        ASSERT_TRUE (connectAndWait (*c, server, "anonymous", ""));
        EXPECT_EQ (prompt.text, "Be nice.");
        EXPECT_EQ (loginCaps (server) & 1u, (uint32_t) answer);
        EXPECT_EQ (c->ConnectionStatus(), answer ? ClientStatus::Ok : ClientStatus::AuthFail);
        if (! answer)
            EXPECT_STREQ (c->GetErrorText(), "license not accepted");
    }
}

TEST (NJClientRunStep, EncryptionOnlyWithAPassword)
{
    NinjamTestServerOptions o;
    o.anonymous = true;
    o.encryption = true;
    o.accounts = { { "alice", "secret" } };
    {
        NinjamTestServer server (o);
        ASSERT_TRUE (server.start()) << server.error();
        auto c = A::make();
        ASSERT_TRUE (connectAndWait (*c, server, "alice", "secret"));
        EXPECT_EQ (c->ConnectionStatus(), ClientStatus::Ok);
        // Caps bit 2 (value 4) marks the encrypted login; the anonymous login below, with its
        // empty password, must leave it clear on a server with the same options.
        EXPECT_EQ (loginCaps (server) & 4u, 4u);
        EXPECT_TRUE (server.received ("#1", 0x80)[0].encrypted);
        // The session goes on encrypted: a chat message arrives whole.
        EXPECT_EQ (c->SendChatMessage ("MSG", "over the wire"), 0);
        auto pending = server.beginWaitForMessages ("#1", 0xC0, 1, 5000);
        // The message leaves only while the client is stepped, so the wait has to pump; blocking
        // here would hold up the very thread that sends it.
        ASSERT_TRUE (NinjamTestServer::pumpUntil (pending, [&] { step (*c); }));
        const auto chats = server.received ("#1", 0xC0);
        ASSERT_EQ (chats.size(), 1u);
        EXPECT_TRUE (chats[0].encrypted);
        EXPECT_TRUE (server.clientErrors ("#1").empty());
    }
    {
        NinjamTestServer server (o);
        ASSERT_TRUE (server.start()) << server.error();
        auto c = A::make();
        ASSERT_TRUE (connectAndWait (*c, server, "anonymous", ""));
        EXPECT_EQ (c->ConnectionStatus(), ClientStatus::Ok);
        EXPECT_EQ (loginCaps (server) & 4u, 0u) << "no password, no encryption";
    }
}

// What a hostile or broken server sends either leaves the session standing or ends it cleanly.
TEST (NJClientRunStep, HostileMessages)
{
    struct Case
    {
        const char* fault;
        bool sessionSurvives;
    };
    const Case cases[] = {
        { "bpm_zero", true },
        { "userinfo_channel_40", true },
        { "userinfo_truncated", true },
        { "kind_ff", false },
        { "oversize_frame", false },
    };
    for (const Case& k : cases)
    {
        NinjamTestServerOptions o;
        o.anonymous = true;
        o.bpm = 100;
        o.bpi = 8;
        NinjamTestServer server (o);
        ASSERT_TRUE (server.start()) << server.error();
        auto c = A::make();
        ASSERT_TRUE (connectAndWait (*c, server, "anonymous", "")) << k.fault;
        // The fault must hit a session that already has its tempo. Otherwise the later check that
        // HasConfig is false would also pass for a client that never had one.
        ASSERT_TRUE (pumpUntil (*c, [&] { return c->HasConfig(); }));
        ASSERT_TRUE (server.fault ("#1", k.fault)) << server.error();
        // Sent behind the fault on the same connection, so its arrival shows that the client read
        // past the bad message.
        ASSERT_TRUE (server.sendChat ("#1", { "MSG", "x", "after" }));
        if (k.sessionSurvives)
        {
            // The chat behind the fault still arrives, the tempo stays sane.
            bool chatSeen = false;
            // Setting the callback after the chat was sent loses nothing, because the client is
            // not stepped in between.
            c->SetChatCallback ([] (void* ctx, NJClient*, const char**, int) { *static_cast<bool*> (ctx) = true; },
                                &chatSeen);
            EXPECT_TRUE (pumpUntil (*c, [&] { return chatSeen; })) << k.fault;
            EXPECT_EQ (c->ConnectionStatus(), ClientStatus::Ok) << k.fault;
            EXPECT_TRUE (c->HasConfig()) << k.fault;
            std::vector<NJClient::RemoteUserInfo> users;
            // Channels are bits of a 32-bit mask, so an index such as 40 must not reach the user
            // list.
            c->GetRemoteUsers (users);
            for (const auto& u : users)
                for (const auto& ch : u.channels)
                    EXPECT_LT (ch.channelIndex, 32) << k.fault;
        }
        else
        {
            EXPECT_TRUE (pumpUntil (*c, [&] { return c->ConnectionStatus() == ClientStatus::Disconnected; }))
                << k.fault;
            EXPECT_FALSE (c->HasConfig());
            // A non-zero result tells step's loop to stop, so an ended session does not spin.
            EXPECT_EQ (c->Run(), 1);
        }
    }
}

TEST (NJClientRunStep, SubscriptionsAndChannelsGoToTheServer)
{
    NinjamTestServerOptions o;
    o.anonymous = true;
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();
    ASSERT_TRUE (server.botJoin ("bot", { { "gtr", 0, 0 }, { "voc", 0, 1 } }));
    auto c = A::make();
    // Channels 0 and 2 are set before connecting and 1 is left out, which puts a gap in the list
    // sent at login.
    c->SetLocalChannelInfo (0, "Ch1", true, 0x400, true, 256, true, true);
    c->SetLocalChannelInfo (2, "Ch3", false, 0, false, 0, false, false);
    ASSERT_TRUE (connectAndWait (*c, server, "anonymous", ""));
    // Both channels of the announcement in one subscription.
    auto pending = server.beginWaitForMessages ("#1", 0x81, 1, 5000);
    ASSERT_TRUE (NinjamTestServer::pumpUntil (pending, [&] { step (*c); }));
    const auto first = server.received ("#1", 0x81);
    ASSERT_EQ (first.size(), 1u);
    // The payload is the name with its terminator, then the mask in four bytes, lowest first:
    // channels 0 and 1 give 1 + 2 = 3. The explicit length of 8 keeps the zero bytes, at which a
    // plain literal would end.
    EXPECT_EQ (std::string (first[0].payload.begin(), first[0].payload.end()), std::string ("bot\0\x03\0\0\0", 8));

    // The channel list announced at login: Ch1, an empty place, Ch3.
    const auto infos = server.received ("#1", 0x82);
    ASSERT_FALSE (infos.empty());
    const auto& payload = infos[0].payload;
    // A two-byte 4, the size of each channel's parameters, then name, terminator and four
    // parameter bytes per channel: 2 + 8 + 5 + 8 = 23 bytes. The empty place has no name and 0x80
    // in its last byte; it keeps Ch3 at position 2.
    const std::string expected = std::string ("\x04\x00", 2) + "Ch1" + std::string (1, '\0') + std::string (4, '\0')
                               + std::string (1, '\0') + std::string ("\x00\x00\x00\x80", 4) + "Ch3"
                               + std::string (1, '\0') + std::string (4, '\0');
    EXPECT_EQ (std::string (payload.begin(), payload.end()), expected);

    // Unsubscribing one channel tells the server the new mask.
    c->SetRemoteChannelState (0, 1, true, false, false, 0, false, 0, false, false, false, false, false, 0);
    // One message of this type has already arrived, so the second is the one that carries the
    // change.
    auto masks = server.beginWaitForMessages ("#1", 0x81, 2, 5000);
    ASSERT_TRUE (NinjamTestServer::pumpUntil (masks, [&] { step (*c); }));
    const auto sent = server.received ("#1", 0x81);
    const auto& last = sent.back().payload;
    ASSERT_EQ (last.size(), 4u + 4u);
    EXPECT_EQ (std::string (last.begin(), last.begin() + 4), std::string ("bot\0", 4));
    // Clearing bit 1 of mask 3 leaves 1.
    EXPECT_EQ (last[4], 1u);
}

// In an encrypted session a payload that does not decrypt ends the session cleanly.
TEST (NJClientRunStep, UndecryptablePayloadEndsAnEncryptedSession)
{
    for (const char* variant : { "padding", "length", "short" })
    {
        NinjamTestServerOptions o;
        o.encryption = true;
        o.accounts = { { "alice", "secret" } };
        NinjamTestServer server (o);
        ASSERT_TRUE (server.start()) << server.error();
        auto c = A::make();
        ASSERT_TRUE (connectAndWait (*c, server, "alice", "secret")) << variant;
        // Needed besides connectAndWait, which also returns true for a refused login.
        ASSERT_EQ (c->ConnectionStatus(), ClientStatus::Ok) << variant;
        ASSERT_TRUE (pumpUntil (*c, [&] { return c->HasConfig(); })) << variant;
        ASSERT_TRUE (server.fault ("#1", "bad_ciphertext", testsupport::TestJson::object ({ { "variant", variant } })))
            << server.error();
        EXPECT_TRUE (pumpUntil (*c, [&] { return c->ConnectionStatus() == ClientStatus::Disconnected; })) << variant;
        EXPECT_FALSE (c->HasConfig()) << variant;
        EXPECT_EQ (c->Run(), 1) << variant;
        // Called on a session that has already ended, so this path runs for each variant too.
        c->Disconnect();
    }
}
