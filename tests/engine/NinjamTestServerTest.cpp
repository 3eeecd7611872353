// The launcher every end-to-end test relies on: free ports, control channel, bounded stop.
#include "NinjamTestServer.h"

#include <gtest/gtest.h>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::NinjamTestServer;
using testsupport::NinjamTestServerOptions;
using testsupport::TestJson;

namespace
{
// Returns a connected loopback socket that the caller has to close, or -1 with nothing left open
// when the connection is refused. Tests use the -1 as proof that no one listens on a port.
int connectTo (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons ((uint16_t) port);
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (fd, (const sockaddr*) &addr, sizeof (addr)) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}
} // namespace

// Both servers run at the same time, so equal ports would show up as a clash. Only a gets the
// changed tempo; b reports 120 from its default options, which shows that options do not leak
// between instances.
TEST (NinjamTestServerFixture, TwoServersGetTheirOwnPortsAndStopCleanly)
{
    NinjamTestServerOptions o;
    o.bpm = 97;
    NinjamTestServer a (o), b;
    ASSERT_TRUE (a.start()) << a.error();
    ASSERT_TRUE (b.start()) << b.error();
    EXPECT_NE (a.port(), b.port());
    EXPECT_EQ (a.status()["bpm"].asInt(), 97);
    EXPECT_EQ (b.status()["bpm"].asInt(), 120);

    const int fd = connectTo (a.port());
    ASSERT_GE (fd, 0);
    // A bare TCP connection is enough to be counted here: nothing has been sent on the socket yet.
    EXPECT_TRUE (a.waitForConnections (1, 5000)) << a.error();
    ::close (fd);

    // Read before stop(), so the check below does not depend on what port() returns for a stopped
    // server.
    const int port = a.port();
    a.stop();
    EXPECT_FALSE (a.isRunning());
    EXPECT_LT (connectTo (port), 0);
    EXPECT_FALSE (a.commandOk ("status"));
}

TEST (NinjamTestServerFixture, FailuresComeBackAsErrors)
{
    NinjamTestServer s;
    ASSERT_TRUE (s.start()) << s.error();
    EXPECT_FALSE (s.commandOk ("no_such_command"));
    EXPECT_NE (s.error().find ("unknown command"), std::string::npos) << s.error();
    EXPECT_FALSE (s.kick ("nobody"));
    // A wait that cannot be met ends at its bound with reached = false.
    EXPECT_FALSE (s.waitForConnections (1, 200));
    // The channel still works after a failed request.
    EXPECT_TRUE (s.setTempo (100, 8)) << s.error();
}

TEST (NinjamTestServerFixture, PendingWaitEndsWhenTheStepMeetsIt)
{
    NinjamTestServer s;
    ASSERT_TRUE (s.start()) << s.error();
    // Starts the wait without blocking, since this same thread still has to produce the message
    // being waited for. 0xC0 is the frame type and matches the first byte sent below.
    auto pending = s.beginWaitForMessages ("#1", 0xC0, 1, 5000);
    int fd = -1;
    bool sent = false;
    // The step needs at least two calls: one connects, a later one sends. Its progress lives in fd
    // and sent outside the lambda, and a failed connect leaves fd at -1, so the next call tries
    // again.
    const bool ok = NinjamTestServer::pumpUntil (pending, [&] {
        if (fd < 0)
            fd = connectTo (s.port());
        else if (! sent)
        {
            // A chat frame before any login is recorded too.
            const unsigned char frame[] = { 0xC0, 4, 0, 0, 0, 'M', 'S', 'G', 0 };
            // The frame is one type byte, a four-byte little-endian length (4, 0, 0, 0 = 4) and
            // four payload bytes, 9 in all. MSG_NOSIGNAL turns a closed peer into a failed send
            // instead of a SIGPIPE that would end the test program.
            sent = ::send (fd, frame, sizeof (frame), MSG_NOSIGNAL) == (ssize_t) sizeof (frame);
        }
    });
    EXPECT_TRUE (ok) << pending.reply().dump();
    const auto got = s.received ("#1", 0xC0);
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].fields["strings"][0].asString(), "MSG");
    // The raw payload keeps the terminating zero that the parsed string above has dropped.
    EXPECT_EQ (got[0].payload, (std::vector<unsigned char> { 'M', 'S', 'G', 0 }));
    ::close (fd);
}

TEST (NinjamTestServerFixture, StartFailsWithinItsBoundWhenTheServerCannotRun)
{
    NinjamTestServerOptions o;
    // An option the server does not know makes it fail at launch, so start() must report false and
    // leave an error text.
    o.extraArgs = { "--no-such-option" };
    NinjamTestServer s (o);
    EXPECT_FALSE (s.start (10000));
    EXPECT_FALSE (s.isRunning());
    EXPECT_FALSE (s.error().empty());
}

TEST (TestJson, RoundTripsWhatTheControlChannelCarries)
{
    TestJson v;
    ASSERT_TRUE (TestJson::parse (R"( {"a": [1, -2.5, true, null], "s": "x\"\\\n\u00e9\ud83c\udfb8", "o": {}} )", v));
    EXPECT_EQ (v["a"][0].asInt(), 1);
    EXPECT_DOUBLE_EQ (v["a"][1].asNumber(), -2.5);
    EXPECT_TRUE (v["a"][2].asBool());
    EXPECT_TRUE (v["a"][3].isNull());
    EXPECT_EQ (v["s"].asString(), "x\"\\\n\xc3\xa9\xf0\x9f\x8e\xb8");
    EXPECT_TRUE (v["o"].isObject());
    // A missing key yields a null value that can be indexed again, so lookups can be chained
    // without checking each level.
    EXPECT_TRUE (v["missing"]["deeper"].isNull());

    TestJson back;
    ASSERT_TRUE (TestJson::parse (v.dump(), back));
    EXPECT_EQ (back.dump(), v.dump());

    // In order: no value, an unclosed object, a trailing comma, a missing colon, an unclosed
    // string, a cut literal and a second value after the first.
    for (const char* bad : { "", "{", "[1,]", "{\"a\" 1}", "\"open", "tru", "1 2" })
        EXPECT_FALSE (TestJson::parse (bad, back)) << bad;
}
