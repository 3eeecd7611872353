#include <gtest/gtest.h>

#include "JNL_HTTPGet.h"
#include "ScriptedHttpServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using testsupport::HttpReply;
using testsupport::ScriptedHttpServer;

namespace
{
struct Outcome
{
    int rc = 0; // last Poll result: -1 failed, 1 done, 0 still running at the time limit
    std::string body;
    std::string error;
};

// Polls until the request ends, reading the body as it comes (as the callers do).
Outcome runToEnd (JNL_HTTPGet& http, int timeoutMs = 10000)
{
    Outcome out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    char buf[4096];
    for (;;)
    {
        out.rc = http.Poll();
        while (http.ResponseState() == 2 && http.BodyBytesAvailable() > 0)
            out.body.append (buf, (size_t) http.ReadBody (buf, sizeof (buf)));
        if (out.rc != 0 || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    if (http.ErrorText() != nullptr)
        out.error = http.ErrorText();
    return out;
}

std::string port (const ScriptedHttpServer& s)
{
    return std::to_string (s.port());
}
} // namespace

TEST (HttpUrl, SplitUrl)
{
    struct Case
    {
        const char* url;
        const char* host;
        int port;
        const char* credentials;
        const char* path;
    } cases[] = {
        { "http://example.com/list.php?a=1", "example.com", 80, "", "/list.php?a=1" },
        { "example.com:8080", "example.com", 8080, "", "/" },
        { "http://user:pw@host:81/a/b", "host", 81, "user:pw", "/a/b" },
        { "http://us@r:p@ss@host/x", "host", 80, "us@r:p@ss", "/x" },
        { "HTTP://host:/", "host", 0, "", "/" },
        { "host:8o/x", "host", 0, "", "/x" },
        { "host:99999", "host", 0, "", "/" },
        { "host:65535", "host", 65535, "", "/" },
        { "ftp://files/x", "files", 80, "", "/x" },
        { "http:///path", "", 80, "", "/path" },
        { "", "", 80, "", "/" },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.url);
        const JNL_UrlParts p = splitUrl (k.url);
        EXPECT_EQ (p.host, k.host);
        EXPECT_EQ (p.port, k.port);
        EXPECT_EQ (p.credentials, k.credentials);
        EXPECT_EQ (p.path, k.path);
    }
    EXPECT_EQ (splitUrl (nullptr).host, "");
}

TEST (HttpUrl, Base64)
{
    const std::pair<std::string, std::string> cases[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "foobar", "Zm9vYmFy" },
        { "user:pass", "dXNlcjpwYXNz" },
        { std::string ("\xff\xfe\x00", 3), "//4A" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (base64Encode (in), out) << in;
}

TEST (HttpGetThreads, SendsTheExactRequest)
{
    ScriptedHttpServer server;
    ASSERT_TRUE (server.isListening());
    server.setFallback (HttpReply::ok ("x"));
    const std::string p = port (server);
    struct Case
    {
        std::string url;
        int version;
        const char* method;
        std::string request;
    } cases[] = {
        { server.url ("/list?x=1"), 0, "GET", "GET /list?x=1 HTTP/1.0\r\nHost:127.0.0.1\r\n\r\n" },
        { "http://user:pass@127.0.0.1:" + p + "/p", 1, "GET",
          "GET /p HTTP/1.1\r\nHost:127.0.0.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n" },
        // Neither scheme nor path: "/" from the given port.
        { "127.0.0.1:" + p, 0, "HEAD", "HEAD / HTTP/1.0\r\nHost:127.0.0.1\r\n\r\n" },
    };
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].url);
        JNL_HTTPGet http;
        http.StartRequest (cases[i].url.c_str(), cases[i].version, cases[i].method);
        const Outcome o = runToEnd (http);
        EXPECT_EQ (o.rc, 1) << o.error;
        EXPECT_EQ (o.body, "x");
        ASSERT_TRUE (server.waitForRequests (i + 1));
        EXPECT_EQ (server.request (i), cases[i].request);
    }
}

TEST (HttpGetThreads, AddedHeadersGoOnceIntoEveryRequest)
{
    ScriptedHttpServer server;
    server.enqueue (HttpReply::ok ("1"));
    server.enqueue (HttpReply::redirect (302, server.url ("/moved")));
    server.setFallback (HttpReply::ok ("2"));

    JNL_HTTPGet http (JNL_AUTODNS, 16384);
    http.AddRequestHeader ("User-Agent: Trosil");
    http.AddRequestHeader ("Accept: text/plain, application/json");
    http.AddRequestHeader ("X-Evil: a\r\nInjected: b");
    http.AddRequestHeader ("X-Evil: a\n");
    const std::string headers = "User-Agent: Trosil\r\nAccept: text/plain, application/json\r\n\r\n";

    http.StartRequest (server.url ("/one").c_str(), 0, "GET");
    EXPECT_EQ (runToEnd (http).rc, 1);
    http.StartRequest (server.url ("/two").c_str(), 0, "GET");
    EXPECT_EQ (runToEnd (http).body, "2");
    http.ClearRequestHeaders();
    http.StartRequest (server.url ("/three").c_str(), 0, "GET");
    EXPECT_EQ (runToEnd (http).rc, 1);

    ASSERT_TRUE (server.waitForRequests (4));
    EXPECT_EQ (server.request (0), "GET /one HTTP/1.0\r\nHost:127.0.0.1\r\n" + headers);
    EXPECT_EQ (server.request (1), "GET /two HTTP/1.0\r\nHost:127.0.0.1\r\n" + headers);
    EXPECT_EQ (server.request (2), "GET /moved HTTP/1.0\r\nHost:127.0.0.1\r\n" + headers);
    EXPECT_EQ (server.request (3), "GET /three HTTP/1.0\r\nHost:127.0.0.1\r\n\r\n");
}

TEST (HttpGetThreads, ProxyGetsTheWholeUrl)
{
    ScriptedHttpServer proxy;
    proxy.enqueue (HttpReply::ok ("via proxy"));
    // The target's name is never resolved: the connection goes to the proxy.
    JNL_HTTPGet http (nullptr, 4096, ("puser:ppw@127.0.0.1:" + port (proxy)).c_str());
    http.StartRequest ("http://lists.example.invalid/serverlist.php", 0, "GET");
    const Outcome o = runToEnd (http);
    EXPECT_EQ (o.rc, 1) << o.error;
    EXPECT_EQ (o.body, "via proxy");
    ASSERT_TRUE (proxy.waitForRequests (1));
    EXPECT_EQ (proxy.request (0), "GET http://lists.example.invalid/serverlist.php HTTP/1.0\r\n"
                                  "Host:lists.example.invalid\r\n"
                                  "Proxy-Authorization: Basic cHVzZXI6cHB3\r\n\r\n");
}

TEST (HttpGetThreads, StatusHeadersAndBody)
{
    ScriptedHttpServer server;
    // The headers' end comes late: no body byte may show before it.
    server.enqueue (HttpReply::raw ("HTTP/1.0 200 OK\r\nContent-Length: 12\r\nX-Thing:   spaced out\r\n")
                        .pause (200)
                        .send ("\r\nhello world!"));
    JNL_HTTPGet http;
    EXPECT_EQ (http.Poll(), -1);
    EXPECT_EQ (http.StatusLine(), nullptr);
    EXPECT_EQ (http.StatusCode(), 0);

    http.StartRequest (server.url().c_str(), 0, "GET");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (http.ResponseState() < 1 && std::chrono::steady_clock::now() < deadline)
    {
        ASSERT_EQ (http.Poll(), 0);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_EQ (http.ResponseState(), 1);
    for (int i = 0; i < 20; ++i)
        http.Poll();
    char buf[16];
    EXPECT_EQ (http.ResponseState(), 1);
    EXPECT_EQ (http.BodyBytesAvailable(), 0);
    EXPECT_EQ (http.ReadBody (buf, sizeof (buf)), 0);
    EXPECT_EQ (http.PeekBody (buf, sizeof (buf)), 0);

    const Outcome o = runToEnd (http);
    EXPECT_EQ (o.rc, 1) << o.error;
    EXPECT_EQ (o.body, "hello world!");
    EXPECT_EQ (http.ErrorText(), nullptr);
    EXPECT_STREQ (http.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ (http.StatusCode(), 200);
    EXPECT_EQ (http.ContentLength(), 12);
    EXPECT_STREQ (http.ResponseHeader ("content-length"), "12");
    EXPECT_STREQ (http.ResponseHeader ("Content-Length:"), "12");
    EXPECT_STREQ (http.ResponseHeader ("x-thing"), "spaced out");
    EXPECT_EQ (http.ResponseHeader ("content"), nullptr);
    EXPECT_EQ (http.ResponseHeader ("x-thing-else"), nullptr);
    const char* block = http.AllResponseHeaders();
    EXPECT_STREQ (block, "Content-Length: 12");
    EXPECT_STREQ (block + std::strlen (block) + 1, "X-Thing:   spaced out");
    EXPECT_STREQ (block + std::strlen (block) + 1 + std::strlen ("X-Thing:   spaced out") + 1, "");
}

TEST (HttpGetThreads, StatusCodeReading)
{
    ScriptedHttpServer server;
    const std::pair<const char*, int> lines[] = {
        { "HTTP/1.1 206 Partial Content", 206 },
        { "HTTP/1.0  200 OK", 200 },
        { "HTTP/1.0 404", 404 },
        { "NOSPACE", 0 },
    };
    for (const auto& [line, code] : lines)
    {
        SCOPED_TRACE (line);
        server.enqueue (HttpReply::raw (std::string (line) + "\r\n\r\n"));
        JNL_HTTPGet http;
        http.StartRequest (server.url().c_str(), 0, "GET");
        const Outcome o = runToEnd (http);
        EXPECT_EQ (http.StatusCode(), code);
        EXPECT_STREQ (http.StatusLine(), line);
        EXPECT_EQ (o.rc, code == 200 || code == 206 ? 1 : -1);
    }
}

// Whatever the segments, the same response comes out. Single bytes split every CR LF.
TEST (HttpGetThreads, ResponseSplitAcrossSegments)
{
    const std::string body = "line one\r\nline two\n\r\nend";
    const std::string response = "HTTP/1.0 200 OK\r\nContent-Length: 25\r\nServer: scripted\r\n\r\n" + body;
    ScriptedHttpServer server;
    for (size_t chunk : { 1, 2, 3, 7 })
    {
        SCOPED_TRACE (chunk);
        server.enqueue (HttpReply().sendSlowly (response, chunk, 1));
        JNL_HTTPGet http;
        http.StartRequest (server.url().c_str(), 0, "GET");
        const Outcome o = runToEnd (http);
        EXPECT_EQ (o.rc, 1) << o.error;
        EXPECT_EQ (o.body, body);
        EXPECT_EQ (http.ContentLength(), 25);
        EXPECT_STREQ (http.ResponseHeader ("server"), "scripted");
    }

    // A body many times the receive ring.
    std::string big (300000, 0);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char) (i * 7 + i / 251);
    server.enqueue (HttpReply::ok (big));
    JNL_HTTPGet http (JNL_AUTODNS, 4096);
    http.StartRequest (server.url().c_str(), 0, "GET");
    const Outcome o = runToEnd (http);
    EXPECT_EQ (o.rc, 1) << o.error;
    EXPECT_TRUE (o.body == big);
}

// More header bytes than the ring holds, and the close arriving with the last of them.
TEST (HttpGetThreads, HeadersLargerThanTheRingThenClose)
{
    std::string headers;
    for (int i = 0; i < 300; ++i)
        headers += "X-Header-" + std::to_string (1000 + i) + ": some value\r\n";
    ScriptedHttpServer server;
    server.enqueue (HttpReply::ok ("the body", headers));
    JNL_HTTPGet http (JNL_AUTODNS, 4096);
    http.StartRequest (server.url().c_str(), 0, "GET");
    const Outcome o = runToEnd (http);
    EXPECT_EQ (o.rc, 1) << o.error;
    EXPECT_EQ (o.body, "the body");
    EXPECT_STREQ (http.ResponseHeader ("X-Header-1299"), "some value");
    EXPECT_EQ (http.ContentLength(), 8);
}

TEST (HttpGetThreads, FollowsRedirects)
{
    ScriptedHttpServer server;
    server.enqueue (HttpReply::redirect (301, server.url ("/second")));
    // Lower-case header name, and other headers before it.
    server.enqueue (HttpReply::raw ("HTTP/1.1 302 Found\r\nServer: x\r\nlocation:   " + server.url ("/third") + "\r\n\r\n"));
    server.enqueue (HttpReply::ok ("arrived"));
    JNL_HTTPGet http;
    http.StartRequest (server.url ("/first").c_str(), 1, "GET");
    const Outcome o = runToEnd (http);
    EXPECT_EQ (o.rc, 1) << o.error;
    EXPECT_EQ (o.body, "arrived");
    EXPECT_EQ (http.StatusCode(), 200);
    ASSERT_TRUE (server.waitForRequests (3));
    EXPECT_EQ (server.request (0), "GET /first HTTP/1.1\r\nHost:127.0.0.1\r\n\r\n");
    EXPECT_EQ (server.request (1), "GET /second HTTP/1.0\r\nHost:127.0.0.1\r\n\r\n");
    EXPECT_EQ (server.request (2), "GET /third HTTP/1.0\r\nHost:127.0.0.1\r\n\r\n");
}

TEST (HttpGetThreads, RedirectLimitSchemeAndMissingLocation)
{
    struct Case
    {
        const char* name;
        int redirects;     // followed chain of this many redirects first
        HttpReply last;
        int rc;
        const char* error; // null: success
        int requests;
    };
    ScriptedHttpServer server;
    Case cases[] = {
        { "five redirects", 5, HttpReply::ok ("fine"), 1, nullptr, 6 },
        { "six redirects", 6, HttpReply::ok ("never"), -1, "too many redirects", 6 },
        { "https location", 0, HttpReply::redirect (302, "https://127.0.0.1:" + port (server) + "/"), -1, "unsupported URL scheme", 1 },
        { "no location", 0, HttpReply::raw ("HTTP/1.0 302 Found\r\nServer: x\r\n\r\n"), -1, "redirect without location", 1 },
        { "empty location", 0, HttpReply::raw ("HTTP/1.0 301 Moved\r\nLocation:  \r\n\r\n"), -1, "redirect without location", 1 },
        { "closed in redirect", 0, HttpReply::raw ("HTTP/1.0 301 Moved\r\nServer: x\r\n"), -1, "redirect without location", 1 },
    };
    for (Case& k : cases)
    {
        SCOPED_TRACE (k.name);
        const size_t before = server.requests().size();
        for (int i = 0; i < k.redirects; ++i)
            server.enqueue (HttpReply::redirect (i % 2 ? 301 : 302, server.url ("/r" + std::to_string (i))));
        server.enqueue (k.last);
        JNL_HTTPGet http;
        http.StartRequest (server.url().c_str(), 0, "GET");
        const Outcome o = runToEnd (http);
        EXPECT_EQ (o.rc, k.rc);
        if (k.error != nullptr)
            EXPECT_EQ (o.error, k.error);
        else
            EXPECT_EQ (http.ErrorText(), nullptr);
        ASSERT_TRUE (server.waitForRequests (before + (size_t) k.requests));
        // Serve (and so drop) any reply the client did not ask for.
        while (server.connectionsAccepted() < (int) before + k.redirects + 1)
        {
            JNL_HTTPGet drain;
            drain.StartRequest (server.url().c_str(), 0, "GET");
            runToEnd (drain);
        }
    }
}

TEST (HttpGetThreads, EveryFailureHasAnErrorText)
{
    ScriptedHttpServer server;
    const std::string p = port (server);
    const std::string refused = "http://127.0.0.1:" + std::to_string (ScriptedHttpServer::closedPort()) + "/";
    struct Case
    {
        const char* name;
        std::string url;
        std::optional<HttpReply> reply;
        const char* error;
    } cases[] = {
        { "404", server.url ("/missing"), HttpReply::status (404, "Not Found"), "HTTP/1.0 404 Not Found" },
        { "refused", refused, std::nullopt, "connecting to host" },
        { "no resolver", "http://name.invalid/", std::nullopt, "resolving hostname" },
        { "closed after request", server.url(), HttpReply::closeAfterRequest(), "no HTTP response" },
        { "closed before request", server.url(), HttpReply::closeBeforeRequest(), "no HTTP response" },
        { "closed in headers", server.url(), HttpReply::raw ("HTTP/1.0 200 OK\r\nContent-"), "connection closed before the end of the headers" },
        { "header without end", server.url(), HttpReply::raw ("HTTP/1.0 200 OK\r\nX: " + std::string (5000, 'a')).hold(), "response header too long" },
        { "empty line as status", server.url(), HttpReply::raw ("\r\n\r\n"), "no HTTP response" },
        { "empty URL", "", std::nullopt, "invalid URL" },
        { "no host", "http://:80/", std::nullopt, "invalid URL" },
        { "port 0", "http://127.0.0.1:0/", std::nullopt, "invalid URL" },
        { "port too big", "http://127.0.0.1:70000/", std::nullopt, "invalid URL" },
        { "line break in URL", server.url ("/a\r\nX-Injected: 1"), std::nullopt, "invalid URL" },
        { "https", "https://127.0.0.1:" + p + "/", std::nullopt, "unsupported URL scheme" },
    };
    for (Case& k : cases)
    {
        SCOPED_TRACE (k.name);
        if (k.reply)
            server.enqueue (*k.reply);
        const bool name = std::string (k.name) == "no resolver";
        JNL_HTTPGet http (name ? nullptr : JNL_AUTODNS, 4096);
        http.StartRequest (k.url.c_str(), 0, "GET");
        const Outcome o = runToEnd (http);
        EXPECT_EQ (o.rc, -1);
        EXPECT_EQ (http.ResponseState(), -1);
        EXPECT_EQ (o.error, k.error);
        EXPECT_EQ (http.Poll(), -1);
    }
}

TEST (HttpGetThreads, BodyCap)
{
    ScriptedHttpServer server;
    server.enqueue (HttpReply::ok (std::string ((size_t) JNL_HTTPGet::kMaxResponseBytes, 'b')));
    server.enqueue (HttpReply::ok (std::string ((size_t) JNL_HTTPGet::kMaxResponseBytes + 1, 'b')));
    JNL_HTTPGet http (JNL_AUTODNS, 65536);

    http.StartRequest (server.url().c_str(), 0, "GET");
    Outcome o = runToEnd (http, 30000);
    EXPECT_EQ (o.rc, 1) << o.error;
    EXPECT_EQ ((long long) o.body.size(), JNL_HTTPGet::kMaxResponseBytes);

    http.StartRequest (server.url().c_str(), 0, "GET");
    o = runToEnd (http, 30000);
    EXPECT_EQ (o.rc, -1);
    EXPECT_EQ (o.error, "response too large");
    EXPECT_LE ((long long) o.body.size(), JNL_HTTPGet::kMaxResponseBytes);
}

TEST (HttpGetThreads, TimeLimitEndsAStalledRequest)
{
    ScriptedHttpServer server;
    server.enqueue (HttpReply::raw ("HTTP/1.0 200 OK\r\n").hold());
    server.enqueue (HttpReply::redirect (302, server.url ("/stall")));
    server.enqueue (HttpReply::raw ("HTTP/1.0 200 OK\r\n\r\nsome body").hold());

    JNL_HTTPGet http;
    http.SetTimeout (150);
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        const auto start = std::chrono::steady_clock::now();
        http.StartRequest (server.url().c_str(), 0, "GET");
        const Outcome o = runToEnd (http);
        EXPECT_EQ (o.rc, -1);
        EXPECT_EQ (o.error, "timed out");
        EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (150));
    }
}

// A connection factory makes every connection, redirects included, for the host and port the
// request goes to (the proxy's when there is one); the response is read from it as from TCP.
TEST (HttpGet, ConnectionFactoryMakesEveryConnection)
{
    const std::vector<std::string> responses = {
        "HTTP/1.1 302 Found\r\nLocation: http://second.invalid:81/b\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
    };
    for (const bool proxy : { false, true })
    {
        SCOPED_TRACE (proxy ? "proxy" : "direct");
        std::vector<std::pair<std::string, int>> asked;
        std::vector<int> farEnds;
        JNL_HTTPGet http (nullptr, 4096, proxy ? "proxy.invalid:3128" : nullptr);
        http.SetConnectionFactory ([&] (const char* host, int port, int sendSize, int receiveSize) -> JNL_Connection* {
            asked.emplace_back (host, port);
            if (asked.size() > responses.size())
                return nullptr;
            int fds[2];
            if (::socketpair (AF_UNIX, SOCK_STREAM, 0, fds) != 0)
                return nullptr;
            const std::string& reply = responses[asked.size() - 1];
            EXPECT_EQ (::send (fds[1], reply.data(), reply.size(), MSG_NOSIGNAL), (ssize_t) reply.size());
            ::shutdown (fds[1], SHUT_WR);
            farEnds.push_back (fds[1]);
            auto* connection = new JNL_Connection (nullptr, sendSize, receiveSize);
            connection->ConnectSocket (fds[0], nullptr);
            return connection;
        });
        http.StartRequest ("http://first.invalid:8080/a", 1, "GET");
        const Outcome out = runToEnd (http);
        for (int fd : farEnds)
            ::close (fd);
        EXPECT_EQ (out.rc, 1) << out.error;
        EXPECT_EQ (out.body, "ok");
        using Target = std::pair<std::string, int>;
        const std::vector<Target> expected = proxy ? std::vector<Target> { { "proxy.invalid", 3128 }, { "proxy.invalid", 3128 } }
                                                   : std::vector<Target> { { "first.invalid", 8080 }, { "second.invalid", 81 } };
        EXPECT_EQ (asked, expected);
    }
}
