#pragma once

// A scripted HTTP server on 127.0.0.1 for tests of HTTP clients (JUCE-free).
//
//     testsupport::ScriptedHttpServer server;               // listens on a free port
//     server.enqueue (testsupport::HttpReply::redirect (302, server.url ("/b")));
//     server.enqueue (testsupport::HttpReply::ok ("body"));
//     client.StartRequest (server.url ("/a").c_str(), 0, "GET");
//     ... poll the client ...
//     EXPECT_EQ (server.request (0), "GET /a HTTP/1.0\r\nHost:127.0.0.1\r\n\r\n");
//
// Each accepted connection is served by the next queued reply (the fallback once the queue
// is empty, by default a 404), one connection at a time in arrival order. Unless the reply
// says otherwise the server first reads the request up to its empty line (at most 3 s), records
// its raw bytes, then performs the reply's steps and closes the connection. Every wait is
// bounded; the destructor stops everything promptly, also a reply that holds its connection.
//
// Nothing here reaches any address other than 127.0.0.1.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport
{
// The steps of one answer.
class HttpReply
{
public:
    // "HTTP/1.0 <code> <reason>", the given header lines (each ended by CR LF, may be empty),
    // "Content-Length: <body size>", the empty line and the body; then the connection closes.
    static HttpReply status (int code, const std::string& reason, const std::string& headers = {}, const std::string& body = {});
    static HttpReply ok (const std::string& body, const std::string& headers = {});
    // A 301/302 (or other) answer whose location header is "<headerName>: <location>".
    static HttpReply redirect (int code, const std::string& location, const std::string& headerName = "Location");
    // These bytes exactly, then close.
    static HttpReply raw (const std::string& bytes);
    // Reads the request, then closes without answering.
    static HttpReply closeAfterRequest();
    // Closes as soon as the connection is accepted, before reading anything.
    static HttpReply closeBeforeRequest();

    // Further steps, performed in order after the ones above.
    HttpReply& send (const std::string& bytes);
    // The bytes in pieces of chunkSize with a pause of pauseMs before each piece.
    HttpReply& sendSlowly (const std::string& bytes, size_t chunkSize, int pauseMs);
    HttpReply& pause (int ms);
    // Keeps the connection open until the client closes it or the server stops.
    HttpReply& hold();

private:
    friend class ScriptedHttpServer;
    struct Step
    {
        enum Kind
        {
            Send,
            Pause,
            Hold
        } kind;
        std::string bytes;
        int ms = 0;
    };
    std::vector<Step> m_steps;
    bool m_readRequest = true;
};

class ScriptedHttpServer
{
public:
    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer (const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator= (const ScriptedHttpServer&) = delete;

    bool isListening() const { return m_port != 0; }
    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url (const std::string& path = "/") const;

    // The reply for the next connection not yet given one.
    void enqueue (HttpReply reply);
    // Served when the queue is empty (initially a 404 answer).
    void setFallback (HttpReply reply);

    // The raw request bytes of every connection so far, in order; a connection whose request
    // was not read (closeBeforeRequest) has an empty entry, so indexes follow the replies.
    std::vector<std::string> requests() const;
    // Request of connection index, empty when there is none (yet).
    std::string request (size_t index) const;
    // True once count connections have been served up to their request.
    bool waitForRequests (size_t count, int timeoutMs = 5000) const;
    int connectionsAccepted() const;

    // A port on 127.0.0.1 that nobody listens on, for refused connections.
    static int closedPort();

private:
    void run();
    void serve (int fd, const HttpReply& reply);
    std::string readRequest (int fd);
    bool sendAll (int fd, const std::string& bytes);
    // Waits up to ms; false when the server is stopping.
    bool sleepFor (int ms);

    int m_listenFd = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::deque<HttpReply> m_queue;
    HttpReply m_fallback;
    std::vector<std::string> m_requests;
    int m_accepted = 0;
    std::thread m_thread;
};
} // namespace testsupport
