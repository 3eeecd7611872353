// Who may drive the mixer, and which sockets the server holds.
#include "OscServerFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace osctest;

namespace
{
class OscSafety : public OscServerFixture
{
};

// Turns an address into the number that acceptsSource and handleDatagram expect, using the
// server's own parser. A text that doesn't parse fails the test but doesn't stop it.
uint32_t ip (const char* text)
{
    uint32_t a = 0;
    EXPECT_TRUE (OscServer::parseIPv4 (text, a)) << text;
    return a;
}

// The local addresses (host byte order) of the UDP sockets on port, from /proc/net/udp.
std::vector<uint32_t> udpBindings (int port)
{
    // Reads the kernel's table of IPv4 UDP sockets, so the tests see the real binding and not what
    // the server reports about itself. An empty result means the port is free of IPv4 sockets.
    std::vector<uint32_t> found;
    std::ifstream in ("/proc/net/udp");
    std::string line;
    // The first line holds the column headings.
    std::getline (in, line);
    while (std::getline (in, line))
    {
        std::istringstream fields (line);
        std::string slot, local;
        // The second column is the local end, address and port in hex with a colon between them.
        fields >> slot >> local;
        const auto colon = local.find (':');
        if (colon == std::string::npos)
            continue;
        // The port is plain hex: 0801 is 2049. The address is the network order word printed as a
        // native number, so on a little-endian machine loopback reads 0100007F, and ntohl turns it
        // into 7F000001, which is INADDR_LOOPBACK.
        if (std::stoi (local.substr (colon + 1), nullptr, 16) == port)
            found.push_back (ntohl ((uint32_t) std::stoul (local.substr (0, colon), nullptr, 16)));
    }
    return found;
}

// A socket of another program on 127.0.0.1 or every interface, with address reuse switched on.
struct ForeignSocket
{
    // Stays -1 when the bind fails, so the test has to check it before relying on the port being
    // taken.
    int fd = -1;
    // The reuse option is set before the bind, because that is when the kernel looks at it.
    ForeignSocket (uint32_t address, int port, int option)
    {
        fd = ::socket (AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt (fd, SOL_SOCKET, option, &on, sizeof on);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        a.sin_addr.s_addr = htonl (address);
        if (::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof a) != 0)
        {
            ::close (fd);
            fd = -1;
        }
    }
    // Frees the port at the end of the scope, so the next combination can bind it again.
    ~ForeignSocket()
    {
        if (fd >= 0)
            ::close (fd);
    }
};
} // namespace

// The rule behind the datagram filter: a loopback source is accepted whatever the feedback host
// is, and any other source only if it equals the feedback host.
TEST (OscSenders, SourceByFeedbackHost)
{
    struct Case
    {
        const char* source;
        const char* feedbackHost;
        bool accepted;
    };
    const Case cases[] = {
        { "127.0.0.1", "127.0.0.1", true },   { "127.1.2.3", "127.0.0.1", true },   { "10.0.0.5", "127.0.0.1", false },
        { "192.168.1.7", "127.0.0.1", false }, { "0.0.0.0", "127.0.0.1", false },    { "128.0.0.1", "127.0.0.1", false },
        { "126.255.255.255", "127.0.0.1", false },
        { "10.0.0.5", "10.0.0.5", true },     { "127.0.0.1", "10.0.0.5", true },    { "10.0.0.6", "10.0.0.5", false },
        { "192.168.1.20", "10.0.0.5", false }, { "255.255.255.255", "255.255.255.255", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (OscServer::acceptsSource (ip (c.source), ip (c.feedbackHost)), c.accepted) << c.source << " via " << c.feedbackHost;

    uint32_t a = 0;
    // Only four plain decimal parts from 0 to 255 are an address. Names, IPv6, a leading blank, a
    // missing or extra part and hex are all refused, and nothing is looked up.
    for (const char* notAnAddress : { "localhost", "::1", "example.org", "", " 127.0.0.1", "127.0.0", "127.0.0.1.5", "1.2.3.256", "0x7f.0.0.1" })
        EXPECT_FALSE (OscServer::parseIPv4 (notAnAddress, a)) << notAnAddress;
}

// Feeds datagrams in with made-up sources, which a test on one machine could not easily send for
// real. The three kinds cover a parameter, a text command and a button.
TEST_F (OscSafety, DatagramsFromElsewhereAreDroppedOnTheRealPath)
{
    startServer();
    // Fed where the receiver thread hands over a datagram, with the source it would report.
    const auto volume = floatMessage ("/Corvane/master/volume", 0.1f);
    const auto connect = message ("/Corvane/session/connect", "s", {}, {}, { "evil.example:2049" });
    const auto disconnect = floatMessage ("/Corvane/session/disconnect", 1.0f);
    for (const char* source : { "10.0.0.5", "192.168.1.20", "8.8.8.8", "0.0.0.0" })
        for (const auto* d : { &volume, &connect, &disconnect })
            server().handleDatagram (d->data(), d->size(), ip (source));
    // Accepted messages take effect through the message loop, so it has to run before the checks.
    // Without the wait they would pass even if a datagram had been taken.
    pumpFor (200);
    EXPECT_FLOAT_EQ (real ("masterVol"), 1.0f);
    EXPECT_TRUE (commands().empty());

    // The same path takes loopback sources.
    server().handleDatagram (volume.data(), volume.size(), ip ("127.3.4.5"));
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (real ("masterVol") - 0.2f) < 1e-4f; }));
}

TEST_F (OscSafety, BindsLoopbackForALoopbackTarget)
{
    startServer();
    // Comparing the whole list also shows that there is no second socket on the port.
    EXPECT_EQ (udpBindings (receivePort), std::vector<uint32_t> { INADDR_LOOPBACK });
    server().stop();
    // No pumping in between: the port must be free by the time stop() returns.
    EXPECT_TRUE (udpBindings (receivePort).empty());
    EXPECT_TRUE (server().start (receivePort, "127.0.0.1", listener.port()));
}

// A feedback host on another machine has to be able to reach the server, so loopback alone would
// not do.
TEST_F (OscSafety, BindsEveryInterfaceForAnotherTarget)
{
    // Only the binding is looked at: the message loop never runs, so no tick sends anything.
    const int port = freeUdpPort();
    ASSERT_TRUE (server().start (port, "192.0.2.1", 9));
    EXPECT_EQ (udpBindings (port), std::vector<uint32_t> { INADDR_ANY });
    server().stop();
}

// A port held by anyone else must make start() fail, never end in two sockets sharing it.
TEST_F (OscSafety, APortInUseFailsToBind)
{
    startServer();
    const juce::String error = "Failed to bind port " + juce::String (receivePort);

    // A second instance.
    CorvaneJuceProcessor second;
    EXPECT_FALSE (second.oscServer->start (receivePort, "127.0.0.1", listener.port()));
    EXPECT_TRUE (second.oscServer->hasError());
    EXPECT_FALSE (second.oscServer->isRunning());
    EXPECT_EQ (second.oscServer->getLastError(), error);
    // The requested port is kept after a failure.
    EXPECT_EQ (second.oscServer->getReceivePort(), receivePort);
    // The failed attempt must not disturb the instance that holds the port.
    EXPECT_TRUE (server().isRunning());
    // Our own socket has to go first, or the foreign ones below could not bind.
    server().stop();

    // Another program's socket, even one that allows address or port reuse.
    for (const uint32_t address : { (uint32_t) INADDR_LOOPBACK, (uint32_t) INADDR_ANY })
        for (const int option : { SO_REUSEADDR, SO_REUSEPORT })
        {
            const ForeignSocket foreign (address, receivePort, option);
            // If the foreign socket had no port, a failing start() would prove nothing.
            ASSERT_GE (foreign.fd, 0);
            EXPECT_FALSE (server().start (receivePort, "127.0.0.1", listener.port())) << address << " " << option;
            EXPECT_EQ (server().getLastError(), error);
        }

    // Free again: starting works and the error is gone.
    EXPECT_TRUE (server().start (receivePort, "127.0.0.1", listener.port()));
    // A successful start clears the error that the failed attempts left behind.
    EXPECT_FALSE (server().hasError());
    EXPECT_TRUE (server().getLastError().isEmpty());
}

// The feedback target is refused unless it is a numeric IPv4 address, and a failed start must not
// keep the receive port.
TEST_F (OscSafety, AFeedbackHostThatIsNoAddressFailsAndFreesThePort)
{
    const int port = freeUdpPort();
    for (const char* host : { "localhost", "::1", "example.org", "", "127.0.0" })
    {
        EXPECT_FALSE (server().start (port, host, 9001)) << host;
        EXPECT_EQ (server().getLastError(), "Failed to connect sender to " + juce::String (host) + ":9001");
        EXPECT_TRUE (server().hasError());
        EXPECT_FALSE (server().isRunning());
        // As with the port, the rejected host can still be read back.
        EXPECT_EQ (server().getSendHost(), juce::String (host));
        EXPECT_TRUE (udpBindings (port).empty()) << host;
    }
    // Port 0 is no target to send to, so a good address doesn't help.
    EXPECT_FALSE (server().start (port, "127.0.0.1", 0));
    EXPECT_EQ (server().getLastError(), juce::String ("Failed to connect sender to 127.0.0.1:0"));
}

// Collects damaged, misaddressed and mistyped datagrams, sends them all and then compares every
// parameter with a fresh processor.
TEST_F (OscSafety, BadDatagramsMoveNothing)
{
    startServer();
    std::vector<std::vector<uint8_t>> bad;
    const auto good = floatMessage ("/Corvane/master/volume", 0.1f);
    // Truncated at every length.
    for (size_t n = 0; n < good.size(); ++n)
        bad.emplace_back (good.begin(), good.begin() + (long) n);
    auto inBundle = bundle ({ good });
    for (size_t n = 0; n < inBundle.size(); ++n)
        bad.emplace_back (inBundle.begin(), inBundle.begin() + (long) n);
    // An element size past the end; a size that wraps.
    auto lying = inBundle;
    // A bundle starts with 16 bytes of header, then comes the big-endian size of the first element
    // in bytes 16 to 19. The message has 32 bytes, so this makes it claim 36, four more than there
    // are.
    lying[19] = (uint8_t) (lying[19] + 4);
    bad.push_back (lying);
    // With the top byte set as well the size is beyond 4 billion, or negative when read as signed.
    lying[16] = 0xff;
    bad.push_back (lying);
    // The largest datagram, all zeros, and all 0xff.
    bad.emplace_back (65507, 0);
    bad.emplace_back (65507, 0xff);
    // Deeply nested bundles around a damaged message.
    std::vector<uint8_t> nest (good.begin(), good.end() - 2);
    for (int depth = 0; depth < 100; ++depth)
        nest = bundle ({ nest });
    bad.push_back (nest);

    // Wrong argument types and counts on every address there is.
    const OscAddressMap map;
    std::vector<std::string> everyAddress = { "/Corvane/session/connect", "/Corvane/session/disconnect", "/Corvane/video/active",
                                              "/Corvane/video/popout/1", "/Corvane/remote/1/volume", "/Corvane/remote/1/ch/1/volume",
                                              "/Corvane/remote/1/solo", "/Corvane/remote/1/ch/1/mute" };
    // Adding the rows from the address map means that a new row is tested here without a change to
    // the test.
    for (int row = 0; row < map.size(); ++row)
        everyAddress.push_back (map.entryAt (row).address.toStdString());
    // T, F and N carry no data, while d and h are numbers in widths the server ignores. Values
    // that the type string doesn't use are left out by message().
    for (const auto& address : everyAddress)
        for (const char* types : { "", "T", "F", "N", "d", "h" })
            bad.push_back (message (address, types, { 1.0f }, { 1 }));
    // Connect is the one address where a string is valid, so it gets the numbers instead, further
    // down.
    for (const auto& address : everyAddress)
        if (address != "/Corvane/session/connect")
            bad.push_back (message (address, "s", {}, {}, { "1" }));
    bad.push_back (message ("/Corvane/session/connect", "f", { 1.0f }));
    bad.push_back (message ("/Corvane/session/connect", "i", {}, { 1 }));

    // Gives the remote addresses a real user and channel. Otherwise they would be dropped for
    // pointing at nobody, whatever their arguments.
    setUsers ({ user ("alice", { "gtr" }) });
    // Paced, so the socket's buffer never overflows.
    for (size_t k = 0; k < bad.size(); ++k)
    {
        sendTo (receivePort, bad[k]);
        if (bad[k].size() > 4096 || k % 32 == 31)
            pumpFor (5);
    }
    // A marker behind them: once it has been handled, so have they.
    sendTo (receivePort, floatMessage ("/Corvane/metro/mute", 1.0f));
    ASSERT_TRUE (pumpUntil ([&] { return normalised ("metroMute") == 1.0f; }));

    // Supplies the default values to compare with. metroMute is left out because the marker has
    // just changed it.
    CorvaneJuceProcessor fresh;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged != nullptr && ranged->getParameterID() != "metroMute")
        {
            EXPECT_EQ (ranged->getValue(), fresh.parameters.getParameter (ranged->getParameterID())->getValue()) << ranged->getParameterID();
        }
    }
    // The metronome pan lives in the client and is not among the parameters, so it needs its own
    // check.
    EXPECT_EQ ((float) processor.client->m_metro_pan, 0.0f);
    EXPECT_TRUE (commands().empty());

    // The nest itself is fine when its message is whole.
    std::vector<uint8_t> wholeNest = good;
    for (int depth = 0; depth < 100; ++depth)
        wholeNest = bundle ({ wholeNest });
    sendTo (receivePort, wholeNest);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (real ("masterVol") - 0.2f) < 1e-4f; }));
}
