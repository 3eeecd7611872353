/*
 * Runs JNL_Connection against loopback sockets and checks its states, its send and receive rings,
 * line reading, closing and error texts. Sending only queues bytes, and Poll moves them between
 * the rings and the socket, so most checks wait through pollUntil for a state or a byte count.
 * Connected supplies a finished connection with the test holding the other end as a plain
 * descriptor, and FixedResolver stands in for name lookups. Small rings of 8 bytes make
 * wrap-around and full buffers easy to reach.
 */
#include <gtest/gtest.h>

#include "JNL_Connection.h"
#include "LoopbackPeer.h"

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>

using loopback::pollUntil;

namespace
{
// A resolver that answers one fixed way and counts how often it was asked.
class FixedResolver : public JNL_IAsyncDNS
{
public:
    FixedResolver (int result, uint32_t address) : m_result (result), m_address (address) {}
    int Resolve (const char*, uint32_t* address) override
    {
        ++calls;
        // address is written only on success; with any other result the caller's value stays as it
        // was.
        if (m_result == 0)
            *address = m_address;
        return m_result;
    }
    int ReverseResolve (uint32_t, char*) override { return -1; }
    int calls = 0;

private:
    int m_result;
    uint32_t m_address;
};

// Network byte order, the form in which RemoteAddress and LocalAddress report addresses.
const uint32_t kLoopback = htonl (INADDR_LOOPBACK);

// A connection under test and the accepted descriptor of its other end. If connecting fails, peer
// stays -1, so a test has to check it before using the pair.
struct Connected
{
    JNL_Connection conn;
    int peer = -1;

    Connected (loopback::Listener& listener, int sendSize, int receiveSize, JNL_IAsyncDNS* dns = nullptr)
        : conn (dns, sendSize, receiveSize)
    {
        conn.ConnectHost ("127.0.0.1", listener.port());
        if (pollUntil (conn, [this] { return conn.State() == JNL_IConnection::StateConnected; }))
            peer = listener.accept();
    }
    ~Connected()
    {
        // A test that closes peer itself must set it to -1, or this would close the number a
        // second time, when it may already belong to another descriptor.
        if (peer >= 0)
            ::close (peer);
    }
};
} // namespace

TEST (JnlConnection, ConnectsByAddressWithoutAskingTheResolver)
{
    loopback::Listener listener;
    // This resolver would fail every name, so the connection can only succeed by reading the
    // address itself.
    FixedResolver dns (-1, 0);
    Connected c (listener, 4096, 4096, &dns);
    ASSERT_GE (c.peer, 0) << c.conn.ErrorText();
    EXPECT_EQ (dns.calls, 0);
    EXPECT_EQ (c.conn.RemotePort(), listener.port());
    EXPECT_EQ (c.conn.RemoteAddress(), kLoopback);
    EXPECT_EQ (c.conn.LocalAddress(), kLoopback);
    EXPECT_STREQ (c.conn.ErrorText(), "");

    ASSERT_EQ (c.conn.SendText ("ping"), 0);
    // Nothing queued means that the socket has taken the bytes, not that the peer has read them.
    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.SendBytesQueued() == 0; }));
    EXPECT_EQ (loopback::receive (c.peer, 4), "ping");

    ASSERT_TRUE (loopback::sendAll (c.peer, "pong!"));
    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.ReceiveAvailable() == 5; }));
    EXPECT_EQ (loopback::readAll (c.conn), "pong!");
}

TEST (JnlConnection, ConnectsByNameThroughItsOwnResolver)
{
    loopback::Listener listener;
    // JNL_AUTODNS makes the connection use a resolver of its own. With nullptr instead, a name
    // such as localhost ends in an error.
    JNL_Connection conn (JNL_AUTODNS, 4096, 4096);
    conn.ConnectHost ("localhost", listener.port());
    EXPECT_EQ (conn.State(), JNL_IConnection::StateResolving);
    // The wait ends on failure as well as on success, so the next check can show the error text.
    ASSERT_TRUE (pollUntil (conn, [&] { return conn.State() != JNL_IConnection::StateResolving
                                               && conn.State() != JNL_IConnection::StateConnecting; }));
    ASSERT_EQ (conn.State(), JNL_IConnection::StateConnected) << conn.ErrorText();
    EXPECT_EQ (conn.RemoteAddress(), kLoopback);
    const int peer = listener.accept();
    EXPECT_GE (peer, 0);
    ::close (peer);
}

TEST (JnlConnection, FailuresEndInErrorWithTheirText)
{
    FixedResolver failing (-1, 0);
    FixedResolver refusedTarget (0, kLoopback);
    const int refusedPort = loopback::closedPort();
    // The cases follow the order of the steps: a missing host, a name without a resolver, a
    // resolver that fails, then connects that cannot succeed. 70000 is above 65535, the highest
    // port number.
    struct Case
    {
        const char* host;
        int port;
        JNL_IAsyncDNS* dns;
        const char* error;
    } cases[] = {
        { "", 80, nullptr, "empty hostname" },
        { nullptr, 80, nullptr, "empty hostname" },
        { "localhost", 80, nullptr, "resolving hostname" },
        { "some.host", 80, &failing, "resolving hostname" },
        // Linux reports a refused connect as writable; it must not look connected.
        { "127.0.0.1", refusedPort, nullptr, "connecting to host" },
        { "some.host", refusedPort, &refusedTarget, "connecting to host" },
        { "127.0.0.1", 70000, nullptr, "connecting to host" },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.host != nullptr ? k.host : "(null)");
        JNL_Connection conn (k.dns, 1024, 1024);
        conn.ConnectHost (k.host, k.port);
        // Waiting for StateConnected too lets a wrongly accepted connect fail at the next check
        // instead of using up the whole wait.
        EXPECT_TRUE (pollUntil (conn, [&] { return conn.State() == JNL_IConnection::StateError
                                                   || conn.State() == JNL_IConnection::StateConnected; }));
        EXPECT_EQ (conn.State(), JNL_IConnection::StateError);
        EXPECT_STREQ (conn.ErrorText(), k.error);
    }
}

TEST (JnlConnection, PeerCloseKeepsReceivedBytesReadable)
{
    loopback::Listener listener;
    Connected c (listener, 1024, 1024);
    ASSERT_GE (c.peer, 0);
    ASSERT_TRUE (loopback::sendAll (c.peer, "hello"));
    ::close (c.peer);
    c.peer = -1;

    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.State() == JNL_IConnection::StateClosed; }));
    // The state is already StateClosed, yet the 5 bytes that arrived before the close are still in
    // the ring.
    EXPECT_EQ (c.conn.ReceiveAvailable(), 5);
    EXPECT_EQ (loopback::readAll (c.conn), "hello");
    // A closed connection stays closed and polls harmlessly.
    c.conn.Poll (-1, -1, nullptr, nullptr);
    EXPECT_EQ (c.conn.State(), JNL_IConnection::StateClosed);
}

TEST (JnlConnection, RingsWrapAroundTheirEndInOrder)
{
    loopback::Listener listener;
    Connected c (listener, 8, 8);
    ASSERT_GE (c.peer, 0);

    // Send ring: the second 6 bytes start at 6 and wrap after 2.
    ASSERT_EQ (c.conn.Send ("abcdef", 6), 0);
    // The ring has to empty before the next send: 6 + 6 bytes would not fit into 8.
    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.SendBytesQueued() == 0; }));
    ASSERT_EQ (c.conn.Send ("ghijkl", 6), 0);
    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.SendBytesQueued() == 0; }));
    EXPECT_EQ (loopback::receive (c.peer, 12), "abcdefghijkl");

    // Receive ring likewise, and Peek reads across the wrap without taking.
    ASSERT_TRUE (loopback::sendAll (c.peer, "ABCDEF"));
    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.ReceiveAvailable() == 6; }));
    EXPECT_EQ (loopback::readAll (c.conn), "ABCDEF");
    ASSERT_TRUE (loopback::sendAll (c.peer, "GHIJKL"));
    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.ReceiveAvailable() == 6; }));
    char peeked[8] = {};
    // Peek is asked for 8 bytes and returns the 6 there are. readAll then gets the same 6, so Peek
    // took nothing out.
    EXPECT_EQ (c.conn.Peek (peeked, 8), 6);
    EXPECT_EQ (std::string (peeked, 6), "GHIJKL");
    EXPECT_EQ (loopback::readAll (c.conn), "GHIJKL");

    // A full ring stops receiving without losing the rest.
    ASSERT_TRUE (loopback::sendAll (c.peer, "0123456789"));
    // 8 of the 10 bytes fill the ring and the last 2 wait in the socket until readAll makes space
    // for them.
    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.ReceiveAvailable() == 8; }));
    std::string got = loopback::readAll (c.conn);
    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.ReceiveAvailable() == 2; }));
    got += loopback::readAll (c.conn);
    EXPECT_EQ (got, "0123456789");
    EXPECT_EQ (c.conn.State(), JNL_IConnection::StateConnected);
}

TEST (JnlConnection, SendIsAllOrNothing)
{
    // Not connected at all: queueing needs only the ring, not a socket.
    JNL_Connection conn (nullptr, 8, 8);
    EXPECT_EQ (conn.SendSpace(), 8);
    EXPECT_EQ (conn.Send ("123456789", 9), -1);
    EXPECT_EQ (conn.SendBytesQueued(), 0);
    EXPECT_EQ (conn.Send ("12345", 5), 0);
    // 5 queued and 4 more make 9, one too many, so none of the 4 is taken and the count stays at
    // 5. The 3 bytes of the next call fill the ring exactly.
    EXPECT_EQ (conn.Send ("abcd", 4), -1);
    EXPECT_EQ (conn.SendBytesQueued(), 5);
    EXPECT_EQ (conn.SendText ("abc"), 0);
    EXPECT_EQ (conn.SendSpace(), 0);
    // An empty send succeeds even with a null pointer and a full ring, while a negative length is
    // refused.
    EXPECT_EQ (conn.Send (nullptr, 0), 0);
    EXPECT_EQ (conn.Send ("x", -1), -1);
    conn.ClearSendBuffer();
    EXPECT_EQ (conn.SendBytesQueued(), 0);
    EXPECT_EQ (conn.SendSpace(), 8);
}

TEST (JnlConnection, PollHonoursItsMaxima)
{
    loopback::Listener listener;
    Connected c (listener, 64, 64);
    ASSERT_GE (c.peer, 0);
    ASSERT_TRUE (loopback::sendAll (c.peer, "incoming"));
    // The pause after this gives the peer's bytes time to arrive, so that receiving 0 below is the
    // effect of the maximum and not of an empty socket.
    ASSERT_EQ (c.conn.SendText ("0123456789"), 0);
    ::usleep (20000);

    // A receive maximum of 0 reads nothing and must not be taken for the peer closing.
    int sent = -1, received = -1;
    c.conn.Poll (3, 0, &sent, &received);
    EXPECT_EQ (sent, 3);
    EXPECT_EQ (received, 0);
    EXPECT_EQ (c.conn.State(), JNL_IConnection::StateConnected);
    EXPECT_EQ (c.conn.SendBytesQueued(), 7);

    // -1 means no limit, so the 7 bytes left from the first Poll all go out. Of the 8 incoming
    // bytes 5 are read now and the other 3 by later polls.
    c.conn.Poll (-1, 5, &sent, &received);
    EXPECT_EQ (sent, 7);
    EXPECT_EQ (received, 5);
    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.ReceiveAvailable() == 8; }));
    EXPECT_EQ (loopback::readAll (c.conn), "incoming");
    EXPECT_EQ (loopback::receive (c.peer, 10), "0123456789");
}

TEST (JnlConnection, LineReading)
{
    // lines and lineLength are what the connection reports before the read, and lineLength
    // includes the line end. capacity counts the terminating NUL. result is 0 when a line end was
    // reached and 1 when the text was cut or has none yet; rest is what stays in the ring.
    struct Case
    {
        std::string bytes;
        int lines;
        int lineLength;
        int capacity;
        int result;
        std::string line;
        std::string rest;
    } cases[] = {
        { "AB\r\nC", 1, 4, 16, 0, "AB", "C" },
        { "AB\n\rC", 1, 4, 16, 0, "AB", "C" },
        { "A\n\nB", 2, 2, 16, 0, "A", "\nB" },
        { "A\r\rB", 2, 2, 16, 0, "A", "\rB" },
        { "\r\n\r\n", 1, 2, 16, 0, "", "\r\n" },
        { "AB\r", 1, 3, 16, 0, "AB", "" },
        { "ABCD", 0, 0, 3, 1, "AB", "CD" },
        { "ABC", 0, 0, 16, 1, "ABC", "" },
        { "AB\r\n", 1, 4, 3, 1, "AB", "\r\n" },
    };
    // An 8-byte ring: as the cases go by, their bytes cross the ring's end.
    loopback::Listener listener;
    Connected c (listener, 8, 8);
    ASSERT_GE (c.peer, 0);
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.bytes);
        ASSERT_TRUE (loopback::sendAll (c.peer, k.bytes));
        // Waits for the whole case, since what follows a carriage return decides how long the line
        // end is.
        ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.ReceiveAvailable() == (int) k.bytes.size(); }));
        EXPECT_EQ (c.conn.ReceiveLinesAvailable(), k.lines);
        EXPECT_EQ (c.conn.ReceiveLineLength(), k.lineLength);
        char line[16];
        // The x filler means that the terminator found below was written by ReceiveLine.
        std::memset (line, 'x', sizeof (line));
        EXPECT_EQ (c.conn.ReceiveLine (line, k.capacity), k.result);
        EXPECT_EQ (std::string (line), k.line);
        // Emptying the ring gives the next case room, but the position moves on: after the 5 bytes
        // of the first case, the second starts at 5 and wraps after 3.
        EXPECT_EQ (loopback::readAll (c.conn), k.rest);
    }
}

TEST (JnlConnection, GracefulCloseDrainsTheSendRingFirst)
{
    loopback::Listener listener;
    Connected c (listener, 4096, 4096);
    ASSERT_GE (c.peer, 0);
    const std::string payload (3000, 'z');
    ASSERT_EQ (c.conn.SendText (payload.c_str()), 0);
    // A graceful close only marks the connection as closing; the polls that follow send the 3000
    // queued bytes before it becomes closed.
    c.conn.Close (false);
    EXPECT_EQ (c.conn.State(), JNL_IConnection::StateClosing);
    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.State() == JNL_IConnection::StateClosed; }));
    EXPECT_EQ (loopback::receive (c.peer, payload.size()), payload);
    // After a graceful close the descriptor is still held. Close (true) is what gives it up.
    EXPECT_GE (c.conn.Socket(), 0);

    // A quick close releases the socket; the connection can be used again.
    c.conn.Close (true);
    EXPECT_EQ (c.conn.Socket(), JNL_InvalidSocket);
    EXPECT_EQ (c.conn.RemotePort(), 0);
    c.conn.ConnectHost ("127.0.0.1", listener.port());
    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.State() == JNL_IConnection::StateConnected; }));
    // The listener hands out a new descriptor for the second connect; c.peer still refers to the
    // first.
    const int second = listener.accept();
    ASSERT_GE (second, 0);
    ASSERT_TRUE (loopback::sendAll (second, "again"));
    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.ReceiveAvailable() == 5; }));
    EXPECT_EQ (loopback::readAll (c.conn), "again");
    ::close (second);
}

TEST (JnlConnection, CloseByState)
{
    JNL_Connection idle (nullptr, 64, 64);
    // With nothing to close, the state does not change to StateClosed.
    idle.Close (false);
    EXPECT_EQ (idle.State(), JNL_IConnection::StateNotConnected);

    // A graceful close of a connect in progress drops it at once.
    JNL_Connection resolving (nullptr, 64, 64);
    resolving.ConnectHost ("localhost", 80);
    // No Poll has run yet, so the connection is still resolving even though it has no resolver to
    // ask.
    ASSERT_EQ (resolving.State(), JNL_IConnection::StateResolving);
    resolving.Close (false);
    EXPECT_EQ (resolving.State(), JNL_IConnection::StateClosed);
    EXPECT_EQ (resolving.Socket(), JNL_InvalidSocket);

    JNL_Connection failed (nullptr, 64, 64);
    failed.ConnectHost ("", 80);
    // Closing does not cover up an earlier failure: the state remains StateError.
    failed.Close (false);
    EXPECT_EQ (failed.State(), JNL_IConnection::StateError);
}

TEST (JnlConnection, ConnectSocketAdoptsOrRejects)
{
    JNL_Connection bad (nullptr, 64, 64);
    bad.ConnectSocket (-1, nullptr);
    EXPECT_EQ (bad.State(), JNL_IConnection::StateError);
    EXPECT_STREQ (bad.ErrorText(), "invalid socket passed to connect");

    int pair[2];
    // Gives two sockets already connected to each other: pair[0] goes to the connection and
    // pair[1] plays the peer.
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    JNL_Connection conn (JNL_AUTODNS, 64, 64);
    sockaddr_in remote {};
    // sin_port stays 0, which is the RemotePort expected below. The address must come from this
    // structure, as a Unix socket has no IP address to ask for.
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl (0x0a000001);
    conn.ConnectSocket (pair[0], &remote);
    EXPECT_EQ (conn.State(), JNL_IConnection::StateConnected);
    EXPECT_EQ (conn.RemotePort(), 0);
    EXPECT_EQ (conn.RemoteAddress(), htonl (0x0a000001));
    // The pair was created without SOCK_NONBLOCK, so the flag can only have been set by
    // ConnectSocket.
    EXPECT_NE (::fcntl (pair[0], F_GETFL) & O_NONBLOCK, 0);

    ASSERT_TRUE (loopback::sendAll (pair[1], "x"));
    ASSERT_TRUE (pollUntil (conn, [&] { return conn.ReceiveAvailable() == 1; }));
    ::close (pair[1]);
    ASSERT_TRUE (pollUntil (conn, [&] { return conn.State() == JNL_IConnection::StateClosed; }));
}

// Without MSG_NOSIGNAL, sending to a peer that has gone raises SIGPIPE and kills the host.
TEST (JnlConnection, SendingToAGonePeerRaisesNoSignal)
{
    loopback::Listener listener;
    Connected c (listener, 4096, 4096);
    ASSERT_GE (c.peer, 0);
    ::close (c.peer);
    c.peer = -1;
    // Receiving nothing keeps the connection "connected", so the sends go on into EPIPE.
    const std::string chunk (1000, 'q');
    for (int i = 0; i < 40; ++i)
    {
        c.conn.SendText (chunk.c_str());
        c.conn.Poll (-1, 0, nullptr, nullptr);
        ::usleep (1000);
    }
    // Failed sends alone do not change the state. The close is noticed only when the polls below
    // may receive again.
    EXPECT_EQ (c.conn.State(), JNL_IConnection::StateConnected);
    ASSERT_TRUE (pollUntil (c.conn, [&] { return c.conn.State() == JNL_IConnection::StateClosed; }));
}

// Hosts keep thousands of descriptors open; select() cannot watch one above 1023.
TEST (JnlConnection, WorksWithDescriptorsAbove1023)
{
    rlimit lim {};
    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &lim), 0);
    // 1300 leaves space above the 1100 descriptors opened below. If the hard limit does not allow
    // that many, the test is skipped, not failed.
    if (lim.rlim_cur < 1300)
    {
        rlimit raised = lim;
        raised.rlim_cur = std::min<rlim_t> (lim.rlim_max, 1300);
        if (raised.rlim_cur < 1300 || ::setrlimit (RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "cannot open 1300 descriptors here";
    }
    std::vector<int> filler;
    // open returns the lowest free number, so occupying everything up to about 1100 pushes the
    // sockets created next above 1023.
    for (int fd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && fd < 1100; fd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC))
        filler.push_back (fd);

    {
        // The inner scope ends the listener and the connection before the filler descriptors are
        // closed and the old limit is restored.
        loopback::Listener listener;
        JNL_Connection conn (nullptr, 256, 256);
        conn.ConnectHost ("127.0.0.1", listener.port());
        // Makes sure that the setup worked; with a lower number the rest would pass without
        // testing anything new.
        EXPECT_GE (conn.Socket(), 1024);
        ASSERT_TRUE (pollUntil (conn, [&] { return conn.State() == JNL_IConnection::StateConnected; })) << conn.ErrorText();
        const int peer = listener.accept();
        ASSERT_GE (peer, 0);
        ASSERT_TRUE (loopback::sendAll (peer, "high"));
        ASSERT_TRUE (pollUntil (conn, [&] { return conn.ReceiveAvailable() == 4; }));
        ::close (peer);
    }
    for (int fd : filler)
        ::close (fd);
    ::setrlimit (RLIMIT_NOFILE, &lim);
}
