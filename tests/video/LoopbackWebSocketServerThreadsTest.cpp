// The loopback WebSocket server on its own (no JUCE; also built for the sanitizer runs), on
// free ports, against a bare client that can stop reading.
#include "LoopbackWebSocketServer.h"
#include "VideoTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using videotest::Frame;
using videotest::RawWebSocketClient;

namespace
{
// Shared by the server settings and the clients, so a page opened with it matches the allowed
// origin.
const std::string kOrigin = "https://video.example.com";

// Port 0 lets the system pick a free port, so tests can run side by side. The real number is known
// only after start and is read through server.port().
LoopbackWebSocketServer::Settings settingsOnFreePort()
{
    LoopbackWebSocketServer::Settings s;
    s.port = 0;
    s.allowedOrigin = kOrigin;
    return s;
}

using Clock = std::chrono::steady_clock;
// Uses the steady clock, so a change of the system time cannot distort a measured duration;
// fractions of a millisecond are cut off.
long long msSince (Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - t).count();
}

// Polls every 2 ms, because the counters and flags it watches change on other threads. The
// condition is tested before the deadline, so one that already holds succeeds whatever the
// timeout. On false the condition never held in time, and most callers treat that as fatal.
bool waitUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}
} // namespace

TEST (LoopbackServerThreads, OnlyPagesFromTheAllowedOriginAreAccepted)
{
    LoopbackWebSocketServer server;
    ASSERT_TRUE (server.start (settingsOnFreePort(), {}));
    struct Case
    {
        std::string origin;
        int status;
    };
    // 101 is the HTTP status that switches to WebSocket, 403 a refusal. Scheme, host and port must
    // all agree: http is not https, 8443 is not the default port, and a host that merely begins
    // with the allowed name is a different host.
    const Case cases[] = {
        { kOrigin, 101 },
        { "HTTPS://VIDEO.EXAMPLE.COM", 101 }, // scheme and host are case-insensitive
        { "", 403 },                          // no Origin: not a page of ours
        { "null", 403 },
        { "https://evil.example", 403 },
        { "http://video.example.com", 403 },
        { "https://video.example.com:8443", 403 },
        { "https://video.example.com.evil.example", 403 },
    };
    for (const auto& c : cases)
    {
        // A new client for each case, so a refused connection cannot affect the next.
        RawWebSocketClient client;
        EXPECT_EQ (client.open (server.port(), c.origin), c.status) << "Origin: " << c.origin;
        if (c.status == 403)
        {
            EXPECT_TRUE (client.waitForEnd (3000)) << "a refused page is closed: " << c.origin;
        }
    }
}

TEST (LoopbackServerThreads, APageGetsWhatTheOpenHandlerSendsBeforeAnyBroadcast)
{
    LoopbackWebSocketServer server;
    // Atomic because the open handler counts while the test thread reads.
    std::atomic<int> opened { 0 };
    ASSERT_TRUE (server.start (settingsOnFreePort(), [&] (const LoopbackWebSocketServer::Client& c) {
        c.send ("first");
        c.send ("second");
        ++opened;
    }));

    std::vector<std::unique_ptr<RawWebSocketClient>> pages;
    for (int i = 0; i < 16; ++i)
    {
        pages.push_back (std::make_unique<RawWebSocketClient>());
        ASSERT_EQ (pages.back()->open (server.port(), kOrigin), 101);
    }
    // A 101 reply shows only that the handshake was answered. Broadcasting before all 16 pages
    // count as open could miss some of them.
    ASSERT_TRUE (waitUntil ([&] { return server.openCount() == 16; }, 5000));
    server.broadcast ("third");
    for (auto& page : pages)
    {
        // Reading in this order proves both handler messages were queued ahead of the broadcast,
        // for each page separately.
        EXPECT_EQ (page->readText (3000).payload, "first");
        EXPECT_EQ (page->readText (3000).payload, "second");
        EXPECT_EQ (page->readText (3000).payload, "third");
    }
    EXPECT_EQ (opened.load(), 16);
}

// A kept text reaches each page exactly once, after what the open handler sends, whether it
// was kept before the page opened, while its open handler ran, or after; a page that opens
// later gets only the newest one.
TEST (LoopbackServerThreads, AKeptTextReachesEveryPageOnceWhenEverItOpens)
{
    enum class When { beforeOpen, duringOpenHandler, afterOpen };
    for (const When when : { When::beforeOpen, When::duringOpenHandler, When::afterOpen })
    {
        SCOPED_TRACE ((int) when);
        LoopbackWebSocketServer server;
        // release starts out true except in the case that needs the handler held open, so in the
        // other two the handler returns without waiting.
        std::atomic<bool> inHandler { false }, release { when != When::duringOpenHandler };
        ASSERT_TRUE (server.start (settingsOnFreePort(), [&] (const LoopbackWebSocketServer::Client& c) {
            c.send ("hello");
            inHandler = true;
            // The limit keeps a failed assertion in the test from leaving the handler blocked for
            // good.
            waitUntil ([&] { return release.load(); }, 5000);
        }));

        if (when == When::beforeOpen)
            server.broadcastRetained ("roster 1");
        RawWebSocketClient page;
        ASSERT_EQ (page.open (server.port(), kOrigin), 101);
        if (when == When::duringOpenHandler)
        {
            // Waits until the handler is certainly running; keeping the text earlier would only
            // repeat the first case.
            ASSERT_TRUE (waitUntil ([&] { return inHandler.load(); }, 5000));
            server.broadcastRetained ("roster 1");
            release = true;
        }
        ASSERT_TRUE (waitUntil ([&] { return server.openCount() == 1; }, 5000));
        if (when == When::afterOpen)
            server.broadcastRetained ("roster 1");
        // Acts as an end marker: a second copy of the roster would arrive before it and fail the
        // third read, so no timed wait for silence is needed.
        server.broadcast ("end");
        EXPECT_EQ (page.readText (3000).payload, "hello");
        EXPECT_EQ (page.readText (3000).payload, "roster 1");
        EXPECT_EQ (page.readText (3000).payload, "end");

        server.broadcastRetained ("roster 2");
        EXPECT_EQ (page.readText (3000).payload, "roster 2");
        // Opens after two texts were kept. Its reads go from hello straight to roster 2, which
        // shows that roster 1 was replaced and not stored beside it.
        RawWebSocketClient late;
        ASSERT_EQ (late.open (server.port(), kOrigin), 101);
        ASSERT_TRUE (waitUntil ([&] { return server.openCount() == 2; }, 5000));
        server.broadcast ("end");
        EXPECT_EQ (late.readText (3000).payload, "hello");
        EXPECT_EQ (late.readText (3000).payload, "roster 2");
        EXPECT_EQ (late.readText (3000).payload, "end");
        // The first page goes from roster 2 directly to this marker, so the late page's arrival
        // did not send it the kept text again.
        EXPECT_EQ (page.readText (3000).payload, "end");
    }
}

TEST (LoopbackServerThreads, TheConnectionBeyondTheLimitIsClosedAndTheOthersStay)
{
    LoopbackWebSocketServer server;
    auto settings = settingsOnFreePort();
    // A small limit, so that four pages fill the server and the fifth is the one too many.
    settings.maxConnections = 4;
    ASSERT_TRUE (server.start (settings, {}));
    std::vector<std::unique_ptr<RawWebSocketClient>> pages;
    for (int i = 0; i < 4; ++i)
    {
        pages.push_back (std::make_unique<RawWebSocketClient>());
        ASSERT_EQ (pages.back()->open (server.port(), kOrigin), 101);
    }
    RawWebSocketClient extra;
    // Unlike a page from a foreign origin, this one gets no 403; the client reports -1 instead of
    // a status.
    EXPECT_EQ (extra.open (server.port(), kOrigin), -1);

    server.broadcast ("still here");
    for (auto& page : pages)
        EXPECT_EQ (page->readText (3000).payload, "still here");

    // A place that frees up can be taken again.
    pages[0]->close();
    // The server notices the closed socket on its own time, so a new page may only try once the
    // count has dropped from 4 to 3.
    ASSERT_TRUE (waitUntil ([&] { return server.connectionCount() == 3; }, 5000));
    RawWebSocketClient again;
    EXPECT_EQ (again.open (server.port(), kOrigin), 101);
}

TEST (LoopbackServerThreads, AConnectionThatNeverSendsItsHandshakeIsDropped)
{
    LoopbackWebSocketServer server;
    auto settings = settingsOnFreePort();
    // Shortened so the test ends quickly; the 5000 ms allowed below leaves ample room on a slow
    // machine.
    settings.handshakeTimeout = std::chrono::milliseconds (300);
    ASSERT_TRUE (server.start (settings, {}));
    RawWebSocketClient silent;
    // Connects at TCP level only and sends no HTTP request, so nothing but the timeout can end
    // this connection.
    ASSERT_TRUE (silent.connectTcp (server.port()));
    EXPECT_TRUE (silent.waitForEnd (5000));
    EXPECT_TRUE (waitUntil ([&] { return server.connectionCount() == 0; }, 2000));
}

TEST (LoopbackServerThreads, WhatAPageSendsIsDroppedAndAnOversizedFrameClosesIt)
{
    LoopbackWebSocketServer server;
    ASSERT_TRUE (server.start (settingsOnFreePort(), {}));
    RawWebSocketClient chatty, oversized;
    ASSERT_EQ (chatty.open (server.port(), kOrigin), 101);
    ASSERT_EQ (oversized.open (server.port(), kOrigin), 101);
    ASSERT_TRUE (waitUntil ([&] { return server.openCount() == 2; }, 5000));

    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE (chatty.sendFrame (1, "{\"type\":\"hello\"}"));
    // Opcode 1 is a text frame and 2 a binary one. These 4000 bytes must be tolerated, while the
    // 100000 sent on the other connection must not.
    ASSERT_TRUE (chatty.sendFrame (2, std::string (4000, 'b')));
    ASSERT_TRUE (oversized.sendFrame (1, std::string (100000, 'x')));

    const Frame close = oversized.readText (5000);
    // Opcode 8 is the WebSocket close frame; the client's own -2 is accepted as well.
    EXPECT_TRUE (close.opcode == 8 || close.opcode == -2) << close.opcode;
    EXPECT_TRUE (waitUntil ([&] { return server.openCount() == 1; }, 5000));

    server.broadcast ("after");
    // The first thing this page reads is the broadcast, so none of its 51 frames was echoed or
    // answered with data.
    EXPECT_EQ (chatty.readText (3000).payload, "after");
}

// A page that stops reading is closed once its queue passes the limit, while writes to it
// are still under way; the pages that read lose nothing.
TEST (LoopbackServerThreads, APageThatStopsReadingIsClosedAtItsQueueLimit)
{
    LoopbackWebSocketServer server;
    auto settings = settingsOnFreePort();
    // 256 KiB holds 16 of the 16 KiB blocks sent below.
    settings.maxQueuedBytes = 256 * 1024;
    ASSERT_TRUE (server.start (settings, {}));
    RawWebSocketClient reader, stuck;
    // Set before connecting, so that little data fits into the socket and the rest soon piles up
    // in the server's queue.
    stuck.setSmallReceiveBuffer();
    ASSERT_EQ (reader.open (server.port(), kOrigin), 101);
    ASSERT_EQ (stuck.open (server.port(), kOrigin), 101);
    ASSERT_TRUE (waitUntil ([&] { return server.openCount() == 2; }, 5000));

    // One message at a time, each read by the reading page before the next: only the stuck
    // page falls behind.
    constexpr int kMessages = 600;
    // 600 blocks make about 9.4 MiB, roughly 37 times the queue limit, so the socket buffers
    // cannot hide the backlog.
    const std::string block (16 * 1024, 'y');
    int received = 0;
    for (int i = 0; i < kMessages; ++i)
    {
        server.broadcast (block);
        const Frame f = reader.readText (10000);
        if (f.opcode != 1 || f.payload != block)
        {
            ADD_FAILURE() << "message " << i << ": opcode " << f.opcode << ", " << f.payload.size() << " bytes";
            // Stops at the first loss; otherwise each remaining round could wait its full 10
            // seconds.
            break;
        }
        ++received;
    }
    EXPECT_EQ (received, kMessages);
    // Only the stuck page may go: the count falls from 2 to 1, not to 0.
    EXPECT_TRUE (waitUntil ([&] { return server.openCount() == 1; }, 5000)) << "the stuck page is still held";
    EXPECT_TRUE (stuck.waitForEnd (10000));
}

TEST (LoopbackServerThreads, AnAddressSomebodyListensOnFailsToStart)
{
    const int s = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::bind (s, (sockaddr*) &a, sizeof a), 0);
    ASSERT_EQ (::listen (s, 1), 0);
    // The port in the address was left at 0, so the system chose one; getsockname writes it back
    // into the same structure.
    socklen_t len = sizeof a;
    ::getsockname (s, (sockaddr*) &a, &len);

    LoopbackWebSocketServer server;
    auto settings = settingsOnFreePort();
    // sin_port is in network byte order, while the settings take an ordinary number.
    settings.port = ntohs (a.sin_port);
    // A port in use is reported through the return value, and the server can still be queried
    // afterwards.
    EXPECT_FALSE (server.start (settings, {}));
    EXPECT_EQ (server.openCount(), 0);
    ::close (s);
}

// Stop with a full house: pages that read get the last word and a clean close; pages that
// never read (their buffers full, writes pending) are dropped at the deadline. The caller is
// held for about the deadline, not for the pages.
TEST (LoopbackServerThreads, StopIsBoundedWithAFullHouseOfPagesSomeNeverReading)
{
    // Pages 0 to 31 never read; pages 32 to 127 are drained by the reader thread.
    constexpr int kPages = 128, kSilent = 32;
    LoopbackWebSocketServer server;
    auto settings = settingsOnFreePort();
    // Each page is sent 16 blocks of 64 KiB, 1 MiB in all, so with 64 MiB allowed no silent page
    // is closed for its queue before stop is called.
    settings.maxQueuedBytes = 64u << 20; // keep the silent pages to the end
    ASSERT_TRUE (server.start (settings, {}));

    std::vector<std::unique_ptr<RawWebSocketClient>> pages;
    for (int i = 0; i < kPages; ++i)
    {
        pages.push_back (std::make_unique<RawWebSocketClient>());
        if (i < kSilent)
            pages.back()->setSmallReceiveBuffer();
        ASSERT_EQ (pages.back()->open (server.port(), kOrigin), 101) << i;
    }
    ASSERT_TRUE (waitUntil ([&] { return server.openCount() == kPages; }, 10000));

    // The reading pages drain on a thread of their own and look for the last word followed
    // by a close frame.
    const std::string lastWord = std::string ("\x81\x03" "bye") + "\x88";
    // In lastWord, 0x81 marks a final text frame, 0x03 is its length and 0x88 begins a close
    // frame. The literal is split before bye because the b would otherwise be read as a further
    // hex digit. The tails are written by the reader thread and read here only after it is joined.
    std::vector<std::string> tails (kPages);
    std::vector<bool> ended (kPages, false);
    std::atomic<bool> reading { true };
    std::thread reader ([&] {
        while (reading)
        {
            // Rebuilt on each pass so that ended pages drop out; who maps a poll entry back to its
            // page number.
            std::vector<pollfd> fds;
            std::vector<int> who;
            for (int i = kSilent; i < kPages; ++i)
                if (! ended[(size_t) i])
                {
                    fds.push_back ({ pages[(size_t) i]->fd(), POLLIN, 0 });
                    who.push_back (i);
                }
            if (fds.empty())
                return;
            // The 20 ms timeout lets the loop look at the reading flag again even when no data
            // arrives.
            if (::poll (fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t k = 0; k < fds.size(); ++k)
                if (fds[k].revents != 0)
                {
                    char buffer[65536];
                    const ssize_t n = ::recv (fds[k].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    auto& tail = tails[(size_t) who[k]];
                    if (n > 0)
                    {
                        tail.append (buffer, (size_t) n);
                        // Keeps the last 256 bytes, plenty for the six-byte pattern. Appending
                        // before trimming means a pattern split across two reads is still found.
                        if (tail.size() > 256)
                            tail.erase (0, tail.size() - 256);
                    }
                    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                        ended[(size_t) who[k]] = true;
                }
        }
    });

    const std::string block (64 * 1024, 'x');
    for (int i = 0; i < 16; ++i)
        server.broadcast (block);

    // Timing starts after the broadcasts, so only stop itself is measured. The bound is ten times
    // the 300 ms deadline, to allow for a loaded machine.
    const auto before = Clock::now();
    server.stop ("bye", std::chrono::milliseconds (300));
    const long long stopMs = msSince (before);
    EXPECT_LT (stopMs, 3000) << "stop waits for the deadline, not for the pages";
    EXPECT_EQ (server.openCount(), 0);

    reading = false;
    // Joining first makes it sound to read the tails without a lock.
    reader.join();
    int gotLastWord = 0;
    for (int i = kSilent; i < kPages; ++i)
        gotLastWord += tails[(size_t) i].find (lastWord) != std::string::npos ? 1 : 0;
    // Pages that read finish their queue before the deadline unless the machine is very slow.
    EXPECT_GT (gotLastWord, 0) << "a reading page's last bytes: " << testing::PrintToString (tails[kSilent]);
    for (int i = 0; i < kPages; ++i)
        EXPECT_TRUE (pages[(size_t) i]->waitForEnd (5000)) << "page " << i << " is closed";
}

TEST (LoopbackServerThreads, TheDestructorStopsAndJoinsWithPagesConnected)
{
    // Declared before the server, so the clients are still connected when the server is destroyed.
    std::vector<std::unique_ptr<RawWebSocketClient>> pages;
    auto server = std::make_unique<LoopbackWebSocketServer>();
    ASSERT_TRUE (server->start (settingsOnFreePort(), [] (const LoopbackWebSocketServer::Client& c) { c.send ("hi"); }));
    for (int i = 0; i < 8; ++i)
    {
        pages.push_back (std::make_unique<RawWebSocketClient>());
        ASSERT_EQ (pages.back()->open (server->port(), kOrigin), 101);
    }
    // Broadcasts from several threads while the pages connect.
    std::vector<std::thread> senders;
    // Four threads send 200 messages each, so 800 broadcasts compete for the same queues. No page
    // reads them, which leaves data pending for the destructor to deal with.
    for (int t = 0; t < 4; ++t)
        senders.emplace_back ([&server, t] {
            for (int i = 0; i < 200; ++i)
                server->broadcast ("m" + std::to_string (t) + ":" + std::to_string (i));
        });
    // The senders use the server through its pointer, so they must finish before it is reset.
    for (auto& s : senders)
        s.join();
    const auto before = Clock::now();
    // No stop call comes first: the destructor alone has to close the pages and end the server's
    // threads in bounded time.
    server.reset();
    EXPECT_LT (msSince (before), 3000);
    for (auto& page : pages)
        EXPECT_TRUE (page->waitForEnd (5000));
}
