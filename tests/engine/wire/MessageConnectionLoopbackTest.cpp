// MessageConnection over a real socket against the NINJAM test server (written apart from
// this code), so that a misreading of the wire shows up as a disagreement between the two.
#include "JNL_Connection.h"
#include "MessageBuilders.h"
#include "MessageConnection.h"
#include "MessageParsers.h"
#include "NinjamTestServer.h"
#include "Sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;

namespace
{
// Messages come out of Run() with a reference count of 0, so the holder deletes them directly
// instead of releasing a reference.
struct Received
{
    void operator() (ProtocolMessage* m) const { delete m; }
};
using ReceivedPtr = std::unique_ptr<ProtocolMessage, Received>;

// A client: MessageConnection over JNL_Connection, with a clock that can be moved forward.
struct Client
{
    // Seconds added to the real monotonic clock. It is declared before mc because members are
    // initialised in that order and the clock lambda reads it. The lambda also holds this, so a
    // Client has to stay at one address.
    int64_t clockOffset = 0;
    MessageConnection mc;

    explicit Client (int port) : mc (connectTo (port), [this] { return MessageConnection::MonotonicSeconds() + clockOffset; }) {}

    // Starts the connect and returns the raw pointer, which the MessageConnection then owns and
    // destroys. A connect that fails shows up later through ErrorState(), not here.
    static JNL_IConnection* connectTo (int port)
    {
        auto* c = new JNL_Connection (nullptr, 65536, 65536);
        c->ConnectHost ("127.0.0.1", port);
        return c;
    }

    // One Run(), whose result replaces whatever pending held. A message nobody has collected is
    // deleted by the next step, so tests that pump with step() give up what arrives meanwhile.
    void step() { pending.reset (mc.Run()); }

    // The next message other than a keep-alive, or null when the connection fails or time runs out.
    ReceivedPtr next (int timeoutMs = 10000)
    {
        // The first lambda ends the wait and the second does one step. The result of the pump is
        // not needed: on a failure or timeout pending is still null, and that is what the caller
        // gets.
        NinjamTestServer::pumpUntil ([this] { return pending != nullptr || mc.ErrorState() != 0; },
                                     [this] {
                                         // A message that step() left behind is kept and not
                                         // overwritten, so it is handed out before anything newer.
                                         if (pending == nullptr)
                                             pending.reset (mc.Run());
                                         if (pending != nullptr && pending->getKind() == Keepalive)
                                             pending.reset();
                                     },
                                     timeoutMs);
        // Moving out leaves pending null, so the following call waits for a fresh message.
        return std::move (pending);
    }

    // Pumps until the connection reports a failure.
    int runUntilError (int timeoutMs = 10000)
    {
        NinjamTestServer::pumpUntil ([this] { return mc.ErrorState() != 0; }, [this] { step(); }, timeoutMs);
        return mc.ErrorState();
    }

    // The login: challenge, hash, optional encryption. Returns the reply's flags, -1 when none came.
    int login (const char* user, const char* password, bool acceptLicence = true, std::string* licence = nullptr,
               std::string* replyText = nullptr)
    {
        // The challenge has to be the first message on a new connection. Each failure on the way
        // returns -1, which no caller expects as a flag value.
        auto challenge = next();
        if (challenge == nullptr)
            return -1;
        AuthChallengeFields ch;
        if (parseAuthChallenge (challenge.get(), ch) != 0)
            return -1;
        if (licence)
            *licence = ch.licenseAgreement ? ch.licenseAgreement : "";
        // Bit 1 accepts the licence and is set just when the server sent one and the caller
        // agrees; bit 4, added below, says the login is encrypted. A server without a licence or
        // encryption thus sees caps 0.
        uint32_t caps = (ch.licenseAgreement != nullptr && acceptLicence) ? 1 : 0;
        // Server bit 2 offers encryption. With an empty password the offer is passed over and the
        // session stays plain, which ServerFaults uses. The key is set before the login message is
        // sent, so that message already goes out encrypted.
        if ((ch.serverCaps & 2) && password[0] != 0)
        {
            EXPECT_TRUE (mc.EnableEncryption (password, ch.challenge));
            caps |= 4;
        }
        // Bits 8 to 15 carry the keep-alive period in seconds: caps of 0x0302 would give 3 seconds
        // plus the encryption offer. A value of 0 selects the default period.
        mc.SetKeepalive ((int) ((ch.serverCaps >> 8) & 0xFF));

        // The password hash is SHA1 (SHA1 ("user:password") + 8 challenge bytes). One Sha1 object
        // does both digests, which relies on result() leaving it ready for a new one.
        Sha1 sha;
        unsigned char inner[20], hash[20];
        sha.add (user, (int) std::strlen (user));
        sha.add (":", 1);
        sha.add (password, (int) std::strlen (password));
        sha.result (inner);
        sha.add (inner, 20);
        sha.add (ch.challenge, 8);
        sha.result (hash);
        mc.Send (buildAuthUser (hash, user, caps, 0x20000));

        auto reply = next();
        if (reply == nullptr)
            return -1;
        AuthReplyFields r;
        if (parseAuthReply (reply.get(), r) != 0)
            return -1;
        if (replyText)
            *replyText = r.text ? r.text : "";
        // Without bit 2 in the reply the server has declined encryption and sends plain from then
        // on. The key must go before the next Run(), which would otherwise try to decrypt a plain
        // payload.
        if (! (r.flag & 2) && mc.IsEncrypted())
            mc.ClearEncryption();
        // Flags seen by the tests: 0 refused, 1 accepted, 3 accepted with encryption (1 + 2).
        return r.flag;
    }

    // Takes the next message as a chat and copies its strings, since the message is freed on
    // return. Failure gives an empty list, so the caller's comparison fails instead of crashing.
    // Null strings are skipped, which moves later ones up.
    std::vector<std::string> nextChat()
    {
        std::vector<std::string> out;
        auto m = next();
        ChatMessageFields f;
        if (m == nullptr || parseChatMessage (m.get(), f) != 0)
            return out;
        for (const char* s : f.strings)
            if (s)
                out.emplace_back (s);
        return out;
    }

    ReceivedPtr pending;
};

// Settings shared by the tests: two accounts and a tempo that expectTempo checks after login.
// Encryption and the licence are added by the tests that need them.
NinjamTestServerOptions accounts()
{
    NinjamTestServerOptions o;
    o.accounts = { { "alice", "pw1" }, { "bob", "pw2" } };
    o.bpm = 110;
    o.bpi = 8;
    return o;
}

// Consumes one message, which must be the tempo change, so calls have to match the order in which
// the server sends. The ASSERT lines leave just this helper; the calling test goes on.
void expectTempo (Client& c, int bpm, int bpi)
{
    auto m = c.next();
    ASSERT_NE (m, nullptr);
    ConfigChangeFields f;
    ASSERT_EQ (parseConfigChange (m.get(), f), 0);
    EXPECT_EQ (f.bpm, bpm);
    EXPECT_EQ (f.bpi, bpi);
}
} // namespace

TEST (MessageConnectionLoopback, PlainLoginAndChat)
{
    NinjamTestServer server (accounts());
    ASSERT_TRUE (server.start()) << server.error();
    Client c (server.port());
    std::string name;
    ASSERT_EQ (c.login ("alice", "pw1", true, nullptr, &name), 1);
    EXPECT_EQ (name, "alice");
    EXPECT_FALSE (c.mc.IsEncrypted());
    expectTempo (c, 110, 8);

    c.mc.Send (buildChatMessage ("MSG", "hello"));
    // The server sends the chat back to its author with the user name put in after the command.
    EXPECT_EQ (c.nextChat(), (std::vector<std::string> { "MSG", "alice", "hello" }));

    // The server's own record of the login shows what really crossed the wire, independently of
    // the client's parsers.
    const auto login = server.received ("alice", ClientAuthUser);
    ASSERT_EQ (login.size(), 1u);
    EXPECT_FALSE (login[0].encrypted);
    EXPECT_EQ (login[0].fields["user"].asString(), "alice");
    EXPECT_EQ (login[0].fields["caps"].asInt(), 0);
    EXPECT_EQ (login[0].fields["version"].asInt(), 0x20000);
    EXPECT_EQ (login[0].fields["trailing"].asInt(), 0);
    EXPECT_TRUE (server.clientErrors ("alice").empty());
}

TEST (MessageConnectionLoopback, RefusedLoginEndsTheConnection)
{
    NinjamTestServer server (accounts());
    ASSERT_TRUE (server.start()) << server.error();
    Client c (server.port());
    std::string text;
    EXPECT_EQ (c.login ("alice", "wrong", true, nullptr, &text), 0);
    EXPECT_EQ (text, "invalid login/password");
    // State 1 means the connection itself ended; a protocol failure would give a negative status.
    EXPECT_EQ (c.runUntilError(), 1);
}

TEST (MessageConnectionLoopback, EncryptedLoginBothDirections)
{
    NinjamTestServerOptions o = accounts();
    o.encryption = true;
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();
    Client c (server.port());
    ASSERT_EQ (c.login ("bob", "pw2"), 3);
    EXPECT_TRUE (c.mc.IsEncrypted());
    expectTempo (c, 110, 8); // came encrypted, read plain

    // 9000 characters exceed the 8192-byte receive scratch, so the encrypted echo has to be put
    // together from more than one read.
    const std::string longText (9000, 'x');
    c.mc.Send (buildChatMessage ("MSG", longText.c_str()));
    EXPECT_EQ (c.nextChat(), (std::vector<std::string> { "MSG", "bob", longText }));

    // A keep-alive goes out unencrypted while everything else is encrypted.
    c.clockOffset += 4;
    // The wait is registered before the first step, so the keep-alive cannot slip past it. With
    // the default 3-second period the jump of 4 makes one due while staying inside the 9-second
    // receive timeout.
    auto wait = server.beginWaitForMessages ("bob", Keepalive, 1);
    EXPECT_TRUE (NinjamTestServer::pumpUntil (wait, [&] { c.step(); })) << wait.reply().dump();

    const auto got = server.received ("bob");
    ASSERT_GE (got.size(), 3u);
    EXPECT_EQ (got[0].kind, ClientAuthUser);
    EXPECT_TRUE (got[0].encrypted);
    EXPECT_EQ (got[0].fields["caps"].asInt(), 4);
    // A 16-byte IV plus the padded text, where padding adds at least one byte: a plain length of
    // 29 gives 16 + (1 + 1) * 16 = 48. The frame header is not counted.
    EXPECT_EQ (got[0].wireLength, 16 + (got[0].length / 16 + 1) * 16);
    EXPECT_EQ (got[1].kind, ChatMessage);
    EXPECT_TRUE (got[1].encrypted);
    EXPECT_EQ (got[1].fields["strings"][1].asString(), longText);
    // The last entry is used, not the third, because more than one keep-alive may have arrived by
    // now.
    const auto& ka = got.back();
    EXPECT_EQ (ka.kind, Keepalive);
    EXPECT_FALSE (ka.encrypted);
    EXPECT_EQ (ka.wireLength, 0);
    EXPECT_TRUE (server.clientErrors ("bob").empty());
}

// The offer is still made, so the client logs in encrypted; the reply then lacks bit 2 and login()
// goes back to plain. The tempo and chat that follow prove both directions switched together.
TEST (MessageConnectionLoopback, DeclinedEncryptionFallsBackToPlain)
{
    NinjamTestServerOptions o = accounts();
    o.encryption = true;
    o.declineEncryption = true;
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();
    Client c (server.port());
    ASSERT_EQ (c.login ("alice", "pw1"), 1);
    EXPECT_FALSE (c.mc.IsEncrypted());
    expectTempo (c, 110, 8);
    c.mc.Send (buildChatMessage ("MSG", "plain now"));
    EXPECT_EQ (c.nextChat(), (std::vector<std::string> { "MSG", "alice", "plain now" }));
    const auto chat = server.received ("alice", ChatMessage);
    ASSERT_EQ (chat.size(), 1u);
    EXPECT_FALSE (chat[0].encrypted);
}

TEST (MessageConnectionLoopback, LicenceTextComesWithTheChallenge)
{
    NinjamTestServerOptions o = accounts();
    o.licence = "Play nice.\nNo recording.";
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();

    Client yes (server.port());
    std::string licence;
    ASSERT_EQ (yes.login ("alice", "pw1", true, &licence), 1);
    EXPECT_EQ (licence, o.licence);
    EXPECT_EQ (server.received ("alice", ClientAuthUser)[0].fields["caps"].asInt(), 1);

    // The first client is still connected, so the second uses the other account. Its password is
    // right, which leaves the unaccepted licence as the cause of the refusal.
    Client no (server.port());
    std::string text;
    EXPECT_EQ (no.login ("bob", "pw2", false, nullptr, &text), 0);
    EXPECT_EQ (text, "license not accepted");
}

TEST (MessageConnectionLoopback, ServerFaults)
{
    struct Case { const char* fault; const char* variant; bool encrypted; int state; };
    // Negative states are failures MessageConnection finds in the data; 1 means the socket went
    // down under it. The ciphertext faults need an encrypted session to be noticed.
    const Case cases[] = {
        { "kind_ff", nullptr, false, MessageConnection::StatusBadFrame },
        { "oversize_frame", nullptr, false, MessageConnection::StatusBadFrame },
        { "bad_ciphertext", "padding", true, MessageConnection::StatusDecryptFailed },
        { "bad_ciphertext", "short", true, MessageConnection::StatusDecryptFailed },
        { "close", nullptr, false, 1 },
        { "abort", nullptr, true, 1 },
    };
    NinjamTestServerOptions o = accounts();
    o.encryption = true;
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();
    for (const auto& c : cases)
    {
        Client client (server.port());
        // bob has no password here: his session stays plain; alice's is encrypted.
        const char* user = c.encrypted ? "alice" : "anonymous:bob";
        ASSERT_TRUE (server.configure (testsupport::TestJson::object ({ { "anonymous", true } })));
        ASSERT_EQ (client.login (user, c.encrypted ? "pw1" : ""), c.encrypted ? 3 : 1) << c.fault;
        testsupport::TestJson params = testsupport::TestJson::object();
        if (c.variant)
            params.set ("variant", c.variant);
        ASSERT_TRUE (server.fault (user, c.fault, params)) << server.error();
        // The tempo message that follows the login is dropped by the steps taken here.
        EXPECT_EQ (client.runUntilError(), c.state) << c.fault << " " << (c.variant ? c.variant : "");
        // Ends the session on the server too, so that the next case can log in under the same
        // name.
        EXPECT_TRUE (server.kick (user)) << server.error();
    }
}

TEST (MessageConnectionLoopback, FramesSplitIntoSingleBytesStillArriveWhole)
{
    NinjamTestServerOptions o = accounts();
    o.encryption = true;
    NinjamTestServer server (o);
    ASSERT_TRUE (server.start()) << server.error();
    Client c (server.port());
    ASSERT_EQ (c.login ("alice", "pw1"), 3);
    expectTempo (c, 110, 8);
    // Splitting starts after the login and its tempo message, so just the next two messages come
    // in pieces. They are read below in the order they are sent here.
    ASSERT_TRUE (server.fault ("alice", "split"));
    ASSERT_TRUE (server.setTempo (93, 12));
    ASSERT_TRUE (server.sendChat ("alice", { "MSG", "srv", std::string (3000, 'y') }));
    expectTempo (c, 93, 12);
    EXPECT_EQ (c.nextChat(), (std::vector<std::string> { "MSG", "srv", std::string (3000, 'y') }));
    EXPECT_EQ (c.mc.GetStatus(), 0);
}
