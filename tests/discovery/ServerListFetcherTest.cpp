// The list download against a scripted HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include "ScriptedHttpServer.h"
#include "ServerListDefaults.h"
#include "ServerListFetcher.h"
#include "ServerListParser.h"
#include "ServerListTestSupport.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using testsupport::HttpReply;
using testsupport::ScriptedHttpServer;

namespace
{
// Each header line carries its own CR LF, so the single CR LF that expectedRequest appends is the
// blank line that ends the request.
constexpr char expectedHeaders[] = "User-Agent: Trosil\r\nAccept: text/plain, application/json\r\n";

// Builds the request byte for byte, because the tests compare it whole: a reordered, missing or
// extra header fails them. The Host line has no blank after its colon and leaves out the port,
// although the URL names one.
std::string expectedRequest (const std::string& path)
{
    return "GET " + path + " HTTP/1.0\r\nHost:127.0.0.1\r\n" + expectedHeaders + "\r\n";
}

// Polls as the run thread does until the download gives its result (or the test's own time
// limit passes: then nullopt). Checks that it gives exactly one.
std::optional<ServerListResult> runToEnd (ServerListFetcher& fetcher, int timeoutMs = 10000)
{
    // The steady clock is used because a change of the system time must not stretch or cut the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    // Starts from a filled result, so a room or error text that the download fails to overwrite
    // shows up in the caller's comparison.
    ServerListResult result = staleServerListResult();
    while (! fetcher.poll (result))
    {
        // Looked at only after a poll that gave nothing, so a result that arrives with the last
        // poll still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    // Handing over the result ends the download: the fetcher is idle at once, and a further poll
    // gives nothing. That poll gets its own variable so that it cannot disturb the result being
    // returned.
    EXPECT_FALSE (fetcher.isActive());
    ServerListResult again;
    EXPECT_FALSE (fetcher.poll (again));
    return result;
}

// The client sends only while it is polled: polls until the server has read count requests.
bool pollUntilRequested (ServerListFetcher& fetcher, const ScriptedHttpServer& server, size_t count)
{
    // A result that arrives here is dropped and reported as false: the download ended before the
    // request the caller waits for was seen. Polling and waiting take turns on this one thread, so
    // each wait on the server has to be short.
    ServerListResult result;
    for (int i = 0; i < 5000; ++i)
    {
        if (fetcher.poll (result))
            return false;
        if (server.waitForRequests (count, 1))
            return true;
    }
    return false;
}

// Runs the parser directly on the text the server sends. The fetch tests compare with this, so
// they show that the transfer changed nothing without listing the rooms again. A failed parse is
// recorded but does not stop the calling test.
ServerListResult parsedFixture (const std::string& text)
{
    ServerListResult r;
    EXPECT_TRUE (parseServerList (text, r));
    return r;
}
} // namespace

TEST (ServerListFetch, TextListEndToEnd)
{
    ScriptedHttpServer server;
    const std::string list = readServerListFixture ("serverlist.txt");
    server.enqueue (HttpReply::ok (list, "Content-Type: text/plain\r\n"));

    ServerListFetcher fetcher;
    fetcher.start (server.url ("/serverlist.php"));
    // Active straight after start, before the first poll.
    EXPECT_TRUE (fetcher.isActive());
    const auto result = runToEnd (fetcher);
    // Has to be an ASSERT: the lines below dereference the optional, which is empty when runToEnd
    // gave up.
    ASSERT_TRUE (result);
    EXPECT_EQ (result->error, "");
    EXPECT_EQ (result->entries.size(), 5u);
    EXPECT_EQ (*result, parsedFixture (list));
    // The reply code and the URL stay readable after the download has ended and its result was
    // taken.
    EXPECT_EQ (fetcher.getReplyCode(), 200);
    EXPECT_EQ (fetcher.getUrl(), server.url ("/serverlist.php"));
    EXPECT_EQ (server.request (0), expectedRequest ("/serverlist.php"));
}

TEST (ServerListFetch, BodyArrivingInPiecesWithoutLength)
{
    // Much more than one read and one receive ring, trickling in, ended only by the close.
    std::string list = "{\"servers\": [\n";
    for (int i = 0; i < 400; ++i)
        list += "  {\"name\": \"Room " + std::to_string (i) + "\", \"host\": \"r" + std::to_string (i)
                + ".example.org\", \"port\": " + std::to_string (2000 + i) + ", \"topic\": \"" + std::string (40, 't') + "\"},\n";
    // The last room keeps its comma, so the text ends in "},", a line break and "]}". The parser
    // has to accept that and still give 400 rooms, not 401.
    list += "]}\n";
    // Guards the point of the test: if the receive buffer grew past half the list, the body would
    // no longer have to pass through it in several rounds.
    ASSERT_GT (list.size(), 2u * ServerListDefaults::receiveBufferBytes);

    ScriptedHttpServer server;
    // The headers carry no Content-Length, so the fetcher must take the close of the connection as
    // the regular end of the body, not as an error.
    server.enqueue (HttpReply::raw ("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n").sendSlowly (list, 1400, 1));

    ServerListFetcher fetcher;
    fetcher.start (server.url ("/list.json"));
    const auto result = runToEnd (fetcher, 30000);
    ASSERT_TRUE (result);
    EXPECT_EQ (result->error, "");
    ASSERT_EQ (result->entries.size(), 400u);
    EXPECT_EQ (*result, parsedFixture (list));
    EXPECT_EQ (result->entries[399].host, "r399.example.org");
    // Room 399 has port 2000 + 399 = 2399; a piece lost or repeated on the way would damage the
    // rooms near the end.
    EXPECT_EQ (result->entries[399].port, 2399);
}

// Five replies serve four downloads, because the third download uses two of them: the redirect and
// the "[]" behind it. One fetcher makes all the downloads, so anything kept from an earlier one
// would show in a later request or error.
TEST (ServerListFetch, EachRefreshSendsTheSameRequest)
{
    ScriptedHttpServer server;
    server.enqueue (HttpReply::ok ("SERVER \"a.example.org:2049\" \"\" \"\"\n"));
    server.enqueue (HttpReply::status (404, "Not Found"));
    server.enqueue (HttpReply::redirect (302, server.url ("/moved.php")));
    server.enqueue (HttpReply::ok ("[]"));
    server.enqueue (HttpReply::ok ("SERVER \"b.example.org:2049\" \"\" \"\"\n"));

    ServerListFetcher fetcher;
    const std::vector<const char*> errors { "", "HTTP/1.0 404 Not Found", "", "" };
    for (const char* error : errors)
    {
        fetcher.start (server.url ("/serverlist.php"));
        const auto result = runToEnd (fetcher);
        ASSERT_TRUE (result);
        EXPECT_EQ (result->error, error);
    }

    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ (requests.size(), 5u);
    // Requests 0 to 2 and 4 ask for the original path, and only number 3 follows the redirect.
    // Number 4 shows that the new location is not remembered for the next start.
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ (requests[i], expectedRequest (i == 3 ? "/moved.php" : "/serverlist.php")) << i;
}

TEST (ServerListFetch, EveryFailureHasAnErrorAndNoRooms)
{
    ScriptedHttpServer server;
    const std::string refused = "http://127.0.0.1:" + std::to_string (ScriptedHttpServer::closedPort()) + "/serverlist.php";
    // The reply is empty for the cases that end before a request reaches the server; queued there,
    // it would be left over and answer the next case instead. The 404 reply carries a valid room
    // line in its body, which must not turn into a room.
    struct Case
    {
        const char* name;
        std::string url;
        std::optional<HttpReply> reply;
        const char* error;
    } cases[] = {
        { "404", server.url ("/x"), HttpReply::status (404, "Not Found", {}, "SERVER \"a\" \"\" \"\"\n"), "HTTP/1.0 404 Not Found" },
        { "500", server.url ("/x"), HttpReply::status (500, "Internal Server Error"), "HTTP/1.0 500 Internal Server Error" },
        { "refused", refused, std::nullopt, "connecting to host" },
        { "no answer", server.url ("/x"), HttpReply::closeAfterRequest(), "no HTTP response" },
        { "redirect nowhere", server.url ("/x"), HttpReply::raw ("HTTP/1.0 302 Found\r\nServer: x\r\n\r\n"), "redirect without location" },
        { "cut in the headers", server.url ("/x"), HttpReply::raw ("HTTP/1.0 200 OK\r\nContent-Le"), "connection closed before the end of the headers" },
        { "port 0", "http://127.0.0.1:0/serverlist.php", std::nullopt, "invalid URL" },
        { "https", "https://127.0.0.1:443/serverlist.php", std::nullopt, "unsupported URL scheme" },
        { "html page", server.url ("/x"), HttpReply::ok ("<html><body>moved</body></html>"), "Syntax error" },
        { "cut JSON", server.url ("/x"), HttpReply::ok ("{\"servers\": [{\"host\": \"a\", \"port\": 1}"), "Unexpected EOF" },
        { "empty body", server.url ("/x"), HttpReply::ok (""), "Unexpected EOF" },
        { "JSON without rooms", server.url ("/x"), HttpReply::ok ("{\"error\": \"later\"}"), "Server list not found" },
    };

    // One fetcher throughout: each failure leaves it ready for the next download.
    ServerListFetcher fetcher;
    for (Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.reply)
            server.enqueue (*c.reply);
        fetcher.start (c.url);
        const auto result = runToEnd (fetcher);
        ASSERT_TRUE (result);
        EXPECT_EQ (result->error, c.error);
        // Also holds for the cut JSON, where one room was complete before the text ended.
        EXPECT_TRUE (result->entries.empty());
    }
}

TEST (ServerListFetch, BodyCap)
{
    const std::string room = "SERVER \"a.example.org:2049\" \"\" \"\"\n";
    // One room padded with line breaks to exactly maxBodyBytes. Empty lines give no rooms, so the
    // list stays valid at any length and only its size decides the outcome.
    std::string atCap = room + std::string ((size_t) ServerListDefaults::maxBodyBytes - room.size(), '\n');
    // Pins the cap itself at 4194304 bytes, so changing the constant has to be a deliberate change
    // here too.
    ASSERT_EQ ((long long) atCap.size(), 4LL * 1024 * 1024);

    ScriptedHttpServer server;
    server.enqueue (HttpReply::ok (atCap));
    // One byte over the cap, 4194305 in all.
    server.enqueue (HttpReply::ok (atCap + "\n"));

    ServerListFetcher fetcher;
    fetcher.start (server.url ("/serverlist.php"));
    auto result = runToEnd (fetcher, 60000);
    ASSERT_TRUE (result);
    EXPECT_EQ (result->error, "");
    EXPECT_EQ (result->entries.size(), 1u);

    fetcher.start (server.url ("/serverlist.php"));
    result = runToEnd (fetcher, 60000);
    ASSERT_TRUE (result);
    EXPECT_EQ (result->error, "response too large");
    // The room at the very start had arrived long before the cap was passed, yet no partial list
    // is given.
    EXPECT_TRUE (result->entries.empty());
}

TEST (ServerListFetch, TimeLimitCoversTheWholeDownload)
{
    ScriptedHttpServer server;
    // Silent after the request; then a list that never ends; then a redirect to one that never ends.
    server.enqueue (HttpReply::raw ("").hold());
    // A complete room line arrives before the silence; running out of time must still give no
    // rooms.
    server.enqueue (HttpReply::raw ("HTTP/1.0 200 OK\r\n\r\nSERVER \"a.example.org\" \"\" \"\"\n").hold());
    server.enqueue (HttpReply::redirect (302, server.url ("/slow")));
    server.enqueue (HttpReply::raw ("HTTP/1.0 200 OK\r\n\r\nSERVER \"b.example.org\" \"\" \"\"\n").hold());

    // The limit is far below the ten seconds runToEnd allows, so an empty optional would mean that
    // the fetcher's own limit did not work.
    ServerListFetcher fetcher (200);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        fetcher.start (server.url ("/serverlist.php"));
        const auto result = runToEnd (fetcher);
        ASSERT_TRUE (result);
        EXPECT_EQ (result->error, "timed out");
        EXPECT_TRUE (result->entries.empty());
    }
    // One request each for the first two downloads and two for the redirected one: 1 + 1 + 2 = 4.
    // It shows that the third download really reached the slow page before it timed out.
    EXPECT_EQ (server.requests().size(), 4u);
}

TEST (ServerListFetch, StartAbandonsTheRunningDownload)
{
    ScriptedHttpServer server;
    // The server serves one connection at a time: the second request is answered only once
    // the abandoned connection has been closed.
    server.enqueue (HttpReply::raw ("HTTP/1.0 200 OK\r\n\r\nSERVER \"old.example.org\" \"\" \"\"\n").hold());
    server.enqueue (HttpReply::ok ("SERVER \"new.example.org\" \"\" \"\"\n"));

    ServerListFetcher fetcher;
    ServerListResult result;
    fetcher.start (server.url ("/first"));
    ASSERT_TRUE (pollUntilRequested (fetcher, server, 1));
    // Keeps polling after the request was read, so that the old reply has a chance to arrive and
    // be partly received before it is abandoned. It cannot finish, as its connection is held open.
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_FALSE (fetcher.poll (result));
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    fetcher.start (server.url ("/second"));
    const auto second = runToEnd (fetcher);
    ASSERT_TRUE (second);
    EXPECT_EQ (second->error, "");
    // Exactly one room: nothing received from the first server reply may be mixed into the second
    // list.
    ASSERT_EQ (second->entries.size(), 1u);
    EXPECT_EQ (second->entries[0].host, "new.example.org");
    EXPECT_EQ (fetcher.getUrl(), server.url ("/second"));
}

TEST (ServerListFetch, EmptyAddressLeavesTheFetcherIdle)
{
    ScriptedHttpServer server;
    server.enqueue (HttpReply::raw ("HTTP/1.0 200 OK\r\n\r\n").hold());

    ServerListFetcher fetcher;
    fetcher.start (server.url());
    ASSERT_TRUE (pollUntilRequested (fetcher, server, 1));
    // Starting with an empty address while a download runs drops that download and begins no
    // other.
    fetcher.start ("");
    EXPECT_FALSE (fetcher.isActive());
    EXPECT_EQ (fetcher.getUrl(), "");
    // A poll that returns false must leave the caller's result untouched, which the comparison
    // after the loop checks.
    ServerListResult result = staleServerListResult();
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_FALSE (fetcher.poll (result));
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_EQ (result, staleServerListResult());
}
